// Request builder: header and cid of a new request, queuing its frame, and
// the text helper of the reply decoders.
#include "cx_alloc.h"
#include "cx_log.h"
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

bool cxdb::finish_all(cxdb_handle *h, cx_msg *const *msgs, uint32_t count, bool written) {
    uint64_t frames = 0;
    for (uint32_t i = 0; i < count; ++i) frames += CX_MSG_FRAME_HEADER + msgs[i]->length;
    bool queued = written && h && frames <= cx_ringbuf_space(h->output);
    for (uint32_t i = 0; i < count; ++i) {
        // Room for every frame was checked: none of these can fail.
        if (queued) CX_BUG_ON(!cxdb_request_queue(h, msgs[i]));
        cx_msg_free(msgs[i]);
    }
    return queued;
}

char *cxdb::text(const cxdb_reply *r, uint32_t kind) {
    Reader in(r, kind);
    if (!in) return nullptr;
    auto *t = static_cast<char *>(cx_malloc(CXDB_ID_TEXT, CXDB_REASON_SIZE));
    if (!in.get_string(t, CXDB_REASON_SIZE)) {
        cx_free(t);
        return nullptr;
    }
    return t;
}
