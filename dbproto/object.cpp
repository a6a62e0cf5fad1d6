// Object messages: requests, item bodies, short replies and the object list.
#include <cstring>
#include <type_traits>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_object.h"

namespace {

// A record field of type T that travels as W (a u32 type sent as one byte,
// the signed aspath position as a u16).
template <class W, class T>
struct As {
    // A reference to the record's own field, so a read writes straight into the record.
    T &v;
};
template <class W, class T>
As<W, T> as(T &v) {
    return {v};
}

// The fields of an item body, in wire order, handed to f.
template <class V, class F>
bool visit_body(uint32_t kind, V &v, F &&f) {
    // A kind at or past CXDB_OBJ_KINDS has no body: f is never called and false is returned.
    if (kind >= CXDB_OBJ_KINDS) return false;
    switch (kind) {
    // Each case hands over the body's fields in wire order; fields stored wider than they travel
    // are wrapped in as, so net's type, for instance, goes out as one byte.
    case CXDB_OBJ_NET: return f(as<uint8_t>(v.net.type), v.net.value1, v.net.value2, v.net.exclude);
    case CXDB_OBJ_PORT: return f(as<uint8_t>(v.port.type), v.port.value1, v.port.value2, v.port.exclude);
    case CXDB_OBJ_SERVICE: return f(v.service.value);
    case CXDB_OBJ_VLAN: return f(as<uint8_t>(v.vlan.type), v.vlan.value1, v.vlan.value2, v.vlan.exclude);
    case CXDB_OBJ_PROTOCOL: return f(v.protocol.protocol);
    case CXDB_OBJ_TIME:
        return f(as<uint8_t>(v.time.type), v.time.value1, v.time.value2, v.time.days, v.time.exclude);
    // The position travels as a u16 and the AS number with its own type.
    case CXDB_OBJ_ASPATH: return f(as<uint16_t>(v.aspath.pos), v.aspath.asnumber);
    case CXDB_OBJ_SYSTEM: return f(v.system.value);
    case CXDB_OBJ_PROPERTY: return f(v.property.property, v.property.value);
    case CXDB_OBJ_REWRITE: return f(v.rewrite.field, v.rewrite.value);
    case CXDB_OBJ_FLAG: return f(v.flag.value, v.flag.exclude);
    case CXDB_OBJ_MPLS: return f(as<uint8_t>(v.mpls.type), v.mpls.value1, v.mpls.value2, v.mpls.exclude);
    case CXDB_OBJ_DSCP: return f(as<uint8_t>(v.dscp.type), v.dscp.value1, v.dscp.value2, v.dscp.exclude);
    case CXDB_OBJ_CHANNEL: return f(as<uint8_t>(v.channel.type), v.channel.value, v.channel.exclude);
    default: return false;
    }
}

template <class W, class T>
void put_one(cxdb::Writer &w, const As<W, T> &x) {
    // The C cast narrows the field to W before writing, so a type of 300 sent as uint8_t arrives
    // as 44.
    w.put((W)x.v);
}
template <class X>
void put_one(cxdb::Writer &w, const X &x) {
    w.put(x);
}

template <class W, class T>
void get_one(cxdb::Reader &in, As<W, T> x) {
    // The value is read into a W and converted to T only on success, so a missing value leaves the
    // record field as it was.
    W t{};
    if (in.get(t)) x.v = (T)t;
}
template <class X>
void get_one(cxdb::Reader &in, X &x) {
    // A char array is read as a string bounded by its own size; any other field is read by its own
    // type.
    if constexpr (std::is_array_v<X>) in.get_string(x, sizeof x);
    else in.get(x);
}

// Appends the item body of kind `kind` (nothing for a kind above the last).
void put_item(cxdb::Writer &w, uint32_t kind, const cxdb_object_item *item) {
    // A null item adds no body, so the request carries only what the caller wrote before it.
    if (!item) return;
    // The fold writes each field in the order visit_body gives; for an unknown kind nothing is
    // written.
    visit_body(kind, item->v, [&](const auto &...x) {
        (put_one(w, x), ...);
        return true;
    });
}

// Reads the item body of item->kind into its variant.
void get_item(cxdb::Reader &in, cxdb_object_item *item) {
    // get_one ignores failed reads, so when the body is cut short the later fields keep their
    // values from allocation.
    visit_body(item->kind, item->v, [&](auto &&...x) {
        (get_one(in, x), ...);
        return true;
    });
}

// Size of each kind's body variant, indexed by kind; an item's size is the variant's offset plus
// this entry, so each item is allocated only as large as its own body needs.
constexpr uint32_t kVariantSize[CXDB_OBJ_ALL_KINDS] = {
    sizeof(cxdb_item_net),  sizeof(cxdb_item_range16), sizeof(cxdb_item_text),    sizeof(cxdb_item_range16),
    sizeof(cxdb_item_protocol), sizeof(cxdb_item_time), sizeof(cxdb_item_aspath), sizeof(cxdb_item_text),
    sizeof(cxdb_item_property), sizeof(cxdb_item_rewrite), sizeof(cxdb_item_flag), sizeof(cxdb_item_mpls),
    sizeof(cxdb_item_dscp), sizeof(cxdb_item_channel),
};
// Allocation id of each item kind, indexed the same way as kVariantSize.
constexpr uint16_t kItemAllocId[CXDB_OBJ_ALL_KINDS] = {82, 88, 89, 95, 99, 100, 107, 117, 109, 101, 102, 96, 97, 98};

// These reinterpret signed arguments as their wire types: u8(-1) is 255, u8(300) is 44 and u32(-1)
// is 4294967295.
uint8_t u8(int32_t v) { return (uint8_t)v; }
uint32_t u32(int32_t v) { return (uint32_t)v; }

}  // namespace

uint32_t cxdb_object_item_size(uint32_t kind) {
    // Returns 0 for a kind at or past CXDB_OBJ_KINDS, so a caller can tell an unknown kind from a
    // real size.
    return kind < CXDB_OBJ_KINDS ? (uint32_t)offsetof(cxdb_object_item, v) + kVariantSize[kind] : 0;
}
uint16_t cxdb_object_item_alloc_id(uint32_t kind) { return kind < CXDB_OBJ_KINDS ? kItemAllocId[kind] : 0; }

uint32_t cxdb_object_list_query(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value, const char *options) {
    // The type goes as one byte and the value as a u32, followed by the options text.
    return cxdb::request(h, CXDB_REQ_OBJECT_LIST, sid, u8(type), u32(value), options);
}
// Where the level supports the query form, the plain list asks for value 0 with the "recursive"
// option; otherwise only the type byte is sent.
uint32_t cxdb_object_list(cxdb_handle *h, uint32_t sid, int32_t type) {
#if CXDB_HAS_OBJECT_LIST_QUERY
    return cxdb_object_list_query(h, sid, type, 0, "recursive");
#else
    return cxdb::request(h, CXDB_REQ_OBJECT_LIST, sid, u8(type));
#endif
}
uint32_t cxdb_object_add(cxdb_handle *h, uint32_t sid, int32_t type, const char *name, int32_t parent) {
    return cxdb::request(h, CXDB_REQ_OBJECT_ADD, sid, u8(type), name, u32(parent));
}
uint32_t cxdb_object_remove(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id) {
    return cxdb::request(h, CXDB_REQ_OBJECT_REMOVE, sid, u8(type), u32(id));
}
uint32_t cxdb_object_rename(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id, const char *name) {
    return cxdb::request(h, CXDB_REQ_OBJECT_RENAME, sid, u8(type), u32(id), name);
}
uint32_t cxdb_object_set_visible(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id, int32_t visible) {
    return cxdb::request(h, CXDB_REQ_OBJECT_SET_VISIBLE, sid, u8(type), u32(id), u8(visible));
}
uint32_t cxdb_object_move(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id, int32_t newparent) {
    return cxdb::request(h, CXDB_REQ_OBJECT_MOVE, sid, u8(type), u32(id), u32(newparent));
}
uint32_t cxdb_object_unlink(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id) {
    return cxdb::request(h, CXDB_REQ_OBJECT_UNLINK, sid, u8(type), u32(id));
}
uint32_t cxdb_object_item_add(cxdb_handle *h, uint32_t sid, int32_t type, int32_t objid,
                              const cxdb_object_item *item) {
    // The body is chosen by the type argument, not by item->kind, so the two must agree or the
    // fields go out in the wrong layout.
    return cxdb::request_with(h, CXDB_REQ_OBJECT_ITEM_ADD, sid, [&](cxdb::Writer &w) {
        w.put(u8(type), u32(objid));
        put_item(w, (uint32_t)type, item);
    });
}
uint32_t cxdb_object_item_update(cxdb_handle *h, uint32_t sid, int32_t type, int32_t id,
                                 const cxdb_object_item *item) {
    // Same layout as item add, with the item's id where add sends the object id.
    return cxdb::request_with(h, CXDB_REQ_OBJECT_ITEM_UPDATE, sid, [&](cxdb::Writer &w) {
        w.put(u8(type), u32(id));
        put_item(w, (uint32_t)type, item);
    });
}
uint32_t cxdb_object_item_remove(cxdb_handle *h, uint32_t sid, int32_t type, int32_t itemid) {
    return cxdb::request(h, CXDB_REQ_OBJECT_ITEM_REMOVE, sid, u8(type), u32(itemid));
}
uint32_t cxdb_object_op07(cxdb_handle *h, uint32_t sid, int32_t type, const char *text, int32_t value1,
                          int32_t value2) {
    return cxdb::request(h, CXDB_REQ_OBJECT_OP07, sid, u8(type), text, u32(value1), u32(value2));
}
// Requests laid out as type byte, u32 value and text; the five ops below differ only in their
// request code.
#define CXDB_OBJECT_VALUE_TEXT(op, code)                                                                 \
    uint32_t cxdb_object_##op(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value, const char *text) { \
        return cxdb::request(h, code, sid, u8(type), u32(value), text);                                      \
    }
CXDB_OBJECT_VALUE_TEXT(op09, CXDB_REQ_OBJECT_OP09)
CXDB_OBJECT_VALUE_TEXT(op0a, CXDB_REQ_OBJECT_OP0A)
CXDB_OBJECT_VALUE_TEXT(op0b, CXDB_REQ_OBJECT_OP0B)
CXDB_OBJECT_VALUE_TEXT(op15, CXDB_REQ_OBJECT_OP15)
CXDB_OBJECT_VALUE_TEXT(op16, CXDB_REQ_OBJECT_OP16)
#undef CXDB_OBJECT_VALUE_TEXT
uint32_t cxdb_object_op13(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value1, int32_t value2) {
    return cxdb::request(h, CXDB_REQ_OBJECT_OP13, sid, u8(type), u32(value1), u32(value2));
}
uint32_t cxdb_object_op14(cxdb_handle *h, uint32_t sid, int32_t type, int32_t value1, int32_t value2) {
    return cxdb::request(h, CXDB_REQ_OBJECT_OP14, sid, u8(type), u32(value1), u32(value2));
}

// These six replies are all read by the generic change reply parser, and its text is returned.
char *cxdb_object_rename_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_object_move_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_object_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_object_item_update_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_object_item_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_object_op13_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
// Both add replies yield the new id, with the stamp stored through ts.
uint32_t cxdb_object_add_handle(cxdb_reply *r, char **ts) { return cxdb::id_and_stamp(r, ts); }
uint32_t cxdb_object_item_add_handle(cxdb_reply *r, char **ts) { return cxdb::id_and_stamp(r, ts); }
// The reply's text is read with CXDB_LONG_TEXT_SIZE as its bound.
char *cxdb_object_op09_handle(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_DATA, CXDB_LONG_TEXT_SIZE); }
char *cxdb_object_op15_handle(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_DATA, CXDB_LONG_TEXT_SIZE); }

char *cxdb_object_op14_handle(cxdb_reply *r, uint32_t *value) {
    // value is zeroed first so it is defined on every failure path; the stamp is read only once
    // the value has been read.
    if (value) *value = 0;
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint32_t v = 0;
    if (!in || !in.get(v)) return nullptr;
    if (value) *value = v;
    return cxdb::read_stamp(in);
}

cxdb_object_op07_result *cxdb_object_op07_handle(cxdb_reply *r, cxdb_object_op07_result *result) {
    // Entries are read by a reader over the bare message with no kind check, while text and stamp
    // come from a data-kind reader only when no result is passed in: a first call with NULL builds
    // the result, and later calls with it append entries from further replies.
    cxdb::Reader in(cxdb_reply_msg(r));
    if (!result) {
        cxdb::Reader first(r, CXDB_KIND_DATA);
        if (!first) return nullptr;
        result = static_cast<cxdb_object_op07_result *>(cx_zalloc(CXDB_ID_TEXT, sizeof *result));
        if (!result) return nullptr;
        // A missing text or stamp frees the partly filled result and returns NULL, so a returned
        // result always holds both.
        if (!first.get_string(result->text, sizeof result->text) || !(result->stamp = cxdb::read_stamp(first))) {
            cx_free(result);
            return nullptr;
        }
    }
    result->entries = cxdb::add_records<cxdb_object_op07_entry>(
        in, result->entries, CXDB_ID_TEXT, CXDB_LIST_OP07, [](cxdb::Reader &in, cxdb_object_op07_entry &e) {
            // An entry without t is dropped; once t is read the entry is kept, even if a, b or c
            // are cut short.
            if (!in.get(e.t)) return cxdb::Entry::drop;
            in.read(e.a, e.b, e.c);
            return cxdb::Entry::keep;
        });
    return result;
}

void cxdb_object_op07_free(cxdb_object_op07_result *result) {
    if (!result) return;
    // Entries are freed with their records, then the stamp, then the result itself.
    cx_list_free_full(result->entries);
    cx_free(result->stamp);
    cx_free(result);
}

namespace {

// The items decoded for one object, in front order until they join it.
struct Pending {
    // The object the pending items belong to; Pending does not own it, since it already sits in a
    // list.
    cxdb_object *object = nullptr;
    cx_list *items = nullptr;
    void flush() {
        // Joins the pending items to the object, then clears items so the same nodes are never
        // joined twice.
        if (object && items) object->items = cxdb::join_new(object->items, items);
        items = nullptr;
    }
};

void object_free(cxdb_object *o) {
    // The spare list is freed without its data, while the items are freed together with their
    // records.
    cx_list_free(o->spare);
    cx_list_free_full(o->items);
    cx_free(o);
}

// Object header after its tag; NULL (nothing kept) when it ends before is_global.
cxdb_object *read_object(cxdb::Reader &in) {
    // Allocated zeroed, so every field read after is_global stays 0 when the header is cut short.
    auto *o = static_cast<cxdb_object *>(cx_zalloc(CXDB_ID_OBJECT, sizeof(cxdb_object)));
    if (!o) return nullptr;
    // id and is_global are required; without them the object is freed and nothing is kept.
    if (!in.read(o->id, o->is_global)) {
        cx_free(o);
        return nullptr;
    }
    // The rest is read as far as it goes: a header cut here still keeps the object.
    in.read(o->systemid, o->name, o->parent, o->creator, o->creation_date, o->modified_by, o->modification_date,
            o->visible);
    return o;
}

// Item after its tag; NULL (nothing kept) when its kind is missing or unknown.
cxdb_object_item *read_item(cxdb::Reader &in) {
    uint8_t kind;
    // The kind byte must be below CXDB_OBJ_KINDS, because it indexes kItemAllocId and picks the
    // allocation size.
    if (!in.get(kind) || kind >= CXDB_OBJ_KINDS) return nullptr;
    auto *item = static_cast<cxdb_object_item *>(cx_zalloc(kItemAllocId[kind], cxdb_object_item_size(kind)));
    if (!item) return nullptr;
    item->kind = kind;
    // Id, body and stamps are read as far as they go; a reader that fails here also ends the list
    // loop.
    in.get(item->id);
    get_item(in, item);
    in.read(item->creator, item->creation_date, item->modified_by, item->modification_date);
    return item;
}

}  // namespace

// Appends the objects of a data reply to list and returns the head: tag 0 starts an object and tag
// 1 adds an item to the current object.
cx_list *cxdb_object_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    // A reply that is not data returns list unchanged.
    if (!in) return list;
    cx_list *added = nullptr;
    Pending pending;
    uint8_t tag;
    // Every entry read in full; a cut one ends the message (the reader fails from then on).
    while (in.ok() && in.get(tag)) {
        if (tag == 0) {
            // The previous object's items are attached before a new object becomes current.
            pending.flush();
            cxdb_object *o = read_object(in);
            cx_list *node = o ? cx_list_prepend(CXDB_LIST_OBJECT, added, o) : nullptr;
            if (!node) {
                // When the object or its node could not be made, the object is freed and decoding
                // stops.
                if (o) object_free(o);
                break;
            }
            added = node;
            pending.object = o;
        } else if (tag == 1) {
            // An item that comes before any object in this reply goes to the last object of the
            // caller's list, so it continues the object that the previous reply ended with; if the
            // list is empty, the message ends there.
            if (!pending.object) {
                cx_list *last = cx_list_last(list);
                if (!last) break;
                pending.object = static_cast<cxdb_object *>(last->data);
            }
            cxdb_object_item *item = read_item(in);
            cx_list *node = item ? cx_list_prepend(CXDB_LIST_ITEM, pending.items, item) : nullptr;
            if (!node) {
                // An item that has no node is freed and decoding stops.
                cx_free(item);
                break;
            }
            pending.items = node;
        }
        // Any other tag stands for nothing.
    }
    // Attaches the items of the last object read.
    pending.flush();
    // The new objects are joined after those already in list.
    return cxdb::join_new(list, added);
}

void cxdb_object_list_free(cx_list *list) {
    for (cx_list *n = list; n; n = n->next) {
        // Each object is freed with its items, and its data pointer is cleared, so cx_list_free
        // then releases only the nodes.
        object_free(static_cast<cxdb_object *>(n->data));
        n->data = nullptr;
    }
    cx_list_free(list);
}
