// Connection search messages, in place of the connection log.
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_connsearch.h"

namespace {

// Node value of the search hits.
constexpr int32_t kHitValue = 53;

// A criterion's type byte and value; false for an unknown type.
bool put_criterion(cxdb::Writer &w, const cxdb_connsearch_criterion &c) {
    w.put((uint8_t)c.type);
    switch (c.type) {
    case CXDB_CONNLOG_CLIENTPORT:
    case CXDB_CONNLOG_SERVERPORT:
        w.put((uint16_t)c.value);
        return true;
    case CXDB_CONNLOG_PROTOCOL:
        w.put((uint8_t)c.value);
        return true;
    case CXDB_CONNLOG_SERVICE:
    case CXDB_CONNLOG_SERVERHOSTNAME:
        w.put(c.text);
        return true;
    default:
        // Types up to the maximum that have no case of their own send the value as it is.
        if (c.type > CXDB_CONNSEARCH_MAX_TYPE) return false;
        w.put(c.value);
        return true;
    }
}

}  // namespace

uint32_t cxdb_connsearch_search(cxdb_handle *h, uint32_t sid, const cx_list *criteria, uint32_t max_hits,
                                uint64_t offset) {
    // Every criterion is checked before any building starts, so a bad type gives 0 with nothing
    // made, and put_criterion's false result is never reached here.
    for (const cx_list *n = criteria; n; n = n->next)
        if (static_cast<const cxdb_connsearch_criterion *>(n->data)->type > CXDB_CONNSEARCH_MAX_TYPE) return 0;
    return cxdb::request_with(h, CXDB_REQ_CONNLOG_SEARCH, sid, [&](cxdb::Writer &w) {
        // Unlike the connection-log search, the offset goes out as one u64 field.
        w.put(max_hits, offset, (uint8_t)cx_list_length(criteria));
        for (const cx_list *n = criteria; n; n = n->next)
            put_criterion(w, *static_cast<const cxdb_connsearch_criterion *>(n->data));
    });
}

// This service list request carries no day.
uint32_t cxdb_connlog_servicelist(cxdb_handle *h, uint32_t sid) {
    return cxdb::request(h, CXDB_REQ_CONNLOG_SERVICELIST, sid);
}

cx_list *cxdb_connsearch_search_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_connsearch_hit>(in, list, CXDB_ID_CONNSEARCH, kHitValue,
                                                  [](cxdb::Reader &in, cxdb_connsearch_hit &h) {
        uint8_t skipped;
        return in.read(h.time, skipped, h.protocol, h.client, h.server, h.client_port, h.server_port, h.service,
                       h.serverhostname)
                   ? cxdb::Entry::keep
                   : cxdb::Entry::drop;
    });
}

// Releases every hit and node.
void cxdb_connsearch_free(cx_list *hits) { cx_list_free_full(hits); }
