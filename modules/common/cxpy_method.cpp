// Argument kinds, defaults, result conversions and method tables of the
// method layer.
#include "cxpy_method.h"

#include <cstring>

#include "cx_wipe.h"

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
    // Held: calling bool runs the object's __bool__, which may replace either.
    Ref bool_fn = Ref::borrow(builtins ? PyDict_GetItemString(builtins, "bool") : nullptr);
    Ref int_fn = Ref::borrow(builtins ? PyDict_GetItemString(builtins, "int") : nullptr);
    if (!bool_fn || !int_fn) {
        PyErr_SetString(PyExc_NameError, "the built-ins int and bool are missing");
        return 0;
    }
    Ref truth(PyObject_CallOneArg(bool_fn.get(), o));
    Ref n(truth ? PyObject_CallOneArg(int_fn.get(), truth.get()) : nullptr);
    if (!n) return 0;
    unsigned long v = PyLong_AsUnsignedLongMask(n.get());
    if (v == (unsigned long)-1 && PyErr_Occurred()) return 0;
    static_cast<Truth *>(self)->v = (int32_t)v;
    return 1;
}

namespace {

bool is_surrogate(Py_UCS4 c) { return c >= 0xD800 && c <= 0xDFFF; }
// The code points surrogateescape turns back into the bytes 0x80 ... 0xFF.
bool is_escaped_byte(Py_UCS4 c) { return c >= 0xDC80 && c <= 0xDCFF; }

// The UTF-8 form of the str o with surrogateescape, written to out when out
// is given: its length, or -1 with the UnicodeEncodeError the codec raises
// (from the first surrogate that is no escaped byte to the end of its run).
Py_ssize_t escaped_utf8(PyObject *o, uint8_t *out) {
    if (PyUnicode_READY(o) < 0) return -1;
    const int kind = PyUnicode_KIND(o);
    const void *data = PyUnicode_DATA(o);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    Py_ssize_t len = 0;
    auto put = [&](Py_UCS4 b) {
        if (out) out[len] = (uint8_t)b;
        ++len;
    };
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 0x80 || is_escaped_byte(c)) {
            put(c & 0xFF);
        } else if (is_surrogate(c)) {
            Py_ssize_t end = i + 1;
            while (end < n && is_surrogate(PyUnicode_READ(kind, data, end))) ++end;
            Ref e(PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", "utf-8", o, i, end,
                                        "surrogates not allowed"));
            if (e) PyErr_SetObject(PyExc_UnicodeEncodeError, e.get());
            return -1;
        } else if (c < 0x800) {
            put(0xC0 | c >> 6), put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | c >> 12), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | c >> 18), put(0x80 | (c >> 12 & 0x3F)), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
        }
    }
    return len;
}

}  // namespace

char *Secret::alloc(size_t n) {
    own = static_cast<char *>(PyMem_Malloc(n + 1));
    if (!own) {
        PyErr_NoMemory();
        return nullptr;
    }
    size = n + 1;
    own[n] = '\0';
    return own;
}

int Secret::in(PyObject *o, void *self) {
    auto *s = static_cast<Secret *>(self);
    const bool bytes = PyBytes_Check(o);
    // Neither str nor bytes: Str raises its TypeError, and makes nothing.
    if (!bytes && !PyUnicode_Check(o)) return Str::in(o, static_cast<Str *>(s));
    Py_ssize_t n = bytes ? PyBytes_GET_SIZE(o) : escaped_utf8(o, nullptr);
    if (n < 0 || !s->alloc((size_t)n)) return 0;
    if (bytes) memcpy(s->own, PyBytes_AS_STRING(o), (size_t)n);
    else escaped_utf8(o, reinterpret_cast<uint8_t *>(s->own));
    // A refused copy is wiped and freed with the argument, as any other.
    if (memchr(s->own, 0, (size_t)n)) {
        PyErr_SetString(PyExc_TypeError, "embedded null character");
        return 0;
    }
    s->t.s = s->own;
    s->t.len = n;
    return 1;
}

Secret::~Secret() {
    if (!own) return;
    cx::wipe(own, size);
    PyMem_Free(own);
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
