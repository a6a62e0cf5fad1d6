#include "test_hooks.h"

#include "cxdb_codec.h"

namespace cxdbmod {

namespace hooks {

namespace {

// A data reply carrying a text, as the change replies carry their timestamp.
char *data_text(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_DATA); }

// A data reply carrying a new id and a timestamp, as the add replies do.
uint32_t id_and_text(cxdb_reply *r, char **ts) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0;
    if (!in || !in.get(id)) return 0;
    *ts = data_text(r);
    return id;
}

}  // namespace

Cid encode_kinds(Link l, const A<Int, "i"> &i, const A<UInt, "I"> &u, const A<UShort, "H"> &h,
                 const A<Str, "s"> &s, const A<Obj, "o", &defaults::none> &o, const A<Int, "d", 5> &d,
                 const A<Str, "t", Name("dflt")> &t) {
    return Cid{cxdb::request(l.h, 0x1ffff, l.sid, (uint32_t)i.get(), u.get(), h.get(), s.get(),
                             (uint8_t)(o.get() == Py_None), (uint32_t)d.get(), t.get())};
}

PyObject *string_list_handle(PyObject *self, const MsgArg &msg, const A<ListOf<T_CXServicesList>, "l"> &l) {
    return list_reply<cxdb_session_string_list_handle, T_CXServicesList>(self, msg, l);
}
PyObject *timestamp_handle(SessionObject &s, const MsgArg &msg) { return timestamp<data_text>(s, msg); }
PyObject *added_handle(SessionObject &s, const MsgArg &msg) { return added<id_and_text>(s, msg); }

namespace {

bool is_list(PyObject *o) {
    for (int t = T_CXResList; t <= T_CXUserList; ++t)
        if (PyObject_TypeCheck(o, type(TypeId(t)))) return t != T_CXIntList;
    PyErr_SetString(PyExc_TypeError, "a result list is required");
    return false;
}

// _records(l): the string records of a result list.
PyObject *records(PyObject *, PyObject *l) {
    if (!is_list(l)) return nullptr;
    Ref out(PyList_New(0));
    for (auto *n = static_cast<cx_list *>(reinterpret_cast<ListObject *>(l)->records); out && n; n = n->next) {
        Ref s(cxpy::text_out(static_cast<const char *>(n->data)));
        if (!s || PyList_Append(out.get(), s.get()) < 0) return nullptr;
    }
    return out.release();
}

// _fill(l, texts): appends the texts to a result list's records.
PyObject *fill(PyObject *, PyObject *args) {
    PyObject *l, *texts;
    if (!PyArg_ParseTuple(args, "OO", &l, &texts) || !is_list(l)) return nullptr;
    Ref it(PyObject_GetIter(texts));
    if (!it) return nullptr;
    auto *list = reinterpret_cast<ListObject *>(l);
    while (Ref item{PyIter_Next(it.get())}) {
        cxpy::Text t;
        if (!cxpy::text_in(item.get(), &t)) return nullptr;
        list->records = cx_list_append(0, static_cast<cx_list *>(list->records), cx_strdup(0, t.s));
    }
    return PyErr_Occurred() ? nullptr : none();
}

}  // namespace

PyMethodDef functions[] = {
    {"_records", records, METH_O, nullptr},
    {"_fill", fill, METH_VARARGS, nullptr},
    {},
};

}  // namespace hooks

}  // namespace cxdbmod
