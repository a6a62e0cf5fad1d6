// Statistics list, top list, graph and transfer replies where an entry
// carries a priority and two counters and a graph is a run of (in, out)
// pairs; one list per message. The other statistics queries are in
// stat_query.cpp.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_stat.h"

namespace {

constexpr int32_t kStatListValue = 52;

// One entry: its name (the part behind the last '/'), priority, in, out and,
// in a top list, the top flags; a field cut short stays 0. NULL when the
// name is missing or cut short.
cxdb_stat_entry *read_entry(cxdb::Reader &in, bool top) {
    char name[CXDB_STAT_TRANSFER_NAME_SIZE];
    if (!in.get_string_tail(name, sizeof name, '/')) return nullptr;
    auto *e = static_cast<cxdb_stat_entry *>(cx_zalloc(CXDB_ID_STAT_ROW, sizeof(cxdb_stat_entry)));
    cx_strlcpy(e->name, name, sizeof e->name);
    in.read(e->priority, e->in, e->out);
    if (top) in.get(e->top_flags);
    return e;
}

}  // namespace

uint32_t cxdb_stat_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path) {
    return cxdb::request(h, CXDB_REQ_STAT_LIST, sid, start, end, path);
}

uint32_t cxdb_top_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                       uint32_t max) {
    return cxdb::request(h, CXDB_REQ_STAT_TOP_LIST, sid, start, end, path, max);
}

cx_list *cxdb_stat_entries_parse(cxdb_reply *r, uint32_t mode) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::append_made(nullptr, kStatListValue, [&]() -> void * {
        return in && in.ok() && !in.at_end() ? read_entry(in, mode == CXDB_STAT_MODE_TOP_LIST) : nullptr;
    });
}

cxdb_graph_result *cxdb_stat_graph_handle(cxdb_reply *r, cxdb_graph_result *result) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return result;
    if (!result) result = static_cast<cxdb_graph_result *>(cx_zalloc(CXDB_ID_GRAPH, sizeof(cxdb_graph_result)));
    result->points = cxdb::append_made(result->points, kStatListValue, [&]() -> void * {
        uint32_t first = 0;
        if (!in.ok() || !in.get(first)) return nullptr;
        auto *p = static_cast<cxdb_graph_pair *>(cx_zalloc(CXDB_ID_GRAPH_POINT, sizeof(cxdb_graph_pair)));
        p->in = first;
        in.get(p->out);
        return p;
    });
    return result;
}

cxdb_stat_entry *cxdb_stat_transfer_get_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return nullptr;
    auto *e = static_cast<cxdb_stat_entry *>(cx_zalloc(CXDB_ID_STAT_ROW, sizeof(cxdb_stat_entry)));
    in.read(e->name, e->priority, e->in, e->out);
    return e;
}
