#include "test_hooks.h"

#include "cx_alloc.h"
#include "cxdb_codec.h"

namespace cxdbmod::hooks {

namespace {

// ---- stand-in decoders of data replies

// A change reply: the timestamp text.
char *data_text(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_DATA); }

// An add reply: u32 id, then the timestamp text.
uint32_t id_and_text(cxdb_reply *r, char **ts) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0;
    if (!in || !in.get(id)) return 0;
    *ts = data_text(r);
    return id;
}

// Three values: u32 id, u32 second, then the timestamp text.
uint32_t three_values(cxdb_reply *r, uint32_t *second, char **ts) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0;
    if (!in || !in.get(id) || !in.get(*second)) return id;
    *ts = data_text(r);
    return id;
}

// Four values: u8 ok, then three u64 masks.
uint8_t four_values(cxdb_reply *r, uint64_t *a, uint64_t *b, uint64_t *c) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint8_t ok = 0;
    if (in && in.get(ok) && in.get(*a) && in.get(*b)) in.get(*c);
    return ok;
}

// ---- stand-in requests

// Request 0x1ffff with one field per kind parsed with the arguments: u32 i,
// u32 I, u16 H, string s, u8 (o is None), u32 d, string t.
Cid encode_kinds(Link l, const A<Int, "i"> &i, const A<UInt, "I"> &u, const A<UShort, "H"> &h,
                 const A<Str, "s"> &s, const A<Obj, "o", &defaults::none> &o, const A<Int, "d", 5> &d,
                 const A<Str, "t", Name("dflt")> &t) {
    return Cid{cxdb::request(l.h, 0x1ffff, l.sid, (uint32_t)i.get(), u.get(), h.get(), s.get(),
                             (uint8_t)(o.get() == Py_None), (uint32_t)d.get(), t.get())};
}

// u32 count, then each integer of ids as u32.
void put_ids(cxdb::Writer &w, const cx_list *ids) {
    uint32_t n = 0;
    for (const cx_list *i = ids; i; i = i->next) ++n;
    w.put(n);
    for (const cx_list *i = ids; i; i = i->next) w.put((uint32_t)(intptr_t)i->data);
}

// Request 0x1fffe with one field per kind converted after parsing: u8 flag,
// u32 m32, u64 m64, string text, then the ids.
Cid encode_later(Link l, const A<Flag, "flag"> &flag, const A<Mask32, "m32"> &m32, const A<Mask64, "m64"> &m64,
                 const A<Later<Str>, "text"> &text, const A<IntList, "ids"> &ids) {
    return Cid{cxdb::request_with(l.h, 0x1fffe, l.sid, [&](cxdb::Writer &w) {
        w.put((uint8_t)flag.get(), m32.get(), m64.get(), text.get());
        put_ids(w, ids.get());
    })};
}

// Request 0x1fffd carrying item.value as u32; a conversion that raises
// queues nothing.
Cid encode_item(Link l, const A<Obj, "item"> &item) {
    Ref value(PyObject_GetAttrString(item.get(), "value"));
    int32_t v;
    if (!value || !int32_in(value.get(), &v)) return Cid::error();
    return Cid{cxdb::request(l.h, 0x1fffd, l.sid, (uint32_t)v)};
}

// (cid, CXIntList(pylist)): request 0x1fffc carrying the list's ids.
CidWith encode_with_list(Link l, const A<Obj, "pylist"> &pylist) {
    PyTypeObject *t = type(T_CXIntList);
    Ref list(PyObject_CallOneArg(reinterpret_cast<PyObject *>(t), pylist.get()));
    if (!list || !result_type_ok(list.get(), t)) return {Cid::error(), Ref()};
    auto *ids = static_cast<const cx_list *>(reinterpret_cast<ListObject *>(list.get())->records);
    uint32_t cid = cxdb::request_with(l.h, 0x1fffc, l.sid, [&](cxdb::Writer &w) { put_ids(w, ids); });
    return {Cid{cid}, std::move(list)};
}

// The arguments as received: a default of every kind.
PyObject *defaults_of(PyObject *, const A<Obj, "f", &defaults::false_> &f, const A<Obj, "n", &defaults::none> &n,
                      const A<Int, "i", -5> &i, const A<Mask32, "m", 7u> &m, const A<Flag, "flag", true> &flag,
                      const A<Str, "s", Name("dflt")> &s, const A<Obj, "a", defaults::new_list> &a,
                      const A<Obj, "b", defaults::new_list> &b) {
    return tuple(Py_NewRef(f.get()), Py_NewRef(n.get()), PyLong_FromLong(i.get()), as_uint(m.get()),
                 PyLong_FromLong(flag.get()), as_text(s.get()), Py_NewRef(a.get()), Py_NewRef(b.get()));
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", _string_list_handle, list_reply<cxdb_session_string_list_handle, T_CXServicesList>),
    CXPY_METHOD("Session", _timestamp_handle, timestamp<data_text>),
    CXPY_METHOD("Session", _added_handle, added<id_and_text>),
    CXPY_METHOD("Session", _three_handle, decoded<three_values, as_uint, as_uint, stamp>),
    CXPY_METHOD("Session", _four_handle, decoded<four_values, as_int, as_u64, as_u64, as_u64>),
    CXPY_METHOD("Session", _encode_kinds, encode_kinds),
    CXPY_METHOD("Session", _encode_later, encode_later),
    CXPY_METHOD("Session", _encode_item, encode_item),
    CXPY_METHOD("Session", _encode_with_list, encode_with_list),
    CXPY_METHOD("Session", _defaults, defaults_of),
};

// ---- module functions

bool is_list(PyObject *o) {
    for (int t = T_CXResList; t <= T_CXUserList; ++t)
        if (PyObject_TypeCheck(o, type(TypeId(t)))) return t != T_CXIntList;
    PyErr_SetString(PyExc_TypeError, "a result list is required");
    return false;
}

// _records(l): the string records of a result list.
PyObject *records(PyObject *, const A<Obj, "l"> &l) {
    if (!is_list(l.get())) return nullptr;
    Ref out(PyList_New(0));
    for (auto *n = static_cast<cx_list *>(reinterpret_cast<ListObject *>(l.get())->records); out && n; n = n->next) {
        Ref s(cxpy::text_out(static_cast<const char *>(n->data)));
        if (!s || PyList_Append(out.get(), s.get()) < 0) return nullptr;
    }
    return out.release();
}

// _fill(l, texts): appends the texts to a result list's records.
PyObject *fill(PyObject *, const A<Obj, "l"> &l, const A<Obj, "texts"> &texts) {
    if (!is_list(l.get())) return nullptr;
    Ref it(PyObject_GetIter(texts.get()));
    if (!it) return nullptr;
    auto *list = reinterpret_cast<ListObject *>(l.get());
    while (Ref item{PyIter_Next(it.get())}) {
        cxpy::Text t;
        if (!cxpy::text_in(item.get(), &t)) return nullptr;
        char *copy = cx_strdup(0, t.s);
        cx_list *head = cx_list_append(0, static_cast<cx_list *>(list->records), copy);
        if (!head) {
            cx_free(copy);
            return PyErr_NoMemory();
        }
        list->records = head;
    }
    return PyErr_Occurred() ? nullptr : none();
}

// _hold_file(upload, file): the CXFileServe or CXBackup holds file from now on.
PyObject *hold_file(PyObject *, const A<Obj, "upload"> &upload, const A<Obj, "file"> &file) {
    PyObject **slot = nullptr;
    if (PyObject_TypeCheck(upload.get(), type(T_CXFileServe)))
        slot = &reinterpret_cast<FileServeObject *>(upload.get())->file;
    else if (arg_type_ok(upload.get(), type(T_CXBackup), "upload"))
        slot = &reinterpret_cast<BackupObject *>(upload.get())->file;
    if (!slot) return nullptr;
    Py_XSETREF(*slot, Py_NewRef(file.get()));
    return none();
}

}  // namespace


PyMethodDef functions[] = {
    CXPY_FUNCTION(_records, records),
    CXPY_FUNCTION(_fill, fill),
    CXPY_FUNCTION(_hold_file, hold_file),
    {},
};

}  // namespace cxdbmod::hooks

const cxdbmod::MethodRows cxdbmod::session_rows::test_hooks = cxdbmod::hooks::rows;
