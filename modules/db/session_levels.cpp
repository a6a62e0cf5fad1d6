// Session methods of the level, transaction and resource messages, and the
// record families of their lists: LevelList converts each level through the
// script's class or factory, CXResList each resource into a dictionary.
#include "convert.h"
#include "records.h"

#include "cx_alloc.h"
#include "cxdb_levels.h"
#include "cxdb_resources.h"

namespace cxdbmod {

namespace {

// The u64 limits of a level read as signed 64-bit.
PyObject *as_s64(uint64_t v) { return PyLong_FromLongLong((int64_t)v); }

const Fields level_fields{
    field<"zone", &cxdb_level::zone>(),
    field<"id", &cxdb_level::id>(),
    field<"minimum", &cxdb_level::minimum, as_s64>(),
    field<"maximum", &cxdb_level::maximum, as_s64>(),
    field<"minimum_mom", &cxdb_level::minimum_mom, as_s64>(),
    field<"maximum_mom", &cxdb_level::maximum_mom, as_s64>(),
    field<"comment", &cxdb_level::comment>(),
};

struct LevelRecords : RecordList<cxdb_level, cxdb_level_list_free> {
    static constexpr TypeId type = T_LevelList;
    // typ(zone=..., id=..., minimum=..., ..., comment=...)
    static PyObject *node(Object &, const cxdb_level *l, PyObject *typ) { return call_kw(typ, {}, *l, level_fields); }
};

const Fields resource_fields{
    field<"id", &cxdb_resource::id>(),
    field<"name", &cxdb_resource::name>(),
    field<"proxyaddress", &cxdb_resource::proxyaddress>(),
    field<"proxyuser", &cxdb_resource::proxyuser>(),
    field<"proxypassword", &cxdb_resource::proxypassword>(),
    field<"proxy", &cxdb_resource::proxy, truth>(),
    field<"enterprise", &cxdb_resource::enterprise, truth>(),
    field<"locker", &cxdb_resource::locker>(),
    field<"last_query", &cxdb_resource::last_query>(),
    field<"avg_query_time", &cxdb_resource::avg_query_time>(),
    field<"queries", &cxdb_resource::queries>(),
    field<"status", &cxdb_resource::status>(),
};

// A dictionary made by calling the builtin dict (looked up when the
// conversion runs), the record's fields set in table order by item
// assignment.
template <class R, size_t N>
PyObject *builtin_dict_of(const R &r, const Fields<R, N> &f) {
    PyObject *dict = builtin("dict");
    Ref d(dict ? PyObject_CallNoArgs(dict) : nullptr);
    PyObject *values[N];
    if (!d || !make_values(values, r, f)) return nullptr;
    bool ok = true;
    for (size_t i = 0; i < N; ++i) {
        if (ok && values[i]) ok = PyObject_SetItem(d.get(), f.keys()[i], values[i]) == 0;
        Py_XDECREF(values[i]);
    }
    return ok ? d.release() : nullptr;
}

struct ResourceRecords : RecordList<cxdb_resource, cxdb_resource_list_free> {
    static constexpr TypeId type = T_CXResList;
    static constexpr Name keyword = "unused";
    static PyObject *node(Object &, const cxdb_resource *r, PyObject *) { return builtin_dict_of(*r, resource_fields); }
};

// level_update: a level record for this call only; zone and id reduced to
// 32 bits, the limits to 64, converted in argument order; the comment cut to
// 255 characters.
Cid level_update(Link l, const A<Mask32, "zone"> &zone, const A<Mask32, "id"> &id, const A<Mask64, "minimum"> &minimum,
                 const A<Mask64, "maximum"> &maximum, const A<Mask64, "minimum_mom"> &minimum_mom,
                 const A<Mask64, "maximum_mom"> &maximum_mom, const A<Str, "comment"> &comment) {
    cxdb_level level{zone.get(), id.get(), minimum.get(), maximum.get(), minimum_mom.get(), maximum_mom.get(), ""};
    cx_strlcpy(level.comment, comment.get(), sizeof level.comment);
    return Cid{cxdb_level_update(l.h, l.sid, &level)};
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", level_list, encode<cxdb_level_list>),
    CXPY_METHOD("Session", level_list_handle, list_reply<cxdb_level_list_handle, LevelRecords>),
    CXPY_METHOD("Session", level_update, level_update),
    CXPY_METHOD("Session", resource_begin, encode<cxdb_resource_begin, A<Int, "resource">>),
    CXPY_METHOD("Session", resource_commit, encode<cxdb_resource_commit CX_WHEN(CXDB_HAS_RESOURCE_COMMIT_TEXT, , A<Str, "msg">)>),
    CXPY_METHOD("Session", resource_rollback, encode<cxdb_resource_rollback>),
    CXPY_METHOD("Session", resource_resource_list, encode<cxdb_resource_resource_list>),
    CXPY_METHOD("Session", resource_resource_list_handle,
                list_reply<cxdb_resource_resource_list_handle, ResourceRecords>),
    CXPY_METHOD("Session", resource_resource_steal, encode<cxdb_resource_resource_steal, A<Int, "resid">>),
};

}  // namespace

CXDB_RECORD_FAMILY(LevelList, LevelRecords);
CXDB_RECORD_FAMILY(CXResList, ResourceRecords);

const MethodRows session_rows::levels = rows;

}  // namespace cxdbmod
