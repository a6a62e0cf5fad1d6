// Attribute messages of objects, shaping objects and rules, and the list
// decoder they share.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_attr.h"
#include "cxdb_codec.h"

uint32_t cxdb_object_attr_list(cxdb_handle *h, uint32_t sid, uint8_t type, const char *machineid, uint32_t id) {
    return cxdb::request(h, CXDB_REQ_OBJECT_ATTR_LIST, sid, type, id, machineid);
}
uint32_t cxdb_object_attr_set(cxdb_handle *h, uint32_t sid, uint8_t type, uint32_t id, const char *key,
                              const char *value) {
    return cxdb::request(h, CXDB_REQ_OBJECT_ATTR_SET, sid, type, id, key, value);
}
uint32_t cxdb_object_attr_remove(cxdb_handle *h, uint32_t sid, uint8_t type, uint32_t id, const char *key) {
    return cxdb::request(h, CXDB_REQ_OBJECT_ATTR_REMOVE, sid, type, id, key);
}

uint32_t cxdb_shapingobject_attr_list(cxdb_handle *h, uint32_t sid, const char *machineid, uint32_t id) {
    return cxdb::request(h, CXDB_REQ_SHAPINGOBJECT_ATTR_LIST, sid, id, machineid);
}
uint32_t cxdb_shapingobject_attr_set(cxdb_handle *h, uint32_t sid, uint32_t id, const char *key, const char *value) {
    return cxdb::request(h, CXDB_REQ_SHAPINGOBJECT_ATTR_SET, sid, id, key, value);
}
uint32_t cxdb_shapingobject_attr_remove(cxdb_handle *h, uint32_t sid, uint32_t id, const char *key) {
    return cxdb::request(h, CXDB_REQ_SHAPINGOBJECT_ATTR_REMOVE, sid, id, key);
}

uint32_t cxdb_rule_attr_list(cxdb_handle *h, uint32_t sid, uint8_t ruletype, const char *machineid, uint32_t id) {
    return cxdb::request(h, CXDB_REQ_RULE_ATTR_LIST, sid, ruletype, id, machineid);
}
uint32_t cxdb_rule_attr_set(cxdb_handle *h, uint32_t sid, uint8_t ruletype, uint32_t id, const char *key,
                            const char *value) {
    return cxdb::request(h, CXDB_REQ_RULE_ATTR_SET, sid, ruletype, id, key, value);
}
uint32_t cxdb_rule_attr_remove(cxdb_handle *h, uint32_t sid, uint8_t ruletype, uint32_t id, const char *key) {
    return cxdb::request(h, CXDB_REQ_RULE_ATTR_REMOVE, sid, ruletype, id, key);
}

// The key is copied with its length, at most 255 characters, and ends with a
// NUL inside the record. A key that is not all there ends decoding without a
// record; a value that is not all there stays empty and ends decoding.
cx_list *cxdb_attr_list_parse(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    cx_list *added =
        cxdb::add_records<cxdb_attr>(in, nullptr, CXDB_ID_ATTR, CXDB_LIST_ATTR, [](cxdb::Reader &in, cxdb_attr &a) {
            if (!in.get_string(a.key, sizeof a.key)) return cxdb::Entry::drop;
            in.get_string(a.value, sizeof a.value);
            return cxdb::Entry::keep;
        });
    // Newest first, in front of the attributes of the list given.
    return cx_list_concat(cx_list_reverse(added), list);
}
cx_list *cxdb_object_attr_list_handle(cxdb_reply *r, cx_list *list) { return cxdb_attr_list_parse(r, list); }
cx_list *cxdb_shapingobject_attr_list_handle(cxdb_reply *r, cx_list *list) { return cxdb_attr_list_parse(r, list); }
cx_list *cxdb_rule_attr_list_handle(cxdb_reply *r, cx_list *list) { return cxdb_attr_list_parse(r, list); }

void cxdb_attr_list_free(cx_list *list) { cx_list_free_full(list); }
void cxdb_object_attr_list_free(cx_list *list) { cxdb_attr_list_free(list); }
void cxdb_shapingobject_attr_list_free(cx_list *list) { cxdb_attr_list_free(list); }
void cxdb_rule_attr_list_free(cx_list *list) { cxdb_attr_list_free(list); }
