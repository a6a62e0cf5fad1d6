// What the database module adds to the method layer (cxpy_method.h): the
// connection a request goes out with, the cid result, the CXMessage and
// integer-list argument kinds, and the request and reply patterns:
//
//     CXPY_METHOD("Session", ping, encode<cxdb_ping, A<Str, "string">>)
//     CXPY_METHOD("Session", features_get_handle, decoded<cxdb_features_get_handle, as_u64>)
//     CXPY_METHOD("Session", fwrule_add_handle, decoded<cxdb_fwrule_add_handle, as_uint, as_uint, stamp>)
//     CXPY_METHOD("Session", object_rename_handle, timestamp<cxdb_object_rename_handle>)
//     CXPY_METHOD("Session", object_add_handle, added<cxdb_object_add_handle>)
//     CXPY_METHOD("Session", object_list_handle, list_reply<cxdb_object_list_handle, ObjectRecords>)
//
// A method that converts more than its arguments' kinds do is a function of
// its own with the same parameters, e.g.
//
//     Cid object_item_add(Link l, const A<Int, "type"> &type, const A<Int, "objid"> &objid,
//                         const A<Obj, "item"> &item);
//
// which returns Cid::error() when a conversion raised: the method then raises
// that exception and nothing is queued.
//
// Request methods return a Cid: the cid as a signed 32-bit int, 0 when the
// object holds no connection (its encoder then queues nothing). Reply methods
// take A<Msg, "msg">, whose record is NULL in a CXMessage the script made: the
// decoders then give their neutral results.
//
// List replies and record families: records.h.
#pragma once
#include "cxpy_method.h"
#include "db.h"

#include <type_traits>
#include <utility>

namespace cxdbmod {

using namespace cxpy;

// Result of a request method: the cid, or 0 when nothing was queued;
// Cid::error() when a conversion raised (nothing was queued then).
struct Cid {
    uint32_t v = 0;
    bool raised = false;
    static constexpr Cid error() { return {0, true}; }
};
inline PyObject *py_result(Cid c) { return c.raised ? nullptr : as_int(c.v); }

// Result of a request method that also makes an object: (cid, object); the
// method raises when the object is NULL or the cid is Cid::error().
struct CidWith {
    Cid cid;
    Ref obj;
};
PyObject *py_result(CidWith r);

// The connection and session id a request goes out with: a Session's, or a
// CXDBAPIHandle's with session id 0. h is NULL when the object holds no
// connection.
struct Link {
    cxdb_handle *h = nullptr;
    uint32_t sid = 0;
    static bool from(PyObject *self, Link &l);
};

// ---- argument kinds of the module

template <TypeId T>
PyTypeObject *type_of() {
    return type(T);
}

// A CXMessage (None refused); gives its reply record.
struct Msg : Instance<type_of<T_CXMessage>> {
    cxdb_reply *get() const { return reinterpret_cast<MessageObject *>(v)->reply; }
};
using MsgArg = A<Msg, "msg">;

// None or a result-list object that holds the records of the family of type
// T (list_arg_ok), else TypeError.
template <TypeId T>
struct ListOf : Obj {
    bool after(const char *keyword) const { return v == Py_None || list_arg_ok(v, T, keyword); }
};

// An iterable turned into a CXIntList (the type called with it as its one
// argument), converted after parsing; gives the list's integers, which live
// as long as the argument.
struct IntList : Obj {
    Ref list;
    bool after(const char *);
    const cx_list *get() const;
};

// ---- result conversions of the module

// str of a library text, None for NULL; the text is released in any case.
PyObject *take_text(char *s);
// Session.fix_timestamp of a change timestamp (released in any case).
PyObject *stamp(SessionObject &s, char *ts);

// ---- the patterns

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

// Reply decoders: R Dec(cxdb_reply *, O *...), the outputs starting zeroed.
template <class F>
struct Decoder;
template <class R, class... O>
struct Decoder<R (*)(cxdb_reply *, O *...)> {
    using Outs = std::tuple<O...>;
};

// A result conversion: PyObject *(value), or PyObject *(SessionObject &, value).
template <auto C>
struct Conversion;
template <class R, class P, class... Q, R (*C)(P, Q...)>
struct Conversion<C> {
    static constexpr bool on_session = std::is_same_v<P, SessionObject &>;
};
template <auto... C>
using DecodedSelf = std::conditional_t<(Conversion<C>::on_session || ...), SessionObject &, PyObject *>;

template <auto C, class S, class V>
PyObject *convert(S &s, V &&v) {
    if constexpr (Conversion<C>::on_session) return C(s, std::forward<V>(v));
    else return C(std::forward<V>(v));
}

// Reply: the decoder's result converted by Conv; with one more conversion per
// output of the decoder, the tuple (result, outputs...), each converted.
template <auto Dec, auto Conv, auto... OutConv>
PyObject *decoded(DecodedSelf<Conv, OutConv...> self, const MsgArg &msg) {
    typename Decoder<decltype(Dec)>::Outs outs{};
    static_assert(std::tuple_size_v<decltype(outs)> == sizeof...(OutConv), "one conversion per decoder output");
    return std::apply(
        [&](auto &...o) {
            auto r = Dec(msg.get(), &o...);
            if constexpr (sizeof...(OutConv) == 0) return convert<Conv>(self, r);
            else return tuple(convert<Conv>(self, r), convert<OutConv>(self, o)...);
        },
        outs);
}

// Reply carrying a change timestamp: Session.fix_timestamp of it.
template <auto Dec>
inline constexpr auto timestamp = &decoded<Dec, stamp>;

// Reply of an add: (new id, timestamp), the id converted by Id.
template <auto Dec, auto Id = as_int>
inline constexpr auto added = &decoded<Dec, Id, stamp>;

// Session's internal setup_item: the script's item of object type `type`
// into the item record (session_object.cpp). 0, or -1 with an exception.
int setup_item(SessionObject *self, int32_t type, PyObject *item, void *record);

// ---- Session's methods: one table of rows per feature group (defined in
// session_<group>.cpp, matching dbproto/<group>.cpp), assembled by
// add_session_type in the order of this list.
namespace session_rows {
extern const MethodRows session;  // login, session and version
extern const MethodRows system;   // features, restart and reload
extern const MethodRows config;   // configuration and services
extern const MethodRows object;   // objects and their items
extern const MethodRows levels;   // levels, transactions and resources
extern const MethodRows fwrule;          // firewall rules and interface lists
extern const MethodRows attr;     // attributes of objects, shaping objects and rules
extern const MethodRows shapingrule;     // shaping rules
extern const MethodRows statisticsrule;  // statistics rules (where the level has statistics objects)
extern const MethodRows shaping_object;     // shaping objects
extern const MethodRows statistics_object;  // statistics objects (where the level has them)
extern const MethodRows channel;            // channels
extern const MethodRows user;               // users
extern const MethodRows stat;     // statistics queries
extern const MethodRows connlog;  // connection log (connection search where the level has no log)
extern const MethodRows overview; // system overview
extern const MethodRows fileserv; // file service
extern const MethodRows backup;   // backups
}  // namespace session_rows

// Session's internal user_setup_user (session_user.cpp): the user record
// from the script's values _id, name, password, readbm, writebm, survbm,
// flags and hosts. 0, or -1 with the exception set.
int user_setup_user(SessionObject *self, void *record, PyObject *const *values);

}  // namespace cxdbmod
