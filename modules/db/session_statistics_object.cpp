// Session methods of the statistics object messages and the record family of
// their list (CXStatisticsObjList), where the level has statistics objects.
#include "convert.h"
#include "records.h"

#include "cx_alloc.h"
#include "cxdb_statistics_object.h"

#if CXDB_HAS_STATISTICS_OBJECTS
namespace cxdbmod {

namespace {

// Statistics objects convert as not global, whatever the record holds.
PyObject *never_global(const cxdb_statistics_object &) { return truth(0); }

// Each statistics object node is built from these entries. "id", "total_fields" and "graph_fields"
// go through as_int, "is_global" comes from never_global instead of the record, and every other
// entry uses the field's default conversion.
const Fields statistics_object_fields{
    field<"id", &cxdb_statistics_object::id, as_int>(),
    field<"name", &cxdb_statistics_object::name>(),
    computed<"is_global", never_global>(),
    field<"total_fields", &cxdb_statistics_object::total_fields, as_int>(),
    field<"graph_fields", &cxdb_statistics_object::graph_fields, as_int>(),
    field<"graph_freq", &cxdb_statistics_object::graph_freq>(),
    field<"min_bytes_in", &cxdb_statistics_object::min_bytes_in>(),
    field<"min_bytes_out", &cxdb_statistics_object::min_bytes_out>(),
    field<"no_root", &cxdb_statistics_object::no_root>(),
    field<"so_root", &cxdb_statistics_object::so_root>(),
    field<"split", &cxdb_statistics_object::split>(),
    field<"creator", &cxdb_statistics_object::creator>(),
    field<"creation_date", &cxdb_statistics_object::creation_date>(),
    field<"modified_by", &cxdb_statistics_object::modified_by>(),
    field<"modification_date", &cxdb_statistics_object::modification_date>(),
    field<"systemid", &cxdb_statistics_object::systemid>(),
};

// Gives the list reply's records the type T_CXStatisticsObjList, and the list is released with
// cxdb_statistics_object_list_free.
struct StatisticsObjectRecords : RecordList<cxdb_statistics_object, cxdb_statistics_object_list_free> {
    static constexpr TypeId type = T_CXStatisticsObjList;
    static PyObject *node(Object &, const cxdb_statistics_object *o, PyObject *typ) {
        // Each record becomes an instance of typ, called with no positional arguments and with the
        // record's values laid out by statistics_object_fields; the Object itself is not used.
        return call_kw(typ, {}, *o, statistics_object_fields);
    }
};

// Both frequency fields from graph_freq (low 16 bits); the option flag 0 and
// the extra text empty.
Cid statistics_object_add(Link l, const A<Str, "name"> &name, const A<Int, "total_fields"> &total_fields,
                          const A<Int, "graph_fields"> &graph_fields, const A<Str, "split"> &split,
                          const A<Int, "no_root"> &no_root, const A<Int, "so_root"> &so_root,
                          const A<Int, "graph_freq"> &graph_freq, const A<Int, "min_bytes_in"> &min_bytes_in,
                          const A<Int, "min_bytes_out"> &min_bytes_out) {
    // Value-initialising the record leaves every field not set below at zero, which is how the
    // option flag and the extra text get their values.
    cxdb_statistics_object o{};
    // Both texts are copied bounded by their buffers' sizes.
    cx_strlcpy(o.name, name.get(), sizeof o.name);
    cx_strlcpy(o.split, split.get(), sizeof o.split);
    o.total_fields = (cxdb_statistics_object_mask)total_fields.get();
    o.graph_fields = (cxdb_statistics_object_mask)graph_fields.get();
    // The uint16_t cast keeps only the low 16 bits, so a graph_freq of 70000 (0x11170) is stored
    // as 4464 (0x1170) in both fields.
    o.graph_freq = o.graph_freq2 = (uint16_t)graph_freq.get();
    // These four casts keep only the low 32 bits of each Python integer.
    o.min_bytes_in = (uint32_t)min_bytes_in.get();
    o.min_bytes_out = (uint32_t)min_bytes_out.get();
    o.no_root = (uint32_t)no_root.get();
    o.so_root = (uint32_t)so_root.get();
    // The Link supplies the handle and the session id, and the result is the cid of the queued add
    // request.
    return Cid{cxdb_statistics_object_add(l.h, l.sid, &o)};
}

// Each request is paired with its _handle decoder. The list reply becomes StatisticsObjectRecords,
// the add reply gives the new id as unsigned, and the rename and remove replies give a timestamp.
const PyMethodDef rows[] = {
    CXPY_METHOD("Session", statistics_object_list, encode<cxdb_statistics_object_list>),
    CXPY_METHOD("Session", statistics_object_list_handle,
                list_reply<cxdb_statistics_object_list_handle, StatisticsObjectRecords>),
    CXPY_METHOD("Session", statistics_object_add, statistics_object_add),
    CXPY_METHOD("Session", statistics_object_add_handle, added<cxdb_statistics_object_add_handle, as_uint>),
    CXPY_METHOD("Session", statistics_object_rename,
                encode<cxdb_statistics_object_rename, A<Int, "i">, A<Str, "newname">>),
    CXPY_METHOD("Session", statistics_object_rename_handle, timestamp<cxdb_statistics_object_rename_handle>),
    CXPY_METHOD("Session", statistics_object_remove, encode<cxdb_statistics_object_remove, A<Int, "id">>),
    CXPY_METHOD("Session", statistics_object_remove_handle, timestamp<cxdb_statistics_object_remove_handle>),
};

}  // namespace

// Ties the CXStatisticsObjList type to StatisticsObjectRecords.
CXDB_RECORD_FAMILY(CXStatisticsObjList, StatisticsObjectRecords);

const MethodRows session_rows::statistics_object = rows;

}  // namespace cxdbmod
#endif
