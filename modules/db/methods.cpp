// Argument kinds, result conversions and the shared steps of the method
// patterns.
#include "methods.h"

#include <string.h>

#include "cx_alloc.h"
#include "cx_random.h"

namespace cxdbmod {

int int32_in(PyObject *o, int32_t *out) {
    long x = PyLong_AsLong(o);
    if (x == -1 && PyErr_Occurred()) return 0;
    if (x > INT32_MAX || x < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError,
                        x > 0 ? "signed integer is greater than maximum" : "signed integer is less than minimum");
        return 0;
    }
    *out = (int32_t)x;
    return 1;
}

int Secret::in(PyObject *o, void *self) {
    auto *s = static_cast<Secret *>(self);
    s->made = PyUnicode_Check(o);
    return Str::in(o, static_cast<Str *>(s));
}

Secret::~Secret() {
    PyObject *b = t.owner.get();
    if (made && b) cx_wipe(PyBytes_AS_STRING(b), (size_t)PyBytes_GET_SIZE(b));
}

namespace defaults {
PyObject *none = Py_None;
PyObject *empty_list = nullptr;

int make() {
    if (!empty_list) empty_list = PyList_New(0);
    return empty_list ? 0 : -1;
}
}  // namespace defaults

Link link_of(PyObject *self) {
    if (PyObject_TypeCheck(self, type(T_Session))) {
        auto *s = reinterpret_cast<SessionObject *>(self);
        return {s->conn ? s->conn->handle : nullptr, s->sid};
    }
    auto *h = reinterpret_cast<HandleObject *>(self);
    return {h->conn ? h->conn->handle : nullptr, 0};
}

PyObject *as_int(uint32_t v) { return PyLong_FromLong((int32_t)v); }
PyObject *as_uint(uint32_t v) { return PyLong_FromUnsignedLong(v); }
PyObject *as_u64(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
PyObject *as_text(const char *s) { return s ? cxpy::text_out(s) : none(); }
PyObject *none() { Py_RETURN_NONE; }

PyObject *take_text(char *s) {
    PyObject *r = as_text(s);
    if (s) cx_free(s);
    return r;
}

PyObject *id_and_timestamp(SessionObject &s, PyObject *id, char *ts) {
    Ref idr(id);
    Ref tsr(session_methods.fix_timestamp(&s, ts));
    if (!idr || !tsr) return nullptr;
    return PyTuple_Pack(2, idr.get(), tsr.get());
}

}  // namespace cxdbmod
