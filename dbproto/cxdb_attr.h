// Attribute messages: named string values of objects (feature group 0x110),
// shaping objects (0x160) and rules of the three families (0x128), set,
// removed and listed per item. The three list replies share one decoder and
// one record.
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_OBJECT_ATTR_LIST = 0x1100c,
    CXDB_REQ_OBJECT_ATTR_SET = 0x1100d,
    CXDB_REQ_OBJECT_ATTR_REMOVE = 0x1100e,
    CXDB_REQ_SHAPINGOBJECT_ATTR_LIST = 0x1600b,
    CXDB_REQ_SHAPINGOBJECT_ATTR_SET = 0x1600c,
    CXDB_REQ_SHAPINGOBJECT_ATTR_REMOVE = 0x1600d,
    CXDB_REQ_RULE_ATTR_LIST = 0x12801,
    CXDB_REQ_RULE_ATTR_SET = 0x12802,
    CXDB_REQ_RULE_ATTR_REMOVE = 0x12803,
};

enum : uint16_t { CXDB_ID_ATTR = 81 };
enum : int32_t { CXDB_LIST_ATTR = 29 };  // node value of attribute lists

#define CXDB_ATTR_KEY_SIZE 256u     // 255 characters and a NUL
#define CXDB_ATTR_VALUE_SIZE 1024u  // 1023 characters and a NUL

// One attribute. A flat block.
struct cxdb_attr {
    char key[CXDB_ATTR_KEY_SIZE];
    char value[CXDB_ATTR_VALUE_SIZE];
};

// type: the object type (OBJECT_TYPE_*); ruletype: the rule family
// (RULESET_RULE_TYPE_*); each sent as one byte. The list requests take
// machineid (the system the item belongs to) before id but send id first.
uint32_t cxdb_object_attr_list(cxdb_handle *h, uint32_t sid, uint8_t type, const char *machineid, uint32_t id);
uint32_t cxdb_object_attr_set(cxdb_handle *h, uint32_t sid, uint8_t type, uint32_t id, const char *key,
                              const char *value);
uint32_t cxdb_object_attr_remove(cxdb_handle *h, uint32_t sid, uint8_t type, uint32_t id, const char *key);
uint32_t cxdb_shapingobject_attr_list(cxdb_handle *h, uint32_t sid, const char *machineid, uint32_t id);
uint32_t cxdb_shapingobject_attr_set(cxdb_handle *h, uint32_t sid, uint32_t id, const char *key, const char *value);
uint32_t cxdb_shapingobject_attr_remove(cxdb_handle *h, uint32_t sid, uint32_t id, const char *key);
uint32_t cxdb_rule_attr_list(cxdb_handle *h, uint32_t sid, uint8_t ruletype, const char *machineid, uint32_t id);
uint32_t cxdb_rule_attr_set(cxdb_handle *h, uint32_t sid, uint8_t ruletype, uint32_t id, const char *key,
                            const char *value);
uint32_t cxdb_rule_attr_remove(cxdb_handle *h, uint32_t sid, uint8_t ruletype, uint32_t id, const char *key);

// Puts the attributes of a data reply each in front of list, so the list
// holds them newest first (any other reply: list unchanged). Pairs of key
// (kept up to 255 characters) and value (up to 1023). A key that is not all
// there (missing, or cut short by the end of the message) ends decoding; a
// value that is not all there leaves its attribute's value empty and ends
// decoding after it. The caller owns the list: cxdb_attr_list_free.
cx_list *cxdb_attr_list_parse(cxdb_reply *r, cx_list *list);
cx_list *cxdb_object_attr_list_handle(cxdb_reply *r, cx_list *list);
cx_list *cxdb_shapingobject_attr_list_handle(cxdb_reply *r, cx_list *list);
cx_list *cxdb_rule_attr_list_handle(cxdb_reply *r, cx_list *list);
// Releases every attribute and node.
void cxdb_attr_list_free(cx_list *list);
void cxdb_object_attr_list_free(cx_list *list);
void cxdb_shapingobject_attr_list_free(cx_list *list);
void cxdb_rule_attr_list_free(cx_list *list);
