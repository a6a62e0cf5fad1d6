// Statistics list, top list, graph and transfer replies in their newer form
// (CXStatreaderList, sub-items); the other statistics queries are in
// stat_query.cpp.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_stat.h"

namespace {

constexpr int32_t kStatListValue = 52;

// The filter: a single u32 0 without one; else its word and its pairs.
void put_filter(cxdb::Writer &w, const cxdb_stat_filter *f) {
    // A missing filter and one whose word is 0 both go out as the single 0.
    if (!f || !f->word) {
        w.put(uint32_t{0});
        return;
    }
    w.put(f->word);
    // The count itself is not written. The pairs follow the word interleaved, so count 2 gives
    // word, first[0], second[0], first[1], second[1].
    for (uint32_t i = 0; i < f->count; ++i) w.put(f->first[i], f->second[i]);
}

// One row: name, counts, type, masks, flags (top-list rows: the top masks),
// then its values. NULL when the name is missing or cut short.
cxdb_stat_entry *read_row(cxdb::Reader &in, uint32_t name_size, bool top) {
    char name[CXDB_STAT_NAME_SIZE];
    if (!in.get_string(name, name_size)) return nullptr;
    uint8_t a = 0, b = 0;
    // a and b stay 0 if the message ends here.
    in.read(a, b);
    // room is a+b capped at the values the message still holds. For example, a = 3 and b = 2 with
    // only 3 values left gives room 3, while total_count and subitem_count keep the announced 3
    // and 2.
    const uint32_t room = cxdb::values_there(in, (uint32_t)a + b);
    auto *e = cxdb::with_values<cxdb_stat_entry>(CXDB_ID_STAT_ROW, room);
    cx_strlcpy(e->name, name, sizeof e->name);
    e->total_count = a;
    e->subitem_count = b;
    in.read(e->type, e->total_mask, e->flags, e->subitem_mask);
    if (top) in.read(e->topmask, e->topmask_subitem);
    // value_count is the number of values actually read, which may be below a+b.
    e->value_count = cxdb::get_values(in, e->values, room);
    return e;
}

}  // namespace

uint32_t cxdb_stat_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                        uint16_t type, const cxdb_stat_filter *filter) {
    return cxdb::request_with(h, CXDB_REQ_STAT_LIST, sid, [&](cxdb::Writer &w) {
        w.put(start, end, path, type);
        put_filter(w, filter);
    });
}

uint32_t cxdb_stat_top_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                            uint32_t max, uint16_t type, uint32_t extra, const cxdb_stat_filter *filter) {
    return cxdb::request_with(h, CXDB_REQ_STAT_TOP_LIST, sid, [&](cxdb::Writer &w) {
        w.put(start, end, path, type, max, extra);
        put_filter(w, filter);
    });
}

cxdb_stat_result *cxdb_stat_entries_parse(cxdb_reply *r, cxdb_stat_result *result, uint32_t mode) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return result;
    // Only a call with result NULL reads the word and the pairs. Later calls pass the earlier
    // result back and only append rows to it.
    if (!result) {
        result = static_cast<cxdb_stat_result *>(cx_zalloc(CXDB_ID_STAT_ROW, sizeof(cxdb_stat_result)));
        in.read(result->word, result->pair_count);
        for (uint32_t i = 0; i < result->pair_count; ++i) in.read(result->pairs[i][0], result->pairs[i][1]);
    }
    result->entries = cxdb::append_made(result->entries, kStatListValue, [&]() -> void * {
        // The list ends once the reader fails or runs out, or when a row's name cannot be read.
        return in.ok() && !in.at_end() ? read_row(in, CXDB_STAT_NAME_SIZE, mode == CXDB_STAT_MODE_TOP_LIST) : nullptr;
    });
    return result;
}

cxdb_stat_result *cxdb_stat_list_handle(cxdb_reply *r, cxdb_stat_result *result) {
    return cxdb_stat_entries_parse(r, result, CXDB_STAT_MODE_LIST);
}
cxdb_stat_result *cxdb_stat_top_list_handle(cxdb_reply *r, cxdb_stat_result *result) {
    return cxdb_stat_entries_parse(r, result, CXDB_STAT_MODE_TOP_LIST);
}

void cxdb_stat_list_free(cxdb_stat_result *result) { cxdb::free_with_records<&cxdb_stat_result::entries>(result); }

cxdb_graph_result *cxdb_stat_graph_handle(cxdb_reply *r, cxdb_graph_result *result) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return result;
    if (!result) {
        result = static_cast<cxdb_graph_result *>(cx_zalloc(CXDB_ID_GRAPH, sizeof(cxdb_graph_result)));
        // As with the list, the word is read only when a new result is made.
        in.get(result->word);
    }
    result->points = cxdb::append_made(result->points, kStatListValue, [&]() -> void * {
        uint32_t graph_mask = 0, subitem_mask = 0, word = 0;
        uint8_t a = 0, b = 0;
        if (!in.read(graph_mask, a, subitem_mask, b, word)) return nullptr;
        // A point whose a+b values are not all present is not built, and it ends the list.
        if (cxdb::values_there(in, (uint32_t)a + b) < (uint32_t)a + b) return nullptr;  // cut: dropped
        auto *p = cxdb::with_values<cxdb_graph_point>(CXDB_ID_GRAPH_POINT, (uint32_t)a + b);
        p->word = word;
        p->graph_mask = graph_mask;
        p->subitem_mask = subitem_mask;
        // a+b is at most 510, which fits the u16.
        p->value_count = (uint16_t)(a + b);
        if (cxdb::get_values(in, p->values, p->value_count) < p->value_count) {
            cx_free(p);
            return nullptr;
        }
        // The result's masks follow the last point kept, so a run with no points leaves them as
        // they were.
        result->graph_mask = graph_mask;
        result->subitem_mask = subitem_mask;
        return p;
    });
    return result;
}

cxdb_stat_entry *cxdb_stat_transfer_get_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return nullptr;
    cxdb_stat_entry *e = read_row(in, CXDB_STAT_TRANSFER_NAME_SIZE, false);
    // A missing name still yields a row, one with room for no values, so NULL means only that the
    // reply had no data.
    return e ? e : cxdb::with_values<cxdb_stat_entry>(CXDB_ID_STAT_ROW, 0);
}
