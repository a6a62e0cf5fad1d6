// Request builder: header and cid of a new request, queuing its frame, and
// the text helpers and the record reader of the reply decoders.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_log.h"
#include "cx_msg.h"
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

bool cxdb::finish(cxdb_handle *h, cx_msg *m, bool written) {
    bool queued = written && cxdb_request_queue(h, m);
    // The message is wiped as it is released. The queued copy of its frame
    // stays in the output buffer until the write pump has sent it, or the
    // handle is released: both wipe it.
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

char *cxdb::read_stamp(Reader &in) {
    auto *ts = static_cast<char *>(cx_malloc(CXDB_ID_STAMP, CXDB_STAMP_SIZE));
    if (!in.get_string(ts, CXDB_STAMP_SIZE)) {
        cx_free(ts);
        ts = nullptr;
    }
    return ts;
}

char *cxdb_change_reply_parse(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return in ? cxdb::read_stamp(in) : nullptr;
}

uint32_t cxdb::id_and_stamp(const cxdb_reply *r, char **ts) {
    if (ts) *ts = nullptr;
    Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0;
    if (!in) return 0;
    in.get(id);
    if (ts) *ts = read_stamp(in);
    return id;
}

cxdb::Batch::~Batch() {
    for (cx_msg *m : msgs_) cx_msg_free(m);
}

cx_msg *cxdb::Batch::add(uint32_t code, uint32_t sid, uint32_t *cid) {
    cx_msg *m = cxdb_request_new(h_, code, sid, cid);
    if (!m) return nullptr;
    try {
        msgs_.push_back(m);
    } catch (...) {
        cx_msg_free(m);
        return nullptr;
    }
    return m;
}

bool cxdb::Batch::queue() {
    if (!h_ || msgs_.empty()) return false;
    uint64_t need = 0;
    for (const cx_msg *m : msgs_) need += CX_MSG_FRAME_HEADER + m->length;
    if (need > cx_ringbuf_space(h_->output)) return false;
    for (const cx_msg *m : msgs_) CX_BUG_ON(!cxdb_request_queue(h_, m));
    return true;
}

cx_list *cxdb::join_new(cx_list *list, cx_list *added, Order order) {
    if (!added) return list;
    return order == Order::arrival ? cx_list_concat(list, cx_list_reverse(added)) : cx_list_concat(added, list);
}

cx_list *cxdb::string_list(cxdb_reply *r, cx_list *list, uint16_t id, int32_t value) {
    Reader in(r, CXDB_KIND_DATA);
    cx_list *added = nullptr;
    char item[255];  // 254 characters and a NUL
    while (in && in.get_string(item, sizeof item)) {
        char *s = cx_strdup(id, item);
        cx_list *node = s ? cx_list_prepend(value, added, s) : nullptr;
        if (!node) {
            cx_free(s);
            break;
        }
        added = node;
    }
    return join_new(list, added);
}
