// Transaction messages (begin, commit, rollback) and resource messages
// (list, steal and the three requests without a caller).
#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_random.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_resources.h"

namespace {

// The resource requests go out only in a session.
template <class... F>
uint32_t resource_request(cxdb_handle *h, uint32_t code, uint32_t sid, const F &...fields) {
    // A null handle or a zero sid yields 0 and no message is built.
    return h && sid ? cxdb::request(h, code, sid, fields...) : 0;
}

void resource_free(cxdb_resource *r) {
    // The password buffer is wiped before the record memory is released.
    cx_wipe(r->proxypassword, sizeof r->proxypassword);
    cx_free(r);
}

}  // namespace

uint32_t cxdb_transaction_begin(cxdb_handle *h, uint32_t sid, uint32_t resource, uint8_t flag) {
    return cxdb::request(h, CXDB_REQ_TRANSACTION_BEGIN, sid, resource, flag);
}
uint32_t cxdb_resource_begin(cxdb_handle *h, uint32_t sid, uint32_t resource) {
    // Same request as cxdb_transaction_begin with the flag fixed at 0.
    return cxdb_transaction_begin(h, sid, resource, 0);
}
// The commit text is part of the signature and the message only when CXDB_HAS_RESOURCE_COMMIT_TEXT
// is set.
uint32_t cxdb_resource_commit(cxdb_handle *h, uint32_t sid CX_WHEN(CXDB_HAS_RESOURCE_COMMIT_TEXT, , const char *msg)) {
    return cxdb::request(h, CXDB_REQ_TRANSACTION_COMMIT, sid CX_WHEN(CXDB_HAS_RESOURCE_COMMIT_TEXT, , msg));
}
uint32_t cxdb_resource_rollback(cxdb_handle *h, uint32_t sid) {
    // Unlike the resource requests below, the transaction requests are sent even with sid 0.
    return cxdb::request(h, CXDB_REQ_TRANSACTION_ROLLBACK, sid);
}

// The op requests and the list and steal requests all go through resource_request, so each returns
// 0 without a session.
uint32_t cxdb_resource_op01(cxdb_handle *h, uint32_t sid) { return resource_request(h, CXDB_REQ_RESOURCE_OP01, sid); }
uint32_t cxdb_resource_op02(cxdb_handle *h, uint32_t sid) { return resource_request(h, CXDB_REQ_RESOURCE_OP02, sid); }
uint32_t cxdb_resource_op03(cxdb_handle *h, uint32_t sid, uint32_t value, uint8_t flag1, uint8_t flag2,
                            const char *text1, const char *text2, const char *text3) {
    // The fields are written in parameter order: value, both flags, then the three texts.
    return resource_request(h, CXDB_REQ_RESOURCE_OP03, sid, value, flag1, flag2, text1, text2, text3);
}
uint32_t cxdb_resource_resource_list(cxdb_handle *h, uint32_t sid) {
    return resource_request(h, CXDB_REQ_RESOURCE_LIST, sid);
}
uint32_t cxdb_resource_resource_steal(cxdb_handle *h, uint32_t sid, uint32_t resid) {
    return resource_request(h, CXDB_REQ_RESOURCE_STEAL, sid, resid);
}

cx_list *cxdb_resource_resource_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_resource>(
        in, list, CXDB_ID_RESOURCE, CXDB_LIST_RESOURCE, [](cxdb::Reader &in, cxdb_resource &res) {
            // The name is kept up to 63 characters, as the other strings.
            if (in.get(res.id) && in.get_string(res.name, CXDB_RESOURCE_FIELD_SIZE) &&
                in.read(res.proxyaddress, res.proxyuser, res.proxypassword, res.proxy, res.enterprise, res.locker,
                        res.last_query, res.avg_query_time, res.queries, res.status))
                return cxdb::Entry::keep;
            // A dropped record is freed as it is: its password goes first.
            cx_wipe(res.proxypassword, sizeof res.proxypassword);
            // Drop covers any field after the id missing, including a name longer than the buffer
            // allows.
            return cxdb::Entry::drop;
        });
}

void cxdb_resource_list_free(cx_list *list) {
    // Each record is released through resource_free so its password is wiped; the nodes are freed
    // afterwards.
    for (cx_list *n = list; n; n = n->next) resource_free(static_cast<cxdb_resource *>(n->data));
    cx_list_free(list);
}

cx_list *cxdb_resource_record_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_resource_record>(
        in, list, CXDB_ID_RESOURCE, CXDB_LIST_RESOURCE, [](cxdb::Reader &in, cxdb_resource_record &rec) {
            // Only the value decides whether a record exists.
            if (!in.get(rec.value)) return cxdb::Entry::drop;
            // Each later field while the ones before it were there; the record stays.
            in.read(rec.text, rec.flag1, rec.number1, rec.number2, rec.flag2);
            // A record can therefore hold zeroed later fields when the reply is short.
            return cxdb::Entry::keep;
        });
}

// These records hold no password, so the nodes and the data are freed together.
void cxdb_resource_record_list_free(cx_list *list) { cx_list_free_full(list); }
