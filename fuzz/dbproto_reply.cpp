// Database replies from arbitrary bytes.
//
// First input byte even: the next 4 bytes are a message code and the rest
// (up to 32768 bytes) its body; the message goes through cxdb_reply_parse
// and every decoder of the message table (tests/cpp/dbproto_table.h). Odd:
// the rest is a received byte stream, put into a handle's input buffer and
// taken apart by the read pump (whose socket reports an error once the
// buffer holds no complete reply), every reply again through every decoder.
#include <cstdint>
#include <cstring>

#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cx_sock.h"
#include "cxdb.h"
#include "dbproto_table.h"

namespace {

// Every decoder of the message table, each from the start of the fields.
void decode_all(cxdb_reply *r) {
    cx_msg *m = cxdb_reply_msg(r);
    const uint16_t start = m->cursor;
    for (const dbtable::Group &g : dbtable::groups)
        for (const dbtable::Row &row : g.rows)
            if (row.decode) {
                row.decode(r);
                m->cursor = start;
            }
    cxdb_reply_error(r);
}

void one_frame(const uint8_t *data, size_t size) {
    if (size < 4) return;
    cx_msg *m = cx_msg_new(cx::get_be32(data));
    size_t n = size - 4 < CX_MSG_BODY_MAX ? size - 4 : CX_MSG_BODY_MAX;
    memcpy(m->body, data + 4, n);
    m->length = (uint16_t)n;
    if (cxdb_reply *r = cxdb_reply_parse(m)) {
        decode_all(r);
        cxdb_reply_free(r);
    }
}

void stream(const uint8_t *data, size_t size) {
    cx_sock idle{};  // handshake not done: every receive fails
    cxdb_handle *h = cxdb_handle_new();
    cxdb_handle_set_socket(h, &idle);
    cx_ringbuf_write(h->input, data, (uint32_t)(size < UINT32_MAX ? size : UINT32_MAX));
    while (cxdb_reply *r = cxdb_readmsg(h)) {
        decode_all(r);
        cxdb_reply_free(r);
    }
    cxdb_handle_free(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cx_lib_init(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) stream(data + 1, size - 1);
    else one_frame(data + 1, size - 1);
    return 0;
}
