// Session methods of the attribute messages of objects, shaping objects and
// rules. Each list reply is converted on its own into a list of (key, value)
// tuples, in the order of the decoded list (newest first).
#include "records.h"

#include "cxdb_attr.h"

namespace cxdbmod {

namespace {

// A list decoder given an empty list: the records of one reply.
template <cx_list *(*Dec)(cxdb_reply *, cx_list *)>
cx_list *records_of_reply(cxdb_reply *r) {
    return Dec(r, nullptr);
}

template <void (*Release)(cx_list *)>
struct AttrRecords : RecordList<cxdb_attr, Release> {
    static PyObject *node(const cxdb_attr *a) { return tuple(cxpy::text_out(a->key), cxpy::text_out(a->value)); }
};

template <cx_list *(*Dec)(cxdb_reply *, cx_list *), void (*Release)(cx_list *)>
inline constexpr auto attr_list_handle = &decoded_list<records_of_reply<Dec>, AttrRecords<Release>>;

// The four methods of a group whose items have a type (objects: type; rules:
// ruletype) before their id.
#define CXDB_TYPED_ATTR_ROWS(group, typekw)                                                                    \
    CXPY_METHOD("Session", group##_attr_set,                                                                   \
                encode<cxdb_##group##_attr_set, A<Int, typekw>, A<Int, "id">, A<Str, "key">, A<Str, "value">>), \
        CXPY_METHOD("Session", group##_attr_remove,                                                            \
                    encode<cxdb_##group##_attr_remove, A<Int, typekw>, A<Int, "id">, A<Str, "key">>),           \
        CXPY_METHOD("Session", group##_attr_list,                                                              \
                    encode<cxdb_##group##_attr_list, A<Int, typekw>, A<Str, "machineid">, A<Int, "id">>),       \
        CXPY_METHOD("Session", group##_attr_list_handle,                                                       \
                    attr_list_handle<cxdb_##group##_attr_list_handle, cxdb_##group##_attr_list_free>)

const PyMethodDef rows[] = {
    CXDB_TYPED_ATTR_ROWS(object, "type"),
    CXPY_METHOD("Session", shapingobject_attr_set,
                encode<cxdb_shapingobject_attr_set, A<Int, "id">, A<Str, "key">, A<Str, "value">>),
    CXPY_METHOD("Session", shapingobject_attr_remove, encode<cxdb_shapingobject_attr_remove, A<Int, "id">, A<Str, "key">>),
    CXPY_METHOD("Session", shapingobject_attr_list,
                encode<cxdb_shapingobject_attr_list, A<Str, "machineid">, A<Int, "id">>),
    CXPY_METHOD("Session", shapingobject_attr_list_handle,
                attr_list_handle<cxdb_shapingobject_attr_list_handle, cxdb_shapingobject_attr_list_free>),
    CXDB_TYPED_ATTR_ROWS(rule, "ruletype"),
};

}  // namespace

const MethodRows session_rows::attr = rows;

}  // namespace cxdbmod
