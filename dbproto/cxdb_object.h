// Object messages (feature group 0x110): the objects of the ruleset database
// that rules refer to, their items, and the streamed object list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cxdb.h"

// Request codes. Requests without a caller are named after their encoders.
enum : uint32_t {
    CXDB_REQ_OBJECT_LIST = 0x11001,
    CXDB_REQ_OBJECT_ADD = 0x11002,
    CXDB_REQ_OBJECT_REMOVE = 0x11003,
    CXDB_REQ_OBJECT_RENAME = 0x11004,
    CXDB_REQ_OBJECT_SET_VISIBLE = 0x11005,
    CXDB_REQ_OBJECT_MOVE = 0x11006,
    CXDB_REQ_OBJECT_OP07 = 0x11007,
    CXDB_REQ_OBJECT_UNLINK = 0x11008,
    CXDB_REQ_OBJECT_OP09 = 0x11009,
    CXDB_REQ_OBJECT_OP0A = 0x1100a,
    CXDB_REQ_OBJECT_OP0B = 0x1100b,
    CXDB_REQ_OBJECT_ITEM_ADD = 0x11010,
    CXDB_REQ_OBJECT_ITEM_UPDATE = 0x11011,
    CXDB_REQ_OBJECT_ITEM_REMOVE = 0x11012,
    CXDB_REQ_OBJECT_OP13 = 0x11013,
    CXDB_REQ_OBJECT_OP14 = 0x11014,
    CXDB_REQ_OBJECT_OP15 = 0x11015,
    CXDB_REQ_OBJECT_OP16 = 0x11016,
};

// Object types, which are also the item kinds (OBJECT_TYPE_* of the modules).
enum : uint32_t {
    CXDB_OBJ_NET, CXDB_OBJ_PORT, CXDB_OBJ_SERVICE, CXDB_OBJ_VLAN, CXDB_OBJ_PROTOCOL, CXDB_OBJ_TIME,
    CXDB_OBJ_ASPATH, CXDB_OBJ_SYSTEM, CXDB_OBJ_PROPERTY, CXDB_OBJ_REWRITE, CXDB_OBJ_FLAG, CXDB_OBJ_MPLS,
    CXDB_OBJ_DSCP, CXDB_OBJ_CHANNEL,
    CXDB_OBJ_ALL_KINDS,  // the kinds of every level
    // The kinds of this level: those from here on have no item body (DSCP and
    // channel objects exist where the level has them).
    CXDB_OBJ_KINDS = CXDB_HAS_DSCP_CHANNEL_OBJECTS ? CXDB_OBJ_ALL_KINDS : CXDB_OBJ_DSCP,
};

enum : uint16_t {
    CXDB_ID_OBJECT = 81,
};
enum : int32_t {
    CXDB_LIST_OBJECT = 29,
    CXDB_LIST_ITEM = 30,
    CXDB_LIST_OP07 = 66,
};

// ---- items: a common part and the variant of the item's kind

struct cxdb_item_net { uint32_t type; char value1[128]; char value2[128]; uint8_t exclude; };
struct cxdb_item_range16 { uint32_t type; uint16_t value1; uint16_t value2; uint8_t exclude; };  // port, vlan
struct cxdb_item_text { char value[256]; };                                                     // service, system
struct cxdb_item_protocol { uint8_t protocol; };
struct cxdb_item_time { uint32_t type; uint32_t value1; uint32_t value2; uint16_t days; uint8_t exclude; };
struct cxdb_item_aspath { int16_t pos; uint16_t asnumber; };
struct cxdb_item_property { char property[256]; char value[256]; };
struct cxdb_item_rewrite { uint32_t field; char value[256]; };
struct cxdb_item_flag { char value[256]; uint8_t exclude; };
struct cxdb_item_mpls { uint32_t type; uint32_t value1; uint32_t value2; uint8_t exclude; };
struct cxdb_item_dscp { uint32_t type; uint8_t value1; uint8_t value2; uint8_t exclude; };
struct cxdb_item_channel { uint32_t type; uint32_t value; uint8_t exclude; };

union cxdb_item_variant {
    cxdb_item_net net;
    cxdb_item_range16 port;
    cxdb_item_text service;
    cxdb_item_range16 vlan;
    cxdb_item_protocol protocol;
    cxdb_item_time time;
    cxdb_item_aspath aspath;
    cxdb_item_text system;
    cxdb_item_property property;
    cxdb_item_rewrite rewrite;
    cxdb_item_flag flag;
    cxdb_item_mpls mpls;
    cxdb_item_dscp dscp;
    cxdb_item_channel channel;
};

// A decoded item is allocated with room for the variant of its kind only
// (cxdb_object_item_size); a request's item is a whole zero-filled record.
struct cxdb_object_item {
    uint32_t kind;  // CXDB_OBJ_*
    uint32_t id;
    char creator[32];
    char creation_date[23];
    char modified_by[32];
    char modification_date[23];
    cxdb_item_variant v;
};
// Bytes of an item of the given kind (0 for a kind above the last).
uint32_t cxdb_object_item_size(uint32_t kind);
// Allocation id of an item of the given kind.
uint16_t cxdb_object_item_alloc_id(uint32_t kind);

// One object of the list reply.
struct cxdb_object {
    uint32_t id;
    char name[256];
    uint32_t parent;
    uint8_t visible;
    uint8_t is_global;
    char creator[32];
    char creation_date[23];
    char modified_by[32];
    char modification_date[23];
    cx_list *items;  // cxdb_object_item, list value 30, reply order
    char systemid[20];
    cx_list *spare;  // filled by nothing; its nodes are released with the object
};

// ---- requests (cid or 0)

uint32_t cxdb_object_list(cxdb_handle *h, uint32_t sid, int32_t type);
uint32_t cxdb_object_list_query(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value, const char *options);
uint32_t cxdb_object_add(cxdb_handle *h, uint32_t sid, int32_t type, const char *name, int32_t parent);
uint32_t cxdb_object_remove(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id);
uint32_t cxdb_object_rename(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id, const char *name);
uint32_t cxdb_object_set_visible(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id, int32_t visible);
uint32_t cxdb_object_move(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id, int32_t newparent);
uint32_t cxdb_object_unlink(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id);
// The item body of kind `type` follows the id; a type above 13 sends none.
uint32_t cxdb_object_item_add(cxdb_handle *h, uint32_t sid, int32_t type, int32_t objid,
                              const cxdb_object_item *item);
uint32_t cxdb_object_item_update(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id,
                                 const cxdb_object_item *item);
uint32_t cxdb_object_item_remove(cxdb_handle *h, uint32_t sid, int32_t type, int32_t itemid);
uint32_t cxdb_object_op07(cxdb_handle *h, uint32_t sid, int32_t type, const char *text, int32_t value1,
                          int32_t value2);
uint32_t cxdb_object_op09(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value, const char *text);
uint32_t cxdb_object_op0a(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value, const char *text);
uint32_t cxdb_object_op0b(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value, const char *text);
uint32_t cxdb_object_op13(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value1, int32_t value2);
uint32_t cxdb_object_op14(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value1, int32_t value2);
uint32_t cxdb_object_op15(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value, const char *text);
uint32_t cxdb_object_op16(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value, const char *text);

// ---- replies

char *cxdb_object_rename_handle(cxdb_reply *r);
char *cxdb_object_move_handle(cxdb_reply *r);
char *cxdb_object_remove_handle(cxdb_reply *r);
char *cxdb_object_item_update_handle(cxdb_reply *r);
char *cxdb_object_item_remove_handle(cxdb_reply *r);
char *cxdb_object_op13_handle(cxdb_reply *r);
// The new id of a data reply (0 for any other reply or when missing); the
// timestamp, when ts is given, in *ts (NULL for any other reply or when missing).
uint32_t cxdb_object_add_handle(cxdb_reply *r, char **ts);
uint32_t cxdb_object_item_add_handle(cxdb_reply *r, char **ts);
// A new 1024-byte text (release with cx_free) of a data reply, or NULL.
char *cxdb_object_op09_handle(cxdb_reply *r);
char *cxdb_object_op15_handle(cxdb_reply *r);
// A u32 in *value (0 when not a data reply or missing), then the timestamp.
char *cxdb_object_op14_handle(cxdb_reply *r, uint32_t *value);

// Reply to 0x11007: a text, a timestamp and entries over several messages.
struct cxdb_object_op07_entry {
    uint32_t a, b, c;
    uint8_t t;
};
struct cxdb_object_op07_result {
    cx_list *entries;  // cxdb_object_op07_entry, list value 66, reply order
    char text[512];
    char *stamp;
};
// The first message (result NULL) makes the result from a data reply (NULL
// otherwise); later ones add their entries. Release with cxdb_object_op07_free.
cxdb_object_op07_result *cxdb_object_op07_handle(cxdb_reply *r, cxdb_object_op07_result *result);
void cxdb_object_op07_free(cxdb_object_op07_result *result);

// Object list: appends the objects of one data reply (and items that continue
// the last object of list) and returns the list; any other reply returns list.
// An entry cut short or an item of an unknown kind ends the message; what was
// decoded before it stays. The caller owns the list: cxdb_object_list_free.
cx_list *cxdb_object_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_object_list_free(cx_list *list);
