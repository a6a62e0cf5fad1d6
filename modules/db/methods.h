// The method machinery of the database module. A Python method is one
// function whose parameters say everything: its first parameter is the
// object (a Link for request methods, or a reference to the instance), the
// others are arguments A<Kind, "keyword"[, default]>. One template parses the
// arguments by position or keyword, runs the post-parse type tests, calls the
// function, converts its result and adds the traceback entry
// "Module.Type.method" on failure:
//
//     CXDB_METHOD("Session", ping, encode<cxdb_ping, A<Str, "string">>)
//     CXDB_METHOD("Session", features_get_handle, decoded<cxdb_features_get_handle, as_u64>)
//     CXDB_METHOD("Session", object_rename_handle, timestamp<cxdb_object_rename_handle>)
//     CXDB_METHOD("Session", object_add_handle, added<cxdb_object_add_handle>)
//     CXDB_METHOD("Session", object_list_handle, list_reply<cxdb_object_list_handle, ObjectRecords>)
//
// A method that converts more than its arguments' kinds do is a function of
// its own with the same parameters, e.g.
//
//     Cid object_item_add(Link l, const A<Int, "type"> &type, const A<Int, "objid"> &objid,
//                         const A<Obj, "item"> &item);
//
// Kinds: Int (i), UInt (I), UShort (H), Str (s), Secret (s, in a wiped buffer of its own),
// Obj (O), Msg (a CXMessage), ListOf<T> (None or a T). Defaults:
// A<Int, "priority", 5>, A<Str, "trigger", Name("")>, A<Obj, "l", &defaults::none>.
//
// Request methods return a Cid: the cid as a signed 32-bit int, 0 when the
// object holds no connection (nothing is then encoded). Reply methods take
// A<Msg, "msg">, whose record is NULL in a CXMessage the script made: the
// decoders then give their neutral results. List replies and record
// families: records.h.
#pragma once
#include "db.h"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace cxdbmod {

using cxpy::Name;
using cxpy::Ref;

// Result of a request method: the cid, or 0 when nothing was queued.
struct Cid {
    uint32_t v;
};

// The connection and session id a request goes out with.
struct Link {
    cxdb_handle *h;
    uint32_t sid;
};

// ---- argument kinds: how one argument is parsed ("O&" converters)

// Signed 32-bit int with range check (format i).
int int32_in(PyObject *o, int32_t *out);

struct Int {
    int32_t v = 0;
    static int in(PyObject *o, void *self) { return int32_in(o, &static_cast<Int *>(self)->v); }
    void set_default(int32_t d) { v = d; }
    int32_t get() const { return v; }
};

// Unsigned int of the given width, masked without range check (formats I, H).
template <class T>
struct Masked {
    T v = 0;
    static int in(PyObject *o, void *self) {
        unsigned long x = PyLong_AsUnsignedLongMask(o);
        if (x == (unsigned long)-1 && PyErr_Occurred()) return 0;
        static_cast<Masked *>(self)->v = (T)x;
        return 1;
    }
    void set_default(T d) { v = d; }
    T get() const { return v; }
};
using UInt = Masked<uint32_t>;
using UShort = Masked<uint16_t>;

// Text without NUL bytes (format s): a str or bytes, through cxpy::text_in.
struct Str {
    cxpy::Text t;
    static int in(PyObject *o, void *self) { return cxpy::text_in(o, &static_cast<Str *>(self)->t); }
    // d is a template parameter object: it lives as long as the program.
    template <size_t N>
    void set_default(const Name<N> &d) { t.s = d.s; }
    const char *get() const { return t.s; }
};

// Text that is a secret (a password), taken as Str takes it but encoded
// straight into a buffer of its own, which is wiped before it is freed.
// Nothing Python owns is written: neither the script's object nor anything
// CPython made from it (encoded forms are shared, e.g. one-byte bytes).
struct Secret : Str {
    static int in(PyObject *o, void *self);
    Secret() = default;
    Secret(const Secret &) = delete;
    ~Secret();

private:
    char *own = nullptr;  // the encoded text and a NUL; t.s points here
    size_t size = 0;      // bytes allocated
    char *alloc(size_t n);
};

// Any object, passed as it is (format O); borrowed from the call's arguments.
struct Obj {
    PyObject *v = nullptr;
    static int in(PyObject *o, void *self) {
        static_cast<Obj *>(self)->v = o;
        return 1;
    }
    void set_default(PyObject *const *d) { v = *d; }
    PyObject *get() const { return v; }
};

// A CXMessage (None refused); gives its reply record.
struct Msg : Obj {
    bool check(const char *argname) const { return cxpy::arg_type_ok(v, type(T_CXMessage), argname); }
    cxdb_reply *get() const { return reinterpret_cast<MessageObject *>(v)->reply; }
};

// None or an instance of the result-list type T.
template <TypeId T>
struct ListOf : Obj {
    bool check(const char *argname) const { return cxpy::arg_type_ok(v, type(T), argname, true); }
};

// Defaults of object arguments, made once at module start-up.
namespace defaults {
extern PyObject *none;
extern PyObject *empty_list;
int make();
}  // namespace defaults

// One keyword argument of kind K; with a default D it is optional.
template <class K, Name N, auto... D>
struct A : K {
    using kind = K;
    static constexpr const char *keyword = N.s;
    static constexpr bool optional = sizeof...(D) > 0;
    A() {
        if constexpr (optional) K::set_default(D...);
    }
};

// ---- result conversions

PyObject *as_int(uint32_t v);     // the u32 read as signed 32-bit
PyObject *as_uint(uint32_t v);    // unsigned 32-bit
PyObject *as_u64(uint64_t v);     // unsigned 64-bit
PyObject *as_text(const char *s); // str, None for NULL
// str of a library text, None for NULL; the text is released in any case.
PyObject *take_text(char *s);
PyObject *none();

// ---- the one method template

template <auto F>
struct Fn;
template <class R, class S, class... P, R (*F)(S, P...)>
struct Fn<F> {
    using Ret = R;
    using Self = S;
    using Args = std::tuple<std::remove_cvref_t<P>...>;
};

template <class K>
concept Checked = requires(const K &k) { k.check(""); };

Link link_of(PyObject *self);

// The object a method function's first parameter asks for.
template <class S>
S self_as(PyObject *self) {
    if constexpr (std::is_same_v<S, Link>) return link_of(self);
    else if constexpr (std::is_same_v<S, PyObject *>) return self;
    else return *reinterpret_cast<std::remove_reference_t<S> *>(self);
}

// "O&O&|O&:name" for the argument tuple Args.
template <class Args, size_t... I>
std::string format_of(const char *name, std::index_sequence<I...>) {
    std::string f;
    bool opt = false;
    ((f += (!opt && std::tuple_element_t<I, Args>::optional ? (opt = true, "|O&") : "O&")), ...);
    return f + ":" + name;
}

template <class Args, size_t... I>
bool parse(PyObject *args, PyObject *kw, const char *fmt, Args &a, std::index_sequence<I...>) {
    static char *kwlist[] = {const_cast<char *>(std::tuple_element_t<I, Args>::keyword)..., nullptr};
    auto flat = std::tuple_cat(
        std::make_tuple(&std::tuple_element_t<I, Args>::kind::in,
                        static_cast<void *>(static_cast<typename std::tuple_element_t<I, Args>::kind *>(&std::get<I>(a))))...);
    if (!std::apply([&](auto... p) { return PyArg_ParseTupleAndKeywords(args, kw, fmt, kwlist, p...); }, flat))
        return false;
    // Type tests of object arguments, in argument order, after parsing.
    bool ok = true;
    ((ok = ok && [&] {
          using K = std::tuple_element_t<I, Args>;
          if constexpr (Checked<K>) return std::get<I>(a).check(K::keyword);
          else return true;
      }()),
     ...);
    return ok;
}

template <Name Path, Name Method, auto F>
PyObject *method(PyObject *self, PyObject *args, PyObject *kw) {
    using T = Fn<F>;
    using Args = typename T::Args;
    constexpr auto idx = std::make_index_sequence<std::tuple_size_v<Args>>();
    static const std::string fmt = format_of<Args>(Method.s, idx);

    PyObject *r = nullptr;
    Args a;
    if (parse(args, kw, fmt.c_str(), a, idx)) {
        using S = typename T::Self;
        auto &&s = self_as<S>(self);
        auto call = [&] { return std::apply([&](auto &...v) { return F(s, v...); }, a); };
        if constexpr (std::is_same_v<S, Link>) {
            // An object without a connection encodes nothing.
            r = as_int(s.h ? call().v : 0);
        } else if constexpr (std::is_same_v<typename T::Ret, Cid>) {
            r = as_int(call().v);
        } else {
            r = call();
        }
    }
    if (!r) cxpy::add_traceback(Path.s);
    return r;
}

// __init__ slot made from a method function (returning None or NULL).
template <Name Path, auto F>
int init(PyObject *self, PyObject *args, PyObject *kw) {
    PyObject *r = method<Path, "__init__", F>(self, args, kw);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

#define CXDB_METHOD(Type, name, ...)                                                                   \
    {                                                                                                  \
        #name, cxpy::as_cfunc(&cxdbmod::method<CX_MODULE_NAME "." Type "." #name, #name, __VA_ARGS__>), \
            METH_VARARGS | METH_KEYWORDS, nullptr                                                      \
    }
#define CXDB_INIT(Type, ...) (&cxdbmod::init<CX_MODULE_NAME "." Type ".__init__", __VA_ARGS__>)

// ---- the three patterns

// Request: the encoder with the session's connection, its session id and the
// arguments' values.
template <auto Enc, class... K>
Cid encode(Link l, const K &...a) {
    return Cid{(uint32_t)Enc(l.h, l.sid, a.get()...)};
}
// Request that carries no session id.
template <auto Enc, class... K>
Cid encode_nosid(Link l, const K &...a) {
    return Cid{(uint32_t)Enc(l.h, a.get()...)};
}

using MsgArg = A<Msg, "msg">;

// Reply: Conv of the decoder's result.
template <auto Dec, auto Conv>
PyObject *decoded(PyObject *, const MsgArg &msg) {
    return Conv(Dec(msg.get()));
}

// Reply carrying a change timestamp: Session.fix_timestamp of it.
template <auto Dec>
PyObject *timestamp(SessionObject &s, const MsgArg &msg) {
    return session_methods.fix_timestamp(&s, Dec(msg.get()));
}

// Reply of an add: (new id, timestamp), the id converted by Id.
PyObject *id_and_timestamp(SessionObject &s, PyObject *id, char *ts);
template <auto Dec, auto Id = as_int>
PyObject *added(SessionObject &s, const MsgArg &msg) {
    char *ts = nullptr;
    uint32_t id = Dec(msg.get(), &ts);
    return id_and_timestamp(s, Id(id), ts);
}

}  // namespace cxdbmod
