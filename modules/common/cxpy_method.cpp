// Argument kinds, defaults, result conversions and method tables of the
// method layer.
#include "cxpy_method.h"

#include "cx_random.h"

namespace cxpy {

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

int Truth::in(PyObject *o, void *self) {
    PyObject *builtins = PyEval_GetBuiltins();
    PyObject *bool_fn = builtins ? PyDict_GetItemString(builtins, "bool") : nullptr;
    PyObject *int_fn = builtins ? PyDict_GetItemString(builtins, "int") : nullptr;
    if (!bool_fn || !int_fn) {
        PyErr_SetString(PyExc_NameError, "the built-ins int and bool are missing");
        return 0;
    }
    Ref truth(PyObject_CallOneArg(bool_fn, o));
    Ref n(truth ? PyObject_CallOneArg(int_fn, truth.get()) : nullptr);
    if (!n) return 0;
    unsigned long v = PyLong_AsUnsignedLongMask(n.get());
    if (v == (unsigned long)-1 && PyErr_Occurred()) return 0;
    static_cast<Truth *>(self)->v = (int32_t)v;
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
PyObject *const none = Py_None;
PyObject *const false_ = Py_False;
PyObject *new_list() { return PyList_New(0); }
}  // namespace defaults

PyObject *as_int(uint32_t v) { return PyLong_FromLong((int32_t)v); }
PyObject *as_uint(uint32_t v) { return PyLong_FromUnsignedLong(v); }
PyObject *as_u64(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
PyObject *as_text(const char *s) { return s ? text_out(s) : none(); }
PyObject *as_bool(bool v) { return PyBool_FromLong(v); }
PyObject *none() { Py_RETURN_NONE; }

PyMethodDef *join_rows(std::vector<PyMethodDef> &table, std::initializer_list<MethodRows> groups) {
    if (table.empty()) {
        for (const MethodRows &g : groups)
            for (size_t i = 0; i < g.count; ++i) table.push_back(g.rows[i]);
        table.push_back({});
    }
    return table.data();
}

}  // namespace cxpy
