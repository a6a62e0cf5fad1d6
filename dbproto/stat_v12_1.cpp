// Statistics list, top list, graph and transfer replies in their older form:
// one list per message, one mask per entry, no sub-items; the other
// statistics queries are in stat_query.cpp.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_stat.h"

namespace {

constexpr int32_t kStatListValue = 52;

// One entry: name, value count, type, value mask, flags (top-list entries:
// the top mask), then its values; a field cut short stays 0. NULL when the
// name is missing or cut short.
cxdb_stat_entry *read_entry(cxdb::Reader &in, uint32_t name_size, bool top) {
    char name[CXDB_STAT_NAME_SIZE];
    if (!in.get_string(name, name_size)) return nullptr;
    uint8_t n = 0;
    in.get(n);
    const uint32_t room = cxdb::values_there(in, n);
    auto *e = cxdb::with_values<cxdb_stat_entry>(CXDB_ID_STAT_ROW, room);
    cx_strlcpy(e->name, name, sizeof e->name);
    e->value_count = n;
    in.read(e->type, e->value_mask, e->flags);
    if (top) in.get(e->topmask);
    e->values_read = cxdb::get_values(in, e->values, room);
    return e;
}

}  // namespace

uint32_t cxdb_stat_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                        uint16_t type) {
    return cxdb::request(h, CXDB_REQ_STAT_LIST, sid, start, end, path, type);
}

uint32_t cxdb_top_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                       uint32_t max, uint16_t type) {
    return cxdb::request(h, CXDB_REQ_STAT_TOP_LIST, sid, start, end, path, CX_WHEN(CXDB_HAS_TOP_LIST_TYPE_FIRST, type,)
                         max CX_UNLESS(CXDB_HAS_TOP_LIST_TYPE_FIRST, , type));
}

cx_list *cxdb_stat_entries_parse(cxdb_reply *r, uint32_t mode) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::append_made(nullptr, kStatListValue, [&]() -> void * {
        return in && in.ok() && !in.at_end() ? read_entry(in, CXDB_STAT_NAME_SIZE, mode == CXDB_STAT_MODE_TOP_LIST)
                                             : nullptr;
    });
}

cxdb_graph_result *cxdb_stat_graph_handle(cxdb_reply *r, cxdb_graph_result *result) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return result;
    if (!result) result = static_cast<cxdb_graph_result *>(cx_zalloc(CXDB_ID_GRAPH, sizeof(cxdb_graph_result)));
    result->points = cxdb::append_made(result->points, kStatListValue, [&]() -> void * {
        uint16_t mask = 0;
        uint8_t n = 0;
        if (!in.ok() || in.at_end() || !in.read(mask, n)) return nullptr;
        if (cxdb::values_there(in, n) < n) return nullptr;  // cut: dropped
        auto *p = cxdb::with_values<cxdb_graph_point>(CXDB_ID_GRAPH_POINT, n);
        p->graph_mask = mask;
        p->value_count = n;
        if (cxdb::get_values(in, p->values, n) < n) {
            cx_free(p);
            return nullptr;
        }
        result->graph_mask = mask;
        return p;
    });
    return result;
}

cxdb_stat_entry *cxdb_stat_transfer_get_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return nullptr;
    cxdb_stat_entry *e = read_entry(in, CXDB_STAT_TRANSFER_NAME_SIZE, false);
    return e ? e : cxdb::with_values<cxdb_stat_entry>(CXDB_ID_STAT_ROW, 0);
}
