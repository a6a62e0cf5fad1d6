// Statistics rule messages (feature group 0x180). What the rule families
// share (conditions, the streamed list, the condition operations) is in
// cxdb_rules.h.
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_rules.h"

// Request codes. The group has no operation 08.
enum : uint32_t {
    CXDB_REQ_STATISTICSRULE_LIST = 0x18001,
    CXDB_REQ_STATISTICSRULE_ADD = 0x18002,
    CXDB_REQ_STATISTICSRULE_REMOVE = 0x18003,
    CXDB_REQ_STATISTICSRULE_RENAME = 0x18004,
    CXDB_REQ_STATISTICSRULE_UPDATE = 0x18005,
    CXDB_REQ_STATISTICSRULE_SET_ACTIVE = 0x18006,
    CXDB_REQ_STATISTICSRULE_OP07 = 0x18007,
    CXDB_REQ_STATISTICSRULE_OP09 = 0x18009,
    CXDB_REQ_STATISTICSRULE_OP0A = 0x1800a,
    CXDB_REQ_STATISTICSRULE_CONDITION_SET = 0x18012,
    CXDB_REQ_STATISTICSRULE_CONDITION_REMOVE = 0x18013,
    CXDB_REQ_STATISTICSRULE_CONDITION_OBJECT_ADD = 0x18015,
    CXDB_REQ_STATISTICSRULE_CONDITION_OBJECT_REMOVE = 0x18016,
};

// Bits of a statistics rule's flags.
enum : uint8_t {
    CXDB_STATISTICS_ACTIVE = 0x01,
    CXDB_STATISTICS_CONNLOG = 0x04,
};

// One statistics rule (allocation id CXDB_ID_STATISTICSRULE).
struct cxdb_statisticsrule {
    uint32_t id;
    char systemid[CXDB_MACHINEID_SIZE];
    uint8_t is_global;
    char name[256];
    cx_list *conditions;  // cxdb_condition, newest first
    char creator[32];
    char creation_date[CXDB_STAMP_SIZE];
    char modified_by[32];
    char modification_date[CXDB_STAMP_SIZE];
    uint8_t flags;  // CXDB_STATISTICS_*; other bits are carried
    uint32_t objectid;
};

// The functions every rule family has (cxdb_rules.h); a condition set goes on
// in further messages, all queued or none, and gives the cid of the last one.
CXDB_RULE_FAMILY_FUNCTIONS(statisticsrule, cxdb_statisticsrule);

uint32_t cxdb_statisticsrule_add(cxdb_handle *h, uint32_t sid, const char *name, uint8_t flags);
uint32_t cxdb_statisticsrule_update(cxdb_handle *h, uint32_t sid, uint32_t id, uint32_t objectid, uint8_t connlog);
uint32_t cxdb_statisticsrule_op07(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
uint32_t cxdb_statisticsrule_op09(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
uint32_t cxdb_statisticsrule_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);

// Add reply: the new id and, when its place is given, the timestamp (cx_free
// it). 0 and NULL for a reply of another kind.
uint32_t cxdb_statisticsrule_add_handle(cxdb_reply *r, char **timestamp);
// u32 result; then, when given, the text (a new 64-byte text, CXDB_ID_TEXT)
// and the timestamp. Outputs start as NULL.
uint32_t cxdb_statisticsrule_op07_handle(cxdb_reply *r, char **text, char **timestamp);
// A new 1024-byte text (CXDB_ID_TEXT), or NULL.
char *cxdb_statisticsrule_op09_handle(cxdb_reply *r);
