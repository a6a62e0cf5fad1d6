// Shaping rule messages (feature group 0x170).
#include "cxdb_shapingrule.h"
#include "rule_family.h"

namespace {

namespace rules = cxdb::rules;

// Traits handed to the rule family macro below: the request code, allocation id and list node
// values, plus the read, free and copy hooks for a shaping rule.
struct Shaping {
    using Rule = cxdb_shapingrule;
    static constexpr uint32_t condition_set_code = CXDB_REQ_SHAPINGRULE_CONDITION_SET;
    static constexpr uint16_t alloc = CXDB_ID_SHAPINGRULE;
    static constexpr int32_t rule_node = CXDB_NODE_RULE;
    static constexpr int32_t condition_node = CXDB_NODE_CONDITION;
    static constexpr int32_t copy_node = CXDB_NODE_CONDITION;
    static constexpr bool continued = true;
    // The header, then a count and that many object ids (kept in wire order).
    static bool read(cxdb::Reader &in, Rule &r) {
        uint32_t n;
        if (!in.read(r.id, r.is_global, r.systemid, r.flags, r.name, r.priority, r.creator,
                           r.creation_date, r.modified_by, r.modification_date, n))
            return false;
        // Each id is a 4-byte u32, so a count above a quarter of the bytes left is refused before
        // any list node is made. Dividing instead of multiplying keeps n*4 from overflowing.
        // Example: 10 bytes left allows at most 2 ids, so n = 3 returns false.
        if (n > in.left() / 4) return false;
        // The loop stops when n reaches 0 or a read fails. A count still above 0 then makes read
        // return false, and the ids read so far stay in r.objects.
        for (uint32_t id; n && in.get(id); --n) {
            // The id itself is stored as the node's pointer value, so nothing is allocated per id.
            cx_list *linked = cx_list_append(CXDB_NODE_SHAPING_OBJECTS, r.objects, (void *)(uintptr_t)id);
            // r.objects is replaced only on success, so a failed append leaves the existing list
            // reachable.
            if (!linked) return false;
            r.objects = linked;
        }
        return n == 0;
    }
    // Plain cx_list_free is enough because the nodes hold ids, not pointers to allocations.
    static void free_extra(Rule &r) { cx_list_free(r.objects); }
    static bool copy_extra(Rule &copy, const Rule &src) {
        // copy_values starts from an empty list, so whatever pointer copy.objects held is neither
        // appended to nor shared.
        copy.objects = nullptr;
        return rules::copy_values(&copy.objects, src.objects, CXDB_NODE_SHAPING_OBJECTS);
    }
};

}  // namespace

CXDB_RULE_FAMILY_DEFINE(shapingrule, SHAPINGRULE, cxdb_shapingrule, Shaping)

uint32_t cxdb_shapingrule_add(cxdb_handle *h, uint32_t sid, const char *name, uint8_t priority, uint32_t value) {
    return cxdb::request(h, CXDB_REQ_SHAPINGRULE_ADD, sid, name, priority, value);
}
uint32_t cxdb_shapingrule_update(cxdb_handle *h, uint32_t sid, uint32_t id, uint8_t priority,
                                 uint32_t max_connections, uint8_t exclusive, uint8_t flags) {
    return cxdb::request(h, CXDB_REQ_SHAPINGRULE_UPDATE, sid, id, priority, max_connections, exclusive, flags);
}
uint32_t cxdb_shapingrule_set_objects(cxdb_handle *h, uint32_t sid, uint32_t rule, const cx_list *ids) {
    return cxdb::request_with(h, CXDB_REQ_SHAPINGRULE_SET_OBJECTS, sid, [&](cxdb::Writer &w) {
        w.put(rule);
        // put_ids gets a local cursor, so anything it does to that pointer leaves ids as given.
        const cx_list *next = ids;
        rules::put_ids(w, next);
    });
}
uint32_t cxdb_shapingrule_op08(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_SHAPINGRULE_OP08, sid, id, text);
}
uint32_t cxdb_shapingrule_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_SHAPINGRULE_OP0A, sid, id, text);
}
uint32_t cxdb_shapingrule_op0b(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_SHAPINGRULE_OP0B, sid, id, text);
}

uint32_t cxdb_shapingrule_add_handle(cxdb_reply *r, char **timestamp) {
    return rules::added(r, false, nullptr, timestamp);
}
char *cxdb_shapingrule_set_objects_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
uint32_t cxdb_shapingrule_op08_handle(cxdb_reply *r, char **text, char **timestamp) {
    return rules::result_with_text(r, text, 64, false, nullptr, timestamp);
}
char *cxdb_shapingrule_op0a_handle(cxdb_reply *r) { return rules::text_of(r, 1024); }

