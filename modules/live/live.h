// The live daemon module's machinery on the method layer: the request
// builder (code and argument kinds; the fields go into the body in argument
// order) and the reply parser shapes over the field layouts of wire.h. Each
// module function is then one table line in module.cpp.
#pragma once
#include "cxpy_method.h"
#include "cxpy_objects.h"
#include "wire.h"

#include <string>

namespace live {

using cxpy::A;
using cxpy::Obj;
using cxpy::Ref;

// ---- module state made once at import

PyTypeObject *msg_type();          // CXMsg of the level's message module
extern PyObject *keys[key_count];  // interned dictionary keys and names
extern PyObject *bad_message;      // BadMessageError

inline cx_msg *record(PyObject *msg) { return reinterpret_cast<CXMsgObject *>(msg)->msg; }

// Raises BadMessageError() ("Couldn't read msg"). Returns NULL.
PyObject *raise_bad_message();
// The result of a walker: None when ok, NULL with the error raised otherwise.
PyObject *result(Got got);

// ---- argument kinds

// A CXMsg of the level's message module (None refused).
using Msg = cxpy::Instance<msg_type>;

// u32 taken from any number: an integer keeps its low 32 bits (negative
// values wrap), another number is made an integer first (a float truncated);
// a str, bytes or any non-number raises TypeError.
struct NumberBits {
    uint32_t v = 0;
    static int in(PyObject *o, void *self);
    uint32_t get() const { return v; }
};
using U32Of = cxpy::Later<NumberBits>;

// ---- requests

// A new message with the code, made by the newMsg of the level's message
// module as the module attribute names it. New reference or NULL.
PyObject *new_request(PyObject *module, uint32_t code);
// Queues msg through io.writeMsg and returns its result; a request whose
// fields did not all fit raises ValueError and queues nothing. A request that
// carried a secret is wiped once nobody else holds it.
PyObject *queue(PyObject *io, PyObject *msg, bool fits, bool secret = false);

inline void put(Writer &w, const cxpy::Str &s) { w.text(s.t.s, (size_t)s.t.len); }
inline void put(Writer &w, const cxpy::Int &i) { w.uint<uint32_t>((uint32_t)i.get()); }
inline void put(Writer &w, const cxpy::UInt &u) { w.uint<uint32_t>(u.get()); }
inline void put(Writer &w, const U32Of &u) { w.uint<uint32_t>(u.get()); }

// request<code, A<kind, "keyword">...>: takes io and the arguments, writes one
// field per argument in argument order, queues the message.
template <uint32_t Code, class... K>
PyObject *request(PyObject *module, const A<Obj, "io"> &io, const K &...args) {
    Ref msg(new_request(module, Code));
    if (!msg) return nullptr;
    Writer w(record(msg.get()));
    (put(w, args), ...);
    return queue(io.get(), msg.get(), w.ok(), (std::is_base_of_v<cxpy::Secret, K> || ...));
}

// ---- conversions of read fields to Python values

template <class F>
struct Py;
// Integers, unsigned as read.
template <class F>
    requires std::is_base_of_v<Num<typename F::T>, F> && (!std::is_same_v<F, IPv4>)
struct Py<F> {
    static PyObject *make(typename F::T v) { return PyLong_FromUnsignedLongLong(v); }
};
template <uint32_t C>
struct Py<Chars<C>> {
    static PyObject *make(const Text &t) { return cxpy::text_out(t.s, t.n); }
};
template <>
struct Py<IPv4> {
    static PyObject *make(uint32_t a);  // "a.b.c.d", interned
};
template <class F>
struct Py<Interned<F>> {
    static PyObject *make(const typename F::T &v) {
        PyObject *o = Py<F>::make(v);
        if (o) PyUnicode_InternInPlace(&o);
        return o;
    }
};
template <class... F>
struct Py<Seq<F...>> {
    static PyObject *make(const typename Seq<F...>::T &v) {
        return std::apply([](const auto &...x) { return cxpy::tuple(Py<F>::make(x)...); }, v);
    }
};
// The fields of a Seq as a dict under the given keys, in field order.
template <class L, Key... K>
struct Dict {};
template <class... F, Key... K>
struct Py<Dict<Seq<F...>, K...>> {
    static_assert(sizeof...(F) == sizeof...(K));
    static PyObject *make(const typename Seq<F...>::T &v) {
        Ref d(PyDict_New());
        if (!d) return nullptr;
        bool ok = std::apply(
            [&](const auto &...x) {
                return ([&](Key k, PyObject *o) {
                    Ref value(o);
                    return value && PyDict_SetItem(d.get(), keys[k], value.get()) == 0;
                }(K, Py<F>::make(x)) && ...);
            },
            v);
        return ok ? d.release() : nullptr;
    }
};

template <class L>
struct LayoutOf {
    using type = L;
};
template <class L, Key... K>
struct LayoutOf<Dict<L, K...>> {
    using type = L;
};

// ---- parser shapes

// One value; a missing field raises BadMessageError.
template <class F>
PyObject *one(PyObject *, const A<Msg, "m"> &m) {
    Reader r(record(m.get()));
    typename F::T v{};
    if (!F::read(r, v)) return raise_bad_message();
    return Py<F>::make(v);
}

// One value, or Default when the field is missing.
template <class F, long Default>
PyObject *one_or(PyObject *, const A<Msg, "m"> &m) {
    Reader r(record(m.get()));
    typename F::T v{};
    return F::read(r, v) ? Py<F>::make(v) : PyLong_FromLong(Default);
}

// One record appended to l; any missing field raises BadMessageError and
// appends nothing.
template <class D>
PyObject *append_one(PyObject *, const A<Msg, "m"> &m, const A<Obj, "l"> &l) {
    using L = typename LayoutOf<D>::type;
    Reader r(record(m.get()));
    typename L::T v{};
    if (!L::read_all(r, v)) return raise_bad_message();
    Ref item(Py<D>::make(v));
    if (!item) return nullptr;
    Ref done(PyObject_CallMethod(l.get(), "append", "O", item.get()));
    return done ? cxpy::none() : nullptr;
}

// Entries until the body is used up, each appended to l; the first entry that
// is not there whole ends the list quietly.
template <class D>
PyObject *append_each(PyObject *, const A<Msg, "m"> &m, const A<Obj, "l"> &l) {
    using L = typename LayoutOf<D>::type;
    Reader r(record(m.get()));
    Ref append(PyObject_GetAttrString(l.get(), "append"));
    if (!append) return nullptr;
    for (;;) {
        typename L::T v{};
        if (!L::read_all(r, v)) return cxpy::none();
        Ref item(Py<D>::make(v));
        if (!item) return nullptr;
        Ref done(PyObject_CallOneArg(append.get(), item.get()));
        if (!done) return nullptr;
    }
}

// A new list of entries until the body is used up: an entry whose first field
// is missing ends it; an entry cut after its first field raises BadMessageError.
template <class D>
PyObject *list_of(PyObject *, const A<Msg, "m"> &m) {
    using L = typename LayoutOf<D>::type;
    Reader r(record(m.get()));
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    for (;;) {
        typename L::T v{};
        size_t n = L::read(r, v);
        if (n == 0) return list.release();
        if (n < L::size) return raise_bad_message();
        Ref item(Py<D>::make(v));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
}

}  // namespace live
