// What the three rule families (firewall, shaping and statistics rules)
// share: the condition records, the item kinds of a streamed rule list and
// the release of a condition. Each family's header (cxdb_fwrule.h,
// cxdb_shapingrule.h, cxdb_statisticsrule.h) declares its rule record, its
// request codes, encoders and decoders.
//
// Ownership: a rule list (newest rule first) belongs to whoever the list
// decoder returned it to and is released with the family's _list_free; a rule
// owns its condition list, a condition its object list and its id list.
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_object.h"  // the change reply and its timestamp

struct cx_list;

// Allocation ids of the rule records.
enum : uint16_t {
    CXDB_ID_FWRULE = 84,
    CXDB_ID_CONDITION = 86,
    CXDB_ID_CONDITION_OBJECT = 87,
    CXDB_ID_SHAPINGRULE = 92,
    CXDB_ID_STATISTICSRULE = 94,
};

// Node values of the lists of this library's rule records.
enum : int32_t {
    CXDB_NODE_FW_CONDITION_COPY = 32,  // conditions of a copied firewall rule
    CXDB_NODE_SHAPING_OBJECTS = 36,    // a shaping rule's object ids
    CXDB_NODE_CONDITION = 37,          // firewall and shaping conditions
    CXDB_NODE_RULE = 38,               // firewall and shaping rules
    CXDB_NODE_STATS_CONDITION = 40,
    CXDB_NODE_STATS_RULE = 41,
    CXDB_NODE_CONDITION_OBJECT = 46,
};

#define CXDB_MACHINEID_SIZE 20u  // 19 characters and a NUL

// Item kinds of a streamed rule list: a rule header, then its conditions,
// each followed by its objects.
enum : uint8_t {
    CXDB_ITEM_RULE = 0,
    CXDB_ITEM_CONDITION = 1,
    CXDB_ITEM_CONDITION_OBJECT = 3,
};

// Condition sets of the shaping and statistics families go on in another
// message of the same code after this many ids (the first message holds one
// more, each continuation message two more).
#define CXDB_CONDITION_SET_SPLIT 5000u

struct cxdb_condition_object {
    char machineid[CXDB_MACHINEID_SIZE];  // system the object belongs to
    uint32_t id;
};

struct cxdb_condition {
    uint32_t type;     // RULESET_CONDITION_TYPE_*
    uint32_t op;       // RULESET_CONDITION_OP_EQ 0, _NE 1
    cx_list *objects;  // cxdb_condition_object records, newest first
    cx_list *ids;      // u32 values in the node data; empty in decoded conditions
};

// Releases the condition's objects, its id nodes and the record. NULL is ignored.
void cxdb_condition_free(cxdb_condition *c);

// The functions every rule family has, for the family's name P (cxdb_P_...),
// its request-code prefix U (CXDB_REQ_U_...) and its rule record R:
// - list, remove, rename, set_active and the four condition operations, each
//   returning the cid of the queued request or 0. A condition set's ids are
//   a list whose node data are the ids (a CXIntList's), written head first.
// - the streamed list decoder (cxdb::rules::list_handle: the rules of one
//   reply added to list, newest first), and the change replies, each giving
//   the change timestamp (cxdb_change_reply_parse);
// - release of a rule and of a rule list, and the deep copy of a rule (the
//   caller owns it; NULL when nodes ran out).
#define CXDB_RULE_FAMILY_FUNCTIONS(P, R)                                                                        \
    uint32_t cxdb_##P##_list(cxdb_handle *h, uint32_t sid);                                                    \
    uint32_t cxdb_##P##_remove(cxdb_handle *h, uint32_t sid, uint32_t id);                                     \
    uint32_t cxdb_##P##_rename(cxdb_handle *h, uint32_t sid, uint32_t id, const char *newname);                \
    uint32_t cxdb_##P##_set_active(cxdb_handle *h, uint32_t sid, uint32_t id, uint8_t active);                 \
    uint32_t cxdb_##P##_condition_set(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type, uint32_t op, \
                                      const cx_list *ids);                                                     \
    uint32_t cxdb_##P##_condition_remove(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type);          \
    uint32_t cxdb_##P##_condition_object_add(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type,       \
                                             uint32_t objectid, const char *machineid);                        \
    uint32_t cxdb_##P##_condition_object_remove(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type,    \
                                                uint32_t objectid, const char *machineid);                     \
    cx_list *cxdb_##P##_list_handle(cxdb_reply *r, cx_list *list);                                             \
    char *cxdb_##P##_update_handle(cxdb_reply *r);                                                             \
    char *cxdb_##P##_rename_handle(cxdb_reply *r);                                                             \
    char *cxdb_##P##_set_active_handle(cxdb_reply *r);                                                         \
    char *cxdb_##P##_condition_set_handle(cxdb_reply *r);                                                      \
    char *cxdb_##P##_condition_remove_handle(cxdb_reply *r);                                                   \
    char *cxdb_##P##_condition_object_add_handle(cxdb_reply *r);                                               \
    char *cxdb_##P##_condition_object_remove_handle(cxdb_reply *r);                                            \
    void cxdb_##P##_free(R *rule);                                                                             \
    void cxdb_##P##_list_free(cx_list *list);                                                                  \
    R *cxdb_##P##_dup(const R *rule)
