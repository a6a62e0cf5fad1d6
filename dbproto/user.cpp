// User messages: requests, the list decoder and the records with their hosts.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_user.h"

namespace {

// The fields add and modify share: the host count and the hosts in list order.
void put_user(cxdb::Writer &w, const cxdb_user &u) {
    // Only the fixed fields and then the host count, which is taken from the list itself, so a
    // reader knows how many host strings follow; user_request writes any id before this.
    w.put(u.name, u.password, u.flags, u.readbm, u.writebm, u.survbm, cx_list_length(u.hosts));
    for (const cx_list *n = u.hosts; n; n = n->next) w.put(static_cast<const char *>(n->data));
}

// Each host in front of the ones before it; the loop ends at the first host
// that is not wholly there, so the count never runs past the message.
cxdb::Entry read_user(cxdb::Reader &in, cxdb_user &u) {
    uint32_t count = 0;
    // If the fixed fields are cut short, the whole record is dropped; count comes from the
    // message, so it is only an upper bound for the loop.
    if (!in.read(u.id, u.name, u.flags, u.readbm, u.writebm, u.survbm, count)) return cxdb::Entry::drop;
    char host[CXDB_USER_TEXT_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        if (!in.read(host)) return cxdb::Entry::last;
        char *s = cx_strdup(CXDB_ID_USER, host);
        // Prepending reverses wire order: hosts a, b, c arrive and the list becomes c, b, a.
        cx_list *head = cx_list_prepend(CXDB_NODE_USER, u.hosts, s);
        if (!head) {
            // The prepend failed, so no list node owns the copy and it is freed here; u.hosts
            // still points to the hosts taken so far.
            cx_free(s);
            return cxdb::Entry::last;
        }
        // The head moves only after a successful prepend, so cxdb_user_free always finds a
        // complete list.
        u.hosts = head;
    }
    return cxdb::Entry::keep;
}

uint32_t user_request(cxdb_handle *h, uint32_t code, uint32_t sid, const cxdb_user *u, bool with_id) {
    // A null record sends nothing and yields 0.
    if (!u) return 0;
    return cxdb::request_with(h, code, sid, [&](cxdb::Writer &w) {
        // Modify puts the id ahead of the shared fields; add sends none.
        if (with_id) w.put(u->id);
        put_user(w, *u);
    });
}

}  // namespace

uint32_t cxdb_user_list(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_USER_LIST, sid); }

cx_list *cxdb_user_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_user>(in, list, CXDB_ID_USER, CXDB_NODE_USER, read_user);
}

void cxdb_user_free(cxdb_user *u) {
    if (!u) return;
    // The host strings go with their list before the record is freed.
    cx_list_free_full(u->hosts);
    cx_free(u);
}

void cxdb_user_list_free(cx_list *list) {
    // Each record is freed first, then the list nodes.
    for (cx_list *n = list; n; n = n->next) cxdb_user_free(static_cast<cxdb_user *>(n->data));
    cx_list_free(list);
}

uint32_t cxdb_user_add(cxdb_handle *h, uint32_t sid, const cxdb_user *u) {
    return user_request(h, CXDB_REQ_USER_ADD, sid, u, false);
}

uint32_t cxdb_user_add_handle(cxdb_reply *r) { return cxdb::value<uint32_t>(r, CXDB_KIND_DATA); }

uint32_t cxdb_user_modify(cxdb_handle *h, uint32_t sid, const cxdb_user *u) {
    return user_request(h, CXDB_REQ_USER_MODIFY, sid, u, true);
}

uint32_t cxdb_user_remove(cxdb_handle *h, uint32_t sid, uint32_t id) {
    return cxdb::request(h, CXDB_REQ_USER_REMOVE, sid, id);
}

uint32_t cxdb_user_auth(cxdb_handle *h, uint32_t sid, const char *user, const char *password, const char *ip) {
    return cxdb::request(h, CXDB_REQ_USER_AUTH, sid, user, password, ip);
}

int cxdb_user_auth_handle(cxdb_reply *r, uint64_t *mask1, uint64_t *mask2, uint64_t *mask3) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    // Only the first mask is required; the results for masks 2 and 3 are ignored, so the call
    // still returns 1 when they are missing.
    if (!in || !cxdb_msg_get_u64(in.msg(), mask1)) return 0;
    cxdb_msg_get_u64(in.msg(), mask2);
    cxdb_msg_get_u64(in.msg(), mask3);
    return 1;
}

uint32_t cxdb_user_masks(cxdb_handle *h, uint32_t sid, const char *user
                         CX_WHEN(CXDB_HAS_RESOURCE_COMMIT_TEXT, , uint64_t mask1, uint64_t mask2, uint64_t mask3)) {
    // The CX_WHEN condition matches the signature's, so the masks declared are the ones passed on.
    return cxdb::request(h, CXDB_REQ_USER_MASKS, sid, user CX_WHEN(CXDB_HAS_RESOURCE_COMMIT_TEXT, , mask1, mask2, mask3));
}

int cxdb_msg_get_u64(cx_msg *m, uint64_t *out) { return cx_msg_get_u64(m, out); }
