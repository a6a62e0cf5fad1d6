// Shaping rule messages (feature group 0x170). What the rule families share
// (conditions, the streamed list, the condition operations) is in cxdb_rules.h.
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_rules.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_SHAPINGRULE_LIST = 0x17001,
    CXDB_REQ_SHAPINGRULE_ADD = 0x17002,
    CXDB_REQ_SHAPINGRULE_REMOVE = 0x17003,
    CXDB_REQ_SHAPINGRULE_RENAME = 0x17004,
    CXDB_REQ_SHAPINGRULE_UPDATE = 0x17005,
    CXDB_REQ_SHAPINGRULE_SET_ACTIVE = 0x17006,
    CXDB_REQ_SHAPINGRULE_SET_OBJECTS = 0x17007,
    CXDB_REQ_SHAPINGRULE_OP08 = 0x17008,
    CXDB_REQ_SHAPINGRULE_OP0A = 0x1700a,
    CXDB_REQ_SHAPINGRULE_OP0B = 0x1700b,
    CXDB_REQ_SHAPINGRULE_CONDITION_SET = 0x17012,
    CXDB_REQ_SHAPINGRULE_CONDITION_REMOVE = 0x17013,
    CXDB_REQ_SHAPINGRULE_CONDITION_OBJECT_ADD = 0x17015,
    CXDB_REQ_SHAPINGRULE_CONDITION_OBJECT_REMOVE = 0x17016,
};

// Most ids one set_objects request carries (it has one message); a larger
// set is not queued.
#define CXDB_SHAPINGRULE_SET_OBJECTS_MAX 8189u

// Bits of a shaping rule's flags.
enum : uint32_t {
    CXDB_SHAPING_ACTIVE = 0x01,
    CXDB_SHAPING_EXCLUSIVE = 0x02,
    CXDB_SHAPING_STATS = 0x04,
    CXDB_SHAPING_STATS_NETOBJECTS = 0x08,
    CXDB_SHAPING_STATS_SERVICES = 0x10,
    CXDB_SHAPING_STATS_LOCAL_VHOSTS = 0x20,
    CXDB_SHAPING_STATS_REMOTE_VHOSTS = 0x40,
};

// One shaping rule (allocation id CXDB_ID_SHAPINGRULE).
struct cxdb_shapingrule {
    uint32_t id;
    char systemid[CXDB_MACHINEID_SIZE];
    uint8_t is_global;
    char name[256];
    cx_list *conditions;  // cxdb_condition, newest first
    char creator[32];
    char creation_date[CXDB_STAMP_SIZE];
    char modified_by[32];
    char modification_date[CXDB_STAMP_SIZE];
    uint32_t flags;    // CXDB_SHAPING_*; other bits are carried
    cx_list *objects;  // the shaping object ids in the node data, in wire order
    uint8_t priority;
};

// The functions every rule family has (cxdb_rules.h); a condition set goes on
// in further messages, all queued or none, and gives the cid of the last one.
CXDB_RULE_FAMILY_FUNCTIONS(shapingrule, cxdb_shapingrule);

// value: sent after the priority; the session method sends 0.
uint32_t cxdb_shapingrule_add(cxdb_handle *h, uint32_t sid, const char *name, uint8_t priority, uint32_t value);
// flags: the statistics bits of CXDB_SHAPING_* only; exclusive goes in its own byte.
uint32_t cxdb_shapingrule_update(cxdb_handle *h, uint32_t sid, uint32_t id, uint8_t priority,
                                 uint32_t max_connections, uint8_t exclusive, uint8_t flags);
// ids: a list whose node data are the ids, written head first without a count;
// 0 and nothing queued for more than CXDB_SHAPINGRULE_SET_OBJECTS_MAX ids.
uint32_t cxdb_shapingrule_set_objects(cxdb_handle *h, uint32_t sid, uint32_t rule, const cx_list *ids);
uint32_t cxdb_shapingrule_op08(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
uint32_t cxdb_shapingrule_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
uint32_t cxdb_shapingrule_op0b(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);

// Add reply: the new id and, when its place is given, the timestamp (cx_free
// it). 0 and NULL for a reply of another kind.
uint32_t cxdb_shapingrule_add_handle(cxdb_reply *r, char **timestamp);
// Change reply: the timestamp (cxdb_change_reply_parse).
char *cxdb_shapingrule_set_objects_handle(cxdb_reply *r);
// u32 result; then, when given, the text (a new 64-byte text, CXDB_ID_TEXT)
// and the timestamp. Outputs start as NULL.
uint32_t cxdb_shapingrule_op08_handle(cxdb_reply *r, char **text, char **timestamp);
// A new 1024-byte text (CXDB_ID_TEXT), or NULL.
char *cxdb_shapingrule_op0a_handle(cxdb_reply *r);
