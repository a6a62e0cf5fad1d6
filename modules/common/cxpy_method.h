// The one way a Python method, module function or __init__ of the modules is
// declared. A method is one C++ function whose parameters say everything: the
// first is the object it runs on, the others are arguments
// A<Kind, "keyword"[, default]>. One template parses the arguments by position
// or keyword, converts them, calls the function, converts its result and adds
// the traceback entry "Module.Type.method" (or "Module.function") when it fails:
//
//     PyObject *negotiate(Io io, const A<Int, "mayread"> &r, const A<Int, "maywrite"> &w);
//     CXPY_METHOD("CXIO", negotiate, negotiate),
//     CXPY_METHOD_NOARGS("CXIO", doRead, do_read),     // METH_NOARGS, no parsing
//     CXPY_FUNCTION(newMsg, new_msg),                   // module function
//     CXPY_INIT("CXMessage", init_noargs)               // __init__ slot
//     CXPY_INIT_NAMED("CXMsg", init_noargs)             // errors say "CXMsg()"
//
// The first parameter is PyObject * (the object as it is), a reference to the
// instance layout (T &), or a type with `static bool from(PyObject *, S &)`
// that makes it and may refuse the object (raising); it is made after the
// arguments are parsed.
//
// Argument kinds, converted while the arguments are parsed (the formats of the
// host's argument parser): Int (i), UInt (I), UShort (H), Str (s), Secret (s,
// wiped after use), Obj (O), Instance<type> (O with a type test).
// Kinds converted after all arguments are parsed, in argument order, as a
// method that parses "O" and converts the object itself does: Later<K> (any
// kind K), Flag (int(bool(x))), Mask32 and Mask64 (any integer object reduced
// to 32 or 64 bits), Later<Str> (an object that must be a str), Each<K> (an
// iterable, each element converted by K).
//
// Defaults: A<Int, "priority", 5>, A<Flag, "quick", false>,
// A<Str, "trigger", Name("")>, A<Obj, "l", &defaults::none>,
// A<Obj, "f", &defaults::false_>, A<Obj, "services", defaults::new_list>
// (a new list for every call, so no call sees another's default).
//
// Results: a PyObject * (NULL: raised), or a value with a py_result()
// overload found by argument-dependent lookup (the database module's Cid).
#pragma once
#include "cxpy.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace cxpy {

// ---- argument kinds: how one argument is parsed ("O&" converters)

// Signed 32-bit int with range check (format i).
int int32_in(PyObject *o, int32_t *out);

struct Int {
    int32_t v = 0;
    static int in(PyObject *o, void *self) { return int32_in(o, &static_cast<Int *>(self)->v); }
    void set_default(int32_t d) { v = d; }
    int32_t get() const { return v; }
};

// Unsigned int of the given width, masked without range check (formats I, H;
// after parsing: Mask32, Mask64).
template <class T>
struct Masked {
    T v = 0;
    static int in(PyObject *o, void *self) {
        unsigned long long x = sizeof(T) > sizeof(unsigned long) ? PyLong_AsUnsignedLongLongMask(o)
                                                                  : PyLong_AsUnsignedLongMask(o);
        if (x == (unsigned long long)-1 && PyErr_Occurred()) return 0;
        static_cast<Masked *>(self)->v = (T)x;
        return 1;
    }
    void set_default(T d) { v = d; }
    T get() const { return v; }
};
using UInt = Masked<uint32_t>;
using UShort = Masked<uint16_t>;

// int(bool(x)), the built-ins int and bool looked up by name when the method
// runs; the value is 0 or 1.
struct Truth {
    int32_t v = 0;
    static int in(PyObject *o, void *self);
    void set_default(bool d) { v = d; }
    int32_t get() const { return v; }
};

// Text without NUL bytes (format s): a str or bytes, through text_in.
struct Str {
    Text t;
    static int in(PyObject *o, void *self) { return text_in(o, &static_cast<Str *>(self)->t); }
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

// Any object, passed as it is (format O); borrowed from the call's arguments
// or a default. A default made per call (new_list) is owned by the argument.
struct Obj {
    PyObject *v = nullptr;
    static int in(PyObject *o, void *self) {
        static_cast<Obj *>(self)->v = o;
        return 1;
    }
    void set_default(PyObject *const *d) { v = *d; }
    void set_default(PyObject *(*make)()) { make_ = make; }
    bool after(const char *) {
        if (v || !make_) return true;
        made_.reset(make_());
        v = made_.get();
        return v != nullptr;
    }
    PyObject *get() const { return v; }

private:
    PyObject *(*make_)() = nullptr;
    Ref made_;
};

// An instance of Type() or a subtype of it (None too when NoneOk), else
// TypeError "Argument '%s' has incorrect type (expected %s, got %s)".
template <PyTypeObject *(*Type)(), bool NoneOk = false>
struct Instance : Obj {
    bool after(const char *keyword) const { return arg_type_ok(v, Type(), keyword, NoneOk); }
};

// Kind K taken as any object while parsing and converted after all arguments
// are parsed, in argument order; a default is K's own.
template <class K>
struct Later : Obj {
    K k;
    template <class... D>
    void set_default(const D &...d) { k.set_default(d...); }
    bool after(const char *) { return !v || K::in(v, &k); }
    decltype(auto) get() const { return k.get(); }
};
using Flag = Later<Truth>;

// An iterable whose elements are each converted by kind K after all
// arguments are parsed (Each<Str>: an iterable of texts); gives the values in
// iteration order. An element that K refuses, or an object that is not
// iterable, raises as the host's iteration does.
template <class K>
struct Each : Obj {
    std::vector<K> items;
    bool after(const char *keyword) {
        if (!Obj::after(keyword)) return false;
        Ref it(PyObject_GetIter(v));
        if (!it) return false;
        while (Ref x{PyIter_Next(it.get())}) {
            K &k = items.emplace_back();
            if (!K::in(x.get(), &k)) return false;
        }
        return !PyErr_Occurred();
    }
    const std::vector<K> &get() const { return items; }
};
using Mask32 = Later<Masked<uint32_t>>;
using Mask64 = Later<Masked<uint64_t>>;

// Defaults of object arguments.
namespace defaults {
extern PyObject *const none;
extern PyObject *const false_;
PyObject *new_list();  // a new empty list for each call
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

// ---- result conversions (new references; NULL with an exception on failure)

PyObject *as_int(uint32_t v);      // the u32 read as signed 32-bit
PyObject *as_uint(uint32_t v);     // unsigned 32-bit
PyObject *as_u64(uint64_t v);      // unsigned 64-bit
PyObject *as_text(const char *s);  // str, None for NULL
PyObject *as_bool(bool v);
PyObject *none();

// A tuple of the given new references, which it takes over; NULL when any of
// them is NULL (the others are released then).
template <class... P>
PyObject *tuple(P... items) {
    static_assert((std::is_same_v<P, PyObject *> && ...));
    PyObject *a[] = {items...};
    PyObject *t = ((items != nullptr) && ...) ? PyTuple_New(sizeof...(P)) : nullptr;
    for (Py_ssize_t i = 0; i < (Py_ssize_t)sizeof...(P); ++i) {
        if (t) PyTuple_SET_ITEM(t, i, a[i]);
        else Py_XDECREF(a[i]);
    }
    return t;
}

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
concept HasAfter = requires(K &k) { k.after(""); };

template <class S>
concept MadeFrom = requires(PyObject *o, S &s) {
    { S::from(o, s) } -> std::same_as<bool>;
};

// A method's object that raises ValueError "... is not initialised" while its
// member M is NULL (an object made without __init__, or whose __init__ failed).
template <class T, auto M>
struct Initialised {
    T *o = nullptr;
    static bool from(PyObject *self, Initialised &out) {
        out.o = reinterpret_cast<T *>(self);
        if (out.o->*M) return true;
        raise_uninitialised(self);
        return false;
    }
    T *operator->() const { return o; }
};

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
    // Conversions and type tests after parsing, in argument order.
    bool ok = true;
    ((ok = ok && [&] {
          using K = std::tuple_element_t<I, Args>;
          if constexpr (HasAfter<K>) return bool(std::get<I>(a).after(K::keyword));
          else return true;
      }()),
     ...);
    return ok;
}

// Calls F with the object made from self and the parsed arguments a, and
// converts its result; NULL when anything raised.
template <auto F, class Args>
PyObject *call(PyObject *self, Args &a) {
    using T = Fn<F>;
    using S = typename T::Self;
    auto run = [&](S s) -> PyObject * {
        auto r = std::apply([&](auto &...v) { return F(std::forward<S>(s), v...); }, a);
        if constexpr (std::is_same_v<decltype(r), PyObject *>) return r;
        else return py_result(std::move(r));
    };
    if constexpr (std::is_same_v<S, PyObject *>) {
        return run(self);
    } else if constexpr (MadeFrom<S>) {
        S s{};
        return S::from(self, s) ? run(s) : nullptr;
    } else {
        static_assert(std::is_lvalue_reference_v<S>, "first parameter: PyObject *, T & or a type with from()");
        return run(*reinterpret_cast<std::remove_reference_t<S> *>(self));
    }
}

template <Name Path, Name Method, auto F>
PyObject *method(PyObject *self, PyObject *args, PyObject *kw) {
    using Args = typename Fn<F>::Args;
    constexpr auto idx = std::make_index_sequence<std::tuple_size_v<Args>>();
    static const std::string fmt = format_of<Args>(Method.s, idx);
    Args a;
    PyObject *r = parse(args, kw, fmt.c_str(), a, idx) ? call<F>(self, a) : nullptr;
    if (!r) add_traceback(Path.s);
    return r;
}

// METH_NOARGS: F takes the object only.
template <Name Path, auto F>
PyObject *method_noargs(PyObject *self, PyObject *) {
    static_assert(std::tuple_size_v<typename Fn<F>::Args> == 0);
    std::tuple<> a;
    PyObject *r = call<F>(self, a);
    if (!r) add_traceback(Path.s);
    return r;
}

// __init__ slot made from a method function (returning None or NULL); Method
// is the name the argument errors give.
template <Name Path, auto F, Name Method = "__init__">
int init(PyObject *self, PyObject *args, PyObject *kw) {
    PyObject *r = method<Path, Method, F>(self, args, kw);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

// Method table rows. CX_MODULE_NAME is set per module.
#define CXPY_METHOD(Type, name, ...)                                                                      \
    {                                                                                                      \
        #name, cxpy::as_cfunc(&cxpy::method<CX_MODULE_NAME "." Type "." #name, #name, __VA_ARGS__>),       \
            METH_VARARGS | METH_KEYWORDS, nullptr                                                          \
    }
#define CXPY_METHOD_NOARGS(Type, name, ...) \
    { #name, cxpy::as_cfunc(&cxpy::method_noargs<CX_MODULE_NAME "." Type "." #name, __VA_ARGS__>), METH_NOARGS, nullptr }
#define CXPY_FUNCTION(name, ...)                                                                                       \
    {                                                                                                                  \
        #name, cxpy::as_cfunc(&cxpy::method<CX_MODULE_NAME "." #name, #name, __VA_ARGS__>), METH_VARARGS | METH_KEYWORDS, \
            nullptr                                                                                                    \
    }
#define CXPY_INIT(Type, ...) (&cxpy::init<CX_MODULE_NAME "." Type ".__init__", __VA_ARGS__>)
// __init__ whose argument errors name the type: "CXIO() takes at most 2 arguments".
#define CXPY_INIT_NAMED(Type, ...) (&cxpy::init<CX_MODULE_NAME "." Type ".__init__", __VA_ARGS__, Type>)

// ---- method tables assembled from the rows of several feature files

// One feature file's rows (no closing row).
struct MethodRows {
    const PyMethodDef *rows;
    size_t count;
    template <size_t N>
    constexpr MethodRows(const PyMethodDef (&r)[N]) : rows(r), count(N) {}
};
// Fills table (once; a module initialised again reuses it) with the rows of
// each group in order and the closing row; the table must outlive the type.
PyMethodDef *join_rows(std::vector<PyMethodDef> &table, std::initializer_list<MethodRows> groups);

// ---- garbage collection of types that hold Python objects

// tp_traverse, tp_clear and a release step for the PyObject * members M of T.
template <class T, PyObject *T::*... M>
struct Holds {
    static int traverse(PyObject *self, visitproc visit, void *arg) {
        auto *o = reinterpret_cast<T *>(self);
        int r = 0;
        ((r = r ? r : (o->*M ? visit(o->*M, arg) : 0)), ...);
        return r;
    }
    static int clear(PyObject *self) {
        auto *o = reinterpret_cast<T *>(self);
        (clear_one(o->*M), ...);
        return 0;
    }
    static void release(T *o) { clear(reinterpret_cast<PyObject *>(o)); }

private:
    static void clear_one(PyObject *&p) { Py_CLEAR(p); }
};

}  // namespace cxpy
