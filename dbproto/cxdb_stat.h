// Statistics query messages (feature group 0x19a): days with data, rows below
// a node (list and top list), a node's graph, whether a node has children,
// one node's totals, and the field catalogues (cxdb_fields.h).
//
// Figures travel as masks and runs of 32-bit IEEE-754 values; the decoders
// keep each value's bit pattern (host order) and how many values each row
// or point really holds, so that a conversion never reads one it lacks.
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_fields.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_STAT_DATE_LIST = 0x19a01,
    CXDB_REQ_STAT_LIST = 0x19a02,
    CXDB_REQ_STAT_GRAPH = 0x19a03,
    CXDB_REQ_STAT_IS_EXPANDABLE = 0x19a04,
    CXDB_REQ_STAT_TRANSFER_GET = 0x19a05,
    CXDB_REQ_STAT_TOP_LIST = 0x19a06,
    CXDB_REQ_STAT_LIST_FIELDS = 0x19a07,
    CXDB_REQ_STAT_FIELD_INFO = 0x19a08,
    CXDB_REQ_STAT_OP0A = 0x19a0a,
};

enum : uint16_t {
    CXDB_ID_STAT_DATE = 112,   // date texts
    CXDB_ID_STAT_ROW = 113,    // cxdb_stat_result, cxdb_stat_entry
    CXDB_ID_GRAPH_POINT = 114, // cxdb_graph_point
    CXDB_ID_GRAPH = 115,       // cxdb_graph_result
    CXDB_ID_STAT_OP0A = 116,   // cxdb_stat_op0a_entry
};

#define CXDB_STAT_DATE_SIZE 12u
#define CXDB_STAT_NAME_SIZE 64u
#define CXDB_STAT_TRANSFER_NAME_SIZE 63u
#define CXDB_STAT_PAIRS_MAX 255u
#define CXDB_STAT_VALUES_MAX 510u  // 255 total and 255 sub-item values

#if CXDB_HAS_STATREADER
// Optional filter of the list requests (the module sends none).
struct cxdb_stat_filter {
    uint32_t count;   // pairs
    uint32_t word;    // 0: no filter is sent
    const uint32_t *first;
    const uint32_t *second;
};

// One row of a list, top list or transfer reply.
struct cxdb_stat_entry {
    char name[CXDB_STAT_NAME_SIZE];
    uint8_t total_count;    // total values announced
    uint8_t subitem_count;  // sub-item values announced
    uint16_t flags;
    uint16_t type;
    uint32_t total_mask;    // STATISTICS_TOTALFIELD_* bits
    uint32_t topmask;       // top-list rows only
    uint32_t subitem_mask;  // bit i: value type 513 + i
    uint32_t topmask_subitem;
    uint16_t value_count;   // values the reply really held, at most announced
    uint32_t values[];      // total_count + subitem_count slots, totals first
};

// What the list and top-list replies of one request fill.
struct cxdb_stat_result {
    uint32_t word;        // from the first reply
    uint8_t pair_count;   // from the first reply
    uint32_t pairs[CXDB_STAT_PAIRS_MAX][2];
    cx_list *entries;     // cxdb_stat_entry, in arrival order
};

#elif CXDB_HAS_STAT_VALUES
// One entry of a statistics list, top list or transfer reply in the older
// form: value_count values announced, values_read of them there.
struct cxdb_stat_entry {
    char name[CXDB_STAT_NAME_SIZE];
    uint8_t value_count;
    uint16_t type;
    uint16_t value_mask;   // STATISTICS_TOTALFIELD_* bits
    uint8_t flags;
    uint16_t topmask;      // top-list entries only
    uint16_t values_read;
    uint32_t values[];     // in the order of the set bits of value_mask
};

#else
// One entry of a statistics list, top list or transfer reply where entries
// carry two counters instead of values.
struct cxdb_stat_entry {
    char name[CXDB_STAT_TRANSFER_NAME_SIZE];  // at most 62 characters
    uint8_t priority;
    uint64_t in;
    uint64_t out;
    uint8_t top_flags;  // top-list entries only: CXDB_STAT_TOP_*
};

enum : uint8_t { CXDB_STAT_TOP_INBOUND = 1, CXDB_STAT_TOP_OUTBOUND = 2, CXDB_STAT_TOP_TOTAL = 4 };

// One point of a graph of counter pairs.
struct cxdb_graph_pair {
    uint32_t in;
    uint32_t out;
};
#endif

// One graph point with its own masks and values.
struct cxdb_graph_point {
    uint32_t word;
    uint32_t graph_mask;    // STATISTICS_GRAPHFIELD_* bits of this point
    uint32_t subitem_mask;  // bit i: value type 513 + i, of this point
    uint16_t value_count;   // A + B
    uint32_t values[];      // graph bit b at slot b, sub-items from slot 24
};

// What the graph replies of one request fill.
struct cxdb_graph_result {
    uint32_t graph_mask;    // of the point decoded last
    uint32_t subitem_mask;  // of the point decoded last
    uint32_t word;          // from the first reply
    cx_list *points;        // cxdb_graph_point, in arrival order
};

struct cxdb_stat_op0a_entry {
    char name[CXDB_STAT_NAME_SIZE];
    uint16_t first;
    uint32_t second;
};

// ---- requests: the cid, or 0 when nothing was queued

uint32_t cxdb_stat_date_list(cxdb_handle *h, uint32_t sid);
#if CXDB_HAS_STATREADER
uint32_t cxdb_stat_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                        uint16_t type, const cxdb_stat_filter *filter);
uint32_t cxdb_stat_top_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                            uint32_t max, uint16_t type, uint32_t extra, const cxdb_stat_filter *filter);
#else
uint32_t cxdb_stat_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end,
                        const char *path CX_WHEN(CXDB_HAS_STAT_VALUES, , uint16_t type));
uint32_t cxdb_top_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                       uint32_t max CX_WHEN(CXDB_HAS_STAT_VALUES, , uint16_t type));
#endif
// mode goes out as its low byte.
uint32_t cxdb_stat_graph(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                         CX_WHEN(CXDB_HAS_STAT_VALUES, uint16_t typ,) uint32_t numvals
                         CX_WHEN(CXDB_HAS_STAT_VALUES, , uint32_t mode));
uint32_t cxdb_stat_is_expandable(cxdb_handle *h, uint32_t sid, const char *start, const char *end,
                                 const char *path CX_WHEN(CXDB_HAS_STAT_VALUES, , uint16_t type));
uint32_t cxdb_stat_transfer_get(cxdb_handle *h, uint32_t sid, const char *from, const char *to,
                                const char *path CX_WHEN(CXDB_HAS_STAT_VALUES, , uint16_t type));
uint32_t cxdb_stat_op0a(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                        uint16_t type);
#if CXDB_HAS_STAT_VALUES
uint32_t cxdb_stat_list_fields(cxdb_handle *h, uint32_t sid);
#endif
uint32_t cxdb_stat_field_info(cxdb_handle *h, uint32_t sid);

// ---- replies

// Date texts (at most 11 characters each) in reply order, NULL for another
// kind or an empty body; release with cxdb_stat_date_list_free.
cx_list *cxdb_stat_date_list_handle(cxdb_reply *r);
void cxdb_stat_date_list_free(cx_list *dates);

enum : uint32_t { CXDB_STAT_MODE_LIST = 0, CXDB_STAT_MODE_TOP_LIST = 1 };
#if CXDB_HAS_STATREADER
// Adds the rows of a data reply to result (created, with the first reply's
// word and pairs, when NULL is passed) and returns it; another kind returns
// result as it is. The caller owns the result: cxdb_stat_list_free. A row
// whose fields or values are cut short is kept with what was there and ends
// the message.
cxdb_stat_result *cxdb_stat_entries_parse(cxdb_reply *r, cxdb_stat_result *result, uint32_t mode);
cxdb_stat_result *cxdb_stat_list_handle(cxdb_reply *r, cxdb_stat_result *result);
cxdb_stat_result *cxdb_stat_top_list_handle(cxdb_reply *r, cxdb_stat_result *result);
void cxdb_stat_list_free(cxdb_stat_result *result);

// Adds the points of a data reply to result (created when NULL is passed),
// as cxdb_stat_entries_parse does; a point whose values are cut short is
// dropped and ends the message. Release with cxdb_stat_graph_free.
cxdb_graph_result *cxdb_stat_graph_handle(cxdb_reply *r, cxdb_graph_result *result);
#else
// The entries of one data reply (a new list each call, in message order;
// NULL for another kind). An entry whose fields or values are cut short is
// kept with what was there and ends the message. Release with
// cxdb_stat_list_free.
cx_list *cxdb_stat_entries_parse(cxdb_reply *r, uint32_t mode);
cx_list *cxdb_stat_list_handle(cxdb_reply *r);
cx_list *cxdb_top_list_handle(cxdb_reply *r);
void cxdb_stat_list_free(cx_list *entries);

#if CXDB_HAS_STAT_VALUES
// Adds the samples of a data reply (u16 mask, u8 count, the values; graph
// field k at slot k) to result (created when NULL is passed); each sample
// keeps its own mask, and result's mask is that of the sample decoded last.
// A sample cut short is dropped and ends the message; another kind returns
// result as it is. Release with cxdb_stat_graph_free.
#else
// Adds the (u32 in, u32 out) pairs of a data reply to result's points
// (cxdb_graph_pair; result created when NULL is passed); a pair whose out is
// cut short is kept with out 0. Another kind returns result as it is.
// Release with cxdb_stat_graph_free.
#endif
cxdb_graph_result *cxdb_stat_graph_handle(cxdb_reply *r, cxdb_graph_result *result);
#endif
void cxdb_stat_graph_free(cxdb_graph_result *result);

// The answer byte; 0 for another kind or when it is missing.
uint32_t cxdb_stat_is_expandable_handle(cxdb_reply *r);

// The row of a transfer reply (name at most 62 characters, no top fields),
// NULL for another kind; a short body leaves the missing fields 0. Release
// with cxdb_stat_transfer_get_free.
cxdb_stat_entry *cxdb_stat_transfer_get_handle(cxdb_reply *r);
void cxdb_stat_transfer_get_free(cxdb_stat_entry *entry);

// cxdb_stat_op0a_entry records in reply order, NULL for another kind or an
// empty body; release with cx_list_free_full.
cx_list *cxdb_stat_op0a_handle(cxdb_reply *r);

// The field catalogues of the statistics queries (cxdb_fields.h).
#if CXDB_HAS_STAT_VALUES
cxdb_field_set *cxdb_stat_list_fields_handle(cxdb_reply *r);
void cxdb_stat_list_fields_free(cxdb_field_set *set);
#endif
cx_list *cxdb_stat_field_info_handle(cxdb_reply *r);
