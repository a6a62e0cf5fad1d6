// Session methods of the system overview and its record families: templates
// and systems made by the script's class or factory, graph points as tuples.
#include "convert.h"
#include "records.h"

#include "cxdb_overview.h"

namespace cxdbmod {

namespace {

// The keywords each template object receives, each read from the named member of
// cxdb_system_overview_template by that field's default conversion.
const Fields template_fields{
    field<"templateid", &cxdb_system_overview_template::templateid>(),
    field<"name", &cxdb_system_overview_template::name>(),
    field<"type", &cxdb_system_overview_template::type>(),
    field<"flags", &cxdb_system_overview_template::flags>(),
    field<"vtype", &cxdb_system_overview_template::vtype>(),
    field<"zone", &cxdb_system_overview_template::zone>(),
    field<"id", &cxdb_system_overview_template::id>(),
    field<"ttype", &cxdb_system_overview_template::ttype>(),
};

// The template family: the reply is a list of cxdb_system_overview_template records, released by
// cxdb_system_overview_template_list_free, and node builds one script object per record.
struct TemplateRecords : RecordList<cxdb_system_overview_template, cxdb_system_overview_template_list_free> {
    static constexpr TypeId type = T_CXSystemOverviewTemplateList;
    // typ is the class the family is given; the object is typ called with the template_fields
    // keywords, and a null return means that call failed.
    static PyObject *node(Object &, const cxdb_system_overview_template *t, PyObject *typ) {
        return call_kw(typ, {}, *t, template_fields);
    }
};

// (name, value) of each value of a system, newest first.
PyObject *convert_system_overview_values(cx_list *const &values) {
    // collect walks the values list and turns each node's cxdb_system_overview_value into one
    // (name, value) pair.
    PyObject *out = collect(values, [](cx_list *n) {
        auto *v = record_of<cxdb_system_overview_value>(n);
        return cxpy::tuple(value_of(v->name), value_of(v->value));
    });
    // A failure in any node leaves out null, and this traceback entry names the conversion.
    if (!out) cxpy::add_traceback(CX_MODULE_NAME ".convert_system_overview_values");
    return out;
}

// The system keywords: qsmxrevision exists only when CXDB_HAS_OVERVIEW_QSMX is set, and values
// goes through convert_system_overview_values, so it arrives as the list of (name, value) tuples.
const Fields system_fields{
    field<"systemid", &cxdb_system_overview_system::systemid>(),
    field<"name", &cxdb_system_overview_system::name>(),
    field<"host", &cxdb_system_overview_system::host>(),
    field<"lastupdate", &cxdb_system_overview_system::lastupdate>(),
    field<"firstupdate", &cxdb_system_overview_system::firstupdate>(),
    field<"distversion", &cxdb_system_overview_system::distversion>(),
    CX_WHEN(CXDB_HAS_OVERVIEW_QSMX, field<"qsmxrevision", &cxdb_system_overview_system::qsmxrevision>(),)
    field<"values", &cxdb_system_overview_system::values, convert_system_overview_values>(),
};

// The reply holds one cxdb_system_overview_systems struct rather than a bare list; nodes tells the
// family where its list lies inside that struct, and Record names the element type.
struct SystemRecords : EmbeddedRecord<cxdb_system_overview_systems, cxdb_system_overview_list_free> {
    static constexpr TypeId type = T_CXSystemOverviewSystemList;
    using Record = cxdb_system_overview_system;
    // The records come from the systems member of the held struct, not from the struct itself.
    static cx_list *nodes(const Held &h) { return h.systems; }
    static PyObject *node(Object &, const cxdb_system_overview_system *s, PyObject *typ) {
        return call_kw(typ, {}, *s, system_fields);
    }
};

// Graph points are held as a list of cxdb_system_overview_graph_point records and freed by
// cxdb_system_overview_system_graph_free.
struct GraphPointRecords : RecordList<cxdb_system_overview_graph_point, cxdb_system_overview_system_graph_free> {
    static constexpr TypeId type = T_CXSystemOverviewSystemGraph;
    // first must read as an integer (the builtin int, looked up when the
    // conversion runs, raises otherwise). With two texts a point is (first,
    // second) and typ is not used; with one it is that integer, or typ itself
    // for -1.
    static PyObject *node(Object &, const cxdb_system_overview_graph_point *p, PyObject *typ) {
        // If first cannot be converted, first is null and each later step is skipped, so node
        // returns nullptr.
        Ref first(value_of(p->first));
        PyObject *to_int = first ? builtin("int") : nullptr;
        // checked is int(first): text such as "abc" makes the call raise and leaves checked null.
        Ref checked(to_int ? PyObject_CallOneArg(to_int, first.get()) : nullptr);
        // The int check runs in both builds, so even the tuple form fails on a non-integer first.
        if (!checked) return nullptr;
        // first.release() hands the converted text, not the int, to the tuple; checked is dropped.
        if constexpr (CXDB_HAS_OVERVIEW_QSMX) return cxpy::tuple(first.release(), value_of(p->second));
        int overflow = 0;
        // PyLong_AsLongAndOverflow returns -1 both for the value -1 and on error; overflow stays 0
        // in both cases, so PyErr_Occurred tells them apart. A value too large for a long sets
        // overflow and falls through to return the int.
        if (PyLong_AsLongAndOverflow(checked.get(), &overflow) == -1 && !overflow) {
            if (PyErr_Occurred()) return nullptr;
            // For a first of "-1" the result is typ with a new reference; for "42" it is the int
            // 42.
            return Py_NewRef(typ);
        }
        return checked.release();
    }
};

// Each request method encodes its call and is paired with a _handle method that reads the reply
// into a record family. The graph request takes systemid as text and templateid as an unsigned
// int.
const PyMethodDef rows[] = {
    CXPY_METHOD("Session", system_overview_template_list, encode<cxdb_system_overview_template_list>),
    CXPY_METHOD("Session", system_overview_template_list_handle,
                list_reply<cxdb_system_overview_template_list_handle, TemplateRecords>),
    CXPY_METHOD("Session", system_overview_list, encode<cxdb_system_overview_list>),
    CXPY_METHOD("Session", system_overview_list_handle, list_reply<cxdb_system_overview_list_handle, SystemRecords>),
    CXPY_METHOD("Session", system_overview_system_graph,
                encode<cxdb_system_overview_system_graph, A<Str, "systemid">, A<UInt, "templateid">>),
    CXPY_METHOD("Session", system_overview_system_graph_handle,
                list_reply<cxdb_system_overview_system_graph_handle, GraphPointRecords>),
};

}  // namespace

CXDB_RECORD_FAMILY(CXSystemOverviewTemplateList, TemplateRecords);
CXDB_RECORD_FAMILY(CXSystemOverviewSystemList, SystemRecords);
CXDB_RECORD_FAMILY(CXSystemOverviewSystemGraph, GraphPointRecords);

// Exposes rows as the overview part of session_rows.
const MethodRows session_rows::overview = rows;

}  // namespace cxdbmod
