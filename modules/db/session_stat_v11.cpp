// Session methods of the statistics queries where an entry carries a
// priority and two counters: the list and top-list replies become a Python
// list at once, one per message; a graph is a run of (in, out) pairs held in
// CXGraphList, the only record family.
#include "convert.h"
#include "records.h"
#include "stat_replies.h"

#include <memory>

#include "cxdb_stat.h"

namespace cxdbmod {

namespace {

constexpr const char *entry_names[] = {"name", "priority", "in", "out"};
const Keys entry_keys(entry_names, std::size(entry_names));

// Top-flag keys, tested in this order; a clear flag has no key.
constexpr const char *top_names[] = {"top_total", "top_inbound", "top_outbound"};
const Keys top_keys(top_names, std::size(top_names));
constexpr uint8_t top_flags[] = {CXDB_STAT_TOP_TOTAL, CXDB_STAT_TOP_INBOUND, CXDB_STAT_TOP_OUTBOUND};

// {"name", "priority": typ_Priority(priority), "in", "out"}.
PyObject *entry_dict(const cxdb_stat_entry &e, PyObject *typ_priority) {
    return dict_made(
        entry_keys, [&] { return value_of(e.name); },
        [&] {
            Ref p(value_of(e.priority));
            return p ? PyObject_CallOneArg(typ_priority, p.get()) : nullptr;
        },
        [&] { return value_of(e.in); }, [&] { return value_of(e.out); });
}

// The entries of one message as a new list of dicts; top-list entries with a
// True key per set top flag.
template <bool Top>
PyObject *entries_handle(PyObject *, const MsgArg &msg, const A<Obj, "typ_Priority"> &typ_priority) {
    std::unique_ptr<cx_list, decltype(&cxdb_stat_list_free)> entries(
        Top ? cxdb_top_list_handle(msg.get()) : cxdb_stat_list_handle(msg.get()), cxdb_stat_list_free);
    Ref out(PyList_New(0));
    for (cx_list *n = entries.get(); out && n; n = n->next) {
        const cxdb_stat_entry &e = *record_of<cxdb_stat_entry>(n);
        Ref d(entry_dict(e, typ_priority.get()));
        if (!d) return nullptr;
        if constexpr (Top)
            for (size_t k = 0; k < std::size(top_flags); ++k)
                if ((e.top_flags & top_flags[k]) && PyDict_SetItem(d.get(), top_keys[k], Py_True) < 0) return nullptr;
        if (PyList_Append(out.get(), d.get()) < 0) return nullptr;
    }
    return out.release();
}

uint32_t top_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path, int32_t max) {
    return cxdb_top_list(h, sid, start, end, path, (uint32_t)max);
}

// ---- CXGraphList

constexpr const char *pair_names[] = {"in", "out"};
const Keys pair_keys(pair_names, std::size(pair_names));

// A pair's values are signed 32-bit numbers on the wire.
PyObject *signed_value(uint32_t v) { return PyLong_FromLong(static_cast<int32_t>(v)); }

struct GraphRecords : ResultRecord<cxdb_graph_result, cxdb_stat_graph_free> {
    static constexpr TypeId type = T_CXGraphList;
    using Record = cxdb_graph_pair;
    static cx_list *nodes(const Held &h) { return h ? h->points : nullptr; }
    // {"in", "out"}; typ is not used.
    static PyObject *node(Object &, const cxdb_graph_pair *p, PyObject *) {
        return dict_made(pair_keys, [&] { return signed_value(p->in); }, [&] { return signed_value(p->out); });
    }
};

// ---- replies converted at once

// {"name", "priority", "in", "out"} of one node's totals.
PyObject *stat_transfer_get_handle(PyObject *, const MsgArg &msg) {
    return transfer_reply(msg, [](const cxdb_stat_entry &e) {
        return dict_made(
            entry_keys, [&] { return value_of(e.name); }, [&] { return value_of(e.priority); },
            [&] { return value_of(e.in); }, [&] { return value_of(e.out); });
    });
}

using Start = A<Str, "start">;
using End = A<Str, "end">;
using Path = A<Str, "path">;

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", stat_date_list, encode<cxdb_stat_date_list>),
    CXPY_METHOD("Session", stat_date_list_handle, decoded_list<cxdb_stat_date_list_handle, DateRecords>),
    CXPY_METHOD("Session", stat_list, encode<cxdb_stat_list, Start, End, Path>),
    CXPY_METHOD("Session", stat_list_handle, entries_handle<false>),
    CXPY_METHOD("Session", top_list, encode<top_list, Start, End, Path, A<Int, "max">>),
    CXPY_METHOD("Session", top_list_handle, entries_handle<true>),
    CXPY_METHOD("Session", stat_graph, encode<cxdb_stat_graph, Start, End, Path, A<Int, "numvals">>),
    CXPY_METHOD("Session", stat_graph_handle, list_reply<cxdb_stat_graph_handle, GraphRecords>),
    CXPY_METHOD("Session", stat_is_expandable, encode<cxdb_stat_is_expandable, Start, End, Path>),
    CXPY_METHOD("Session", stat_is_expandable_handle, decoded<cxdb_stat_is_expandable_handle, as_int>),
    CXPY_METHOD("Session", stat_transfer_get, encode<cxdb_stat_transfer_get, A<Str, "f">, A<Str, "to">, Path>),
    CXPY_METHOD("Session", stat_transfer_get_handle, stat_transfer_get_handle),
};

}  // namespace

CXDB_RECORD_FAMILY(CXGraphList, GraphRecords);

const MethodRows session_rows::stat = rows;

}  // namespace cxdbmod
