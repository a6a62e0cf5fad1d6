// Session methods of the object messages, the object list's record family
// CXObjList, and setup_item, which turns a script's item into an item record.
#include "convert.h"
#include "methods.h"
#include "records.h"

#include "cx_alloc.h"
#include "cxdb_object.h"

namespace cxdbmod {

namespace {

// ---- records to script objects

PyObject *signed32(uint32_t v) { return as_int(v); }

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
    field<"type", &V::type, signed32>(), field<"value1", &V::value1>(), field<"value2", &V::value2>(),
    field<"exclude", &V::exclude>()};
const Fields net_fields{field<"type", &cxdb_item_net::type, signed32>(), field<"value1", &cxdb_item_net::value1>(),
                        field<"value2", &cxdb_item_net::value2>(), field<"exclude", &cxdb_item_net::exclude>()};
const Fields text_fields{field<"value", &cxdb_item_text::value>()};
const Fields protocol_fields{field<"protocol", &cxdb_item_protocol::protocol>()};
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

const Key k_prop{"_prop"}, k_update{"update"}, k_item{"Item"}, k_items{"items"}, k_append{"append"};

// it._prop.update(**the variant of item's kind).
PyObject *convert_item(PyObject *it, const cxdb_object_item &item) {
    Ref prop(PyObject_GetAttr(it, k_prop.get()));
    if (!prop) return nullptr;
    const cxdb_item_variant &v = item.v;
    PyObject *p = prop.get();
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
    default: PyErr_SetString(PyExc_RuntimeError, "Unknown object item type"); return nullptr;
    }
}

// o._prop.update(items=[]), then for each item o.Item(o, ...), its variant
// through convert_item, and list.append(o._prop.items, it).
PyObject *convert_items(PyObject *o, const cxdb_object &record) {
    Ref prop(PyObject_GetAttr(o, k_prop.get()));
    Ref empty(prop ? PyList_New(0) : nullptr);
    if (!empty) return nullptr;
    PyObject *args[] = {k_update.get(), prop.get(), empty.get()};
    Ref done(PyObject_VectorcallMethod(k_update.get(), args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, k_items.tuple()));
    PyObject *list = done ? builtin("list") : nullptr;
    Ref append(list ? PyObject_GetAttr(list, k_append.get()) : nullptr);
    if (!append) return nullptr;
    for (const cx_list *n = record.items; n; n = n->next) {
        const auto &item = *record_of<cxdb_object_item>(n);
        Ref make(PyObject_GetAttr(o, k_item.get()));
        Ref it(make ? call_kw(make.get(), {o}, item, item_fields) : nullptr);
        if (!it) return nullptr;
        Ref updated(convert_item(it.get(), item));
        if (!updated) {
            cxpy::add_traceback(CX_MODULE_NAME ".convert_item");
            return nullptr;
        }
        Ref p(PyObject_GetAttr(o, k_prop.get()));
        Ref items(p ? PyObject_GetAttr(p.get(), k_items.get()) : nullptr);
        PyObject *call[] = {items.get(), it.get()};
        Ref appended(items ? PyObject_Vectorcall(append.get(), call, 2, nullptr) : nullptr);
        if (!appended) return nullptr;
    }
    return none();
}

}  // namespace

// CXObjList: typ(**object) per object, its items filled by convert_items.
struct ObjectRecords : RecordList<cxdb_object, cxdb_object_list_free> {
    static constexpr TypeId type = T_CXObjList;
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
CXDB_RECORD_FAMILY(CXObjList, ObjectRecords);

// ---- script items to item records

namespace {

// Reads the attributes of a script's item into a record; after the first
// failure it reads nothing more.
class ItemAttrs {
public:
    explicit ItemAttrs(PyObject *item) : item_(item) {}
    bool ok() const { return ok_; }

    // int of x: signed 32-bit, kept in the low bits of dst.
    template <class T>
    void integer(const Key &k, T &dst, bool when_true = false) {
        number(k, dst, when_true, [](PyObject *x, T &d) {
            int32_t v;
            if (!int32_in(x, &v)) return false;
            d = (T)v;
            return true;
        });
    }
    // mask of x: reduced modulo 2**32.
    void mask(const Key &k, uint32_t &dst, bool when_true = false) {
        number(k, dst, when_true, [](PyObject *x, uint32_t &d) {
            unsigned long v = PyLong_AsUnsignedLongMask(x);
            if (v == (unsigned long)-1 && PyErr_Occurred()) return false;
            d = (uint32_t)v;
            return true;
        });
    }
    // int(bool(x)), 0 or 1.
    void flag(const Key &k, uint8_t &dst) {
        number(k, dst, false, [](PyObject *x, uint8_t &d) {
            Truth t;
            if (!Truth::in(x, &t)) return false;
            d = (uint8_t)t.get();
            return true;
        });
    }
    // text of x, cut to N - 1 bytes.
    template <size_t N>
    void text(const Key &k, char (&dst)[N], bool when_true = false) {
        number(k, dst, when_true, [](PyObject *x, char(&d)[N]) {
            Text t;
            if (!text_in(x, &t)) return false;
            cx_strlcpy(d, t.s, N);
            return true;
        });
    }

private:
    // x = item.<k>; skipped (dst untouched) when when_true and x is false.
    template <class T, class Conv>
    void number(const Key &k, T &dst, bool when_true, Conv conv) {
        if (!ok_) return;
        Ref x(PyObject_GetAttr(item_, k.get()));
        if (!x) {
            ok_ = false;
            return;
        }
        if (when_true) {
            int truth = PyObject_IsTrue(x.get());
            if (truth <= 0) {
                ok_ = truth == 0;
                return;
            }
        }
        ok_ = conv(x.get(), dst);
    }
    PyObject *item_;
    bool ok_ = true;
};

const Key a_type{"type"}, a_value1{"value1"}, a_value2{"value2"}, a_exclude{"exclude"}, a_value{"value"},
    a_protocol{"protocol"}, a_days{"days"}, a_pos{"pos"}, a_asnumber{"asnumber"}, a_property{"property"},
    a_field{"field"};

template <class V>
void range16(ItemAttrs &a, V &v, bool value2_optional) {
    a.integer(a_type, v.type);
    a.integer(a_value1, v.value1);
    a.integer(a_value2, v.value2, value2_optional);
    a.flag(a_exclude, v.exclude);
}

}  // namespace

int setup_item(SessionObject *, int32_t type, PyObject *item, void *record) {
    auto &v = static_cast<cxdb_object_item *>(record)->v;
    ItemAttrs a(item);
    switch (type) {
    case CXDB_OBJ_NET:
        a.integer(a_type, v.net.type);
        a.text(a_value1, v.net.value1);
        a.text(a_value2, v.net.value2, true);
        a.flag(a_exclude, v.net.exclude);
        break;
    case CXDB_OBJ_PORT: range16(a, v.port, true); break;
    case CXDB_OBJ_SERVICE: a.text(a_value, v.service.value); break;
    case CXDB_OBJ_VLAN: range16(a, v.vlan, false); break;
    case CXDB_OBJ_DSCP: range16(a, v.dscp, false); break;
    case CXDB_OBJ_CHANNEL:
        a.integer(a_type, v.channel.type);
        a.integer(a_value, v.channel.value);
        a.flag(a_exclude, v.channel.exclude);
        break;
    case CXDB_OBJ_PROTOCOL: a.integer(a_protocol, v.protocol.protocol); break;
    case CXDB_OBJ_TIME:
        a.integer(a_type, v.time.type);
        a.mask(a_value1, v.time.value1);
        a.mask(a_value2, v.time.value2);
        a.integer(a_days, v.time.days);
        a.flag(a_exclude, v.time.exclude);
        break;
    case CXDB_OBJ_ASPATH:
        a.integer(a_pos, v.aspath.pos);
        a.integer(a_asnumber, v.aspath.asnumber);
        break;
    case CXDB_OBJ_SYSTEM: a.text(a_value, v.system.value); break;
    case CXDB_OBJ_PROPERTY:
        a.text(a_property, v.property.property);
        a.text(a_value, v.property.value);
        break;
    case CXDB_OBJ_REWRITE:
        a.mask(a_field, v.rewrite.field);
        a.text(a_value, v.rewrite.value);
        break;
    case CXDB_OBJ_FLAG:
        a.text(a_value, v.flag.value);
        a.flag(a_exclude, v.flag.exclude);
        break;
    case CXDB_OBJ_MPLS:
        a.integer(a_type, v.mpls.type);
        a.mask(a_value1, v.mpls.value1);
        a.mask(a_value2, v.mpls.value2, true);
        a.flag(a_exclude, v.mpls.exclude);
        break;
    default: PyErr_SetString(PyExc_RuntimeError, "Unknown objecttype"); break;
    }
    if (a.ok() && !PyErr_Occurred()) return 0;
    cxpy::add_traceback(CX_MODULE_NAME ".Session.setup_item");
    return -1;
}

namespace {

// Item add and update: the item converted by setup_item into a record that
// lives for the call; nothing is queued when that raises.
template <auto Enc, Name Id>
Cid item_request(PyObject *self, const A<Int, "type"> &type, const A<Int, Id> &id, const A<Obj, "item"> &item) {
    cxdb_object_item record{};
    auto *session = reinterpret_cast<SessionObject *>(self);
    if (session_methods.setup_item(session, type.get(), item.get(), &record) < 0) return Cid::error();
    // setup_item ran the script's code: the connection is read after it.
    Link l;
    Link::from(self, l);
    return Cid{Enc(l.h, l.sid, type.get(), id.get(), &record)};
}

// object_item_remove sends the type and the item id; id is accepted only.
Cid object_item_remove(Link l, const A<Int, "type"> &type, const A<Int, "id"> &, const A<Int, "itemid"> &itemid) {
    return Cid{cxdb_object_item_remove(l.h, l.sid, type.get(), itemid.get())};
}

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

const MethodRows session_rows::object = rows;

}  // namespace cxdbmod
