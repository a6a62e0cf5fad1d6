// Firewall rule messages (feature group 0x130).
#include "cxdb_fwrule.h"
#include "rule_family.h"

namespace {

namespace rules = cxdb::rules;

struct Fw {
    using Rule = cxdb_fwrule;
    static constexpr uint32_t group = 0x13000;
    static constexpr uint16_t alloc = CXDB_ID_FWRULE;
    static constexpr int32_t rule_node = CXDB_NODE_RULE;
    static constexpr int32_t condition_node = CXDB_NODE_CONDITION;
    static constexpr int32_t copy_node = CXDB_NODE_FW_CONDITION_COPY;
    static constexpr bool continued = false;
    static bool read(cxdb::Reader &in, Rule &r) {
        return rules::fields(in, r.id, r.is_global, r.systemid, r.active, r.name, r.quick, r.action, r.log_level,
                             r.position, r.orderby, r.rewriteobject, r.monitor_iface, r.divert_iface,
                             r.inject_data, r.trigger, r.creator, r.creation_date, r.modified_by,
                             r.modification_date);
    }
};

}  // namespace

uint32_t cxdb_fwrule_list(cxdb_handle *h, uint32_t sid) { return rules::list<Fw>(h, sid); }

uint32_t cxdb_fwrule_add(cxdb_handle *h, uint32_t sid, const char *name, uint32_t action, uint8_t quick, uint8_t log,
                         uint32_t rewriteobject, uint32_t monitor_iface, uint32_t divert_iface, const char *inject_data,
                         const char *trigger) {
    return cxdb::request(h, CXDB_REQ_FWRULE_ADD, sid, name, action, quick, log, rewriteobject, monitor_iface,
                         divert_iface, inject_data, trigger);
}

uint32_t cxdb_fwrule_update(cxdb_handle *h, uint32_t sid, uint32_t id, uint32_t action, uint8_t quick, uint8_t log,
                            uint32_t rewriteobject, uint32_t monitor_iface, uint32_t divert_iface,
                            const char *inject_data, const char *trigger) {
    return cxdb::request(h, CXDB_REQ_FWRULE_UPDATE, sid, id, action, quick, log, rewriteobject, monitor_iface,
                         divert_iface, inject_data, trigger);
}

uint32_t cxdb_fwrule_remove(cxdb_handle *h, uint32_t sid, uint32_t id) {
    return cxdb::request(h, CXDB_REQ_FWRULE_REMOVE, sid, id);
}
uint32_t cxdb_fwrule_rename(cxdb_handle *h, uint32_t sid, uint32_t id, const char *newname) {
    return cxdb::request(h, CXDB_REQ_FWRULE_RENAME, sid, id, newname);
}
uint32_t cxdb_fwrule_position_swap(cxdb_handle *h, uint32_t sid, uint32_t rule1, uint32_t rule2) {
    return cxdb::request(h, CXDB_REQ_FWRULE_POSITION_SWAP, sid, rule1, rule2);
}
uint32_t cxdb_fwrule_set_active(cxdb_handle *h, uint32_t sid, uint32_t id, uint8_t active) {
    return cxdb::request(h, CXDB_REQ_FWRULE_SET_ACTIVE, sid, id, active);
}
uint32_t cxdb_fwrule_op08(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_FWRULE_OP08, sid, id, text);
}
uint32_t cxdb_fwrule_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_FWRULE_OP0A, sid, id, text);
}
uint32_t cxdb_fwrule_op0b(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_FWRULE_OP0B, sid, id, text);
}

uint32_t cxdb_fwrule_condition_set(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type, uint32_t op,
                                   const cx_list *ids) {
    return rules::condition_set<Fw>(h, sid, rule, type, op, ids);
}
uint32_t cxdb_fwrule_condition_remove(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type) {
    return rules::condition_remove<Fw>(h, sid, rule, type);
}
uint32_t cxdb_fwrule_condition_object_add(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type,
                                          uint32_t objectid, const char *machineid) {
    return rules::condition_object<Fw, rules::OP_CONDITION_OBJECT_ADD>(h, sid, rule, type, objectid, machineid);
}
uint32_t cxdb_fwrule_condition_object_remove(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type,
                                             uint32_t objectid, const char *machineid) {
    return rules::condition_object<Fw, rules::OP_CONDITION_OBJECT_REMOVE>(h, sid, rule, type, objectid, machineid);
}

cx_list *cxdb_fwrule_list_handle(cxdb_reply *r, cx_list *list) { return rules::list_handle<Fw>(r, list); }
uint32_t cxdb_fwrule_add_handle(cxdb_reply *r, uint32_t *second, char **timestamp) {
    return rules::added(r, true, second, timestamp);
}
char *cxdb_fwrule_update_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_fwrule_rename_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_fwrule_position_swap_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_fwrule_set_active_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_fwrule_condition_set_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_fwrule_condition_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_fwrule_condition_object_add_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_fwrule_condition_object_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
uint32_t cxdb_fwrule_op08_handle(cxdb_reply *r, char **name, uint32_t *value, char **timestamp) {
    return rules::result_with_text(r, name, 64, true, value, timestamp);
}
char *cxdb_fwrule_op0a_handle(cxdb_reply *r) { return rules::text_of(r, 1024); }

void cxdb_fwrule_free(cxdb_fwrule *rule) { rules::rule_free<Fw>(rule); }
void cxdb_fwrule_list_free(cx_list *list) { rules::rule_list_free<Fw>(list); }
cxdb_fwrule *cxdb_fwrule_dup(const cxdb_fwrule *rule) { return rules::rule_copy<Fw>(rule); }
