// The shape the three rule families share, written once: the streamed rule
// list decoder, the condition operations, the release and the deep copy of a
// rule, and the functions every family has (CXDB_RULE_FAMILY_DEFINE). A family
// is a traits struct F (in its own source) that says what differs, its fields:
//
//     struct Fw {
//         using Rule = cxdb_fwrule;
//         static constexpr uint32_t condition_set_code = CXDB_REQ_FWRULE_CONDITION_SET;
//         static constexpr uint16_t alloc = CXDB_ID_FWRULE;
//         static constexpr int32_t rule_node = ..., condition_node = ..., copy_node = ...;
//         static constexpr bool continued = false;       // condition sets in continuation messages
//         static bool read(cxdb::Reader &, Rule &);     // the rule header after its item byte
//         // optional: static void free_extra(Rule &); static bool copy_extra(Rule &, const Rule &);
//     };
//
// Private to the protocol library's rule sources.
#pragma once
#include <cstddef>

#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_list.h"
#include "cxdb_codec.h"
#include "cxdb_rules.h"

namespace cxdb::rules {

// ---- replies other than the list

// Add reply: u32 id, [u32 second when Second], timestamp. The id, 0 when r is
// no data reply; *second and *timestamp (when given) start as 0 and NULL and
// get what the reply holds.
uint32_t added(cxdb_reply *r, bool has_second, uint32_t *second, char **timestamp);
// u32 result, string text (a new text of text_size bytes when text is given,
// else skipped), [u32 value when has_value], timestamp; each output when given.
uint32_t result_with_text(cxdb_reply *r, char **text, uint32_t text_size, bool has_value, uint32_t *value,
                          char **timestamp);
// One string as a new text of `size` bytes (CXDB_ID_TEXT), or NULL.
char *text_of(cxdb_reply *r, uint32_t size);

// ---- records

template <class F>
void rule_free(typename F::Rule *r) {
    if (!r) return;
    for (cx_list *n = r->conditions; n; n = n->next) cxdb_condition_free(static_cast<cxdb_condition *>(n->data));
    cx_list_free(r->conditions);
    if constexpr (requires { F::free_extra(*r); }) F::free_extra(*r);
    cx_free(r);
}

template <class F>
void rule_list_free(cx_list *list) {
    for (cx_list *n = list; n; n = n->next) rule_free<F>(static_cast<typename F::Rule *>(n->data));
    cx_list_free(list);
}

// The copy of a list whose node data are values themselves, node value
// `value`, in the same order; false when nodes ran out (what was copied stays
// in *out for the caller to release).
bool copy_values(cx_list **out, const cx_list *src, int32_t value);

// A deep copy of a condition (its ids and objects in the same order), or NULL
// when nodes ran out.
cxdb_condition *condition_copy(const cxdb_condition *src);

// A deep copy of rule: new conditions, objects and id lists, in the same
// order; the caller owns it. NULL when nodes ran out.
template <class F>
typename F::Rule *rule_copy(const typename F::Rule *src) {
    using Rule = typename F::Rule;
    if (!src) return nullptr;
    auto *copy = static_cast<Rule *>(cx_malloc(F::alloc, sizeof(Rule)));
    *copy = *src;
    copy->conditions = nullptr;
    if constexpr (requires { F::copy_extra(*copy, *src); }) {
        if (!F::copy_extra(*copy, *src)) {
            rule_free<F>(copy);
            return nullptr;
        }
    }
    for (const cx_list *n = src->conditions; n; n = n->next) {
        cxdb_condition *c = condition_copy(static_cast<const cxdb_condition *>(n->data));
        cx_list *linked = c ? cx_list_append(F::copy_node, copy->conditions, c) : nullptr;
        if (!linked) {
            cxdb_condition_free(c);
            rule_free<F>(copy);
            return nullptr;
        }
        copy->conditions = linked;
    }
    return copy;
}

// ---- the streamed rule list

// Reports an item kind that is none of the three on stderr. The decoder calls
// it once per reply however many unknown bytes the reply holds, so that a
// peer cannot fill a script's stderr; decoding goes on with the next byte
// (nothing of the unknown item is skipped).
void report_unknown_item();

// Decodes one list reply into list (the rules of the earlier replies, newest
// first) and returns it. Items at the start of a reply continue the newest
// rule and its newest condition. An item that the message cannot complete
// ends the reply: the rules before it, of this and the earlier replies, stay;
// the rule being read is released. Conditions before any rule, and objects
// before any condition, have nothing to belong to: their fields are read
// and they are dropped. Any other reply leaves list as it is.
template <class F>
cx_list *list_handle(cxdb_reply *r, cx_list *list) {
    using Rule = typename F::Rule;
    Reader in(r, CXDB_KIND_DATA);
    if (!in) return list;
    Rule *rule = list ? static_cast<Rule *>(list->data) : nullptr;
    cxdb_condition *cond = rule && rule->conditions ? static_cast<cxdb_condition *>(rule->conditions->data) : nullptr;
    uint8_t kind;
    bool reported = false;
    while (in.get(kind)) {
        if (kind == CXDB_ITEM_RULE) {
            auto *next = static_cast<Rule *>(cx_zalloc(F::alloc, sizeof(Rule)));
            cx_list *node = F::read(in, *next) ? cx_list_prepend(F::rule_node, list, next) : nullptr;
            if (!node) {
                rule_free<F>(next);
                return list;
            }
            list = node;
            rule = next;
            cond = nullptr;
        } else if (kind == CXDB_ITEM_CONDITION) {
            uint32_t type, op;
            if (!in.read(type, op)) return list;
            if (!rule) continue;
            auto *c = static_cast<cxdb_condition *>(cx_zalloc(CXDB_ID_CONDITION, sizeof(cxdb_condition)));
            c->type = type;
            c->op = op;
            cx_list *node = cx_list_prepend(F::condition_node, rule->conditions, c);
            if (!node) {
                cx_free(c);
                return list;
            }
            rule->conditions = node;
            cond = c;
        } else if (kind == CXDB_ITEM_CONDITION_OBJECT) {
            cxdb_condition_object o{};
            if (!in.read(o.id, o.machineid)) return list;
            if (!cond) continue;
            void *rec = cx_memdup(CXDB_ID_CONDITION_OBJECT, &o, sizeof o);
            cx_list *node = cx_list_prepend(CXDB_NODE_CONDITION_OBJECT, cond->objects, rec);
            if (!node) {
                cx_free(rec);
                return list;
            }
            cond->objects = node;
        } else if (!reported) {
            report_unknown_item();
            reported = true;
        }
    }
    return list;
}

// ---- the condition operations

// Writes up to `max` ids of a list whose node data are the values, from
// *ids on, head first, and advances *ids past them; straight into the body
// with one room check. When they do not all fit, the writer fails.
inline void put_ids(Writer &w, const cx_list *&ids, uint32_t max = UINT32_MAX) {
    cx_msg *m = w.msg();
    if (!w.ok()) return;
    uint32_t room = (CX_MSG_BODY_MAX - m->length) / 4;
    uint8_t *p = m->body + m->length;
    for (; ids && max && room; ids = ids->next, --max, --room, p += 4) cx::put_be32(p, (uint32_t)(uintptr_t)ids->data);
    m->length = (uint16_t)(p - m->body);
    if (ids && max) w.put((uint32_t)(uintptr_t)ids->data);  // no room left: this fails the writer
}

// The condition set: u8 first-message flag, u32 rule, u32 type, u32 op, then
// the ids. One message when F is not continued (0 when the ids do not all fit
// it); otherwise a continuation message after every CXDB_CONDITION_SET_SPLIT + 1
// or + 2 ids. All messages are queued or none; the cid of the last one.
template <class F>
uint32_t condition_set(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type, uint32_t op, const cx_list *ids) {
    constexpr uint32_t code = F::condition_set_code;
    constexpr uint32_t first = CXDB_CONDITION_SET_SPLIT + 1, later = CXDB_CONDITION_SET_SPLIT + 2;
    if constexpr (!F::continued) {
        return request_with(h, code, sid, [&](Writer &w) {
            w.put(uint8_t{1}, rule, type, op);
            put_ids(w, ids);
        });
    } else {
        uint32_t n = cx_list_length(ids), count = n <= first ? 1 : 1 + (n - first + later - 1) / later;
        Batch batch(h);
        uint32_t cid = 0;
        const cx_list *next = ids;
        for (uint32_t i = 0; i < count; ++i) {
            cx_msg *m = batch.add(code, sid, &cid);
            if (!m) return 0;
            Writer w(m);
            w.put((uint8_t)(i == 0), rule, type, op);
            put_ids(w, next, i == 0 ? first : later);
            if (!w.ok()) return 0;
        }
        return batch.queue() ? cid : 0;
    }
}

}  // namespace cxdb::rules

// Defines the functions of CXDB_RULE_FAMILY_FUNCTIONS(P, R) for the family
// traits F, whose request codes are CXDB_REQ_U_...
#define CXDB_RULE_FAMILY_DEFINE(P, U, R, F)                                                                     \
    uint32_t cxdb_##P##_list(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_##U##_LIST, sid, uint8_t{1}); } \
    uint32_t cxdb_##P##_remove(cxdb_handle *h, uint32_t sid, uint32_t id) {                                    \
        return cxdb::request(h, CXDB_REQ_##U##_REMOVE, sid, id);                                               \
    }                                                                                                          \
    uint32_t cxdb_##P##_rename(cxdb_handle *h, uint32_t sid, uint32_t id, const char *newname) {               \
        return cxdb::request(h, CXDB_REQ_##U##_RENAME, sid, id, newname);                                      \
    }                                                                                                          \
    uint32_t cxdb_##P##_set_active(cxdb_handle *h, uint32_t sid, uint32_t id, uint8_t active) {                \
        return cxdb::request(h, CXDB_REQ_##U##_SET_ACTIVE, sid, id, active);                                   \
    }                                                                                                          \
    uint32_t cxdb_##P##_condition_set(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type, uint32_t op, \
                                      const cx_list *ids) {                                                    \
        return cxdb::rules::condition_set<F>(h, sid, rule, type, op, ids);                                     \
    }                                                                                                          \
    uint32_t cxdb_##P##_condition_remove(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type) {         \
        return cxdb::request(h, CXDB_REQ_##U##_CONDITION_REMOVE, sid, rule, type);                             \
    }                                                                                                          \
    uint32_t cxdb_##P##_condition_object_add(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type,       \
                                             uint32_t objectid, const char *machineid) {                       \
        return cxdb::request(h, CXDB_REQ_##U##_CONDITION_OBJECT_ADD, sid, rule, type, objectid, machineid);    \
    }                                                                                                          \
    uint32_t cxdb_##P##_condition_object_remove(cxdb_handle *h, uint32_t sid, uint32_t rule, uint32_t type,    \
                                                uint32_t objectid, const char *machineid) {                    \
        return cxdb::request(h, CXDB_REQ_##U##_CONDITION_OBJECT_REMOVE, sid, rule, type, objectid, machineid); \
    }                                                                                                          \
    cx_list *cxdb_##P##_list_handle(cxdb_reply *r, cx_list *list) { return cxdb::rules::list_handle<F>(r, list); } \
    char *cxdb_##P##_update_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }                       \
    char *cxdb_##P##_rename_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }                       \
    char *cxdb_##P##_set_active_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }                   \
    char *cxdb_##P##_condition_set_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }                \
    char *cxdb_##P##_condition_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }             \
    char *cxdb_##P##_condition_object_add_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }         \
    char *cxdb_##P##_condition_object_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }      \
    void cxdb_##P##_free(R *rule) { cxdb::rules::rule_free<F>(rule); }                                         \
    void cxdb_##P##_list_free(cx_list *list) { cxdb::rules::rule_list_free<F>(list); }                         \
    R *cxdb_##P##_dup(const R *rule) { return cxdb::rules::rule_copy<F>(rule); }
