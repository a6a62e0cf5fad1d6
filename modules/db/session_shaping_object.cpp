// Session methods of the shaping object messages, the record family of their
// list (CXShapingObjList) and the conversions of limits between their record
// lists and Python.
#include "convert.h"
#include "records.h"

#include "cx_alloc.h"
#include "cxdb_shaping_object.h"

namespace cxdbmod {

namespace {

// ---- limits, records to Python

// [(value0, value1, value2), ...] of a limit list; [(0, 0, 0)] for an empty one.
PyObject *convert_limits(cx_list *limits) {
    Ref out(limits ? collect(limits,
                             [](cx_list *n) {
                                 auto *l = record_of<cxdb_shaping_limit>(n);
                                 return tuple(as_uint(l->value0), as_uint(l->value1), as_uint(l->value2));
                             })
                   : Py_BuildValue("[(iii)]", 0, 0, 0));
    if (!out) cxpy::add_traceback(CX_MODULE_NAME ".convert_limits");
    return out.release();
}

template <cx_list *cxdb_shaping_object::*List>
PyObject *limits_of(const cxdb_shaping_object &o) {
    return convert_limits(o.*List);
}

const Fields shaping_object_fields{
    field<"id", &cxdb_shaping_object::id, as_int>(),
    field<"name", &cxdb_shaping_object::name>(),
    field<"vbs_hours", &cxdb_shaping_object::vbs_hours, as_int>(),
    field<"max_connections", &cxdb_shaping_object::max_connections, as_uint>(),
    computed<"inbound", limits_of<&cxdb_shaping_object::inbound>>(),
    computed<"outbound", limits_of<&cxdb_shaping_object::outbound>>(),
    computed<"bidir", limits_of<&cxdb_shaping_object::bidir>>(),
    field<"split", &cxdb_shaping_object::split, as_int>(),
    field<"is_global", &cxdb_shaping_object::is_global, truth>(),
    field<"creator", &cxdb_shaping_object::creator>(),
    field<"creation_date", &cxdb_shaping_object::creation_date>(),
    field<"modified_by", &cxdb_shaping_object::modified_by>(),
    field<"modification_date", &cxdb_shaping_object::modification_date>(),
    field<"systemid", &cxdb_shaping_object::systemid>(),
    field<"flags", &cxdb_shaping_object::flags, as_int>(),
};

struct ShapingObjectRecords : RecordList<cxdb_shaping_object, cxdb_shaping_object_list_free> {
    static constexpr TypeId type = T_CXShapingObjList;
    static PyObject *node(Object &, const cxdb_shaping_object *o, PyObject *typ) {
        return call_kw(typ, {}, *o, shaping_object_fields);
    }
};

// ---- limits, Python to records

// Whether the iteration protocol applies to o at all.
bool iterable(PyObject *o) { return Py_TYPE(o)->tp_iter || PySequence_Check(o); }

// Up to max items of an iterable into items; their number, or -1 when the
// iteration raised.
int take_items(PyObject *o, Ref *items, int max) {
    Ref it(PyObject_GetIter(o));
    if (!it) return -1;
    int n = 0;
    while (Ref item{PyIter_Next(it.get())}) {
        if (n == max) return n + 1;  // one too many is enough to know
        items[n++] = std::move(item);
    }
    return PyErr_Occurred() ? -1 : n;
}

// One limit triple: 1 with the three values, each keeping its low 32 bits;
// 0 when item is not an iterable of exactly three; -1 when the script's
// objects raised (iteration, a value that is no integer). Where limits are
// strict (no CXDB_HAS_LENIENT_LIMITS) every failure raises: -1.
int limit_of(PyObject *item, cxdb_shaping_limit &l) {
    if (CXDB_HAS_LENIENT_LIMITS && !iterable(item)) return 0;
    Ref v[3];
    int n = take_items(item, v, 3);
    if (n < 0) return -1;
    if (n != 3) {
        if (CXDB_HAS_LENIENT_LIMITS) return 0;
        PyErr_SetString(PyExc_ValueError, "unpack sequence of wrong size");
        return -1;
    }
    uint32_t *out[] = {&l.value0, &l.value1, &l.value2};
    for (int i = 0; i < 3; ++i) {
        unsigned long x = PyLong_AsUnsignedLongMask(v[i].get());
        if (x == (unsigned long)-1 && PyErr_Occurred()) return -1;
        *out[i] = (uint32_t)x;
    }
    return 1;
}

// The limit list of one direction from a script's iterable of triples, each
// put in front (the request sends them in reverse order). Where limits are
// lenient a direction that is no iterable of triples is sent empty and only
// an error the script's objects raise propagates; where they are strict any
// failure raises. On -1 *head stays empty.
int convert_to_limits(cx_list **head, PyObject *limits) {
    *head = nullptr;
    if (CXDB_HAS_LENIENT_LIMITS && !iterable(limits)) return 0;
    cx_list *built = nullptr;
    int r = 1;
    Ref it(PyObject_GetIter(limits));
    if (!it) r = -1;
    while (r > 0) {
        Ref item(PyIter_Next(it.get()));
        if (!item) {
            r = PyErr_Occurred() ? -1 : 2;
            break;
        }
        cxdb_shaping_limit l{};
        r = limit_of(item.get(), l);
        if (r <= 0) break;
        auto *rec = static_cast<cxdb_shaping_limit *>(cx_memdup(0, &l, sizeof l));
        cx_list *node = cx_list_prepend(0, built, rec);
        if (!node) {
            cx_free(rec);
            PyErr_NoMemory();
            r = -1;
            break;
        }
        built = node;
    }
    if (r == 2) *head = built;
    else cx_list_free_full(built);
    if (r < 0 && !CXDB_HAS_LENIENT_LIMITS) cxpy::add_traceback(CX_MODULE_NAME ".convert_to_limits");
    return r < 0 ? -1 : 0;
}

// A shaping object for one request; its limit lists go with it.
struct ShapingRequest {
    cxdb_shaping_object o{};
    ShapingRequest() = default;
    ShapingRequest(const ShapingRequest &) = delete;
    ~ShapingRequest() {
        for (cx_list *l : {o.inbound, o.outbound, o.bidir}) cx_list_free_full(l);
    }
};

// The record of add and modify. limits must be an iterable of exactly three
// limit lists: inbound, outbound, bidir.
bool fill(ShapingRequest &req, const char *name, int32_t vbs_hours, PyObject *limits, int32_t split,
          int32_t max_connections, int32_t flags) {
    Ref lists[3];
    int n = take_items(limits, lists, 3);
    if (n < 0) return false;
    if (n != 3) {
        PyErr_SetString(PyExc_ValueError, "unpack sequence of wrong size");
        return false;
    }
    cxdb_shaping_object &o = req.o;
    cx_strlcpy(o.name, name, sizeof o.name);
    o.vbs_hours = (uint32_t)vbs_hours;
    o.split = (uint32_t)split;
    o.max_connections = (uint32_t)max_connections;
    o.flags = (uint32_t)flags;
    cx_list **heads[] = {&o.inbound, &o.outbound, &o.bidir};
    for (int i = 0; i < 3; ++i)
        if (convert_to_limits(heads[i], lists[i].get()) < 0) return false;
    return true;
}

Cid shaping_object_add(Link l, const A<Str, "name"> &name, const A<Int, "vbs_hours"> &vbs_hours,
                       const A<Obj, "limits"> &limits, const A<Int, "split"> &split,
                       const A<Int, "max_connections"> &max_connections, const A<Int, "intflags"> &intflags) {
    ShapingRequest req;
    if (!fill(req, name.get(), vbs_hours.get(), limits.get(), split.get(), max_connections.get(), intflags.get()))
        return Cid::error();
    return Cid{cxdb_shaping_object_add(l.h, l.sid, &req.o)};
}

// The name is taken but not sent: a name changes only by rename.
Cid shaping_object_modify(Link l, const A<Int, "id"> &id, const A<Str, "name"> &name,
                          const A<Int, "vbs_hours"> &vbs_hours, const A<Obj, "limits"> &limits,
                          const A<Int, "split"> &split, const A<Int, "max_connections"> &max_connections,
                          const A<Int, "intflags"> &intflags) {
    ShapingRequest req;
    if (!fill(req, name.get(), vbs_hours.get(), limits.get(), split.get(), max_connections.get(), intflags.get()))
        return Cid::error();
    req.o.id = (uint32_t)id.get();
    return Cid{cxdb_shaping_object_modify(l.h, l.sid, &req.o)};
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", shaping_object_list, encode<cxdb_shaping_object_list>),
    CXPY_METHOD("Session", shaping_object_list_handle,
                list_reply<cxdb_shaping_object_list_handle, ShapingObjectRecords>),
    CXPY_METHOD("Session", shaping_object_add, shaping_object_add),
    CXPY_METHOD("Session", shaping_object_add_handle, added<cxdb_shaping_object_add_handle, as_uint>),
    CXPY_METHOD("Session", shaping_object_remove, encode<cxdb_shaping_object_remove, A<Int, "id">>),
    CXPY_METHOD("Session", shaping_object_remove_handle, timestamp<cxdb_shaping_object_remove_handle>),
    CXPY_METHOD("Session", shaping_object_modify, shaping_object_modify),
    CXPY_METHOD("Session", shaping_object_modify_handle, timestamp<cxdb_shaping_object_modify_handle>),
    CXPY_METHOD("Session", shaping_object_rename,
                encode<cxdb_shaping_object_rename, A<Int, "i">, A<Str, "newname">>),
    CXPY_METHOD("Session", shaping_object_rename_handle, timestamp<cxdb_shaping_object_rename_handle>),
};

}  // namespace

CXDB_RECORD_FAMILY(CXShapingObjList, ShapingObjectRecords);

const MethodRows session_rows::shaping_object = rows;

}  // namespace cxdbmod
