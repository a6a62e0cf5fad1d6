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
// Each row's doc is the text signature made from the same parameters at
// compile time ("negotiate($self, /, mayread, maywrite)\n--\n\n"; for an
// __init__ slot the type's, "CXIO(socket, server_key=None)"), which help()
// and inspect.signature show; the doc has nothing else, so __doc__ stays None.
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
// to 32 or 64 bits), Later<Str> (an object that must be a str), Later<CutStr>
// (a str or bytes taken up to its first NUL), Each<K> (an iterable, each
// element converted by K).
//
// Defaults: A<Int, "priority", 5>, A<Flag, "quick", false>,
// A<Str, "trigger", Name("")>, A<Obj, "l", &defaults::none>,
// A<Obj, "f", &defaults::false_>, A<Obj, "services", defaults::new_list>
// (a new list for every call, so no call sees another's default),
// A<Obj, "msg", MadeText{&object, text}> (a str the module makes at start-up
// from text). A default text must be ASCII.
//
// Results: a PyObject * (NULL: raised), or a value with a py_result()
// overload found by argument-dependent lookup (the database module's Cid).
#pragma once
#include "cxpy.h"

#include <algorithm>
#include <array>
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

// Text up to its first NUL byte: a str or bytes whose bytes after a NUL are
// left out (the host's conversion of an object to a C string).
struct CutStr : Str {
    static int in(PyObject *o, void *self) { return text_cut_in(o, &static_cast<CutStr *>(self)->t); }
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

// A default object the module makes at start-up from a text: *obj, a str
// holding text (the text is what the method's signature shows).
template <size_t N>
struct MadeText {
    PyObject *const *obj;
    Name<N> text;
    constexpr MadeText(PyObject *const *o, Name<N> t) : obj(o), text(t) {}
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
    template <size_t N>
    void set_default(const MadeText<N> &d) { v = *d.obj; }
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

// ---- text signatures

// Not constexpr, so a signature that calls one does not compile: a text
// longer than its buffer, and a default text beyond ASCII (inspect reads
// signatures as ASCII; such a text would need the escapes of its code points).
void signature_too_long();
void default_text_beyond_ascii();

// A text made at compile time, in a buffer of its own: no allocation and no
// comparison of pointers, which not every compiler (or a build that checks
// for undefined behaviour) evaluates at compile time.
struct SignatureText {
    char s[1024] = {};
    size_t n = 0;
    constexpr SignatureText &operator+=(char c) {
        if (n + 1 >= sizeof s) signature_too_long();
        s[n++] = c;
        return *this;
    }
    constexpr SignatureText &operator+=(const char *t) {
        for (; *t; ++t) *this += *t;
        return *this;
    }
};

// v in decimal, after a minus sign when negative.
constexpr void put_number(SignatureText &out, unsigned long long v, bool negative) {
    char digits[24] = {};
    int n = 0;
    do digits[n++] = char('0' + v % 10);
    while (v /= 10);
    if (negative) out += '-';
    while (n) out += digits[--n];
}

// The text as Python's repr quotes it: single quotes unless it holds one and
// no double quote; backslashes, the quote and control bytes escaped.
constexpr void put_quoted(SignatureText &out, const char *s) {
    bool single = false, dual = false;
    for (const char *p = s; *p; ++p) single |= *p == '\'', dual |= *p == '"';
    const char q = single && !dual ? '"' : '\'';
    out += q;
    for (; *s; ++s) {
        const char c = *s;
        const auto u = (unsigned char)c;
        if (c == q || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (u < 0x20 || u == 0x7f) out += "\\x", out += "0123456789abcdef"[u >> 4], out += "0123456789abcdef"[u & 15];
        else if (u < 0x80) out += c;
        else default_text_beyond_ascii();
    }
    out += q;
}

// The literal of a default object, picked by the default itself (no other
// has one: its signature does not compile).
template <auto D>
struct ObjectLiteral;
template <>
struct ObjectLiteral<&defaults::none> {
    static constexpr const char *text = "None";
};
template <>
struct ObjectLiteral<&defaults::false_> {
    static constexpr const char *text = "False";
};
template <>
struct ObjectLiteral<&defaults::new_list> {
    static constexpr const char *text = "[]";  // a new list for every call
};

template <class T>
inline constexpr bool is_text_default = false;
template <size_t N>
inline constexpr bool is_text_default<Name<N>> = true;
template <size_t N>
inline constexpr bool is_text_default<MadeText<N>> = true;

// Appends the Python literal of the default D, as inspect.signature reads it:
// a number, True or False, a quoted text, None, False or [] (a new list).
template <auto D>
constexpr void put_default(SignatureText &out) {
    using T = std::remove_cv_t<decltype(D)>;  // a class-type default is const
    if constexpr (std::is_same_v<T, bool>) {
        out += D ? "True" : "False";
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>) put_number(out, D < 0 ? 0ull - (unsigned long long)D : D, D < 0);
        else put_number(out, D, false);
    } else if constexpr (is_text_default<T>) {
        if constexpr (requires { D.text; }) put_quoted(out, D.text.s);
        else put_quoted(out, D.s);
    } else {
        out += ObjectLiteral<D>::text;
    }
}

// One keyword argument of kind K; with a default D it is optional.
template <class K, Name N, auto... D>
struct A : K {
    using kind = K;
    static constexpr const char *keyword = N.s;
    static constexpr bool optional = sizeof...(D) > 0;
    A() {
        if constexpr (optional) K::set_default(D...);
    }
    // "keyword" or "keyword=default" in the text signature.
    static constexpr void signature(SignatureText &out) {
        static_assert(sizeof...(D) <= 1);
        out += keyword;
        ((out += '=', put_default<D>(out)), ...);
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

// What a row's C function gets before its arguments, and how its text
// signature shows it: the object ("$self, /"), the module ("$module, /"), or
// nothing (a type's signature; a function whose first argument is its object).
enum class Bound { self, module, none };

// The text signature of F named Title: "Title($self, /, a, b=0)\n--\n\n",
// the head of a doc from which help() and inspect.signature read the
// arguments; with nothing after it the doc itself stays None.
template <Name Title, auto F, Bound B>
constexpr SignatureText text_signature() {
    using Args = typename Fn<F>::Args;
    SignatureText s;
    s += Title.s;
    s += B == Bound::self ? "($self, /" : B == Bound::module ? "($module, /" : "(";
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((s += (B != Bound::none || I ? ", " : ""), std::tuple_element_t<I, Args>::signature(s)), ...);
    }(std::make_index_sequence<std::tuple_size_v<Args>>());
    s += ")\n--\n\n";
    return s;
}

// The text as a NUL-terminated array of its own size.
template <Name Title, auto F, Bound B>
inline constexpr auto text_signature_chars = [] {
    constexpr SignatureText text = text_signature<Title, F, B>();
    std::array<char, text.n + 1> a{};
    std::copy_n(text.s, text.n, a.begin());
    return a;
}();

template <Name Title, auto F, Bound B>
constexpr const char *signature_doc() {
    return text_signature_chars<Title, F, B>.data();
}

// A method table row (function of a module when B is Bound::module) whose
// doc is its text signature; Path names its traceback entry.
template <Name Path, Name Method, Bound B, auto F>
PyMethodDef method_row() {
    return {Method.s, as_cfunc(&method<Path, Method, F>), METH_VARARGS | METH_KEYWORDS, signature_doc<Method, F, B>()};
}
template <Name Path, Name Method, auto F>
PyMethodDef noargs_row() {
    return {Method.s, as_cfunc(&method_noargs<Path, F>), METH_NOARGS, signature_doc<Method, F, Bound::self>()};
}

// The __init__ slot of type Type made from F, with the type's text signature
// "Type(a, b=0)".
template <Name Path, Name Type, auto F, Name Method = "__init__">
constexpr InitSlot init_slot() {
    return {&init<Path, F, Method>, signature_doc<Type, F, Bound::none>()};
}

// Method table rows. CX_MODULE_NAME is set per module.
#define CXPY_METHOD(Type, name, ...) \
    cxpy::method_row<CX_MODULE_NAME "." Type "." #name, #name, cxpy::Bound::self, __VA_ARGS__>()
#define CXPY_METHOD_NOARGS(Type, name, ...) cxpy::noargs_row<CX_MODULE_NAME "." Type "." #name, #name, __VA_ARGS__>()
#define CXPY_FUNCTION(name, ...) cxpy::method_row<CX_MODULE_NAME "." #name, #name, cxpy::Bound::module, __VA_ARGS__>()
#define CXPY_INIT(Type, ...) (cxpy::init_slot<CX_MODULE_NAME "." Type ".__init__", Type, __VA_ARGS__>())
// __init__ whose argument errors name the type: "CXIO() takes at most 2 arguments".
#define CXPY_INIT_NAMED(Type, ...) (cxpy::init_slot<CX_MODULE_NAME "." Type ".__init__", Type, __VA_ARGS__, Type>())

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
