// Client statistics zones: a zone the script registers with the daemon
// (ClientStatsZone) and feeds with the numbers of its values (StatsZoneValue).
#include "zones.h"

#include <structmember.h>

namespace live {

namespace {

PyTypeObject ValueType;
PyTypeObject ZoneType;

// One value of a client zone. name and typ are what the script gave; the
// numbers are signed 32-bit; max only grows, from 0.
struct ValueObject {
    PyObject_HEAD
    PyObject *name;
    PyObject *typ;
    int32_t value;
    int32_t value2;
    int32_t max;
};
using ValueHolds = cxpy::Holds<ValueObject, &ValueObject::name, &ValueObject::typ>;

// A pair value (STATS_TYPE_AVG, STATS_TYPE_ALLOC) sets and sends two numbers.
// -1: raised.
int is_pair(PyObject *typ_field) {
    if (!typ_field) return 0;
    Ref typ = Ref::borrow(typ_field);  // a comparison may run code that sets the field anew
    for (long t : {3L, 4L}) {
        Ref n(PyLong_FromLong(t));
        int eq = n ? PyObject_RichCompareBool(typ.get(), n.get(), Py_EQ) : -1;
        if (eq) return eq;
    }
    return 0;
}

PyObject *value_init(ValueObject &self, const A<Obj, "name"> &name, const A<Obj, "typ"> &typ) {
    Py_XSETREF(self.name, Py_NewRef(name.get()));
    Py_XSETREF(self.typ, Py_NewRef(typ.get()));
    self.value = self.max = 0;
    return cxpy::none();
}

// The internal set: v, or the pair (v[0], v[1]) for a pair type, each a
// signed 32-bit number.
bool value_set(ValueObject *self, PyObject *v) {
    int pair = is_pair(self->typ);
    if (pair < 0) return false;
    int32_t first, second = self->value2;
    if (pair) {
        Ref a(PySequence_GetItem(v, 0));
        Ref b(a ? PySequence_GetItem(v, 1) : nullptr);
        if (!b || !cxpy::int32_in(a.get(), &first) || !cxpy::int32_in(b.get(), &second)) return false;
    } else if (!cxpy::int32_in(v, &first)) {
        return false;
    }
    self->value = first;
    self->value2 = second;
    if (self->max < self->value) self->max = self->value;
    return true;
}

// Appends u64 value, u64 value2 (pair types only) and u64 max, each widened
// with its sign; all of them or, when they do not fit, none (ValueError).
PyObject *value_send(ValueObject &self, const A<Msg, "m"> &m) {
    int pair = is_pair(self.typ);
    if (pair < 0) return nullptr;
    Writer w(record(m.get()));
    if (!w.fits(pair ? 24 : 16)) {
        PyErr_SetString(PyExc_ValueError, "request does not fit into one message");
        return nullptr;
    }
    w.uint<uint64_t>((uint64_t)(int64_t)self.value);
    if (pair) w.uint<uint64_t>((uint64_t)(int64_t)self.value2);
    w.uint<uint64_t>((uint64_t)(int64_t)self.max);
    return cxpy::none();
}

PyMethodDef value_methods[] = {
    CXPY_METHOD("StatsZoneValue", send, value_send),
    {},
};

// The zone: its five attributes, which the script can read, set and delete
// (and a subclass's __init__ may never set).
struct ZoneObject {
    PyObject_HEAD
    PyObject *id;
    PyObject *name;
    PyObject *data;
    PyObject *datalist;
    PyObject *registred;
};
using ZoneHolds = cxpy::Holds<ZoneObject, &ZoneObject::id, &ZoneObject::name, &ZoneObject::data, &ZoneObject::datalist,
                              &ZoneObject::registred>;

// The attributes, in the order of zone_members.
enum ZoneAttr { a_id, a_name, a_data, a_datalist, a_registred };
PyMemberDef zone_members[] = {
    {"id", T_OBJECT_EX, offsetof(ZoneObject, id), 0, nullptr},
    {"name", T_OBJECT_EX, offsetof(ZoneObject, name), 0, nullptr},
    {"data", T_OBJECT_EX, offsetof(ZoneObject, data), 0, nullptr},
    {"datalist", T_OBJECT_EX, offsetof(ZoneObject, datalist), 0, nullptr},
    {"registred", T_OBJECT_EX, offsetof(ZoneObject, registred), 0, nullptr},
    {},
};

// The attribute as it is now, held: read it where it is used, after any call
// that may have run the script's code. A missing one raises AttributeError
// as reading it from Python does.
Ref attr(ZoneObject &z, ZoneAttr a) {
    const PyMemberDef &m = zone_members[a];
    PyObject *o = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(&z) + m.offset);
    if (!o) PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%s'", Py_TYPE(&z)->tp_name, m.name);
    return Ref::borrow(o);
}

PyObject *zone_init(ZoneObject &self, const A<Obj, "name"> &name, const A<Obj, "id"> &id) {
    Ref data(PyDict_New()), datalist(PyList_New(0));
    if (!data || !datalist) return nullptr;
    Py_XSETREF(self.id, Py_NewRef(id.get()));
    Py_XSETREF(self.data, data.release());
    Py_XSETREF(self.datalist, datalist.release());
    Py_XSETREF(self.name, Py_NewRef(name.get()));
    Py_XSETREF(self.registred, Py_NewRef(Py_False));
    return cxpy::none();
}

// A dict whose store is dict's own, which hashes the key before it stores.
bool dict_store(PyObject *o) {
    return PyDict_Check(o) &&
           Py_TYPE(o)->tp_as_mapping->mp_ass_subscript == PyDict_Type.tp_as_mapping->mp_ass_subscript;
}

// Stores the new value in data, then appends it to datalist; when that fails
// the value is taken out of data again, so the two stay in step. The truth
// test, the lookup and the name's hash may each run the script's code, so
// every attribute is read after them, and both containers are there before
// either changes. A dict is stored into with the hash taken before data was
// read, so that the store runs no hash of its own.
PyObject *zone_add(ZoneObject &z, const A<Obj, "name"> &name, const A<Obj, "typ"> &typ) {
    Ref registred = attr(z, a_registred);
    int reg = registred ? PyObject_IsTrue(registred.get()) : -1;
    if (reg) {
        if (reg > 0) PyErr_SetString(PyExc_RuntimeError, "Already registred");
        return nullptr;
    }
    Ref data = attr(z, a_data);
    int has = data ? PySequence_Contains(data.get(), name.get()) : -1;
    if (has) {
        if (has > 0) PyErr_SetString(PyExc_ValueError, "Already exists");
        return nullptr;
    }
    Ref v(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&ValueType), name.get(), typ.get(), nullptr));
    if (!v) return nullptr;
    // data is read anew after code that may have replaced it. A dict read
    // before is held to the end: dropping one the script replaced may run
    // its items' code, which must not run between the last read and the store.
    Ref earlier[2];
    earlier[0] = std::move(data);
    if (!(data = attr(z, a_data))) return nullptr;
    Py_hash_t hash = -1;  // a hash is never -1
    if (dict_store(data.get())) {
        if ((hash = PyObject_Hash(name.get())) == -1) return nullptr;
        earlier[1] = std::move(data);
        if (!(data = attr(z, a_data))) return nullptr;
    }
    if (!attr(z, a_datalist)) return nullptr;
    int stored = hash != -1 && dict_store(data.get()) ? _PyDict_SetItem_KnownHash(data.get(), name.get(), v.get(), hash)
                                                      : PyObject_SetItem(data.get(), name.get(), v.get());
    if (stored < 0) return nullptr;
    Ref datalist = attr(z, a_datalist);
    Ref done(datalist ? PyObject_CallMethod(datalist.get(), "append", "O", v.get()) : nullptr);
    if (done) return cxpy::none();
    PyObject *et, *ev, *tb;
    PyErr_Fetch(&et, &ev, &tb);
    if (PyObject_DelItem(data.get(), name.get()) < 0) PyErr_Clear();
    PyErr_Restore(et, ev, tb);
    return nullptr;
}

// The values in wire order: a copy of datalist, each a StatsZoneValue.
PyObject *value_list(ZoneObject &z) {
    Ref datalist = attr(z, a_datalist);
    Ref list(datalist ? PySequence_List(datalist.get()) : nullptr);
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
        if (!cxpy::result_type_ok(PyList_GET_ITEM(list.get(), i), &ValueType)) return nullptr;
    return list.release();
}

// The low 8 bits of a number taken as signed 32-bit.
bool low_byte(PyObject *o, uint8_t &out) {
    int32_t v;
    if (!o) {
        PyErr_SetString(PyExc_ValueError, "StatsZoneValue is not initialised");
        return false;
    }
    if (!cxpy::int32_in(o, &v)) return false;
    out = (uint8_t)v;
    return true;
}

// Registration, 0x202bf: u8 zone id, u32 value count, string zone name, per
// value its string name and u8 type. The zone counts as registered once the
// request is queued.
PyObject *zone_register(ZoneObject &z, const A<Obj, "io"> &io) {
    Ref module(PyImport_ImportModule(CX_MODULE_NAME));
    Ref values(module ? value_list(z) : nullptr);
    Ref msg(values ? new_request(module.get(), 0x202bf) : nullptr);
    Ref id(msg ? attr(z, a_id) : Ref{});
    uint8_t zone_id;
    if (!id || !low_byte(id.get(), zone_id)) return nullptr;
    Ref name = attr(z, a_name);  // after the id's conversion, which may run code
    cxpy::Text zone_name;
    if (!name || !cxpy::text_in(name.get(), &zone_name)) return nullptr;
    Writer w(record(msg.get()));
    w.uint(zone_id);
    w.uint<uint32_t>((uint32_t)PyList_GET_SIZE(values.get()));
    w.text(zone_name.s, (size_t)zone_name.len);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
        auto *v = reinterpret_cast<ValueObject *>(PyList_GET_ITEM(values.get(), i));
        Ref vname = Ref::borrow(v->name), vtyp = Ref::borrow(v->typ);
        cxpy::Text text;
        uint8_t typ;
        if (!vname) return cxpy::raise_uninitialised(reinterpret_cast<PyObject *>(v));
        if (!cxpy::text_in(vname.get(), &text) || !low_byte(vtyp.get(), typ)) return nullptr;
        w.text(text.s, (size_t)text.len);
        w.uint(typ);
    }
    Ref queued(queue(io.get(), msg.get(), w.ok()));
    if (!queued) return nullptr;
    int ok = PyObject_IsTrue(queued.get());
    if (ok < 0) return nullptr;
    if (ok) Py_XSETREF(z.registred, Py_NewRef(Py_True));
    return queued.release();
}

PyObject *zone_set(ZoneObject &z, const A<Obj, "key"> &key, const A<Obj, "value"> &value) {
    Ref data = attr(z, a_data);
    Ref v(data ? PyObject_GetItem(data.get(), key.get()) : nullptr);
    if (!v || !cxpy::result_type_ok(v.get(), &ValueType)) return nullptr;
    return value_set(reinterpret_cast<ValueObject *>(v.get()), value.get()) ? cxpy::none() : nullptr;
}

// Data, 0x202c0: u8 zone id, then what each value's send appends.
PyObject *zone_send(ZoneObject &z, const A<Obj, "io"> &io) {
    Ref module(PyImport_ImportModule(CX_MODULE_NAME));
    Ref values(module ? value_list(z) : nullptr);
    Ref msg(values ? new_request(module.get(), 0x202c0) : nullptr);
    Ref id(msg ? attr(z, a_id) : Ref{});
    uint8_t zone_id;
    if (!id || !low_byte(id.get(), zone_id)) return nullptr;
    Writer head(record(msg.get()));
    head.uint(zone_id);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
        Ref done(PyObject_CallMethodOneArg(PyList_GET_ITEM(values.get(), i), keys[k_send], msg.get()));
        if (!done) return nullptr;
    }
    // Each value's send raised if its numbers did not fit.
    return queue(io.get(), msg.get(), head.ok());
}

PyMethodDef zone_methods[] = {
    CXPY_METHOD("ClientStatsZone", add, zone_add),
    CXPY_METHOD("ClientStatsZone", register, zone_register),
    CXPY_METHOD("ClientStatsZone", set, zone_set),
    CXPY_METHOD("ClientStatsZone", send, zone_send),
    {},
};

}  // namespace

int add_zone_types(PyObject *module) {
    return cxpy::add_type(module, "StatsZoneValue", ValueType,
                          {CX_MODULE_NAME ".StatsZoneValue", sizeof(ValueObject),
                           cxpy::dealloc<ValueObject, ValueHolds::release>, value_methods,
                           CXPY_INIT("StatsZoneValue", value_init), nullptr, ValueHolds::traverse, ValueHolds::clear}) < 0 ||
                   cxpy::add_type(module, "ClientStatsZone", ZoneType,
                                  {CX_MODULE_NAME ".ClientStatsZone", sizeof(ZoneObject),
                                   cxpy::dealloc<ZoneObject, ZoneHolds::release>, zone_methods,
                                   CXPY_INIT("ClientStatsZone", zone_init), nullptr, ZoneHolds::traverse,
                                   ZoneHolds::clear, zone_members}) < 0
               ? -1
               : 0;
}

}  // namespace live
