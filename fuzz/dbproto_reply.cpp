// Database replies from arbitrary bytes.
//
// First input byte even: the next 4 bytes are a message code and the rest
// (up to 32768 bytes) its body; the message goes through cxdb_reply_parse
// and every decoder. Odd: the rest is a received byte stream, put into a
// handle's input buffer and taken apart by the read pump (whose socket
// reports an error once the buffer holds no complete reply), every reply
// again through every decoder.
#include <cstdint>
#include <cstring>

#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cx_sock.h"
#include "cxdb.h"
#include "cxdb_session.h"
#include "cxdb_system.h"

namespace {

void decode_all(cxdb_reply *r) {
    cx_msg *m = cxdb_reply_msg(r);
    const uint16_t start = m->cursor;
    auto again = [&] { m->cursor = start; };

    char a[256], b[256];
    cxdb_version_handle(r, a, b, sizeof a);
    again();
    cxdb_version_handle(r, nullptr, b, 1);
    again();
    uint64_t x, y;
    cxdb_auth_handle(r, &x, &y);
    again();
    cxdb_session_new_handle(r);
    again();
    char pong[64];
    cxdb_ping_handle(r, pong, sizeof pong);
    again();
    cx_list_free_full(cxdb_session_string_list_handle(r, nullptr));
    again();
    cxdb_features_get_handle(r);
    again();
    cx_free(cxdb_restarting_handle(r));
    again();
    cx_free(cxdb_reloading_handle(r));
    again();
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
