// Level messages: list and update.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_levels.h"

// Lists and updates levels: both requests are queued through cxdb::request, and each list reply is
// appended record by record to the caller's list, which cxdb_level_list_free releases together
// with its records. An update sends the same seven fields, in the same order, that the list reply
// carries for each level.
uint32_t cxdb_level_list(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_LEVEL_LIST, sid); }

uint32_t cxdb_level_update(cxdb_handle *h, uint32_t sid, const cxdb_level *l) {
    // A null level queues nothing and returns 0.
    if (!l) return 0;
    return cxdb::request(h, CXDB_REQ_LEVEL_UPDATE, sid, l->zone, l->id, l->minimum, l->maximum, l->minimum_mom,
                         l->maximum_mom, l->comment);
}

cx_list *cxdb_level_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_level>(in, list, CXDB_ID_LEVEL, CXDB_LIST_LEVEL, [](cxdb::Reader &in, cxdb_level &l) {
        // A level is kept only when all seven fields were read; one cut short is dropped.
        return in.read(l.zone, l.id, l.minimum, l.maximum, l.minimum_mom, l.maximum_mom, l.comment) ? cxdb::Entry::keep
                                                                                                : cxdb::Entry::drop;
    });
}

void cxdb_level_list_free(cx_list *list) { cx_list_free_full(list); }
