// The live daemon module's machinery on the method layer: the request
// builder (code and argument kinds; the fields go into the body in argument
// order) and the reply parser shapes over the field layouts of wire.h. Each
// module function is then one table line in module.cpp.
#pragma once
#include "cxpy_method.h"
#include "cxpy_objects.h"
#include "wire.h"

#include <string>
#include <type_traits>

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

// obj[key] = value, value a new reference taken over (NULL: raised already).
bool set_item(PyObject *obj, PyObject *key, PyObject *value);
// setattr(obj, key, value), value a new reference taken over.
bool set_attr(PyObject *obj, Key key, PyObject *value);
// Two items of a sequence, as it holds them on entry, else ValueError
// "unpack sequence of wrong size".
bool unpack2(PyObject *seq, Ref &a, Ref &b);
// The address as "a.b.c.d", most significant byte first. New reference.
PyObject *dotted(uint32_t addr);

// An internal step of a parser: when it fails, the traceback gets an entry of
// its own (LIVE_NAME(_handleServiceData)) before the caller's.
#define LIVE_NAME(name) CX_MODULE_NAME "." #name
template <class F>
bool internal(const char *name, F &&step) {
    if (step()) return true;
    cxpy::add_traceback(name);
    return false;
}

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
// fields did not all fit raises ValueError and queues nothing.
PyObject *queue(PyObject *io, PyObject *msg, bool fits);

inline void put(Writer &w, const cxpy::Str &s) { w.text(s.t.s, (size_t)s.t.len); }
inline void put(Writer &w, const cxpy::Int &i) { w.uint<uint32_t>((uint32_t)i.get()); }
inline void put(Writer &w, const cxpy::UInt &u) { w.uint<uint32_t>(u.get()); }
inline void put(Writer &w, const U32Of &u) { w.uint<uint32_t>(u.get()); }

// Kind K written as the wire integer W: its low bits, a signed value widened
// with its sign (A<As<Int, int64_t>, "s">: range-checked int, sent as s64).
template <class K, class W>
struct As : K {};
template <class K, class W>
void put(Writer &w, const As<K, W> &a) {
    using U = std::make_unsigned_t<W>;
    w.uint<U>((U)(W)a.get());
}

// Packet bytes through the buffer protocol (bytes, bytearray, memoryview),
// at most Max of them, else ValueError "Max <Max> bytes of packet data" before
// anything is made; sent as u32 length and the bytes.
struct PacketBase : cxpy::Obj {
    mutable Py_buffer view{};
    mutable bool held = false;  // from the conversion until the bytes are in the message
    bool take(size_t max);
    void release() const;
    PacketBase() = default;
    PacketBase(const PacketBase &) = delete;
    ~PacketBase() { release(); }
};
template <size_t Max>
struct Packet : PacketBase {
    bool after(const char *) { return take(Max); }
};
void put(Writer &w, const PacketBase &p);

// The criteria of a rule test: a mapping whose keys, tested with `in`, set the
// bits of a u32 condition mask; the fields of the keys present follow the mask
// in a fixed order. Converted whole before the message is made.
struct Criteria : cxpy::Obj {
    uint32_t mask = 0;
    std::string fields;  // encoded fields behind the mask
    bool fits = true;    // false: the fields do not fit into one body
    bool after(const char *);
};
void put(Writer &w, const Criteria &c);

// request<code, A<kind, "keyword">...>: takes io and the arguments, writes one
// field per argument in argument order, queues the message. The message
// module's library wipes the body when the record is released, by whoever
// holds it last (the script's I/O object may keep it), so a password sent
// here does not outlive it.
template <uint32_t Code, class... K>
PyObject *request(PyObject *module, const A<Obj, "io"> &io, const K &...args) {
    Ref msg(new_request(module, Code));
    if (!msg) return nullptr;
    Writer w(record(msg.get()));
    (put(w, args), ...);
    return queue(io.get(), msg.get(), w.ok());
}

// ---- conversions of read fields to Python values

template <class F>
struct Py;
// Integers, unsigned or signed as read (S64, I32).
template <class F>
    requires std::is_base_of_v<Num<typename F::T>, F> && (!std::is_same_v<F, IPv4>)
struct Py<F> {
    static PyObject *make(typename F::T v) {
        if constexpr (std::is_signed_v<typename F::T>) return PyLong_FromLongLong(v);
        else return PyLong_FromUnsignedLongLong(v);
    }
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
// The entries of a List as a new list.
template <class C, class E>
struct Py<List<C, E>> {
    static PyObject *make(const View &v) {
        Ref list(PyList_New(v.n));
        if (!list) return nullptr;
        for (uint32_t i = 0; i < v.n; ++i) {
            PyObject *item = Py<E>::make(List<C, E>::at(v, i));
            if (!item) return nullptr;
            PyList_SET_ITEM(list.get(), i, item);
        }
        return list.release();
    }
};

// The fields of a Seq as a dict under the given keys, in field order.
template <class L, Key... K>
struct Dict {};
template <class... F, Key... K>
struct Py<Dict<Seq<F...>, K...>> {
    static_assert(sizeof...(F) == sizeof...(K));
    // Stores the fields into the dict d; false: raised.
    static bool fill(PyObject *d, const typename Seq<F...>::T &v) {
        return std::apply(
            [&](const auto &...x) {
                return ([&](Key k, PyObject *o) {
                    Ref value(o);
                    return value && PyDict_SetItem(d, keys[k], value.get()) == 0;
                }(K, Py<F>::make(x)) && ...);
            },
            v);
    }
    static PyObject *make(const typename Seq<F...>::T &v) {
        Ref d(_PyDict_NewPresized(sizeof...(K)));
        return d && fill(d.get(), v) ? d.release() : nullptr;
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

// One value (a field, a Seq as a tuple, a Dict); a missing field raises
// BadMessageError.
template <class D>
PyObject *one(PyObject *, const A<Msg, "m"> &m) {
    using L = typename LayoutOf<D>::type;
    Reader r(record(m.get()));
    typename L::T v{};
    if (!L::read_all(r, v)) return raise_bad_message();
    return Py<D>::make(v);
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

// Entries until the body is used up, each appended to the list argument (named
// L); the first entry that is not there whole ends the list quietly.
template <class D, cxpy::Name L_ = "l">
PyObject *append_each(PyObject *, const A<Msg, "m"> &m, const A<Obj, L_> &l) {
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

// No field: the message is tested and None returned.
inline PyObject *nothing(PyObject *, const A<Msg, "m"> &) { return cxpy::none(); }

}  // namespace live
