// Statistics object messages (feature group 0x185): list, add, rename and
// remove statistics objects, and the field catalogues (cxdb_fields.h).
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_fields.h"

// Request codes. The requests without a caller are named after their encoders.
enum : uint32_t {
    CXDB_REQ_STATISTICS_OBJECT_LIST = 0x18501,
    CXDB_REQ_STATISTICS_OBJECT_ADD = 0x18502,
    CXDB_REQ_STATISTICS_OBJECT_REMOVE = 0x18503,
    CXDB_REQ_STATISTICS_OBJECT_RENAME = 0x18504,
    CXDB_REQ_STATISTICS_OBJECT_MODIFY = 0x18505,
    CXDB_REQ_STATISTICS_OBJECT_OP09 = 0x18509,
    CXDB_REQ_STATISTICS_OBJECT_OP0A = 0x1850a,
    CXDB_REQ_STATISTICS_OBJECT_FIELDS = 0x1850b,
    CXDB_REQ_STATISTICS_OBJECT_FIELD_INFO = 0x1850c,
};

enum : uint16_t { CXDB_ID_STATISTICS_OBJECT = 93 };
enum : int32_t { CXDB_NODE_STATISTICS_OBJECT = 39 };

// One statistics object. option_flag and extra_text travel in requests and
// replies; nothing sets or shows them. The list reply gives two frequencies;
// add and modify send graph_freq2.
// The field masks are u32 where the level has the wide masks (and the flag
// after the name and the extra text after the split,
// CXDB_HAS_STATOBJ_WIDE_MASKS), else u16.
#if CXDB_HAS_STATOBJ_WIDE_MASKS
using cxdb_statistics_object_mask = uint32_t;
#else
using cxdb_statistics_object_mask = uint16_t;
#endif

struct cxdb_statistics_object {
    uint32_t id;
    uint8_t is_global;
    uint8_t option_flag;
    char name[64];
    char systemid[20];
    uint16_t graph_freq;
    uint16_t graph_freq2;
    cxdb_statistics_object_mask total_fields;  // STATISTICS_TOTALFIELD_* mask
    cxdb_statistics_object_mask graph_fields;  // STATISTICS_GRAPHFIELD_* mask
    uint32_t min_bytes_in;
    uint32_t min_bytes_out;
    uint32_t no_root;
    uint32_t so_root;
    char split[256];
    char extra_text[64];
    char creator[32];
    char creation_date[23];
    char modified_by[32];
    char modification_date[23];
};

uint32_t cxdb_statistics_object_list(cxdb_handle *h, uint32_t sid);
// Appends the objects of a data reply to list (any other reply leaves it as
// it is); an object cut short ends decoding, the objects before it stay. The
// caller owns the list: cxdb_statistics_object_list_free.
cx_list *cxdb_statistics_object_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_statistics_object_list_free(cx_list *list);
uint32_t cxdb_statistics_object_add(cxdb_handle *h, uint32_t sid, const cxdb_statistics_object *o);
// As cxdb_shaping_object_add_handle.
uint32_t cxdb_statistics_object_add_handle(cxdb_reply *r, char **ts);
uint32_t cxdb_statistics_object_remove(cxdb_handle *h, uint32_t sid, uint32_t id);
uint32_t cxdb_statistics_object_rename(cxdb_handle *h, uint32_t sid, uint32_t id, const char *name);
uint32_t cxdb_statistics_object_modify(cxdb_handle *h, uint32_t sid, const cxdb_statistics_object *o,
                                       uint8_t modify_flag);
// Change timestamps (release with cx_free), or NULL.
char *cxdb_statistics_object_remove_handle(cxdb_reply *r);
char *cxdb_statistics_object_rename_handle(cxdb_reply *r);
char *cxdb_statistics_object_modify_handle(cxdb_reply *r);
uint32_t cxdb_statistics_object_op09(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
// A new 1024-byte text (release with cx_free), or NULL.
char *cxdb_statistics_object_op09_handle(cxdb_reply *r);
uint32_t cxdb_statistics_object_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);

// The field catalogues of the statistics objects (cxdb_fields.h), owned by
// the caller: a field set is released with cxdb_statistics_object_fields_free,
// the short catalogue with cx_list_free_full.
uint32_t cxdb_statistics_object_fields(cxdb_handle *h, uint32_t sid);
cxdb_field_set *cxdb_statistics_object_fields_handle(cxdb_reply *r);
void cxdb_statistics_object_fields_free(cxdb_field_set *set);
uint32_t cxdb_statistics_object_field_info(cxdb_handle *h, uint32_t sid);
cx_list *cxdb_statistics_object_field_info_handle(cxdb_reply *r);
