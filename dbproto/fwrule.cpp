// Firewall rule messages (feature group 0x130).
#include "cxdb_fwrule.h"
#include "rule_family.h"

namespace {

namespace rules = cxdb::rules;

// Traits that tell the shared rule family how firewall rules are allocated, which list nodes they
// use, which request code sets conditions and how one rule is read.
struct Fw {
    using Rule = cxdb_fwrule;
    static constexpr uint32_t condition_set_code = CXDB_REQ_FWRULE_CONDITION_SET;
    static constexpr uint16_t alloc = CXDB_ID_FWRULE;
    static constexpr int32_t rule_node = CXDB_NODE_RULE;
    static constexpr int32_t condition_node = CXDB_NODE_CONDITION;
    static constexpr int32_t copy_node = CXDB_NODE_FW_CONDITION_COPY;
    static constexpr bool continued = false;
    // Reads the rule in wire order and returns false once a field cannot be read; the divert
    // interface and inject data sit on the wire only where the level has those features, so the
    // positions of the later fields depend on CXDB_HAS_DIVERT_IFACE and CXDB_HAS_FWRULE_INJECT.
    static bool read(cxdb::Reader &in, Rule &r) {
        return in.read(r.id, r.is_global, r.systemid, r.active, r.name, r.quick, r.action, r.log_level,
                             r.position, r.orderby, r.rewriteobject, r.monitor_iface,
                             CX_WHEN(CXDB_HAS_DIVERT_IFACE, r.divert_iface,)
                             CX_WHEN(CXDB_HAS_FWRULE_INJECT, r.inject_data,) r.trigger, r.creator, r.creation_date, r.modified_by,
                             r.modification_date);
    }
};

}  // namespace

// Expands the shared rule family functions for fwrule, using the Fw traits above.
CXDB_RULE_FAMILY_DEFINE(fwrule, FWRULE, cxdb_fwrule, Fw)

uint32_t cxdb_fwrule_add(cxdb_handle *h, uint32_t sid, const char *name, uint32_t action, uint8_t quick, uint8_t log,
                         uint32_t rewriteobject, uint32_t monitor_iface,
                         CX_WHEN(CXDB_HAS_DIVERT_IFACE, uint32_t divert_iface,)
                         CX_WHEN(CXDB_HAS_FWRULE_INJECT, const char *inject_data,) const char *trigger) {
    // Fields are sent in parameter order; the two optional fields are present in both the
    // parameter list and the request under the same feature macros, so the signature and the wire
    // layout change together.
    return cxdb::request(h, CXDB_REQ_FWRULE_ADD, sid, name, action, quick, log, rewriteobject, monitor_iface,
                         CX_WHEN(CXDB_HAS_DIVERT_IFACE, divert_iface,) CX_WHEN(CXDB_HAS_FWRULE_INJECT, inject_data,)
                         trigger);
}

uint32_t cxdb_fwrule_update(cxdb_handle *h, uint32_t sid, uint32_t id, uint32_t action, uint8_t quick, uint8_t log,
                            uint32_t rewriteobject, uint32_t monitor_iface,
                            CX_WHEN(CXDB_HAS_DIVERT_IFACE, uint32_t divert_iface,)
                            CX_WHEN(CXDB_HAS_FWRULE_INJECT, const char *inject_data,) const char *trigger) {
    // Same layout as add, with the rule id where add sends the name.
    return cxdb::request(h, CXDB_REQ_FWRULE_UPDATE, sid, id, action, quick, log, rewriteobject, monitor_iface,
                         CX_WHEN(CXDB_HAS_DIVERT_IFACE, divert_iface,) CX_WHEN(CXDB_HAS_FWRULE_INJECT, inject_data,)
                         trigger);
}

uint32_t cxdb_fwrule_position_swap(cxdb_handle *h, uint32_t sid, uint32_t rule1, uint32_t rule2) {
    // The two rule ids go out in the order given.
    return cxdb::request(h, CXDB_REQ_FWRULE_POSITION_SWAP, sid, rule1, rule2);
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

uint32_t cxdb_fwrule_add_handle(cxdb_reply *r, uint32_t *second, char **timestamp) {
    // The add reply is decoded by the shared rules::added, which fills second and timestamp.
    return rules::added(r, true, second, timestamp);
}
// The swap reply is read by the generic change reply parser, and its text is returned.
char *cxdb_fwrule_position_swap_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
uint32_t cxdb_fwrule_op08_handle(cxdb_reply *r, char **name, uint32_t *value, char **timestamp) {
    // Decoded by rules::result_with_text, with 64 passed as the bound for name.
    return rules::result_with_text(r, name, 64, true, value, timestamp);
}
// Returns the reply's text through rules::text_of, with 1024 as its size argument.
char *cxdb_fwrule_op0a_handle(cxdb_reply *r) { return rules::text_of(r, 1024); }

