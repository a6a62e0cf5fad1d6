// Shaping object messages (feature group 0x160): list, add, modify, rename
// and remove shaping objects with their limits.
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes. The two requests without a caller are named after their encoders.
enum : uint32_t {
    CXDB_REQ_SHAPING_OBJECT_LIST = 0x16001,
    CXDB_REQ_SHAPING_OBJECT_ADD = 0x16002,
    CXDB_REQ_SHAPING_OBJECT_REMOVE = 0x16003,
    CXDB_REQ_SHAPING_OBJECT_RENAME = 0x16004,
    CXDB_REQ_SHAPING_OBJECT_MODIFY = 0x16005,
    CXDB_REQ_SHAPING_OBJECT_OP09 = 0x16009,
    CXDB_REQ_SHAPING_OBJECT_OP0A = 0x1600a,
};

enum : uint16_t {
    CXDB_ID_SHAPING_OBJECT = 90,
    CXDB_ID_SHAPING_LIMIT = 91,
};
// List node values: a decoded limit, a decoded shaping object.
enum : int32_t {
    CXDB_NODE_SHAPING_LIMIT = 34,
    CXDB_NODE_SHAPING_OBJECT = 35,
};

// Direction byte of a limit on the wire.
enum : uint8_t {
    CXDB_LIMIT_BIDIR = 0,
    CXDB_LIMIT_INBOUND = 1,
    CXDB_LIMIT_OUTBOUND = 2,
};

// One limit. value0..value2 are the numbers a script sees; word3..word5
// travel on the wire and are kept, but nothing shows or sets them.
struct cxdb_shaping_limit {
    uint32_t value0;
    uint32_t value1;
    uint32_t value2;
    uint32_t word3;
    uint32_t word4;
    uint32_t word5;
};

// One shaping object. The three limit lists carry cxdb_shaping_limit records
// and belong to the object.
struct cxdb_shaping_object {
    uint32_t id;
    uint8_t is_global;
    char name[256];
    uint32_t flags;
    uint32_t vbs_hours;
    uint32_t max_connections;
    cx_list *inbound;
    cx_list *outbound;
    cx_list *bidir;
    uint32_t split;  // SHAPINGOBJECT_SPLIT_*; travels as its low byte
    char creator[32];
    char creation_date[23];
    char modified_by[32];
    char modification_date[23];
    char systemid[20];
};

uint32_t cxdb_shaping_object_list(cxdb_handle *h, uint32_t sid);
// Appends the objects of a data reply to list (any other reply leaves it as
// it is); every decoded object has at least one limit per direction (an
// all-zero one when the wire gave none). An object cut short or whose limits
// are malformed ends decoding: it is released, the objects before it stay.
// The caller owns the list: cxdb_shaping_object_list_free.
cx_list *cxdb_shaping_object_list_handle(cxdb_reply *r, cx_list *list);
uint32_t cxdb_shaping_object_add(cxdb_handle *h, uint32_t sid, const cxdb_shaping_object *o);
// The new object's id (0 for another reply or without it); the change
// timestamp (release with cx_free; NULL when missing) through ts when given.
uint32_t cxdb_shaping_object_add_handle(cxdb_reply *r, char **ts);
uint32_t cxdb_shaping_object_remove(cxdb_handle *h, uint32_t sid, uint32_t id);
uint32_t cxdb_shaping_object_rename(cxdb_handle *h, uint32_t sid, uint32_t id, const char *name);
// The modify request carries no name: a name changes only by rename.
uint32_t cxdb_shaping_object_modify(cxdb_handle *h, uint32_t sid, const cxdb_shaping_object *o);
// Change timestamps (release with cx_free), or NULL.
char *cxdb_shaping_object_remove_handle(cxdb_reply *r);
char *cxdb_shaping_object_rename_handle(cxdb_reply *r);
char *cxdb_shaping_object_modify_handle(cxdb_reply *r);
// Appends the limit block: the count, then bidir, inbound and outbound
// limits, each with its direction byte. 1 when all of it fitted; a request
// whose block did not fit must not be queued.
int cxdb_shaping_object_put_limits(const cxdb_shaping_object *o, cx_msg *m);
// A new one-node list holding one all-zero decoded limit.
cx_list *cxdb_shaping_limits_default();
// Releases an object with its limits; NULL is ignored.
void cxdb_shaping_object_free(cxdb_shaping_object *o);
void cxdb_shaping_object_list_free(cx_list *list);
uint32_t cxdb_shaping_object_op09(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
// A new 1024-byte text (release with cx_free), or NULL.
char *cxdb_shaping_object_op09_handle(cxdb_reply *r);
uint32_t cxdb_shaping_object_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text);
