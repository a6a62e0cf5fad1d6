#include "test_hooks.h"

#include <cstring>
#include <memory>

#include "cx_alloc.h"
#include "cxdb_codec.h"
#include "cxdb_stream.h"
#include "dbproto_table.h"
#include "file_stream.h"

namespace cxdbmod {

namespace hooks {

char *data_text(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_DATA); }

uint32_t id_and_text(cxdb_reply *r, char **ts) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    uint32_t id = 0;
    if (!in || !in.get(id)) return 0;
    *ts = data_text(r);
    return id;
}

Cid encode_kinds(Link l, const A<Int, "i"> &i, const A<UInt, "I"> &u, const A<UShort, "H"> &h,
                 const A<Str, "s"> &s, const A<Obj, "o", &defaults::none> &o, const A<Int, "d", 5> &d,
                 const A<Str, "t", Name("dflt")> &t) {
    return Cid{cxdb::request(l.h, 0x1ffff, l.sid, (uint32_t)i.get(), u.get(), h.get(), s.get(),
                             (uint8_t)(o.get() == Py_None), (uint32_t)d.get(), t.get())};
}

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

// _requests(): (group, name, code) of every request of the message table.
PyObject *requests(PyObject *, PyObject *) {
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    for (const dbtable::Group &g : dbtable::groups)
        for (const dbtable::Row &row : g.rows) {
            if (!row.encode) continue;
            Ref item(Py_BuildValue("ssI", g.name, row.name, row.code));
            if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
        }
    return out.release();
}

// _request_sample(handle, name): queues the sample request of the named row
// on the connection of a CXDBAPIHandle; its cid.
PyObject *request_sample(PyObject *, PyObject *args) {
    PyObject *handle;
    const char *name;
    if (!PyArg_ParseTuple(args, "Os", &handle, &name) || !cxpy::arg_type_ok(handle, type(T_CXDBAPIHandle), "handle"))
        return nullptr;
    Conn *c = reinterpret_cast<HandleObject *>(handle)->conn;
    if (!c) return cxpy::raise_uninitialised(handle);
    for (const dbtable::Group &g : dbtable::groups)
        for (const dbtable::Row &row : g.rows)
            if (row.encode && strcmp(row.name, name) == 0) return as_uint(row.encode(c->handle));
    return PyErr_Format(PyExc_KeyError, "no request %s", name);
}

// _pump(source, sink, budget=31768): moves the bytes of source (read(n)) to
// sink (write(bytes)) through chunk runs of messages that carry at most
// `budget` bytes each; the number of messages.
PyObject *pump(PyObject *, PyObject *args) {
    constexpr unsigned int kMaxBudget = 31768;
    PyObject *source, *sink;
    unsigned int budget = kMaxBudget;
    if (!PyArg_ParseTuple(args, "OO|I", &source, &sink, &budget)) return nullptr;
    if (budget == 0 || budget > kMaxBudget) return PyErr_Format(PyExc_ValueError, "budget out of range");
    // The argument tuple holds source and sink for the whole call.
    const cxdb_source in = file_source(source);
    const cxdb_sink out = file_sink(sink);
    uint32_t messages = 0;
    for (cxdb::Fill f = cxdb::Fill::more; f == cxdb::Fill::more; ++messages) {
        std::unique_ptr<cx_msg, void (*)(cx_msg *)> m(cx_msg_new(0x1ffff), cx_msg_free);
        cxdb::Writer w(m.get());
        f = cxdb::put_chunks(w, in, budget);
        if (f == cxdb::Fill::failed || cxdb::get_chunks(m.get(), out) < 0) return nullptr;
    }
    return as_uint(messages);
}

}  // namespace

PyMethodDef functions[] = {
    {"_records", records, METH_O, nullptr},
    {"_fill", fill, METH_VARARGS, nullptr},
    {"_requests", requests, METH_NOARGS, nullptr},
    {"_request_sample", request_sample, METH_VARARGS, nullptr},
    {"_pump", pump, METH_VARARGS, nullptr},
    {},
};

}  // namespace hooks

}  // namespace cxdbmod
