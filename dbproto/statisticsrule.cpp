// Statistics rule messages (feature group 0x180).
#include "cxdb_statisticsrule.h"
#include "rule_family.h"

namespace {

namespace rules = cxdb::rules;

// Traits for the rule family macro below. Unlike the shaping traits it has no free or copy hooks,
// since its read hook fills only plain fields and no list.
struct Statistics {
    using Rule = cxdb_statisticsrule;
    static constexpr uint32_t condition_set_code = CXDB_REQ_STATISTICSRULE_CONDITION_SET;
    static constexpr uint16_t alloc = CXDB_ID_STATISTICSRULE;
    static constexpr int32_t rule_node = CXDB_NODE_STATS_RULE;
    static constexpr int32_t condition_node = CXDB_NODE_STATS_CONDITION;
    static constexpr int32_t copy_node = CXDB_NODE_STATS_CONDITION;
    static constexpr bool continued = true;
    // The fields are read in wire order, with objectid before the name. A rule cut short anywhere
    // makes read fail.
    static bool read(cxdb::Reader &in, Rule &r) {
        return in.read(r.id, r.is_global, r.systemid, r.flags, r.objectid, r.name, r.creator,
                             r.creation_date, r.modified_by, r.modification_date);
    }
};

}  // namespace

CXDB_RULE_FAMILY_DEFINE(statisticsrule, STATISTICSRULE, cxdb_statisticsrule, Statistics)

uint32_t cxdb_statisticsrule_add(cxdb_handle *h, uint32_t sid, const char *name, uint8_t flags) {
    // Only a name and flags are sent on add; the object id travels only with update.
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_ADD, sid, name, flags);
}
uint32_t cxdb_statisticsrule_update(cxdb_handle *h, uint32_t sid, uint32_t id, uint32_t objectid, uint8_t connlog) {
    // connlog goes out as a single byte after the object id.
    return cxdb::request(h, CXDB_REQ_STATISTICSRULE_UPDATE, sid, id, objectid, connlog);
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

uint32_t cxdb_statisticsrule_add_handle(cxdb_reply *r, char **timestamp) {
    return rules::added(r, false, nullptr, timestamp);
}
// The op07 reply yields a result plus text and timestamp through the shared rule helper, the same
// call shaping uses for op08.
uint32_t cxdb_statisticsrule_op07_handle(cxdb_reply *r, char **text, char **timestamp) {
    return rules::result_with_text(r, text, 64, false, nullptr, timestamp);
}
char *cxdb_statisticsrule_op09_handle(cxdb_reply *r) { return rules::text_of(r, 1024); }

