// The transfer engine of the file service and the backups: the upload state
// machine, run one step per reply, over what tells the two families apart
// (UploadMessages<State>, next to each family's messages). Downloads are
// cxdb::download_step (cxdb_stream.h).
#pragma once
#include <cstdint>

#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_stream.h"
#include "cxdb_upload.h"

namespace cxdb {

// Specialised per state type:
//     static constexpr uint32_t start, data, final_;      request codes
//     static void start_fields(Writer &, const State &);  fields of the start request
//     static bool started(Reader &, State &);             reads what the answer to the
//                                                         start request carries
//     static void data_head(Writer &, const State &);     fields in front of the chunks
//     static void final_fields(Writer &, const State &);
template <class State>
struct UploadMessages;

// Start request: its cid, the state then STARTED; 0 when not queued.
template <class State>
uint32_t upload_start(cxdb_handle *h, uint32_t sid, State *s) {
    using M = UploadMessages<State>;
    if (!s) return 0;
    uint32_t cid = request_with(h, M::start, sid, [&](Writer &w) { M::start_fields(w, *s); });
    if (cid) s->state = CXDB_UPLOAD_STARTED;
    return cid;
}

namespace upload_detail {

template <class State>
int fail(State *s, uint8_t why) {
    s->error = why;
    return 0;
}

// Puts the final request's fields into m, which holds its header, and queues it.
template <class State>
int queue_final(cxdb_handle *h, cx_msg *m, uint32_t cid, State *s) {
    s->state = CXDB_UPLOAD_FINISHED;
    Writer w(m);
    UploadMessages<State>::final_fields(w, *s);
    return finish(h, m, w.ok()) ? (int)cid : fail(s, CXDB_UPLOAD_ERR_NOT_QUEUED);
}

template <class State>
int send_final(cxdb_handle *h, uint32_t sid, State *s) {
    uint32_t cid = 0;
    cx_msg *m = cxdb_request_new(h, UploadMessages<State>::final_, sid, &cid);
    return m ? queue_final(h, m, cid, s) : fail(s, CXDB_UPLOAD_ERR_NOT_QUEUED);
}

// One data request of up to CXDB_UPLOAD_BUDGET bytes; SENT once the source
// ended. When no byte is left to send, the final request goes out at once,
// under the cid the data request would have had.
template <class State>
int send_data(cxdb_handle *h, uint32_t sid, State *s) {
    using M = UploadMessages<State>;
    if (!s->file.read) return fail(s, CXDB_UPLOAD_ERR_NO_FILE);
    uint32_t cid = 0;
    cx_msg *m = cxdb_request_new(h, M::data, sid, &cid);
    if (!m) return fail(s, CXDB_UPLOAD_ERR_NOT_QUEUED);
    Writer w(m);
    M::data_head(w, *s);
    const uint16_t head = m->length;
    Fill f = put_chunks(w, s->file, CXDB_UPLOAD_BUDGET);
    if (f == Fill::failed) {
        cx_msg_free(m);
        return fail(s, CXDB_UPLOAD_ERR_READ);
    }
    if (f == Fill::end) s->state = CXDB_UPLOAD_SENT;
    if (m->length == head && f == Fill::end) {
        cx_msg_reset(m, M::final_);
        Writer(m).put(sid, cid);
        return queue_final(h, m, cid, s);
    }
    return finish(h, m, w.ok()) ? (int)cid : fail(s, CXDB_UPLOAD_ERR_NOT_QUEUED);
}

}  // namespace upload_detail

// One step of an upload, on the reply to its last request: the cid of the
// request it queued; 0 when the upload is done (the answer to the final
// request), when r is no data or OK reply (nothing changes), or when the step
// failed (s->error tells why; the state stays failed); 1 for a state beyond
// FINISHED.
template <class State>
int upload_step(cxdb_handle *h, uint32_t sid, const cxdb_reply *r, State *s) {
    namespace d = upload_detail;
    const uint32_t kind = cxdb_reply_type(r);
    if (!s || (kind != CXDB_KIND_DATA && kind != CXDB_KIND_OK)) return 0;
    if (s->error) return 0;
    switch (s->state) {
    case CXDB_UPLOAD_IDLE:
        return d::fail(s, CXDB_UPLOAD_ERR_NOT_STARTED);
    case CXDB_UPLOAD_STARTED: {
        s->state = CXDB_UPLOAD_SENDING;
        Reader in(r, kind);
        if (!UploadMessages<State>::started(in, *s)) return d::fail(s, CXDB_UPLOAD_ERR_NO_TRANSFER);
        return d::send_data(h, sid, s);
    }
    case CXDB_UPLOAD_SENDING:
        return d::send_data(h, sid, s);
    case CXDB_UPLOAD_SENT:
        return d::send_final(h, sid, s);
    case CXDB_UPLOAD_FINISHED:
        return 0;
    default:
        return 1;
    }
}

}  // namespace cxdb
