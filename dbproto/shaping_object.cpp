// Shaping object messages: requests, the list decoder and the records with
// their three limit lists.
#include <initializer_list>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_shaping_object.h"

namespace {

// The limit list of a direction byte; NULL for an unknown direction.
cx_list **limits_of(cxdb_shaping_object &o, uint8_t direction) {
    switch (direction) {
    // Each direction byte selects one of the object's three limit lists.
    case CXDB_LIMIT_BIDIR: return &o.bidir;
    case CXDB_LIMIT_INBOUND: return &o.inbound;
    case CXDB_LIMIT_OUTBOUND: return &o.outbound;
    default: return nullptr;
    }
}

// value2 travels before value1.
bool put_limit(cxdb::Writer &w, uint8_t direction, const cxdb_shaping_limit &l) {
    // Returns the writer state after this limit; put_limits checks it once at the end instead.
    return w.put(direction, l.value0, l.value2, l.value1, l.word3, l.word4, l.word5).ok();
}

bool put_limits(cxdb::Writer &w, const cxdb_shaping_object &o) {
    const struct {
        uint8_t direction;
        const cx_list *limits;
    } order[] = {{CXDB_LIMIT_BIDIR, o.bidir}, {CXDB_LIMIT_INBOUND, o.inbound}, {CXDB_LIMIT_OUTBOUND, o.outbound}};
    uint32_t count = 0;
    // The total count of all three lists goes first: for example, 2 bidir, 0 inbound and 1
    // outbound limits give 3.
    for (const auto &d : order) count += cx_list_length(d.limits);
    w.put(count);
    // Limits are then written in the fixed order bidir, inbound, outbound, each list in its own
    // order.
    for (const auto &d : order)
        for (const cx_list *n = d.limits; n; n = n->next)
            put_limit(w, d.direction, *static_cast<const cxdb_shaping_limit *>(n->data));
    return w.ok();
}

// The fields add and modify share after the name or id.
void put_settings(cxdb::Writer &w, const cxdb_shaping_object &o) {
    // split is narrowed to one byte on the wire.
    w.put((uint8_t)o.split, o.vbs_hours, o.max_connections, o.flags);
    put_limits(w, o);
}

void release_limits(cxdb_shaping_object &o) {
    for (cx_list **list : {&o.bidir, &o.inbound, &o.outbound}) {
        // Each list pointer is reset so the object holds no freed nodes afterwards.
        cx_list_free_full(*list);
        *list = nullptr;
    }
}

// Reads count limits into their lists: false at the first limit that is not
// wholly there or names no direction.
bool read_limits(cxdb::Reader &in, cxdb_shaping_object &o, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t direction;
        cxdb_shaping_limit l{};
        // Fields are in the same order put_limit writes them, value2 before value1.
        if (!in.read(direction, l.value0, l.value2, l.value1, l.word3, l.word4, l.word5)) return false;
        cx_list **list = limits_of(o, direction);
        if (!list) return false;
        auto *rec = static_cast<cxdb_shaping_limit *>(cx_memdup(CXDB_ID_SHAPING_LIMIT, &l, sizeof l));
        // Appending keeps each list in the order the limits arrived.
        cx_list *head = cx_list_append(CXDB_NODE_SHAPING_LIMIT, *list, rec);
        if (!head) {
            cx_free(rec);
            return false;
        }
        *list = head;
    }
    return true;
}

// A malformed limit drops the object with the limits read so far.
cxdb::Entry read_object(cxdb::Reader &in, cxdb_shaping_object &o) {
    uint8_t split = 0;
    uint32_t count = 0;
    // split arrives as a byte; the limit count follows the modification date.
    if (!in.read(o.id, o.is_global, o.systemid, o.name, split, o.vbs_hours, o.max_connections, o.flags, o.creator,
                 o.creation_date, o.modified_by, o.modification_date, count))
        return cxdb::Entry::drop;
    o.split = split;
    if (!read_limits(in, o, count)) {
        // Limits read before the failure are freed so the dropped object owns nothing.
        release_limits(o);
        return cxdb::Entry::drop;
    }
    // Any direction that got no limits gets the default one-entry list instead of NULL.
    for (cx_list **list : {&o.inbound, &o.outbound, &o.bidir})
        if (!*list) *list = cxdb_shaping_limits_default();
    return cxdb::Entry::keep;
}

}  // namespace

uint32_t cxdb_shaping_object_list(cxdb_handle *h, uint32_t sid) {
    return cxdb::request(h, CXDB_REQ_SHAPING_OBJECT_LIST, sid);
}

cx_list *cxdb_shaping_object_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    // read_object fills each record; a dropped record has already released its limits.
    return cxdb::add_records<cxdb_shaping_object>(in, list, CXDB_ID_SHAPING_OBJECT, CXDB_NODE_SHAPING_OBJECT,
                                                  read_object);
}

uint32_t cxdb_shaping_object_add(cxdb_handle *h, uint32_t sid, const cxdb_shaping_object *o) {
    // A null object returns 0 before any message is built.
    if (!o) return 0;
    return cxdb::request_with(h, CXDB_REQ_SHAPING_OBJECT_ADD, sid, [&](cxdb::Writer &w) {
        w.put(o->name);
        // Add sends the name where modify sends the id; the rest is the same.
        put_settings(w, *o);
    });
}

// Returns the new id and, through ts, the reply's timestamp.
uint32_t cxdb_shaping_object_add_handle(cxdb_reply *r, char **ts) { return cxdb::id_and_stamp(r, ts); }

uint32_t cxdb_shaping_object_remove(cxdb_handle *h, uint32_t sid, uint32_t id) {
    return cxdb::request(h, CXDB_REQ_SHAPING_OBJECT_REMOVE, sid, id);
}

uint32_t cxdb_shaping_object_rename(cxdb_handle *h, uint32_t sid, uint32_t id, const char *name) {
    return cxdb::request(h, CXDB_REQ_SHAPING_OBJECT_RENAME, sid, id, name);
}

uint32_t cxdb_shaping_object_modify(cxdb_handle *h, uint32_t sid, const cxdb_shaping_object *o) {
    if (!o) return 0;
    return cxdb::request_with(h, CXDB_REQ_SHAPING_OBJECT_MODIFY, sid, [&](cxdb::Writer &w) {
        w.put(o->id);
        // The limits are written in full again, not as a change set.
        put_settings(w, *o);
    });
}

char *cxdb_shaping_object_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_shaping_object_rename_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_shaping_object_modify_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }

int cxdb_shaping_object_put_limits(const cxdb_shaping_object *o, cx_msg *m) {
    // Writes only the limit block into a caller's message; 1 when it all fit, 0 otherwise or on
    // null input.
    if (!o || !m) return 0;
    cxdb::Writer w(m);
    return put_limits(w, *o);
}

cx_list *cxdb_shaping_limits_default() {
    // One zero-filled limit; NULL when its node could not be made.
    auto *l = static_cast<cxdb_shaping_limit *>(cx_zalloc(CXDB_ID_SHAPING_LIMIT, sizeof(cxdb_shaping_limit)));
    cx_list *list = cx_list_prepend(CXDB_NODE_SHAPING_LIMIT, nullptr, l);
    if (!list) cx_free(l);
    return list;
}

void cxdb_shaping_object_free(cxdb_shaping_object *o) {
    if (!o) return;
    // The limit lists are released before the object itself.
    release_limits(*o);
    cx_free(o);
}

void cxdb_shaping_object_list_free(cx_list *list) {
    for (cx_list *n = list; n; n = n->next) cxdb_shaping_object_free(static_cast<cxdb_shaping_object *>(n->data));
    cx_list_free(list);
}

uint32_t cxdb_shaping_object_op09(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_SHAPING_OBJECT_OP09, sid, id, text);
}

// The reply text is read into a new buffer of CXDB_LONG_TEXT_SIZE bytes.
char *cxdb_shaping_object_op09_handle(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_DATA, CXDB_LONG_TEXT_SIZE); }

uint32_t cxdb_shaping_object_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_SHAPING_OBJECT_OP0A, sid, id, text);
}
