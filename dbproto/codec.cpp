// Request builder: header and cid of a new request, queuing its frame, and
// the text helpers and the record reader of the reply decoders.
#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_msg.h"
#include "cx_random.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_codec.h"

cx_msg *cxdb_request_new(cxdb_handle *h, uint32_t code, uint32_t sid, uint32_t *out_cid) {
    if (!h) return nullptr;
    cx_msg *m = cx_msg_new(code);
    if (!m) return nullptr;
    uint32_t cid = h->next_cid++;
    if (h->next_cid == 0) h->next_cid = 1;
    cx_msg_put_u32(m, sid);  // an empty body always has room for the header
    cx_msg_put_u32(m, cid);
    if (out_cid) *out_cid = cid;
    return m;
}

int cxdb_request_queue(cxdb_handle *h, const cx_msg *msg) {
    return h && msg ? cx_msg_write_msg(h->output, msg) : 0;
}

bool cxdb::finish(cxdb_handle *h, cx_msg *m, bool written, Secret secret) {
    bool queued = written && cxdb_request_queue(h, m);
    // The queued copy of a secret frame stays in the output buffer until the
    // write pump has sent it, or the handle is released: both wipe it.
    if (secret == Secret::yes) cx_wipe(m->body, m->length);
    cx_msg_free(m);
    return queued;
}

char *cxdb::text(const cxdb_reply *r, uint32_t kind, uint32_t size, uint16_t id) {
    Reader in(r, kind);
    if (!in) return nullptr;
    auto *t = static_cast<char *>(cx_malloc(id, size));
    if (!in.get_string(t, size)) {
        cx_free(t);
        return nullptr;
    }
    return t;
}

char *cxdb::stamp(const cxdb_reply *r) { return text(r, CXDB_KIND_DATA, CXDB_STAMP_SIZE, CXDB_ID_STAMP); }

uint32_t cxdb::id_and_stamp(const cxdb_reply *r, char **ts) {
    Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0;
    if (!in) return 0;
    in.get(id);
    if (ts) *ts = stamp(r);
    return id;
}

bool cxdb::RecordReader::string(char *dst, uint32_t capacity) {
    dst[0] = '\0';
    cx_msg *m = in_.msg();
    if (!m) return false;
    const uint32_t left = (uint32_t)(m->length - m->cursor);
    if (left < 4) return false;
    if (cx::get_be32(m->body + m->cursor) > left - 4) {
        m->cursor = m->length;  // a cut field: nothing behind it is read
        return false;
    }
    return in_.get_string(dst, capacity);
}
