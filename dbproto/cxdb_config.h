// Configuration (feature group 0x194) and services (feature group 0x196)
// messages.
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes. The configuration requests without a caller are named after
// their encoders.
enum : uint32_t {
    CXDB_REQ_CONFIG_LIST = 0x19400,
    CXDB_REQ_CONFIG_SET = 0x19401,
    CXDB_REQ_CONFIG_OP02 = 0x19402,
    CXDB_REQ_CONFIG_OP03_LIST = 0x19403,
    CXDB_REQ_CONFIG_OP04_LIST = 0x19404,
    CXDB_REQ_SERVICES_CMD = 0x19600,
    CXDB_REQ_SERVICES_LIST = 0x19601,
    CXDB_REQ_SERVICES_PROP_LIST = 0x19602,
};
// Continuation message of a services command, not a request of its own.
enum : uint32_t {
    CXDB_SERVICES_CMD_MORE = 0x19603,
};

// Allocation ids and list values of the records.
enum : uint16_t {
    CXDB_ID_CONFIG = 104,   // cxdb_config, cxdb_config_pair
    CXDB_ID_SERVICE = 110,  // services list texts
};
enum : int32_t {
    CXDB_LIST_CONFIG = 48,
    CXDB_LIST_SERVICES = 50,  // services list texts and services command cids
};

#define CXDB_CONFIG_TEXT 256u   // 255 characters and a NUL
#define CXDB_SERVICE_TEXT 255u  // services list text: 254 characters and a NUL

// One configuration value, in wire order; the last four fields are kept but
// carry no meaning this library knows.
struct cxdb_config {
    char key[CXDB_CONFIG_TEXT];
    char value[CXDB_CONFIG_TEXT];  // text form
    uint8_t type;                  // CONFIG_TYPE_*
    char maxvalue[CXDB_CONFIG_TEXT];
    char minvalue[CXDB_CONFIG_TEXT];
    char defvalue[CXDB_CONFIG_TEXT];
    char description[CXDB_CONFIG_TEXT];
    uint8_t visible;
    char text1[32];
    char text2[23];
    uint32_t number1;
    uint32_t number2;
};

// One entry of the 0x19403/0x19404 lists.
struct cxdb_config_pair {
    char text[64];
    uint8_t value;
};

// Service command item: kind 1 a service, 2 a property.
enum : uint32_t { CXDB_SERVICE_ITEM_SERVICE = 1, CXDB_SERVICE_ITEM_PROPERTY = 2 };
struct cxdb_service_item {
    uint32_t kind;
    char text[256];
};

// 0 when the handle is missing or sid is 0 (and for config_set, key or value NULL).
uint32_t cxdb_config_list(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_config_set(cxdb_handle *h, uint32_t sid, const char *key, const char *value);
// Sends c without its two texts.
uint32_t cxdb_config_op02(cxdb_handle *h, uint32_t sid, const cxdb_config *c);
uint32_t cxdb_config_op03_list(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_config_op04_list(cxdb_handle *h, uint32_t sid);

// Append the records of a data reply to list and return it; any other reply
// returns list. A record cut short by the end of the message ends the list
// (a record whose key was read is kept). The caller owns the list: release it
// with the matching _free.
cx_list *cxdb_config_list_handle(cxdb_reply *r, cx_list *list);
cx_list *cxdb_config_op03_list_handle(cxdb_reply *r, cx_list *list);
cx_list *cxdb_config_op04_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_config_list_free(cx_list *list);
void cxdb_config_op03_list_free(cx_list *list);
void cxdb_config_op04_list_free(cx_list *list);

// Services command: the items (node data cxdb_service_item, sent from the
// head) in a 0x19600 message, continued in 0x19603 messages where the level
// has them (CXDB_HAS_SERVICES_CMD_MORE); elsewhere the items must all fit in
// the one message. Every message is queued, or none is (no room in the output
// buffer, or items beyond one body). Returns the cids (node data the cid,
// list value 50), the last message's first; NULL when nothing was queued.
// The caller releases the list with cx_list_free.
cx_list *cxdb_services_cmd(cxdb_handle *h, uint32_t sid, const cx_list *items);
uint32_t cxdb_services_list(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_services_prop_list(cxdb_handle *h, uint32_t sid);
// Appends the texts of a data reply (each cut to 254 characters) to list;
// release with cxdb_services_list_free.
cx_list *cxdb_services_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_services_list_free(cx_list *list);
