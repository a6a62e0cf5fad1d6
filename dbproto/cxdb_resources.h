// Transaction messages (feature group 0x102: begin a change on a resource,
// commit or roll it back) and resource messages (feature group 0x193: list
// the resources, take one over).
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes. The three resource requests without a caller are named
// after their encoders.
enum : uint32_t {
    CXDB_REQ_TRANSACTION_BEGIN = 0x10201,
    CXDB_REQ_TRANSACTION_COMMIT = 0x10202,
    CXDB_REQ_TRANSACTION_ROLLBACK = 0x10203,
    CXDB_REQ_RESOURCE_OP01 = 0x19301,
    CXDB_REQ_RESOURCE_OP02 = 0x19302,
    CXDB_REQ_RESOURCE_OP03 = 0x19303,
    CXDB_REQ_RESOURCE_LIST = 0x19304,
    CXDB_REQ_RESOURCE_STEAL = 0x19305,
};

enum : uint16_t { CXDB_ID_RESOURCE = 80 };  // cxdb_resource and cxdb_resource_record
enum : int32_t { CXDB_LIST_RESOURCE = 28 };  // node value of both record lists

#define CXDB_RESOURCE_NAME_SIZE 256u    // the decoder keeps 63 characters
#define CXDB_RESOURCE_FIELD_SIZE 64u    // the other strings: 63 characters and a NUL
#define CXDB_RESOURCE_TEXT_SIZE 256u    // cxdb_resource_record: 255 characters and a NUL

// One resource with its locker, query figures and status.
struct cxdb_resource {
    uint32_t id;
    char name[CXDB_RESOURCE_NAME_SIZE];
    char proxyaddress[CXDB_RESOURCE_FIELD_SIZE];
    char proxyuser[CXDB_RESOURCE_FIELD_SIZE];
    char proxypassword[CXDB_RESOURCE_FIELD_SIZE];  // a secret: wiped when the record is released
    uint8_t proxy;
    uint8_t enterprise;
    char locker[CXDB_RESOURCE_FIELD_SIZE];
    char last_query[CXDB_RESOURCE_FIELD_SIZE];
    uint32_t avg_query_time;
    uint64_t queries;
    char status[CXDB_RESOURCE_FIELD_SIZE];
};

// The record of cxdb_resource_record_list_handle, whose reply is not known;
// neutral field names. A flat block.
struct cxdb_resource_record {
    uint32_t value;
    char text[CXDB_RESOURCE_TEXT_SIZE];
    uint32_t number1;
    uint32_t number2;
    uint8_t flag1;
    uint8_t flag2;
};

// Begin, commit and rollback have no decoder: their outcome is the reply's
// kind and error text.
uint32_t cxdb_transaction_begin(cxdb_handle *h, uint32_t sid, uint32_t resource, uint8_t flag);
// cxdb_transaction_begin with flag 0.
uint32_t cxdb_resource_begin(cxdb_handle *h, uint32_t sid, uint32_t resource);
// The commit message as a string (NULL: the missing string), where the level
// sends one (CXDB_HAS_RESOURCE_COMMIT_TEXT); else the header alone.
uint32_t cxdb_resource_commit(cxdb_handle *h, uint32_t sid CX_WHEN(CXDB_HAS_RESOURCE_COMMIT_TEXT, , const char *msg));
uint32_t cxdb_resource_rollback(cxdb_handle *h, uint32_t sid);

// The 0x193xx requests queue nothing (0) for a NULL handle or session id 0.
uint32_t cxdb_resource_op01(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_resource_op02(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_resource_op03(cxdb_handle *h, uint32_t sid, uint32_t value, uint8_t flag1, uint8_t flag2,
                            const char *text1, const char *text2, const char *text3);
uint32_t cxdb_resource_resource_list(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_resource_resource_steal(cxdb_handle *h, uint32_t sid, uint32_t resid);

// Appends the resources of a data reply, in arrival order, to list (any
// other reply: list unchanged). A resource cut short by the end of the
// message is dropped and ends decoding. The caller owns the list:
// cxdb_resource_list_free.
cx_list *cxdb_resource_resource_list_handle(cxdb_reply *r, cx_list *list);
// Releases every resource (its proxy password wiped first) and node.
void cxdb_resource_list_free(cx_list *list);
// The same for cxdb_resource_record: a record needs its value; a later field
// the message lacks stays 0 (a text cut short: empty, and decoding ends after
// the record). Release with cxdb_resource_record_list_free.
cx_list *cxdb_resource_record_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_resource_record_list_free(cx_list *list);
