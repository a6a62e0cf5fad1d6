// Session methods of the object messages, the object list's record family
// CXObjList, and setup_item, which turns a script's item into an item record.
#include "convert.h"
#include "methods.h"
#include "records.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "cx_alloc.h"
#include "cxdb_object.h"

namespace cxdbmod {

namespace {

// ---- records to script objects

PyObject *signed32(uint32_t v) { return as_int(v); }

// Keyword arguments of typ for each object; its items are added afterwards by convert_items.
const Fields object_fields{
    field<"id", &cxdb_object::id>(),
    field<"name", &cxdb_object::name>(),
    field<"parent", &cxdb_object::parent>(),
    field<"visible", &cxdb_object::visible>(),
    field<"is_global", &cxdb_object::is_global>(),
    field<"creator", &cxdb_object::creator>(),
    field<"creation_date", &cxdb_object::creation_date>(),
    field<"modified_by", &cxdb_object::modified_by>(),
    field<"modification_date", &cxdb_object::modification_date>(),
    field<"systemid", &cxdb_object::systemid>(),
};

// Keyword arguments of o.Item, passed after o itself.
const Fields item_fields{
    field<"id", &cxdb_object_item::id>(),
    field<"creator", &cxdb_object_item::creator>(),
    field<"creation_date", &cxdb_object_item::creation_date>(),
    field<"modified_by", &cxdb_object_item::modified_by>(),
    field<"modification_date", &cxdb_object_item::modification_date>(),
};

// The variant keywords of each kind. `type` is signed 32-bit.
template <class V>
const Fields range_fields{
    // Shared by every kind whose variant has type, value1, value2 and exclude: port and vlan
    // (cxdb_item_range16), mpls and dscp.
    field<"type", &V::type, signed32>(), field<"value1", &V::value1>(), field<"value2", &V::value2>(),
    field<"exclude", &V::exclude>()};
// Same keys as range_fields, spelled out for the net variant.
const Fields net_fields{field<"type", &cxdb_item_net::type, signed32>(), field<"value1", &cxdb_item_net::value1>(),
                        field<"value2", &cxdb_item_net::value2>(), field<"exclude", &cxdb_item_net::exclude>()};
// Shared by service and system, whose variants hold only value.
const Fields text_fields{field<"value", &cxdb_item_text::value>()};
const Fields protocol_fields{field<"protocol", &cxdb_item_protocol::protocol>()};
// The time variant adds days to the range keys.
const Fields time_fields{field<"type", &cxdb_item_time::type, signed32>(), field<"value1", &cxdb_item_time::value1>(),
                         field<"value2", &cxdb_item_time::value2>(), field<"days", &cxdb_item_time::days>(),
                         field<"exclude", &cxdb_item_time::exclude>()};
const Fields aspath_fields{field<"pos", &cxdb_item_aspath::pos>(), field<"asnumber", &cxdb_item_aspath::asnumber>()};
const Fields property_fields{field<"property", &cxdb_item_property::property>(),
                             field<"value", &cxdb_item_property::value>()};
const Fields rewrite_fields{field<"field", &cxdb_item_rewrite::field>(), field<"value", &cxdb_item_rewrite::value>()};
const Fields flag_fields{field<"value", &cxdb_item_flag::value>(), field<"exclude", &cxdb_item_flag::exclude>()};
const Fields channel_fields{field<"type", &cxdb_item_channel::type, signed32>(),
                            field<"value", &cxdb_item_channel::value, signed32>(),
                            field<"exclude", &cxdb_item_channel::exclude>()};

// Attribute and keyword names, built once and reused on every conversion.
const Key k_prop{"_prop"}, k_update{"update"}, k_item{"Item"}, k_items{"items"}, k_append{"append"};

// it._prop.update(**the variant of item's kind).
PyObject *convert_item(PyObject *it, const cxdb_object_item &item) {
    // Fetched again on every item, so a _prop object replaced by script code is the one updated.
    Ref prop(PyObject_GetAttr(it, k_prop.get()));
    if (!prop) return nullptr;
    const cxdb_item_variant &v = item.v;
    PyObject *p = prop.get();
    // item.kind picks both the union member that is read and its key table; reading a different
    // member than the kind names would give wrong values.
    switch (item.kind) {
    case CXDB_OBJ_NET: return call_method_kw(p, k_update, v.net, net_fields);
    case CXDB_OBJ_PORT: return call_method_kw(p, k_update, v.port, range_fields<cxdb_item_range16>);
    case CXDB_OBJ_SERVICE: return call_method_kw(p, k_update, v.service, text_fields);
    case CXDB_OBJ_VLAN: return call_method_kw(p, k_update, v.vlan, range_fields<cxdb_item_range16>);
    case CXDB_OBJ_PROTOCOL: return call_method_kw(p, k_update, v.protocol, protocol_fields);
    case CXDB_OBJ_TIME: return call_method_kw(p, k_update, v.time, time_fields);
    case CXDB_OBJ_ASPATH: return call_method_kw(p, k_update, v.aspath, aspath_fields);
    case CXDB_OBJ_SYSTEM: return call_method_kw(p, k_update, v.system, text_fields);
    case CXDB_OBJ_PROPERTY: return call_method_kw(p, k_update, v.property, property_fields);
    case CXDB_OBJ_REWRITE: return call_method_kw(p, k_update, v.rewrite, rewrite_fields);
    case CXDB_OBJ_FLAG: return call_method_kw(p, k_update, v.flag, flag_fields);
    case CXDB_OBJ_MPLS: return call_method_kw(p, k_update, v.mpls, range_fields<cxdb_item_mpls>);
    case CXDB_OBJ_DSCP: return call_method_kw(p, k_update, v.dscp, range_fields<cxdb_item_dscp>);
    case CXDB_OBJ_CHANNEL: return call_method_kw(p, k_update, v.channel, channel_fields);
    // A kind without a case raises instead of updating nothing.
    default: PyErr_SetString(PyExc_RuntimeError, "Unknown object item type"); return nullptr;
    }
}

// o._prop.update(items=[]), then for each item o.Item(o, ...), its variant
// through convert_item, and list.append(o._prop.items, it).
PyObject *convert_items(PyObject *o, const cxdb_object &record) {
    Ref prop(PyObject_GetAttr(o, k_prop.get()));
    Ref empty(prop ? PyList_New(0) : nullptr);
    if (!empty) return nullptr;
    // Slot 0 holds k_update only so that the offset flag may reuse it; args + 1 starts at prop,
    // the self of the call.
    PyObject *args[] = {k_update.get(), prop.get(), empty.get()};
    // nargs 1 counts only prop, and the single name in k_items.tuple() pairs with empty, giving
    // prop.update(items=[]).
    Ref done(PyObject_VectorcallMethod(k_update.get(), args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, k_items.tuple()));
    // The builtin list's append is called unbound as list.append(items, it), so an append defined
    // by a list subclass is passed over, and items must be a list.
    PyObject *list = done ? builtin("list") : nullptr;
    Ref append(list ? PyObject_GetAttr(list, k_append.get()) : nullptr);
    if (!append) return nullptr;
    for (const cx_list *n = record.items; n; n = n->next) {
        const auto &item = *record_of<cxdb_object_item>(n);
        // Fetched for each item and called as o.Item(o, **item_fields).
        Ref make(PyObject_GetAttr(o, k_item.get()));
        Ref it(make ? call_kw(make.get(), {o}, item, item_fields) : nullptr);
        if (!it) return nullptr;
        // The item's variant keys are then put into it._prop by update.
        Ref updated(convert_item(it.get(), item));
        if (!updated) {
            cxpy::add_traceback(CX_MODULE_NAME ".convert_item");
            return nullptr;
        }
        // Read again on each pass, so the append follows any rebinding made by the script code run
        // just before.
        Ref p(PyObject_GetAttr(o, k_prop.get()));
        Ref items(p ? PyObject_GetAttr(p.get(), k_items.get()) : nullptr);
        PyObject *call[] = {items.get(), it.get()};
        Ref appended(items ? PyObject_Vectorcall(append.get(), call, 2, nullptr) : nullptr);
        if (!appended) return nullptr;
    }
    // Success is a new reference to None; the caller keeps only its truth.
    return none();
}

}  // namespace

// CXObjList: typ(**object) per object, its items filled by convert_items.
struct ObjectRecords : RecordList<cxdb_object, cxdb_object_list_free> {
    static constexpr TypeId type = T_CXObjList;
    // typ(**object_fields) first, then the items; a failure in the items adds the convert_items
    // frame and drops the half-built object.
    static PyObject *node(Object &, const cxdb_object *rec, PyObject *typ) {
        Ref o(call_kw(typ, {}, *rec, object_fields));
        if (!o) return nullptr;
        Ref done(convert_items(o.get(), *rec));
        if (!done) {
            cxpy::add_traceback(CX_MODULE_NAME ".convert_items");
            return nullptr;
        }
        return o.release();
    }
};
// Registers ObjectRecords as the CXObjList family used by object_list_handle.
CXDB_RECORD_FAMILY(CXObjList, ObjectRecords);

// ---- script items to item records

namespace {

// How setup_item reads one attribute of the script's item: int of x (signed
// 32-bit, narrower fields keep the low bits), mask of x (modulo 2**32),
// int(bool(x)), or the text of x cut to the field's size.
enum class In : uint8_t { integer, mask, flag, text };

// One attribute and the variant field it fills; a `when_true` attribute that
// is false leaves the field zero.
struct Attr {
    // The attribute read from the script's item.
    const char *name;
    // Which conversion read_attr applies.
    In how;
    // Byte offset of the field inside cxdb_item_variant.
    uint16_t offset;
    // Field size in bytes; store and the text copy both keep within it.
    uint16_t size;
    // When set, a false attribute (for example None) is not converted at all.
    bool when_true = false;
};
// Offset and size come from the member path, so CXDB_ATTR("value2", text, net.value2, true) gives
// net.value2's offset and size with when_true set; without a fifth argument when_true keeps its
// default.
#define CXDB_ATTR(name, how, member, ...)                                                         \
    Attr {                                                                                        \
        name, In::how, offsetof(cxdb_item_variant, member),                                       \
            sizeof(std::declval<cxdb_item_variant &>().member)__VA_OPT__(, ) __VA_ARGS__          \
    }

// The attributes each object type reads, in order; one line per attribute.
const Attr net_attrs[] = {CXDB_ATTR("type", integer, net.type), CXDB_ATTR("value1", text, net.value1),
                          CXDB_ATTR("value2", text, net.value2, true), CXDB_ATTR("exclude", flag, net.exclude)};
// port's value2 may be left false; vlan and dscp read value2 always.
const Attr port_attrs[] = {CXDB_ATTR("type", integer, port.type), CXDB_ATTR("value1", integer, port.value1),
                           CXDB_ATTR("value2", integer, port.value2, true),
                           CXDB_ATTR("exclude", flag, port.exclude)};
const Attr service_attrs[] = {CXDB_ATTR("value", text, service.value)};
const Attr vlan_attrs[] = {CXDB_ATTR("type", integer, vlan.type), CXDB_ATTR("value1", integer, vlan.value1),
                           CXDB_ATTR("value2", integer, vlan.value2), CXDB_ATTR("exclude", flag, vlan.exclude)};
const Attr protocol_attrs[] = {CXDB_ATTR("protocol", integer, protocol.protocol)};
// time's value1 and value2 are masked, so values that do not fit in 32 bits keep their low 32 bits
// instead of failing.
const Attr time_attrs[] = {CXDB_ATTR("type", integer, time.type), CXDB_ATTR("value1", mask, time.value1),
                           CXDB_ATTR("value2", mask, time.value2), CXDB_ATTR("days", integer, time.days),
                           CXDB_ATTR("exclude", flag, time.exclude)};
const Attr aspath_attrs[] = {CXDB_ATTR("pos", integer, aspath.pos), CXDB_ATTR("asnumber", integer, aspath.asnumber)};
const Attr system_attrs[] = {CXDB_ATTR("value", text, system.value)};
const Attr property_attrs[] = {CXDB_ATTR("property", text, property.property),
                               CXDB_ATTR("value", text, property.value)};
// rewrite's field is masked while its value is text.
const Attr rewrite_attrs[] = {CXDB_ATTR("field", mask, rewrite.field), CXDB_ATTR("value", text, rewrite.value)};
const Attr flag_attrs[] = {CXDB_ATTR("value", text, flag.value), CXDB_ATTR("exclude", flag, flag.exclude)};
const Attr mpls_attrs[] = {CXDB_ATTR("type", integer, mpls.type), CXDB_ATTR("value1", mask, mpls.value1),
                           CXDB_ATTR("value2", mask, mpls.value2, true), CXDB_ATTR("exclude", flag, mpls.exclude)};
const Attr dscp_attrs[] = {CXDB_ATTR("type", integer, dscp.type), CXDB_ATTR("value1", integer, dscp.value1),
                           CXDB_ATTR("value2", integer, dscp.value2), CXDB_ATTR("exclude", flag, dscp.exclude)};
const Attr channel_attrs[] = {CXDB_ATTR("type", integer, channel.type), CXDB_ATTR("value", integer, channel.value),
                              CXDB_ATTR("exclude", flag, channel.exclude)};
#undef CXDB_ATTR

// Entry i is read for type i in setup_item, so the order must follow the numbering of the object
// kinds.
const std::span<const Attr> item_attrs[CXDB_OBJ_ALL_KINDS] = {
    net_attrs,    port_attrs,    service_attrs,  vlan_attrs,    protocol_attrs, time_attrs,  aspath_attrs,
    system_attrs, property_attrs, rewrite_attrs, flag_attrs,    mpls_attrs,     dscp_attrs,  channel_attrs,
};

// Stores the low `size` bytes of v at dst.
void store(uint8_t *dst, uint16_t size, uint32_t v) {
    // Writes in host byte order; size 2 with v = 0x12345 stores 0x2345, and any size but 1 or 2
    // gets all 4 bytes.
    switch (size) {
    case 1: *dst = (uint8_t)v; break;
    case 2: { uint16_t w = (uint16_t)v; memcpy(dst, &w, 2); break; }
    default: memcpy(dst, &v, 4); break;
    }
}

// item.<a.name> converted into its field; false when anything raised.
bool read_attr(PyObject *item, const Attr &a, uint8_t *variant) {
    // A missing attribute leaves its AttributeError set and fails the item.
    Ref x(PyObject_GetAttrString(item, a.name));
    if (!x) return false;
    // An error from the truth test fails; a false value succeeds and leaves the zeroed field as it
    // is.
    if (a.when_true) {
        int truth = PyObject_IsTrue(x.get());
        if (truth <= 0) return truth == 0;
    }
    uint8_t *dst = variant + a.offset;
    switch (a.how) {
    // Signed 32-bit range check, then the low bytes: -1 in a 2-byte field becomes 0xFFFF.
    case In::integer: {
        int32_t v;
        if (!int32_in(x.get(), &v)) return false;
        store(dst, a.size, (uint32_t)v);
        return true;
    }
    // Reduced modulo 2 to the width of unsigned long, then cut to 32 bits: 2**32 + 5 stores 5 on a
    // 64-bit long.
    case In::mask: {
        unsigned long v = PyLong_AsUnsignedLongMask(x.get());
        // -1 is also a real result, so only a set error counts as failure.
        if (v == (unsigned long)-1 && PyErr_Occurred()) return false;
        store(dst, a.size, (uint32_t)v);
        return true;
    }
    // The item's truth value stored as 0 or 1.
    case In::flag: {
        Truth t;
        if (!Truth::in(x.get(), &t)) return false;
        store(dst, a.size, (uint32_t)t.get());
        return true;
    }
    // The copy stops at a.size, terminator included, so a 64-byte field keeps at most 63
    // characters.
    case In::text: {
        Text t;
        if (!text_in(x.get(), &t)) return false;
        cx_strlcpy(reinterpret_cast<char *>(dst), t.s, a.size);
        return true;
    }
    }
    // Reached only if how holds none of the four values.
    return false;
}

}  // namespace

// Fills the variant of an item record from the script's item, field by field through the byte
// offsets in item_attrs; 0 on success, or -1 with an exception set and this function's frame
// added.
int setup_item(SessionObject *, int32_t type, PyObject *item, void *record) {
    auto *variant = reinterpret_cast<uint8_t *>(&static_cast<cxdb_object_item *>(record)->v);
    // Checked before item_attrs is indexed: a negative type or one at or above CXDB_OBJ_KINDS
    // raises RuntimeError.
    bool ok = type >= 0 && type < (int32_t)CXDB_OBJ_KINDS;
    if (!ok) PyErr_SetString(PyExc_RuntimeError, "Unknown objecttype");
    // Stops at the first attribute that fails; fields written before it stay in the record.
    for (size_t i = 0; ok && i < item_attrs[type].size(); ++i) ok = read_attr(item, item_attrs[type][i], variant);
    if (ok) return 0;
    cxpy::add_traceback(CX_MODULE_NAME ".Session.setup_item");
    return -1;
}

namespace {

// Item add and update: the item converted by setup_item into a record that
// lives for the call; nothing is queued when that raises.
template <auto Enc, Name Id>
Cid item_request(PyObject *self, const A<Int, "type"> &type, const A<Int, Id> &id, const A<Obj, "item"> &item) {
    // Zeroed, so fields skipped by when_true and bytes no attribute writes go out as zero.
    cxdb_object_item record{};
    auto *session = reinterpret_cast<SessionObject *>(self);
    // Called through session_methods, not directly.
    if (session_methods.setup_item(session, type.get(), item.get(), &record) < 0) return Cid::error();
    // setup_item ran the script's code: the connection is read after it.
    Link l;
    Link::from(self, l);
    // Id names the id argument: objid for object_item_add, id for object_item_update.
    return Cid{Enc(l.h, l.sid, type.get(), id.get(), &record)};
}

// object_item_remove sends the type and the item id; id is accepted only.
Cid object_item_remove(Link l, const A<Int, "type"> &type, const A<Int, "id"> &, const A<Int, "itemid"> &itemid) {
    return Cid{cxdb_object_item_remove(l.h, l.sid, type.get(), itemid.get())};
}

// Each request method pairs with a _handle row that decodes its reply: the list through
// ObjectRecords, added ids through added, other changes through timestamp.
const PyMethodDef rows[] = {
    CXPY_METHOD("Session", object_list, encode<cxdb_object_list, A<Int, "type">>),
    CXPY_METHOD("Session", object_list_handle, list_reply<cxdb_object_list_handle, ObjectRecords>),
    CXPY_METHOD("Session", object_add, encode<cxdb_object_add, A<Int, "type">, A<Str, "name">, A<Int, "parent">>),
    CXPY_METHOD("Session", object_add_handle, added<cxdb_object_add_handle>),
    CXPY_METHOD("Session", object_rename,
                encode<cxdb_object_rename, A<Int, "type">, A<Int, "id">, A<Str, "name">>),
    CXPY_METHOD("Session", object_rename_handle, timestamp<cxdb_object_rename_handle>),
    CXPY_METHOD("Session", object_move,
                encode<cxdb_object_move, A<Int, "type">, A<Int, "id">, A<Int, "newparent">>),
    CXPY_METHOD("Session", object_move_handle, timestamp<cxdb_object_move_handle>),
    CXPY_METHOD("Session", object_remove, encode<cxdb_object_remove, A<Int, "type">, A<Int, "id">>),
    CXPY_METHOD("Session", object_remove_handle, timestamp<cxdb_object_remove_handle>),
    CXPY_METHOD("Session", object_unlink, encode<cxdb_object_unlink, A<Int, "type">, A<Int, "id">>),
    CXPY_METHOD("Session", object_set_visible,
                encode<cxdb_object_set_visible, A<Int, "type">, A<Int, "id">, A<Flag, "visible">>),
    CXPY_METHOD("Session", object_item_add, item_request<cxdb_object_item_add, "objid">),
    CXPY_METHOD("Session", object_item_add_handle, added<cxdb_object_item_add_handle>),
    CXPY_METHOD("Session", object_item_update, item_request<cxdb_object_item_update, "id">),
    CXPY_METHOD("Session", object_item_update_handle, timestamp<cxdb_object_item_update_handle>),
    CXPY_METHOD("Session", object_item_remove, object_item_remove),
    CXPY_METHOD("Session", object_item_remove_handle, timestamp<cxdb_object_item_remove_handle>),
};

}  // namespace

// Publishes the object rows for the Session type.
const MethodRows session_rows::object = rows;

}  // namespace cxdbmod
