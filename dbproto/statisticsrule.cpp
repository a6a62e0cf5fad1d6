// Statistics rule messages (feature group 0x180).
#include "cxdb_statisticsrule.h"
#include "rule_family.h"

namespace {

namespace rules = cxdb::rules;

struct Statistics {
    using Rule = cxdb_statisticsrule;
    static constexpr uint32_t group = 0x18000;
    static constexpr uint16_t alloc = CXDB_ID_STATISTICSRULE;
    static constexpr int32_t rule_node = CXDB_NODE_STATS_RULE;
    static constexpr int32_t condition_node = CXDB_NODE_STATS_CONDITION;
    static constexpr int32_t copy_node = CXDB_NODE_STATS_CONDITION;
    static constexpr bool continued = true;
    static bool read(cxdb::Reader &in, Rule &r) {
        return rules::fields(in, r.id, r.is_global, r.systemid, r.flags, r.objectid, r.name, r.creator,
                             r.creation_date, r.modified_by, r.modification_date);
    }
};

}  // namespace

uint32_t cxdb_statisticsrule_list(cxdb_handle *h, uint32_t sid) { return rules::list<Statistics>(h, sid); }
uint32_t cxdb_statisticsrule_add(cxdb_handle *h, uint32_t sid, const char *name, uint8_t flags) {
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_ADD, sid, name, flags);
}
uint32_t cxdb_statisticsrule_remove(cxdb_handle *h, uint32_t sid, uint32_t id) {
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_REMOVE, sid, id);
}
uint32_t cxdb_statisticsrule_rename(cxdb_handle *h, uint32_t sid, uint32_t id, const char *newname) {
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_RENAME, sid, id, newname);
}
uint32_t cxdb_statisticsrule_update(cxdb_handle *h, uint32_t sid, uint32_t id, uint32_t objectid, uint8_t connlog) {
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_UPDATE, sid, id, objectid, connlog);
}
uint32_t cxdb_statisticsrule_set_active(cxdb_handle *h, uint32_t sid, uint32_t id, uint8_t active) {
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_SET_ACTIVE, sid, id, active);
}
uint32_t cxdb_statisticsrule_op07(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_OP07, sid, id, text);
}
uint32_t cxdb_statisticsrule_op09(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_OP09, sid, id, text);
}
uint32_t cxdb_statisticsrule_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_OP0A, sid, id, text);
}

uint32_t cxdb_statisticsrule_condition_set(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type, uint32_t op,
                                           const cx_list *ids) {
    return rules::condition_set<Statistics>(h, sid, rule, type, op, ids);
}
uint32_t cxdb_statisticsrule_condition_remove(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type) {
    return rules::condition_remove<Statistics>(h, sid, rule, type);
}
uint32_t cxdb_statisticsrule_condition_object_add(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type,
                                                  uint32_t objectid, const char *machineid) {
    return rules::condition_object<Statistics, rules::OP_CONDITION_OBJECT_ADD>(h, sid, rule, type, objectid,
                                                                               machineid);
}
uint32_t cxdb_statisticsrule_condition_object_remove(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type,
                                                     uint32_t objectid, const char *machineid) {
    return rules::condition_object<Statistics, rules::OP_CONDITION_OBJECT_REMOVE>(h, sid, rule, type, objectid,
                                                                                  machineid);
}

cx_list *cxdb_statisticsrule_list_handle(cxdb_reply *r, cx_list *list) {
    return rules::list_handle<Statistics>(r, list);
}
uint32_t cxdb_statisticsrule_add_handle(cxdb_reply *r, char **timestamp) {
    return rules::added(r, false, nullptr, timestamp);
}
char *cxdb_statisticsrule_update_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_statisticsrule_rename_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_statisticsrule_set_active_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_statisticsrule_condition_set_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_statisticsrule_condition_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_statisticsrule_condition_object_add_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_statisticsrule_condition_object_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
uint32_t cxdb_statisticsrule_op07_handle(cxdb_reply *r, char **text, char **timestamp) {
    return rules::result_with_text(r, text, 64, false, nullptr, timestamp);
}
char *cxdb_statisticsrule_op09_handle(cxdb_reply *r) { return rules::text_of(r, 1024); }

void cxdb_statisticsrule_free(cxdb_statisticsrule *rule) { rules::rule_free<Statistics>(rule); }
void cxdb_statisticsrule_list_free(cx_list *list) { rules::rule_list_free<Statistics>(list); }
cxdb_statisticsrule *cxdb_statisticsrule_dup(const cxdb_statisticsrule *rule) {
    return rules::rule_copy<Statistics>(rule);
}
