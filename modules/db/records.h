// Record families: what the result-list objects hold, described once per
// family next to its decoder and conversion, and the reply patterns that
// fill them.
//
// A family is a traits struct built on one of the holdings below; the
// descriptor that the result-list frame registers is made from it:
//
//     struct ConfigRecords : RecordList<cxdb_config, cxdb_config_list_free> {
//         static constexpr TypeId type = T_CXConfigList;
//         static PyObject *node(Object &self, const cxdb_config *c, PyObject *typ);
//     };
//     CXDB_RECORD_FAMILY(CXConfigList, ConfigRecords);
//
//     CXPY_METHOD("Session", config_list_handle, list_reply<cxdb_config_list_handle, ConfigRecords>)
//
// Optional members of the traits:
//     using Object = ListObject<Held, State>;       the family's own state (default: none)
//     static constexpr auto init = f;               __init__ from a method function (default: no
//                                                   arguments; nullptr: the type has no __init__)
//     static PyObject *node(Object &, const R *, PyObject *typ);
//                                                   one record to one value: gives the type a
//                                                   convert(typ) that collects them in record order
//     static constexpr Name keyword = "typ";        convert's argument keyword
//     using Record = R;                             the records convert walks: the nodes of
//     static cx_list *nodes(const Held &);          nodes(), each carrying one R (a record list:
//                                                   its own nodes and records)
//     static constexpr PyMethodDef *methods = t;    the type's methods, instead of that convert
//     static constexpr TypeId base = T_ResultList;  base type (default: object)
//     static constexpr const ResultListMethods *result_list = &m;  ResultList types' convert_node
// A family whose records a reply decodes, converts and releases at once
// (decoded_list) has no type: a holding and node(const R *) are all it needs.
#pragma once
#include "methods.h"

#include <type_traits>

#include "cx_list.h"

struct cxdb_stat_result;

namespace cxdbmod {

// ---- holdings: what a family's objects hold, and how it is released

// A record list whose node data are records R (NULL: empty), released with
// Release (records and nodes).
template <class R, void (*Release)(cx_list *) = cx_list_free_full>
struct RecordList {
    using Record = R;
    using Held = cx_list *;
    using Object = ListObject<Held>;
    static constexpr Name keyword = "typ";
    static void release(Held &h) { Release(std::exchange(h, nullptr)); }
    static cx_list *nodes(const Held &h) { return h; }
};

// One result record that the decoders create when they get none (NULL in a
// new object), released with Release (which accepts NULL).
template <class R, void (*Release)(R *)>
struct ResultRecord {
    using Held = R *;
    using Object = ListObject<Held>;
    static constexpr Name keyword = "typ";
    static void release(Held &h) { Release(std::exchange(h, nullptr)); }
};

// One result record inside the object, zero-filled in a new object and
// filled by the decoders; Release frees what it points to.
template <class R, void (*Release)(R *)>
struct EmbeddedRecord {
    using Held = R;
    using Object = ListObject<Held>;
    static constexpr Name keyword = "typ";
    static void release(Held &h) {
        Release(&h);
        h = R{};
    }
};

// A family whose records and decoders are still to come: its objects hold
// nothing yet.
struct NoRecordsYet {
    using Held = std::nullptr_t;
    using Object = ListObject<Held>;
    static void release(Held &) {}
};

// CXStatreaderList(is_toplist): the rows of a statistics list; they get the
// top-list keys when is_toplist is set.
struct StatreaderState {
    int32_t is_toplist;
};
using StatreaderObject = ListObject<cxdb_stat_result *, StatreaderState>;

// A family whose decoders and conversion are still to come, holding a plain
// record list released with cx_list_free_full.
template <TypeId T>
struct PlainRecords : RecordList<void> {
    static constexpr TypeId type = T;
};

// CXIntList(pylist=[]): the integers of pylist, each through int() and taken
// as a signed 32-bit value, in iteration order, for requests that carry ids;
// the node data are the integers themselves (int_of). What was built before
// an error stays with the object.
struct IntRecords {
    static constexpr TypeId type = T_CXIntList;
    using Held = cx_list *;
    using Object = ListObject<Held>;
    static void release(Held &h) { cx_list_free(std::exchange(h, nullptr)); }
    static PyObject *init(Object &self, const A<Obj, "pylist", defaults::new_list> &pylist);
};
inline int32_t int_of(const cx_list *n) { return (int32_t)(intptr_t)n->data; }

// ---- typed access

// The record a node of a record list carries.
template <class R>
const R *record_of(const cx_list *n) {
    return static_cast<const R *>(n->data);
}

// ob as an object of family F: ob must hold F's records (ListOf<F::type> and
// list_for check it; list_arg_ok).
template <class F>
typename F::Object &object_of(PyObject *ob) {
    return *reinterpret_cast<typename F::Object *>(ob);
}

// Counts a conversion walking an object's records for as long as it lives.
class Lend {
public:
    explicit Lend(uint32_t &lent) : lent_(lent) { ++lent_; }
    Lend(const Lend &) = delete;
    ~Lend() { --lent_; }

private:
    uint32_t &lent_;
};

// RuntimeError for a change of records that a conversion is walking; false.
bool records_in_use(PyObject *ob);
// true when no conversion walks self's records; else false with RuntimeError:
// a reply or an __init__ that would change them must wait.
template <class Object>
bool records_free(Object &self) {
    return !self.lent || records_in_use(reinterpret_cast<PyObject *>(&self));
}

// The Python list of fn(node) for each node, in list order; NULL when fn
// fails (the records are left as they are).
template <class Fn>
PyObject *collect(cx_list *nodes, Fn &&fn) {
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    for (cx_list *n = nodes; n; n = n->next) {
        Ref v(fn(n));
        if (!v || PyList_Append(out.get(), v.get()) < 0) return nullptr;
    }
    return out.release();
}

// convert(typ) of a family with a node conversion: one value per record.
template <class F>
PyObject *convert_nodes(typename F::Object &self, const A<Obj, F::keyword> &typ) {
    Lend lend(self.lent);
    return collect(F::nodes(self.records),
                   [&](cx_list *n) { return F::node(self, record_of<typename F::Record>(n), typ.get()); });
}

// ---- the descriptor of a family

PyObject *no_arguments(PyObject *self);

template <class F>
void release_records(typename F::Object *self) {
    F::release(self->records);
}

template <class F, Name Path>
inline PyMethodDef convert_methods[] = {
    method_row<Path, "convert", Bound::self, convert_nodes<F>>(),
    {},
};

template <class F, Name Name_, Name Type, Name InitPath, Name ConvertPath>
constexpr RecordFamily describe() {
    RecordFamily d{F::type, Name_.s, sizeof(typename F::Object), &dealloc<typename F::Object, release_records<F>>};
    if constexpr (!requires { F::init; })
        d.init = init_slot<InitPath, Type, no_arguments>();
    else if constexpr (!std::is_null_pointer_v<std::remove_cvref_t<decltype(F::init)>>)
        d.init = init_slot<InitPath, Type, F::init>();
    if constexpr (requires { F::methods; }) d.methods = F::methods;
    else if constexpr (requires { &F::node; }) d.methods = convert_methods<F, ConvertPath>;
    if constexpr (requires { F::base; }) {
        // Python checks a method's object through the method resolution order,
        // which a class made from two subtypes of one base shares between both:
        // a subtype converts through its base's methods and result_list table,
        // which follow the object's own layout.
        static_assert(std::is_null_pointer_v<std::remove_cvref_t<decltype(F::init)>> &&
                          !requires { F::methods; } && !requires { &F::node; },
                      "a subtype family has no __init__ or methods of its own");
        d.base = F::base;
    }
    if constexpr (requires { F::result_list; }) d.result_list = F::result_list;
    if constexpr (std::is_same_v<typename F::Held, cx_list *>)
        d.record_list = [](PyObject *ob) { return &object_of<F>(ob).records; };
    return d;
}

// The descriptor of the result-list type T (a name of CXDB_RESULT_LISTS)
// made from the family traits F.
#define CXDB_RECORD_FAMILY(T, F)                                                            \
    constinit const RecordFamily family_##T =                                               \
        describe<F, CX_MODULE_NAME "." #T, #T, CX_MODULE_NAME "." #T ".__init__",          \
                 CX_MODULE_NAME "." #T ".convert">();                                      \
    static_assert(F::type == T_##T)

// ---- reply patterns

// The result-list object of a reply: l, or when l is None or false a new
// instance of t, made by calling t with args (a tuple; NULL: no arguments).
PyObject *list_for(TypeId t, PyObject *l, PyObject *args = nullptr);

// List reply: the result-list object l of family F (a new one, made by
// calling its type with the values New..., when l is None or false) with the
// records of this message, taken by the decoder's form:
//     Held Dec(cxdb_reply *, Held)    adds them; what it returns is held
//     int Dec(cxdb_reply *, Held *)   fills the held result record (1/0, not looked at)
//     Held Dec(cxdb_reply *)          replaces them; the old records are released
template <auto Dec, class F, Name L = "l", bool... New>
PyObject *list_reply(PyObject *, const MsgArg &msg, const A<ListOf<F::type>, L> &l) {
    using Held = typename F::Held;
    Ref args;
    if constexpr (sizeof...(New) > 0) {
        args.reset(PyTuple_Pack(sizeof...(New), (New ? Py_True : Py_False)...));
        if (!args) return nullptr;
    }
    Ref ob(list_for(F::type, l.get(), args.get()));
    if (!ob) return nullptr;
    auto &self = object_of<F>(ob.get());
    if (!records_free(self)) return nullptr;
    cxdb_reply *r = msg.get();
    if constexpr (std::is_invocable_r_v<Held, decltype(Dec), cxdb_reply *>) {
        Held fresh = Dec(r);
        F::release(self.records);
        self.records = fresh;
    } else if constexpr (std::is_invocable_r_v<int, decltype(Dec), cxdb_reply *, Held *>) {
        Dec(r, &self.records);
    } else {
        self.records = Dec(r, self.records);
    }
    return ob.release();
}

// Reply whose records are decoded, converted and released at once: the
// Python list of F::node(record) for each record (F needs no Python type).
template <auto Dec, class F>
PyObject *decoded_list(PyObject *, const MsgArg &msg) {
    typename F::Held held = Dec(msg.get());
    PyObject *out = collect(F::nodes(held), [](cx_list *n) { return F::node(record_of<typename F::Record>(n)); });
    F::release(held);
    return out;
}

}  // namespace cxdbmod
