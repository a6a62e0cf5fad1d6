// Session methods of the firewall, shaping and statistics rules and of the
// interface lists, the record families that hold their lists (CXFwList,
// CXShapingList, CXStatisticsList, CXMonitorIfaceList, CXDivertIfaceList) and
// the conversions the rule families share: conditions and id lists.
#include "convert.h"
#include "methods.h"
#include "records.h"

#include "cxdb_fwrule.h"
#include "cxdb_interface.h"
#include "cxdb_shapingrule.h"
#include "cxdb_statisticsrule.h"

namespace cxdbmod {

namespace {

// ---- conditions and id lists

const Key k_condition{"Condition"}, k_systemid{"systemid"}, k_type{"type"}, k_prop{"_prop"}, k_update{"update"},
    k_flags{"flags"}, k_set_flags{"_set_flags"};

// [(object id, machine id), ...] of a condition's objects, in list order.
PyObject *convert_cond_object_list(const cx_list *objects) {
    // collect takes a non-const list, hence the const_cast; each node is a cxdb_condition_object
    // whose id goes out unsigned and whose machineid goes out as a value.
    PyObject *r = collect(const_cast<cx_list *>(objects), [](cx_list *n) {
        const auto *o = record_of<cxdb_condition_object>(n);
        return tuple(as_uint(o->id), value_of(o->machineid));
    });
    if (!r) cxpy::add_traceback(CX_MODULE_NAME ".convert_cond_object_list");
    return r;
}

// The converter for rule fields that go to the script through as_int instead of their default
// conversion.
PyObject *signed_int(uint32_t v) { return as_int(v); }

// The order type, op, fq_objects matters: convert_conditions places these three values after
// systemid in that order, to match condition_keywords.
const Fields condition_fields{
    field<"type", &cxdb_condition::type, signed_int>(),
    field<"op", &cxdb_condition::op, signed_int>(),
    field<"fq_objects", &cxdb_condition::objects, convert_cond_object_list>(),
};
// The keywords of a Condition: systemid (the rule object's), then the fields.
const char *const condition_keywords[] = {"systemid", "type", "op", "fq_objects"};
// The count of 4 must match the four values that convert_conditions passes: systemid plus the
// three condition fields.
const Keys condition_keys(condition_keywords, 4);

// {condition.type: condition} of the objects that o.Condition(systemid=o.systemid,
// type=, op=, fq_objects=) makes, one per condition in list order (a later one
// of the same type replaces an earlier).
PyObject *convert_conditions(PyObject *o, const cx_list *conditions) {
    // If PyDict_New fails, d is null, the loop does not run, and the function adds a traceback and
    // returns null.
    Ref d(PyDict_New());
    // The loop ends at the list's end or as soon as an error has reset d.
    for (const cx_list *n = conditions; d && n; n = n->next) {
        // The Condition class and the systemid are looked up on o again for each condition.
        Ref cls(PyObject_GetAttr(o, k_condition.get()));
        Ref systemid(cls ? PyObject_GetAttr(o, k_systemid.get()) : nullptr);
        PyObject *fields[3];
        // make_values fills fields[0..2] from the record in condition_fields order; if it or the
        // systemid lookup fails, d is dropped and the loop stops.
        if (!systemid || !make_values(fields, *record_of<cxdb_condition>(n), condition_fields)) {
            d.reset();
            break;
        }
        PyObject *values[] = {systemid.release(), fields[0], fields[1], fields[2]};
        // The Condition is called with the four values as keywords.
        Ref c(call_values(cls.get(), {}, values, condition_keys, false));
        // The dict key is read back from the made object's type attribute, not from the record, so
        // whatever the class stores as type decides the key.
        Ref key(c ? PyObject_GetAttr(c.get(), k_type.get()) : nullptr);
        // PyDict_SetItem replaces an existing key, so two conditions of type 3 leave only the
        // second in d. A failure in the call, the attribute read or the insert drops the whole
        // dict.
        if (!key || PyDict_SetItem(d.get(), key.get(), c.get()) < 0) d.reset();
    }
    if (!d) cxpy::add_traceback(CX_MODULE_NAME ".convert_conditions");
    // Returns the new dict, or null with the traceback added.
    return d.release();
}

// The ints of an id list, signed, in list order.
PyObject *intlisttopython(const cx_list *ints) {
    // int_of gives each node's int, and PyLong_FromLong makes it a signed Python int.
    PyObject *r = collect(const_cast<cx_list *>(ints), [](cx_list *n) { return PyLong_FromLong(int_of(n)); });
    if (!r) cxpy::add_traceback(CX_MODULE_NAME ".intlisttopython");
    return r;
}

// ---- rules to script objects

const char *const conditions_keyword[] = {"conditions"};
// The single keyword under which the conditions dict goes to _prop.update.
const Keys conditions_keys(conditions_keyword, 1);

// target.<method>(**values named by keys).
PyObject *prop_call(PyObject *target, const Key &method, PyObject **values, const Keys &keys) {
    // pos holds the method name first and the target second, with a null callable; call_values
    // then calls that method on target.
    PyObject *pos[] = {method.get(), target};
    return call_values(nullptr, pos, values, keys, true);
}

// typ(**fields of r), then o._prop.update(conditions=...), then, with flag
// fields, o._prop.flags._set_flags(**flags of r).
template <class R, size_t N, size_t M = 0>
PyObject *rule_object(PyObject *typ, const R &r, const Fields<R, N> &fields, const Fields<R, M> *flags = nullptr) {
    // The object is built from the plain fields first; if that fails, nothing else is tried.
    Ref o(call_kw(typ, {}, r, fields));
    if (!o) return nullptr;
    Ref prop(PyObject_GetAttr(o.get(), k_prop.get()));
    // Conditions are converted only once _prop exists, and they are built against o, the rule
    // object itself, so each Condition gets o's systemid.
    PyObject *conditions = prop ? convert_conditions(o.get(), r.conditions) : nullptr;
    Ref updated(conditions ? prop_call(prop.get(), k_update, &conditions, conditions_keys) : nullptr);
    // A failed _prop read, conditions conversion or update call returns null, and o is released by
    // its Ref.
    if (!updated) return nullptr;
    // Only families that pass a flags table get the _set_flags step; firewall rules pass none.
    if constexpr (M > 0) {
        // o._prop is read afresh after update, so the flags object used is the one present once
        // update has run.
        Ref prop_again(PyObject_GetAttr(o.get(), k_prop.get()));
        Ref flag_obj(prop_again ? PyObject_GetAttr(prop_again.get(), k_flags.get()) : nullptr);
        // _set_flags is called with the flags table's keywords computed from r.
        Ref set(flag_obj ? call_method_kw(flag_obj.get(), k_set_flags, r, *flags) : nullptr);
        if (!set) return nullptr;
    }
    return o.release();
}

// The firewall keywords: divert_iface and inject_data exist only under their feature macros,
// action goes out signed, and quick, active and is_global go out as booleans through truth_of.
const Fields fw_fields{
    field<"id", &cxdb_fwrule::id>(),
    field<"systemid", &cxdb_fwrule::systemid>(),
    field<"name", &cxdb_fwrule::name>(),
    field<"action", &cxdb_fwrule::action, signed_int>(),
    field<"quick", &cxdb_fwrule::quick, truth_of>(),
    field<"log_level", &cxdb_fwrule::log_level>(),
    field<"rewriteobject", &cxdb_fwrule::rewriteobject>(),
    field<"monitor_iface", &cxdb_fwrule::monitor_iface>(),
    CX_WHEN(CXDB_HAS_DIVERT_IFACE, field<"divert_iface", &cxdb_fwrule::divert_iface>(),)
    field<"position", &cxdb_fwrule::position>(),
    field<"orderby", &cxdb_fwrule::orderby>(),
    CX_WHEN(CXDB_HAS_FWRULE_INJECT, field<"inject_data", &cxdb_fwrule::inject_data>(),)
    field<"trigger", &cxdb_fwrule::trigger>(),
    field<"active", &cxdb_fwrule::active, truth_of>(),
    field<"is_global", &cxdb_fwrule::is_global, truth_of>(),
    field<"creator", &cxdb_fwrule::creator>(),
    field<"creation_date", &cxdb_fwrule::creation_date>(),
    field<"modified_by", &cxdb_fwrule::modified_by>(),
    field<"modification_date", &cxdb_fwrule::modification_date>(),
};

// bool of one bit of a rule's flags.
template <class R, uint32_t Bit>
PyObject *flag_bit(const R &r) {
    // Example: flags 0b0101 with Bit 0b0100 gives True, and with Bit 0b0010 gives False.
    return truth_of((r.flags & Bit) != 0);
}

// The rule's objects id list, as signed ints in list order.
PyObject *shaping_objects(const cxdb_shapingrule &r) { return intlisttopython(r.objects); }

// active is not a member here: it is computed from the CXDB_SHAPING_ACTIVE bit of flags, and
// objects comes from shaping_objects.
const Fields shaping_fields{
    field<"id", &cxdb_shapingrule::id>(),
    field<"systemid", &cxdb_shapingrule::systemid>(),
    field<"name", &cxdb_shapingrule::name>(),
    field<"priority", &cxdb_shapingrule::priority>(),
    computed<"active", flag_bit<cxdb_shapingrule, CXDB_SHAPING_ACTIVE>>(),
    field<"is_global", &cxdb_shapingrule::is_global, truth_of>(),
    field<"creator", &cxdb_shapingrule::creator>(),
    field<"creation_date", &cxdb_shapingrule::creation_date>(),
    field<"modified_by", &cxdb_shapingrule::modified_by>(),
    field<"modification_date", &cxdb_shapingrule::modification_date>(),
    computed<"objects", shaping_objects>(),
};

// Each keyword is one bit of the shaping rule's flags, passed to _prop.flags._set_flags after the
// object is built.
const Fields shaping_flags{
    computed<"exclusive", flag_bit<cxdb_shapingrule, CXDB_SHAPING_EXCLUSIVE>>(),
    computed<"stats", flag_bit<cxdb_shapingrule, CXDB_SHAPING_STATS>>(),
    computed<"stats_netobjects", flag_bit<cxdb_shapingrule, CXDB_SHAPING_STATS_NETOBJECTS>>(),
    computed<"stats_services", flag_bit<cxdb_shapingrule, CXDB_SHAPING_STATS_SERVICES>>(),
    computed<"stats_local_vhosts", flag_bit<cxdb_shapingrule, CXDB_SHAPING_STATS_LOCAL_VHOSTS>>(),
    computed<"stats_remote_vhosts", flag_bit<cxdb_shapingrule, CXDB_SHAPING_STATS_REMOTE_VHOSTS>>(),
};

#if CXDB_HAS_STATISTICS_OBJECTS
// The statistics keywords, with active taken from the CXDB_STATISTICS_ACTIVE bit of flags.
const Fields statistics_fields{
    field<"id", &cxdb_statisticsrule::id>(),
    field<"systemid", &cxdb_statisticsrule::systemid>(),
    field<"name", &cxdb_statisticsrule::name>(),
    computed<"active", flag_bit<cxdb_statisticsrule, CXDB_STATISTICS_ACTIVE>>(),
    field<"is_global", &cxdb_statisticsrule::is_global, truth_of>(),
    field<"creator", &cxdb_statisticsrule::creator>(),
    field<"creation_date", &cxdb_statisticsrule::creation_date>(),
    field<"modified_by", &cxdb_statisticsrule::modified_by>(),
    field<"modification_date", &cxdb_statisticsrule::modification_date>(),
    field<"objectid", &cxdb_statisticsrule::objectid>(),
};

// The single flag that statistics rules hand to _set_flags.
const Fields statistics_flags{
    computed<"connlog", flag_bit<cxdb_statisticsrule, CXDB_STATISTICS_CONNLOG>>(),
};
#endif

// The monitor interface keywords; media goes out signed.
const Fields monitor_fields{
    field<"id", &cxdb_monitoriface::id>(),
    field<"description", &cxdb_monitoriface::description>(),
    field<"iface", &cxdb_monitoriface::iface>(),
    field<"media", &cxdb_monitoriface::media, signed_int>(),
};

#if CXDB_HAS_DIVERT_IFACE
// The divert interface keywords, built only when CXDB_HAS_DIVERT_IFACE is set.
const Fields divert_fields{
    field<"id", &cxdb_divertiface::id>(),
    field<"description", &cxdb_divertiface::description>(),
};
#endif

}  // namespace

// ---- the record families

struct FwRecords : RecordList<cxdb_fwrule, cxdb_fwrule_list_free> {
    static constexpr TypeId type = T_CXFwList;
    // Firewall rules get their fields and conditions, but no flags step.
    static PyObject *node(Object &, const cxdb_fwrule *r, PyObject *typ) { return rule_object(typ, *r, fw_fields); }
};
CXDB_RECORD_FAMILY(CXFwList, FwRecords);

struct ShapingRecords : RecordList<cxdb_shapingrule, cxdb_shapingrule_list_free> {
    static constexpr TypeId type = T_CXShapingList;
    static PyObject *node(Object &, const cxdb_shapingrule *r, PyObject *typ) {
        // Shaping rules go through all three steps: fields, conditions, then the six flag bits.
        return rule_object(typ, *r, shaping_fields, &shaping_flags);
    }
};
CXDB_RECORD_FAMILY(CXShapingList, ShapingRecords);

#if CXDB_HAS_STATISTICS_OBJECTS
struct StatisticsRecords : RecordList<cxdb_statisticsrule, cxdb_statisticsrule_list_free> {
    static constexpr TypeId type = T_CXStatisticsList;
    static PyObject *node(Object &, const cxdb_statisticsrule *r, PyObject *typ) {
        // Statistics rules take the same three steps, with connlog as their only flag.
        return rule_object(typ, *r, statistics_fields, &statistics_flags);
    }
};
CXDB_RECORD_FAMILY(CXStatisticsList, StatisticsRecords);
#endif

struct MonitorRecords : RecordList<cxdb_monitoriface, cxdb_monitoriface_list_free> {
    static constexpr TypeId type = T_CXMonitorIfaceList;
    static PyObject *node(Object &, const cxdb_monitoriface *r, PyObject *typ) {
        // Interfaces are plain records: typ is called with the keywords, with no _prop, conditions
        // or flags step.
        return call_kw(typ, {}, *r, monitor_fields);
    }
};
CXDB_RECORD_FAMILY(CXMonitorIfaceList, MonitorRecords);

#if CXDB_HAS_DIVERT_IFACE
struct DivertRecords : RecordList<cxdb_divertiface, cxdb_divertiface_list_free> {
    static constexpr TypeId type = T_CXDivertIfaceList;
    static PyObject *node(Object &, const cxdb_divertiface *r, PyObject *typ) {
        // Divert interfaces are built like monitor interfaces, from id and description only.
        return call_kw(typ, {}, *r, divert_fields);
    }
};
CXDB_RECORD_FAMILY(CXDivertIfaceList, DivertRecords);
#endif

namespace {

// ---- requests that convert more than their kinds do

// The two condition object operations: rule and objectid masked to 32 bits,
// condtype a signed int, rule_machineid a text up to its first NUL; converted
// in that order.
template <auto Enc>
constexpr auto condition_object =
    &encode<Enc, A<Mask32, "rule">, A<Later<Int>, "condtype">, A<Mask32, "objectid">, A<Later<CutStr>, "rule_machineid">>;

// priority defaults to 5 and is cut to uint8_t, so 300 becomes 44. The result is the Cid of the
// add call.
Cid shapingrule_add(Link l, const A<Str, "name"> &name, const A<Int, "priority", 5> &priority) {
    return Cid{cxdb_shapingrule_add(l.h, l.sid, name.get(), (uint8_t)priority.get(), 0)};
}

// The statistics switches are judged by their truth values first, in order,
// then exclusive is made int(bool(exclusive)).
Cid shapingrule_update(PyObject *self, const A<Int, "i"> &i, const A<Int, "priority", 5> &priority,
                       const A<Int, "max_connections", 0> &max_connections,
                       const A<Obj, "exclusive", &defaults::false_> &exclusive,
                       const A<Obj, "stats", &defaults::false_> &stats,
                       const A<Obj, "stats_netobjects", &defaults::false_> &stats_netobjects,
                       const A<Obj, "stats_services", &defaults::false_> &stats_services,
                       const A<Obj, "stats_local_vhosts", &defaults::false_> &stats_local_vhosts,
                       const A<Obj, "stats_remote_vhosts", &defaults::false_> &stats_remote_vhosts) {
    // Pairs each statistics switch with its flag bit, in the order their truth values are judged.
    const std::pair<PyObject *, uint8_t> switches[] = {
        {stats.get(), CXDB_SHAPING_STATS},
        {stats_netobjects.get(), CXDB_SHAPING_STATS_NETOBJECTS},
        {stats_services.get(), CXDB_SHAPING_STATS_SERVICES},
        {stats_local_vhosts.get(), CXDB_SHAPING_STATS_LOCAL_VHOSTS},
        {stats_remote_vhosts.get(), CXDB_SHAPING_STATS_REMOTE_VHOSTS},
    };
    uint8_t flags = 0;
    // PyObject_IsTrue returns -1 on error, which ends the call before any later switch is judged.
    // Example: stats=True and stats_services=1 give flags = CXDB_SHAPING_STATS |
    // CXDB_SHAPING_STATS_SERVICES.
    for (auto [o, bit] : switches) {
        int t = PyObject_IsTrue(o);
        if (t < 0) return Cid::error();
        if (t) flags |= bit;
    }
    Truth excl;
    // exclusive is judged only after all five switches, and a failure there also returns an error.
    if (!Truth::in(exclusive.get(), &excl)) return Cid::error();
    // The conversions ran the script's code: the connection is read after them.
    Link l;
    // The connection handle and session id are taken from self only here, after every conversion.
    Link::from(self, l);
    // i and max_connections are cast to uint32_t, and priority and the exclusive truth to uint8_t.
    return Cid{cxdb_shapingrule_update(l.h, l.sid, (uint32_t)i.get(), (uint8_t)priority.get(),
                                       (uint32_t)max_connections.get(), (uint8_t)excl.get(), flags)};
}

using Rule = A<Int, "rule">;
using Type = A<Int, "type">;
using Op = A<Int, "op">;
using Objects = A<IntList, "objects">;

// Each firewall request is paired with its _handle method. fwrule_add_handle decodes two unsigned
// ints and a stamp, and most other handles return a timestamp. The interface list methods sit in
// this table too, divert only under CXDB_HAS_DIVERT_IFACE.
const PyMethodDef fwrule_rows[] = {
    CXPY_METHOD("Session", fwrule_list, encode<cxdb_fwrule_list>),
    CXPY_METHOD("Session", fwrule_list_handle, list_reply<cxdb_fwrule_list_handle, FwRecords>),
    CXPY_METHOD("Session", fwrule_add,
                encode<cxdb_fwrule_add, A<Str, "name">, A<Int, "action">, A<Flag, "quick">, A<Later<Int>, "log">,
                       A<Int, "rewriteobject", 0>, A<Int, "monitor_iface", 0>,
                       CX_WHEN(CXDB_HAS_DIVERT_IFACE, A<Int, "divert_iface", 0>,)
                       CX_WHEN(CXDB_HAS_FWRULE_INJECT, A<Str, "inject_data", Name("")>,) A<Str, "trigger", Name("")>>),
    CXPY_METHOD("Session", fwrule_add_handle, decoded<cxdb_fwrule_add_handle, as_uint, as_uint, stamp>),
    CXPY_METHOD("Session", fwrule_update,
                encode<cxdb_fwrule_update, A<Int, "i">, A<Int, "action">, A<Flag, "quick">, A<Int, "log">,
                       A<Int, "rewriteobject">, A<Int, "monitor_iface">,
                       CX_WHEN(CXDB_HAS_DIVERT_IFACE, A<Int, "divert_iface">,)
                       CX_WHEN(CXDB_HAS_FWRULE_INJECT, A<Later<CutStr>, "inject_data">,) A<Later<CutStr>, "trigger">>),
    CXPY_METHOD("Session", fwrule_update_handle, timestamp<cxdb_fwrule_update_handle>),
    CXPY_METHOD("Session", fwrule_remove, encode<cxdb_fwrule_remove, A<Int, "i">>),
    CXPY_METHOD("Session", fwrule_rename, encode<cxdb_fwrule_rename, A<Int, "i">, A<Str, "newname">>),
    CXPY_METHOD("Session", fwrule_rename_handle, timestamp<cxdb_fwrule_rename_handle>),
    CXPY_METHOD("Session", fwrule_position_swap,
                encode<cxdb_fwrule_position_swap, A<Int, "rule1">, A<Int, "rule2">>),
    CXPY_METHOD("Session", fwrule_position_swap_handle, timestamp<cxdb_fwrule_position_swap_handle>),
    CXPY_METHOD("Session", fwrule_set_active, encode<cxdb_fwrule_set_active, A<Int, "i">, A<Flag, "active">>),
    CXPY_METHOD("Session", fwrule_set_active_handle, timestamp<cxdb_fwrule_set_active_handle>),
    CXPY_METHOD("Session", fwrule_condition_set, encode<cxdb_fwrule_condition_set, Rule, Type, Op, Objects>),
    CXPY_METHOD("Session", fwrule_condition_set_handle, timestamp<cxdb_fwrule_condition_set_handle>),
    CXPY_METHOD("Session", fwrule_condition_remove, encode<cxdb_fwrule_condition_remove, Rule, Type>),
    CXPY_METHOD("Session", fwrule_condition_remove_handle, timestamp<cxdb_fwrule_condition_remove_handle>),
    CXPY_METHOD("Session", fwrule_condition_object_add, condition_object<cxdb_fwrule_condition_object_add>),
    CXPY_METHOD("Session", fwrule_condition_object_add_handle, timestamp<cxdb_fwrule_condition_object_add_handle>),
    CXPY_METHOD("Session", fwrule_condition_object_remove, condition_object<cxdb_fwrule_condition_object_remove>),
    CXPY_METHOD("Session", fwrule_condition_object_remove_handle,
                timestamp<cxdb_fwrule_condition_object_remove_handle>),
    CXPY_METHOD("Session", monitorinterface_list, encode<cxdb_monitorinterface_list>),
    CXPY_METHOD("Session", monitoriface_list_handle, list_reply<cxdb_monitoriface_list_handle, MonitorRecords>),
#if CXDB_HAS_DIVERT_IFACE
    CXPY_METHOD("Session", divertinterface_list, encode<cxdb_divertinterface_list>),
    CXPY_METHOD("Session", divertiface_list_handle, list_reply<cxdb_divertiface_list_handle, DivertRecords>),
#endif
};

// Shaping rule add and update use the hand-written functions above instead of encode; the
// remaining requests are plain encodings.
const PyMethodDef shapingrule_rows[] = {
    CXPY_METHOD("Session", shapingrule_list, encode<cxdb_shapingrule_list>),
    CXPY_METHOD("Session", shapingrule_list_handle, list_reply<cxdb_shapingrule_list_handle, ShapingRecords>),
    CXPY_METHOD("Session", shapingrule_add, shapingrule_add),
    CXPY_METHOD("Session", shapingrule_add_handle, added<cxdb_shapingrule_add_handle, as_uint>),
    CXPY_METHOD("Session", shapingrule_update, shapingrule_update),
    CXPY_METHOD("Session", shapingrule_update_handle, timestamp<cxdb_shapingrule_update_handle>),
    CXPY_METHOD("Session", shapingrule_set_objects, encode<cxdb_shapingrule_set_objects, Rule, Objects>),
    CXPY_METHOD("Session", shapingrule_set_objects_handle, timestamp<cxdb_shapingrule_set_objects_handle>),
    CXPY_METHOD("Session", shapingrule_remove, encode<cxdb_shapingrule_remove, A<Int, "i">>),
    CXPY_METHOD("Session", shapingrule_rename, encode<cxdb_shapingrule_rename, A<Int, "i">, A<Str, "newname">>),
    CXPY_METHOD("Session", shapingrule_rename_handle, timestamp<cxdb_shapingrule_rename_handle>),
    CXPY_METHOD("Session", shapingrule_set_active,
                encode<cxdb_shapingrule_set_active, A<Int, "i">, A<Flag, "active">>),
    CXPY_METHOD("Session", shapingrule_set_active_handle, timestamp<cxdb_shapingrule_set_active_handle>),
    CXPY_METHOD("Session", shapingrule_condition_set,
                encode<cxdb_shapingrule_condition_set, Rule, Type, Op, Objects>),
    CXPY_METHOD("Session", shapingrule_condition_set_handle, timestamp<cxdb_shapingrule_condition_set_handle>),
    CXPY_METHOD("Session", shapingrule_condition_remove, encode<cxdb_shapingrule_condition_remove, Rule, Type>),
    CXPY_METHOD("Session", shapingrule_condition_remove_handle, timestamp<cxdb_shapingrule_condition_remove_handle>),
    CXPY_METHOD("Session", shapingrule_condition_object_add,
                condition_object<cxdb_shapingrule_condition_object_add>),
    CXPY_METHOD("Session", shapingrule_condition_object_add_handle,
                timestamp<cxdb_shapingrule_condition_object_add_handle>),
    CXPY_METHOD("Session", shapingrule_condition_object_remove,
                condition_object<cxdb_shapingrule_condition_object_remove>),
    CXPY_METHOD("Session", shapingrule_condition_object_remove_handle,
                timestamp<cxdb_shapingrule_condition_object_remove_handle>),
};

#if CXDB_HAS_STATISTICS_OBJECTS
// Statistics rule methods, present only when CXDB_HAS_STATISTICS_OBJECTS is set; add takes the raw
// flags int, while update takes connlog as a flag.
const PyMethodDef statisticsrule_rows[] = {
    CXPY_METHOD("Session", statisticsrule_list, encode<cxdb_statisticsrule_list>),
    CXPY_METHOD("Session", statisticsrule_list_handle,
                list_reply<cxdb_statisticsrule_list_handle, StatisticsRecords>),
    CXPY_METHOD("Session", statisticsrule_add, encode<cxdb_statisticsrule_add, A<Str, "name">, A<Int, "flags">>),
    CXPY_METHOD("Session", statisticsrule_add_handle, added<cxdb_statisticsrule_add_handle, as_uint>),
    CXPY_METHOD("Session", statisticsrule_update,
                encode<cxdb_statisticsrule_update, A<Int, "i">, A<Int, "objectid">, A<Flag, "connlog">>),
    CXPY_METHOD("Session", statisticsrule_update_handle, timestamp<cxdb_statisticsrule_update_handle>),
    CXPY_METHOD("Session", statisticsrule_remove, encode<cxdb_statisticsrule_remove, A<Int, "i">>),
    CXPY_METHOD("Session", statisticsrule_rename,
                encode<cxdb_statisticsrule_rename, A<Int, "i">, A<Str, "newname">>),
    CXPY_METHOD("Session", statisticsrule_rename_handle, timestamp<cxdb_statisticsrule_rename_handle>),
    CXPY_METHOD("Session", statisticsrule_set_active,
                encode<cxdb_statisticsrule_set_active, A<Int, "i">, A<Flag, "active">>),
    CXPY_METHOD("Session", statisticsrule_set_active_handle, timestamp<cxdb_statisticsrule_set_active_handle>),
    CXPY_METHOD("Session", statisticsrule_condition_set,
                encode<cxdb_statisticsrule_condition_set, Rule, Type, Op, Objects>),
    CXPY_METHOD("Session", statisticsrule_condition_set_handle, timestamp<cxdb_statisticsrule_condition_set_handle>),
    CXPY_METHOD("Session", statisticsrule_condition_remove,
                encode<cxdb_statisticsrule_condition_remove, Rule, Type>),
    CXPY_METHOD("Session", statisticsrule_condition_remove_handle,
                timestamp<cxdb_statisticsrule_condition_remove_handle>),
    CXPY_METHOD("Session", statisticsrule_condition_object_add,
                condition_object<cxdb_statisticsrule_condition_object_add>),
    CXPY_METHOD("Session", statisticsrule_condition_object_add_handle,
                timestamp<cxdb_statisticsrule_condition_object_add_handle>),
    CXPY_METHOD("Session", statisticsrule_condition_object_remove,
                condition_object<cxdb_statisticsrule_condition_object_remove>),
    CXPY_METHOD("Session", statisticsrule_condition_object_remove_handle,
                timestamp<cxdb_statisticsrule_condition_object_remove_handle>),
};
#endif

}  // namespace

// These tables are the firewall and shaping parts of session_rows, with the statistics part only
// when its macro is set.
const MethodRows session_rows::fwrule = fwrule_rows;
const MethodRows session_rows::shapingrule = shapingrule_rows;
#if CXDB_HAS_STATISTICS_OBJECTS
const MethodRows session_rows::statisticsrule = statisticsrule_rows;
#endif

}  // namespace cxdbmod
