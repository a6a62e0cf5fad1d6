// Firewall rule messages (feature group 0x130). What the rule families share
// (conditions, the streamed list, the condition operations) is in cxdb_rules.h.
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_rules.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_FWRULE_LIST = 0x13001,
    CXDB_REQ_FWRULE_ADD = 0x13002,
    CXDB_REQ_FWRULE_UPDATE = 0x13003,
    CXDB_REQ_FWRULE_REMOVE = 0x13004,
    CXDB_REQ_FWRULE_RENAME = 0x13005,
    CXDB_REQ_FWRULE_POSITION_SWAP = 0x13006,
    CXDB_REQ_FWRULE_SET_ACTIVE = 0x13007,
    CXDB_REQ_FWRULE_OP08 = 0x13008,
    CXDB_REQ_FWRULE_OP0A = 0x1300a,
    CXDB_REQ_FWRULE_OP0B = 0x1300b,
    CXDB_REQ_FWRULE_CONDITION_SET = 0x13012,
    CXDB_REQ_FWRULE_CONDITION_REMOVE = 0x13013,
    CXDB_REQ_FWRULE_CONDITION_OBJECT_ADD = 0x13015,
    CXDB_REQ_FWRULE_CONDITION_OBJECT_REMOVE = 0x13016,
};

// Most ids one firewall condition set carries: it never continues in another
// message, and a larger set is not queued.
#define CXDB_FWRULE_CONDITION_SET_MAX 8186u

// One firewall rule (allocation id CXDB_ID_FWRULE).
struct cxdb_fwrule {
    uint32_t id;
    char systemid[CXDB_MACHINEID_SIZE];
    uint8_t is_global;
    char name[256];
    cx_list *conditions;  // cxdb_condition, newest first
    char creator[32];
    char creation_date[CXDB_STAMP_SIZE];
    char modified_by[32];
    char modification_date[CXDB_STAMP_SIZE];
    uint8_t active;
    uint32_t action;  // FWRULE_ACTION_*
    uint8_t quick;
    uint8_t log_level;
    uint32_t rewriteobject;
    uint32_t monitor_iface;
    uint32_t divert_iface;
    uint32_t position;
    uint32_t orderby;
    char trigger[128];
    char inject_data[512];
};

// The functions every rule family has (cxdb_rules.h); a condition set of more
// than CXDB_FWRULE_CONDITION_SET_MAX ids is not queued (0).
CXDB_RULE_FAMILY_FUNCTIONS(fwrule, cxdb_fwrule);

// The divert interface is sent, and read in a rule's header, where the level
// has divert interfaces (CXDB_HAS_DIVERT_IFACE); elsewhere it stays 0. The
// inject data likewise where the level has it (CXDB_HAS_FWRULE_INJECT);
// elsewhere it stays empty.
uint32_t cxdb_fwrule_add(cxdb_handle *h, uint32_t sid, const char *name, uint32_t action, uint8_t quick, uint8_t log,
                         uint32_t rewriteobject, uint32_t monitor_iface,
                         CX_WHEN(CXDB_HAS_DIVERT_IFACE, uint32_t divert_iface,)
                         CX_WHEN(CXDB_HAS_FWRULE_INJECT, const char *inject_data,) const char *trigger);
uint32_t cxdb_fwrule_update(cxdb_handle *h, uint32_t sid, uint32_t id, uint32_t action, uint8_t quick, uint8_t log,
                            uint32_t rewriteobject, uint32_t monitor_iface,
                            CX_WHEN(CXDB_HAS_DIVERT_IFACE, uint32_t divert_iface,)
                            CX_WHEN(CXDB_HAS_FWRULE_INJECT, const char *inject_data,) const char *trigger);
uint32_t cxdb_fwrule_position_swap(cxdb_handle *h, uint32_t sid, uint32_t rule1, uint32_t rule2);
uint32_t cxdb_fwrule_op08(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
uint32_t cxdb_fwrule_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
uint32_t cxdb_fwrule_op0b(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);

// Add reply: the new id; the second value and the timestamp (cx_free it) when
// their places are given. 0, 0 and NULL for a reply of another kind; a value
// the reply lacks reads as 0 (NULL for the timestamp).
uint32_t cxdb_fwrule_add_handle(cxdb_reply *r, uint32_t *second, char **timestamp);
// Change reply: the timestamp (cxdb_change_reply_parse).
char *cxdb_fwrule_position_swap_handle(cxdb_reply *r);
// u32 result; then, when given, the name (a new 64-byte text, CXDB_ID_TEXT),
// the u32 value and the timestamp. Outputs start as NULL and 0.
uint32_t cxdb_fwrule_op08_handle(cxdb_reply *r, char **name, uint32_t *value, char **timestamp);
// A new 1024-byte text (CXDB_ID_TEXT), or NULL.
char *cxdb_fwrule_op0a_handle(cxdb_reply *r);
