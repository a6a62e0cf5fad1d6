// Statistics queries every level shares: the requests, the days with data,
// whether a node has children, the field catalogues and the releases.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_stat.h"

namespace {

constexpr int32_t kStatListValue = 52;

}  // namespace

uint32_t cxdb_stat_date_list(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_STAT_DATE_LIST, sid); }

uint32_t cxdb_stat_graph(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                         CX_WHEN(CXDB_HAS_STAT_VALUES, uint16_t typ,) uint32_t numvals
                         CX_WHEN(CXDB_HAS_STAT_VALUES, , uint32_t mode)) {
    // CXDB_HAS_STAT_VALUES decides at build time whether typ or mode is part of the signature and
    // the request. mode goes out narrowed to one byte.
    return cxdb::request(h, CXDB_REQ_STAT_GRAPH, sid, start, end, path, CX_WHEN(CXDB_HAS_STAT_VALUES, typ,) numvals
                         CX_WHEN(CXDB_HAS_STAT_VALUES, , (uint8_t)mode));
}

uint32_t cxdb_stat_is_expandable(cxdb_handle *h, uint32_t sid, const char *start, const char *end,
                                 const char *path CX_WHEN(CXDB_HAS_STAT_VALUES, , uint16_t type)) {
    // type is part of this request only when CXDB_HAS_STAT_VALUES is set; the same holds for the
    // transfer request.
    return cxdb::request(h, CXDB_REQ_STAT_IS_EXPANDABLE, sid, start, end, path CX_WHEN(CXDB_HAS_STAT_VALUES, , type));
}

uint32_t cxdb_stat_transfer_get(cxdb_handle *h, uint32_t sid, const char *from, const char *to,
                                const char *path CX_WHEN(CXDB_HAS_STAT_VALUES, , uint16_t type)) {
    return cxdb::request(h, CXDB_REQ_STAT_TRANSFER_GET, sid, from, to, path CX_WHEN(CXDB_HAS_STAT_VALUES, , type));
}

uint32_t cxdb_stat_op0a(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                        uint16_t type) {
    return cxdb::request(h, CXDB_REQ_STAT_OP0A, sid, start, end, path, type);
}

#if CXDB_HAS_STAT_VALUES
uint32_t cxdb_stat_list_fields(cxdb_handle *h, uint32_t sid) {
    // Shares the generic field-list request and differs from the statistics-object one only in the
    // request code.
    return cxdb_field_list(h, sid, CXDB_REQ_STAT_LIST_FIELDS);
}
#endif
uint32_t cxdb_stat_field_info(cxdb_handle *h, uint32_t sid) {
    return cxdb_field_info_list(h, sid, CXDB_REQ_STAT_FIELD_INFO);
}
#if CXDB_HAS_STAT_VALUES
cxdb_field_set *cxdb_stat_list_fields_handle(cxdb_reply *r) { return cxdb_field_list_handle(r); }
void cxdb_stat_list_fields_free(cxdb_field_set *set) { cxdb_field_list_free(set); }
#endif
cx_list *cxdb_stat_field_info_handle(cxdb_reply *r) { return cxdb_field_info_list_handle(r); }

cx_list *cxdb_stat_date_list_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return nullptr;
    // Each date string is read into a fixed buffer and duplicated into the list. The first string
    // that cannot be read ends the list.
    return cxdb::append_made(nullptr, kStatListValue, [&]() -> void * {
        char date[CXDB_STAT_DATE_SIZE];
        return in.get_string(date, sizeof date) ? cx_strdup(CXDB_ID_STAT_DATE, date) : nullptr;
    });
}

// cx_list_free_full is used because every node owns a cx_strdup copy.
void cxdb_stat_date_list_free(cx_list *dates) { cx_list_free_full(dates); }

// The answer is one byte, widened to the u32 result.
uint32_t cxdb_stat_is_expandable_handle(cxdb_reply *r) { return cxdb::value<uint8_t>(r, CXDB_KIND_DATA); }

cx_list *cxdb_stat_op0a_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_stat_op0a_entry>(
        in, nullptr, CXDB_ID_STAT_OP0A, kStatListValue, [](cxdb::Reader &in, cxdb_stat_op0a_entry &e) {
            // A record whose name, first or second cannot be read is dropped instead of added.
            return in.read(e.name, e.first, e.second) ? cxdb::Entry::keep : cxdb::Entry::drop;
        });
}

void cxdb_stat_graph_free(cxdb_graph_result *result) { cxdb::free_with_records<&cxdb_graph_result::points>(result); }
// The decoders build the entry in one allocation (with_values or cx_zalloc), so one cx_free
// releases it.
void cxdb_stat_transfer_get_free(cxdb_stat_entry *entry) { cx_free(entry); }

#if !CXDB_HAS_STATREADER
// Without the statreader form, the list handlers call the two-argument parse that builds a fresh
// list per message. The caller gets a bare cx_list of entries, freed whole below.
cx_list *cxdb_stat_list_handle(cxdb_reply *r) { return cxdb_stat_entries_parse(r, CXDB_STAT_MODE_LIST); }
cx_list *cxdb_top_list_handle(cxdb_reply *r) { return cxdb_stat_entries_parse(r, CXDB_STAT_MODE_TOP_LIST); }
void cxdb_stat_list_free(cx_list *entries) { cx_list_free_full(entries); }
#endif
