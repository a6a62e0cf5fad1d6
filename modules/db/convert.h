// Python values made from record fields. A record's fields are described once
// as a table of keyword names and value makers; the names are interned once at
// module start-up (intern_keys), so a conversion of many records builds no key
// twice. The same table gives a dictionary or the keyword arguments of a call:
//
//     const Fields<cxdb_object> object_fields{
//         field<"id", &cxdb_object::id>(), field<"name", &cxdb_object::name>(), ...};
//     PyObject *o = call_kw(typ, {}, *rec, object_fields);    // typ(id=..., name=...)
//     PyObject *d = dict_of(*rec, object_fields);             // {"id": ..., "name": ...}
//     PyObject *r = call_method_kw(it, update, *rec, fields); // it.update(...)
//
// A member converts by its type: char[N] to str (UTF-8, surrogateescape),
// uint32_t and uint64_t to a non-negative int, the narrower and signed
// integers to int; field<"k", &R::m, conv>() names its own conversion of the
// member's value, computed<"k", fn>() one of the whole record. A maker that
// returns NULL without an exception leaves its key out (a value the record
// does not hold); with an exception the conversion fails.
#pragma once
#include "cxpy.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>

namespace cxdbmod {

using cxpy::Name;
using cxpy::Ref;

// A set of names interned at module start-up: each name as a str, and all of
// them as the keyword-name tuple of a vectorcall. Defined at namespace scope
// (static storage); every set registers itself.
class Keys {
public:
    Keys(const char *const *names, size_t n);
    Keys(const Keys &) = delete;
    PyObject *tuple() const { return tuple_; }  // borrowed
    PyObject *operator[](size_t i) const { return PyTuple_GET_ITEM(tuple_, i); }
    size_t size() const { return n_; }

private:
    friend int intern_keys();
    const char *const *names_;
    size_t n_;
    PyObject *tuple_ = nullptr;
    Keys *next_;
};

// One interned name, e.g. an attribute or method name: `static Key update{"update"};`
class Key {
public:
    explicit Key(const char *name) : name_(name), keys_(&name_, 1) {}
    PyObject *get() const { return keys_[0]; }      // borrowed
    PyObject *tuple() const { return keys_.tuple(); }  // (name,), the kwnames of one keyword

private:
    const char *name_;
    Keys keys_;
};

// Interns the names of every Keys (once; a module initialised again keeps
// them). 0, or -1 with an exception.
int intern_keys();

// A builtin looked up by name when the conversion runs (borrowed), or NULL
// with NameError.
PyObject *builtin(const char *name);
// bool(v) through the builtin bool, looked up when the conversion runs.
PyObject *truth(uint8_t v);
PyObject *builtin(const Key &name);
// The builtin bool applied to the int v (looked up when it runs).
PyObject *truth_of(long v);

// "a.b.c.d" of an IPv4 address in host order, most significant byte first.
PyObject *ipv4_to_string(uint32_t a);

// ---- value makers by member type

template <class T>
PyObject *value_of(const T &v) {
    if constexpr (std::is_array_v<T>) return cxpy::text_out(v, strnlen(v, std::extent_v<T>));
    else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) return PyLong_FromUnsignedLongLong(v);
    else if constexpr (std::is_integral_v<T> && sizeof(T) <= sizeof(int32_t)) return PyLong_FromLong(v);
    else static_assert(sizeof(T) == 0, "no conversion for this field type");
}

template <class R>
using Maker = PyObject *(*)(const R &);

template <class R>
struct Field {
    const char *name;
    Maker<R> make;
};

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};

// Keyword K from member M, converted by its type or by Conv(value).
template <Name K, auto M, auto Conv = nullptr>
constexpr auto field() {
    using R = typename MemberOf<decltype(M)>::Record;
    Maker<R> make = [](const R &r) -> PyObject * {
        if constexpr (std::is_null_pointer_v<decltype(Conv)>) return value_of(r.*M);
        else return Conv(r.*M);
    };
    return Field<R>{K.s, make};
}

template <class F>
struct RecordOf;
template <class R>
struct RecordOf<PyObject *(*)(const R &)> {
    using Record = R;
};

// Keyword K from Fn(record), Fn a PyObject *(const R &).
template <Name K, auto Fn>
constexpr auto computed() {
    return Field<typename RecordOf<decltype(Fn)>::Record>{K.s, Fn};
}

// The fields of one record type, in keyword order.
template <class R, size_t N>
class Fields {
public:
    template <class... F>
    Fields(F... f) : names_{f.name...}, makers_{f.make...}, keys_(names_.data(), N) {}
    const Keys &keys() const { return keys_; }
    const std::array<Maker<R>, N> &makers() const { return makers_; }

private:
    std::array<const char *, N> names_;
    std::array<Maker<R>, N> makers_;
    Keys keys_;
};
template <class R, class... F>
Fields(Field<R>, F...) -> Fields<R, 1 + sizeof...(F)>;

// The values of record r (new references; NULL for a key left out); false
// when a maker raised (the values made are released then).
template <class R, size_t N>
bool make_values(PyObject *(&out)[N], const R &r, const Fields<R, N> &f) {
    for (size_t i = 0; i < N; ++i) {
        out[i] = f.makers()[i](r);
        if (!out[i] && PyErr_Occurred()) {
            while (i--) Py_XDECREF(out[i]);
            return false;
        }
    }
    return true;
}

// Calls callable(*positional, **values named by keys) through vectorcall, or
// with method set the method named positional[0] of positional[1]; a NULL
// value leaves its key out. Releases the values; new reference or NULL.
PyObject *call_values(PyObject *callable, std::span<PyObject *const> positional, PyObject **values,
                      const Keys &keys, bool method);

// dict of the record's fields, keys in table order.
template <class R, size_t N>
PyObject *dict_of(const R &r, const Fields<R, N> &f) {
    PyObject *values[N];
    if (!make_values(values, r, f)) return nullptr;
    Ref d(PyDict_New());
    bool ok = bool(d);
    for (size_t i = 0; i < N; ++i) {
        if (ok && values[i]) ok = PyDict_SetItem(d.get(), f.keys()[i], values[i]) == 0;
        Py_XDECREF(values[i]);
    }
    return ok ? d.release() : nullptr;
}

// callable(*positional, **fields of r).
template <class R, size_t N>
PyObject *call_kw(PyObject *callable, std::initializer_list<PyObject *> positional, const R &r,
                  const Fields<R, N> &f) {
    PyObject *values[N];
    if (!make_values(values, r, f)) return nullptr;
    return call_values(callable, {positional.begin(), positional.size()}, values, f.keys(), false);
}

// obj.<name>(**fields of r), name an interned Key.
template <class R, size_t N>
PyObject *call_method_kw(PyObject *obj, const Key &name, const R &r, const Fields<R, N> &f) {
    PyObject *values[N];
    if (!make_values(values, r, f)) return nullptr;
    PyObject *pos[] = {name.get(), obj};
    return call_values(nullptr, pos, values, f.keys(), true);
}

// ---- dictionaries of values made one after another

// d[key] = value, taking over value; false when value is NULL (its exception
// stays) or the item cannot be set.
inline bool set_new(PyObject *d, PyObject *key, PyObject *value) {
    Ref v(value);
    return v && PyDict_SetItem(d, key, v.get()) == 0;
}

// Sets keys[first], keys[first + 1] ... of d to the values the makers give,
// in order; a maker is not called once one has failed. true when all were set.
template <class... Make>
bool put_made(PyObject *d, const Keys &keys, size_t first, Make &&...make) {
    size_t i = first;
    bool ok = true;
    ((ok = ok && set_new(d, keys[i++], make())), ...);
    return ok;
}

// A new dict of keys[0], keys[1] ... set to what the makers give, in order.
template <class... Make>
PyObject *dict_made(const Keys &keys, Make &&...make) {
    Ref d(PyDict_New());
    return d && put_made(d.get(), keys, 0, make...) ? d.release() : nullptr;
}

}  // namespace cxdbmod
