// CPython helpers shared by every extension module: owned references,
// traceback entries, type slots, imported-type checks, argument and result
// type tests, text conversion and module start-up.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace cxpy {

// Owned (strong) reference; releases it when it goes out of scope.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject *owned) : p_(owned) {}
    static Ref borrow(PyObject *o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&o) noexcept : p_(o.release()) {}
    Ref &operator=(Ref &&o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject *get() const { return p_; }
    PyObject *release() { return std::exchange(p_, nullptr); }
    void reset(PyObject *owned = nullptr) { Py_XDECREF(std::exchange(p_, owned)); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject *p_ = nullptr;
};

// Adds a frame named `name` ("Module.Type.method") to the traceback of the
// exception being raised. Does nothing when no exception is set.
void add_traceback(const char *name);

// A string literal usable as a template argument.
template <size_t N>
struct Name {
    char s[N];
    constexpr Name(const char (&v)[N]) { std::copy_n(v, N, s); }
};

template <class F>
PyCFunction as_cfunc(F *f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Instance size of every type shared between modules: header and one pointer.
inline constexpr Py_ssize_t kPointerObjectSize = sizeof(PyObject) + sizeof(void *);

// A type's __init__ slot and its doc, the text signature of the call that
// makes an instance ("Type(a, b=0)\n--\n\n"; cxpy_method.h makes both).
struct InitSlot {
    initproc fn = nullptr;
    const char *doc = nullptr;
};

// The slots every type of the modules shares: subclassable, taking part in
// garbage collection (with empty traverse and clear unless the type holds
// Python objects), generic new.
struct TypeSlots {
    const char *name;           // "Module.Type"; must outlive the type
    Py_ssize_t size;
    destructor dealloc;
    PyMethodDef *methods = nullptr;
    InitSlot init = {};
    PyTypeObject *base = nullptr;  // readied base type, NULL for object
    traverseproc traverse = nullptr;  // NULL: empty traverse and clear
    inquiry clear = nullptr;
    PyMemberDef *members = nullptr;   // attributes stored in the instance
};
// Fills and readies `type` and sets it as module attribute `attr`.
int add_type(PyObject *module, const char *attr, PyTypeObject &type, const TypeSlots &slots);
// add_type for a type other modules import: the type also carries a capsule
// that names it and points to it, by which import_type tells it from a
// foreign type of the same size.
int add_shared_type(PyObject *module, const char *attr, PyTypeObject &type, const TypeSlots &slots);

// Deallocator of a type whose instance holds resources: the type's release
// step, run with any pending exception saved and restored around it, then
// the memory.
template <class T, void (*Release)(T *)>
void dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    PyObject *et, *ev, *tb;
    PyErr_Fetch(&et, &ev, &tb);
    Release(reinterpret_cast<T *>(self));
    PyErr_Restore(et, ev, tb);
    Py_TYPE(self)->tp_free(self);
}
void dealloc_plain(PyObject *self);

// Imports `module`.`name` and checks it is a type object of instance size
// header + one pointer that is the shared type named `full_name` (default
// "module.name") or derives from it. Returns a new reference, or NULL with
// TypeError "%s.%s is not a type object" / ValueError "%s.%s does not appear
// to be the correct type object" (or the import's own error).
PyTypeObject *import_type(const char *module, const char *name, const char *full_name = nullptr);

// The items of a script's sequence as they are now, in a tuple no script can
// change, read as PySequence_Fast reads it: a tuple is taken as it is, a list
// is copied without running any code, anything else (subclasses too) is
// iterated (TypeError `message` when it cannot be). Code that runs while the
// caller works through the items can neither remove nor free them. New
// reference or NULL.
PyObject *items_of(PyObject *o, const char *message);

// Argument test: obj is an instance of type (or None when none_ok), else
// TypeError "Argument '%s' has incorrect type (expected %s, got %s)".
bool arg_type_ok(PyObject *obj, PyTypeObject *type, const char *argname, bool none_ok = false);

// Result test: obj is an instance of type, else TypeError "Cannot convert %s to %s".
bool result_type_ok(PyObject *obj, PyTypeObject *type);

// Calls type with no arguments and checks the result's type. New reference or NULL.
PyObject *new_instance(PyTypeObject *type);

template <class T>
T *new_instance_of(PyTypeObject *type) {
    return reinterpret_cast<T *>(new_instance(type));
}

// ValueError for a method called on an object that holds no usable state
// (made without __init__, or whose __init__ failed). Returns NULL.
PyObject *raise_uninitialised(PyObject *self);

// Text argument: a str (encoded UTF-8 with surrogateescape) or bytes, without
// NUL bytes. The bytes stay valid while the Text lives.
struct Text {
    Ref owner;
    const char *s = nullptr;    // NUL-terminated; NULL for None (text_or_none)
    Py_ssize_t len = 0;
};
// PyArg "O&" converters into a Text; anything else raises TypeError.
int text_in(PyObject *o, void *text);
int text_or_none_in(PyObject *o, void *text);
// The same text up to its first NUL byte (the host's conversion of an object
// to a C string): what follows a NUL is left out rather than refused.
int text_cut_in(PyObject *o, void *text);

// str of bytes from the appliance, decoded UTF-8 with surrogateescape so that
// it round-trips byte for byte.
PyObject *text_out(const char *s, size_t n);
PyObject *text_out(const char *s);

// Sets the module attribute __builtins__ to the builtins module.
int set_builtins(PyObject *module);

// Module start-up: creates the module `name` with its functions, sets
// __builtins__ and runs setup. Any failure drops the module and adds the
// traceback entry of the module's name.
PyObject *init_module(const char *name, PyMethodDef *functions, int (*setup)(PyObject *module));

}  // namespace cxpy
