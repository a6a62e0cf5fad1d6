// Statistics field catalogues: the generic requests and decoders that the
// statistics queries (cxdb_stat.h) and the statistics objects wrap with their
// own message types.
#pragma once
#include <cstdint>

#include "cxdb.h"

enum : uint16_t {
    CXDB_ID_FIELD = 121,  // cxdb_field_set, cxdb_field, cxdb_field_info
};

#define CXDB_FIELD_DESC_SIZE 256u
#define CXDB_FIELD_INFO_DESC_SIZE 32u
#define CXDB_FIELD_INFO_TEXT_SIZE 4u

// One entry of the field catalogue.
// A field id is a u32, a u16 where the statistics replies have their older
// form (CXDB_HAS_STATREADER 0).
#if CXDB_HAS_STATREADER
using cxdb_field_id = uint32_t;
#else
using cxdb_field_id = uint16_t;
#endif

struct cxdb_field {
    cxdb_field_id id;
    uint8_t type;
    char desc[CXDB_FIELD_DESC_SIZE];
};

// The field catalogue: the total fields, then the graph fields.
struct cxdb_field_set {
    uint8_t totals;     // total fields announced
    uint8_t graphs;     // graph fields announced
    cx_list *entries;   // cxdb_field, in reply order; totals + graphs of them
};

// One entry of the short catalogue.
struct cxdb_field_info {
    uint8_t type;
    uint16_t id;
    char desc[CXDB_FIELD_INFO_DESC_SIZE];
    char text[CXDB_FIELD_INFO_TEXT_SIZE];
};

// Requests of the given message type with nothing after the header.
uint32_t cxdb_field_list(cxdb_handle *h, uint32_t sid, uint32_t type);
uint32_t cxdb_field_info_list(cxdb_handle *h, uint32_t sid, uint32_t type);

// The catalogue of a data reply (NULL for another kind), owned by the caller:
// release with cxdb_field_list_free. Every announced entry is there; entries
// (and fields) the body does not hold read as 0 and "". After a field cut
// short nothing more is read.
cxdb_field_set *cxdb_field_list_handle(cxdb_reply *r);
void cxdb_field_list_free(cxdb_field_set *set);
// The short catalogue of a data reply: a list of cxdb_field_info in reply
// order, NULL for another kind or a body without an entry; release with
// cx_list_free_full. An entry cut short ends the list; it is kept with the
// fields that were there.
cx_list *cxdb_field_info_list_handle(cxdb_reply *r);
