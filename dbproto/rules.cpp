// What the rule families share below their templates (rule_family.h):
// conditions, the change reply, the report of an unknown list item.
#include <cstdio>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb_codec.h"
#include "cxdb_rules.h"
#include "rule_family.h"

void cxdb_condition_free(cxdb_condition *c) {
    if (!c) return;
    // Objects are records of their own, so both the nodes and the data are freed.
    cx_list_free_full(c->objects);
    // Ids are stored as node values, so only the nodes are freed.
    cx_list_free(c->ids);
    cx_free(c);
}

namespace cxdb::rules {

namespace {

// A string field into a new text of `size` bytes (CXDB_ID_TEXT), NULL when it
// is not wholly there.
char *new_text(Reader &in, uint32_t size) {
    // The buffer is `size` bytes whether or not the string fills it.
    auto *t = static_cast<char *>(cx_malloc(CXDB_ID_TEXT, size));
    if (in.get_string(t, size)) return t;
    cx_free(t);
    return nullptr;
}

char *new_stamp(Reader &in) {
    char stamp[CXDB_STAMP_SIZE];
    // The whole CXDB_STAMP_SIZE buffer is copied, NULL when the stamp is not wholly there.
    return in.get_string(stamp, sizeof stamp) ? static_cast<char *>(cx_memdup(CXDB_ID_STAMP, stamp, sizeof stamp)) : nullptr;
}

template <class T>
T *zeroed(T *out) {
    // Resets an output only when the caller gave one.
    if (out) *out = T{};
    return out;
}

}  // namespace

uint32_t added(cxdb_reply *r, bool has_second, uint32_t *second, char **timestamp) {
    // Outputs are reset first, so every early return leaves them at 0 or NULL.
    zeroed(second);
    zeroed(timestamp);
    Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0, value = 0;
    if (!in || !in.get(id)) return 0;
    if (has_second) {
        // A missing second value still returns the id, with the timestamp left NULL.
        if (!in.get(value)) return id;
        if (second) *second = value;
    }
    if (timestamp) *timestamp = new_stamp(in);
    return id;
}

uint32_t result_with_text(cxdb_reply *r, char **text, uint32_t text_size, bool has_value, uint32_t *value,
                          char **timestamp) {
    zeroed(text);
    zeroed(value);
    zeroed(timestamp);
    Reader in(r, CXDB_KIND_DATA);
    uint32_t result = 0, v = 0;
    // result stays 0 when the reply is not data or is empty.
    if (!in || !in.get(result)) return result;
    if (text) {
        if (!(*text = new_text(in, text_size))) return result;
    } else if (!in.get_string(nullptr, text_size)) {
        // Without a text output the string is still read past, so the fields after it line up.
        return result;
    }
    if (has_value) {
        if (!in.get(v)) return result;
        if (value) *value = v;
    }
    if (timestamp) *timestamp = new_stamp(in);
    return result;
}

char *text_of(cxdb_reply *r, uint32_t size) {
    Reader in(r, CXDB_KIND_DATA);
    return in ? new_text(in, size) : nullptr;
}

bool copy_values(cx_list **out, const cx_list *src, int32_t value) {
    for (; src; src = src->next) {
        // Data pointers are reused rather than duplicated, since they are the values themselves.
        cx_list *linked = cx_list_append(value, *out, src->data);
        // On failure *out keeps the nodes linked so far; the caller releases them.
        if (!linked) return false;
        *out = linked;
    }
    return true;
}

cxdb_condition *condition_copy(const cxdb_condition *src) {
    auto *c = static_cast<cxdb_condition *>(cx_zalloc(CXDB_ID_CONDITION, sizeof(cxdb_condition)));
    c->type = src->type;
    c->op = src->op;
    // Id nodes get value 0; a failure skips the object loop and frees the partial copy.
    bool ok = copy_values(&c->ids, src->ids, 0);
    for (const cx_list *n = src->objects; n && ok; n = n->next) {
        void *o = cx_memdup(CXDB_ID_CONDITION_OBJECT, n->data, sizeof(cxdb_condition_object));
        // Objects are duplicated one by one, keeping the source order.
        cx_list *linked = cx_list_append(CXDB_NODE_CONDITION_OBJECT, c->objects, o);
        if (linked) c->objects = linked;
        else cx_free(o), ok = false;
    }
    if (ok) return c;
    cxdb_condition_free(c);
    return nullptr;
}

void report_unknown_item() {
    static const char text[] = "Bad fwrule condition item!\n";
    // The terminating NUL is left out of the write.
    fwrite(text, 1, sizeof text - 1, stderr);
}

}  // namespace cxdb::rules
