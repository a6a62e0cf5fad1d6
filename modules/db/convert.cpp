// Interned keyword names and the calls that pass record fields as keywords.
#include "convert.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace cxdbmod {

namespace {

// Head of the list of every Keys object. It is constant-initialised to null before any dynamic
// initialisation, so a Keys at namespace scope in any translation unit can push itself onto it
// safely.
Keys *all_keys = nullptr;

}  // namespace

// Pushes this set at the head, so the list runs from the newest set to the oldest; the tuple stays
// null until intern_keys fills it.
Keys::Keys(const char *const *names, size_t n) : names_(names), n_(n), next_(all_keys) { all_keys = this; }

namespace {
const Key k_bool{"bool"};
}  // namespace

// Sets that already hold a tuple are skipped, so a second call interns only the sets made since.
// On failure the sets done so far keep their tuples, and Ref releases the half-filled tuple
// together with the strings already stored in it.
int intern_keys() {
    for (Keys *k = all_keys; k; k = k->next_) {
        if (k->tuple_) continue;
        Ref t(PyTuple_New((Py_ssize_t)k->n_));
        if (!t) return -1;
        for (size_t i = 0; i < k->n_; ++i) {
            PyObject *s = PyUnicode_InternFromString(k->names_[i]);
            if (!s) return -1;
            PyTuple_SET_ITEM(t.get(), (Py_ssize_t)i, s);
        }
        k->tuple_ = t.release();  // kept for the life of the process
    }
    return 0;
}

// PyDict_GetItemString reports no lookup error of its own, so a null result here always becomes
// NameError.
PyObject *builtin(const char *name) {
    PyObject *builtins = PyEval_GetBuiltins();
    PyObject *f = builtins ? PyDict_GetItemString(builtins, name) : nullptr;
    if (!f) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return f;
}

// PyDict_GetItemWithError separates a failed lookup, whose exception is kept, from a missing name,
// which raises NameError. The result is borrowed from the builtins dict.
PyObject *builtin(const Key &name) {
    PyObject *builtins = PyEval_GetBuiltins();
    PyObject *f = builtins ? PyDict_GetItemWithError(builtins, name.get()) : nullptr;
    if (!f && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.get());
    return f;
}

// Calls whatever bool the builtins hold when this runs, e.g. v = 2 gives bool(2), which is True. A
// failed lookup or int creation returns NULL with the exception set.
PyObject *truth_of(long v) {
    PyObject *b = builtin(k_bool);
    Ref i(b ? PyLong_FromLong(v) : nullptr);
    return i ? PyObject_CallOneArg(b, i.get()) : nullptr;
}

PyObject *truth(uint8_t v) {
    return truth_of(v);
}

// Example: a method call with np = 2 (name, obj) and n = 3 keys where values[1] is NULL gives
// present = 2, args = [name, obj, v0, v2] and kwnames (k0, k2). Up to 24 arguments stay on the
// stack.
PyObject *call_values(PyObject *callable, std::span<PyObject *const> positional, PyObject **values,
                      const Keys &keys, bool method) {
    constexpr size_t kInline = 24;
    const size_t n = keys.size(), np = positional.size();
    PyObject *inline_args[kInline];
    std::unique_ptr<PyObject *[]> heap;
    PyObject **args = np + n <= kInline ? inline_args : (heap.reset(new PyObject *[np + n]), heap.get());
    std::copy(positional.begin(), positional.end(), args);
    // Keys left out: a kwnames tuple of the keys present, for this call only.
    size_t present = 0;
    for (size_t i = 0; i < n; ++i)
        if (values[i]) args[np + present++] = values[i];
    Ref partial;
    PyObject *kwnames = keys.tuple();
    // When every value is present, the interned tuple is used unchanged; otherwise a partial tuple
    // owns new references to its keys.
    if (present != n) {
        partial.reset(PyTuple_New((Py_ssize_t)present));
        for (size_t i = 0, j = 0; partial && i < n; ++i)
            if (values[i]) PyTuple_SET_ITEM(partial.get(), (Py_ssize_t)j++, Py_NewRef(keys[i]));
        kwnames = partial.get();
    }
    PyObject *r = nullptr;
    // If the partial tuple could not be made, kwnames is NULL and r stays NULL with MemoryError
    // set.
    if (kwnames) {
        // A method call: args[0] is the name, the slot the callee may use.
        if (method) r = PyObject_VectorcallMethod(positional[0], args + 1, (np - 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
        else r = PyObject_Vectorcall(callable, args, np, kwnames);
    }
    // The args array only borrowed the values, so each is released here whether or not the call
    // succeeded.
    for (size_t i = 0; i < n; ++i) Py_XDECREF(values[i]);
    return r;
}

PyObject *ipv4_to_string(uint32_t a) {
    char buf[32];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xff, a >> 8 & 0xff, a & 0xff);
    return PyUnicode_FromString(buf);
}

}  // namespace cxdbmod
