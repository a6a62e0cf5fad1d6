#include "test_hooks.h"

#include "cx_alloc.h"
#include "cx_ringbuf.h"
#include "cxdb_codec.h"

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

// A result list; a CXIntList only when ints_ok.
bool is_list(PyObject *o, bool ints_ok) {
    for (int t = T_CXResList; t <= T_CXUserList; ++t)
        if (PyObject_TypeCheck(o, type(TypeId(t)))) return ints_ok || t != T_CXIntList;
    PyErr_SetString(PyExc_TypeError, "a result list is required");
    return false;
}

// _records(l): the records of a result list: texts, or a CXIntList's ints.
PyObject *records(PyObject *, PyObject *l) {
    if (!is_list(l, true)) return nullptr;
    bool ints = PyObject_TypeCheck(l, type(T_CXIntList));
    Ref out(PyList_New(0));
    for (auto *n = static_cast<cx_list *>(reinterpret_cast<ListObject *>(l)->records); out && n; n = n->next) {
        Ref s(ints ? PyLong_FromLong((int32_t)(intptr_t)n->data) : cxpy::text_out(static_cast<const char *>(n->data)));
        if (!s || PyList_Append(out.get(), s.get()) < 0) return nullptr;
    }
    return out.release();
}

// _fill(l, texts): appends the texts to a result list's records.
PyObject *fill(PyObject *, PyObject *args) {
    PyObject *l, *texts;
    if (!PyArg_ParseTuple(args, "OO", &l, &texts) || !is_list(l, false)) return nullptr;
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

// The whole data of each chunk from c on, following the next links.
PyObject *chunk_data(const cx_ringbuf_chunk *c) {
    Ref out(PyList_New(0));
    for (; out && c; c = c->next) {
        Ref data(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(c->data), sizeof c->data));
        if (!data || PyList_Append(out.get(), data.get()) < 0) return nullptr;
    }
    return out.release();
}

// _output_chunks(handle): the chunks of a handle's output buffer, whole.
PyObject *output_chunks(PyObject *, PyObject *h) {
    if (!cxpy::arg_type_ok(h, type(T_CXDBAPIHandle), "handle")) return nullptr;
    Conn *c = reinterpret_cast<HandleObject *>(h)->conn;
    if (!c) return cxpy::raise_uninitialised(h);
    return chunk_data(c->handle->output->head);
}

// _free_chunks(): the chunks on the module's free-chunk list, whole.
PyObject *free_chunks(PyObject *, PyObject *) { return chunk_data(cx_ringbuf_pool.head); }

}  // namespace

PyMethodDef functions[] = {
    {"_records", records, METH_O, nullptr},
    {"_fill", fill, METH_VARARGS, nullptr},
    {"_output_chunks", output_chunks, METH_O, nullptr},
    {"_free_chunks", free_chunks, METH_NOARGS, nullptr},
    {},
};

}  // namespace hooks

}  // namespace cxdbmod
