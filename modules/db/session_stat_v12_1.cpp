// Session methods of the statistics queries in their older form: the list
// and top-list replies become a Python list at once, one per message; each
// graph sample carries its own mask. CXGraphList is the only record family.
//
// Figures are 32-bit floats sent as masks and value runs. A conversion reads
// only the values an entry or sample holds: a figure whose value is missing
// has no key.
#include "convert.h"
#include "records.h"
#include "stat_replies.h"

#include <bit>
#include <memory>

#include "cxdb_stat.h"

namespace cxdbmod {

namespace {

// Value-mask keys of bits 0 to 9 (entries and transfer).
constexpr const char *value_names[] = {
    "bytes in", "bytes out", "connections", "unest. connections", "inbound connections", "outbound connections",
    "inbound unest. connections", "outbound unest. connections", "inbound Quality of Experience",
    "outbound Quality of Experience"};
const Keys value_keys(value_names, std::size(value_names));
constexpr uint32_t kListBits = 0x3ff;  // bits 0 to 9
constexpr uint32_t kTopBits = 0x33f;   // bits 0 to 5, 8 and 9

// Graph-field keys of bits 0 to 11; the value of bit k sits at slot k.
constexpr const char *graph_names[] = {
    "bytes in", "bytes out", "connections", "unest. connections", "inbound connections", "outbound connections",
    "inbound unest. connections", "outbound unest. connections", "inbound concurrent connections",
    "outbound concurrent connections", "inbound quality of experience", "outbound quality of experience"};
const Keys graph_keys(graph_names, std::size(graph_names));
constexpr uint32_t kGraphBits = 0xfff;

// Top-mask keys, set to True for each set bit of bits 0 to 5, 8 and 9.
constexpr const char *top_names[] = {"top_in_bytes", "top_out_bytes", "top_conns", "top_uconns", "top_in_conns",
                                     "top_out_conns", "", "", "top_in_qoe", "top_out_qoe"};
const Keys top_keys(top_names, std::size(top_names));

// The dict of e's figures for the mask bits in `bits`: the values are taken
// one after another for the set bits, lowest first; a bit without a value
// left has no key.
PyObject *values_of(const cxdb_stat_entry &e, uint32_t bits) {
    Ref d(PyDict_New());
    if (!d) return nullptr;
    uint32_t j = 0;
    for (uint32_t m = e.value_mask & bits; m && j < e.values_read; m &= m - 1, ++j)
        if (!set_new(d.get(), value_keys[(size_t)std::countr_zero(m)], figure(e.values[j]))) return nullptr;
    return d.release();
}

constexpr const char *entry_names[] = {"name", "values", "type", "flags"};
const Keys entry_keys(entry_names, std::size(entry_names));

PyObject *entry_dict(const cxdb_stat_entry &e, uint32_t bits) {
    return dict_made(
        entry_keys, [&] { return value_of(e.name); }, [&] { return values_of(e, bits); },
        [&] { return value_of(e.type); }, [&] { return value_of(e.flags); });
}

// The entries of one message as a new list of dicts; top-list entries with a
// True key per set top-mask bit. typ_Priority is not used.
template <bool Top>
PyObject *entries_handle(PyObject *, const MsgArg &msg, const A<Obj, "typ_Priority"> &) {
    std::unique_ptr<cx_list, decltype(&cxdb_stat_list_free)> entries(
        Top ? cxdb_top_list_handle(msg.get()) : cxdb_stat_list_handle(msg.get()), cxdb_stat_list_free);
    Ref out(PyList_New(0));
    for (cx_list *n = entries.get(); out && n; n = n->next) {
        const cxdb_stat_entry &e = *record_of<cxdb_stat_entry>(n);
        Ref d(entry_dict(e, Top ? kTopBits : kListBits));
        if (!d) return nullptr;
        if constexpr (Top)
            for (uint32_t m = e.topmask & kTopBits; m; m &= m - 1)
                if (PyDict_SetItem(d.get(), top_keys[(size_t)std::countr_zero(m)], Py_True) < 0) return nullptr;
        if (PyList_Append(out.get(), d.get()) < 0) return nullptr;
    }
    return out.release();
}

// ---- CXGraphList

struct GraphRecords : ResultRecord<cxdb_graph_result, cxdb_stat_graph_free> {
    static constexpr TypeId type = T_CXGraphList;
    using Record = cxdb_graph_point;
    static cx_list *nodes(const Held &h) { return h ? h->points : nullptr; }
    // Each sample with its own mask and values: typ is not used.
    static PyObject *node(Object &, const cxdb_graph_point *p, PyObject *) {
        Ref d(PyDict_New());
        if (!d) return nullptr;
        uint32_t bits = p->graph_mask & kGraphBits;
        if (p->value_count < 32) bits &= (1u << p->value_count) - 1;
        for (; bits; bits &= bits - 1) {
            uint32_t k = (uint32_t)std::countr_zero(bits);
            if (!set_new(d.get(), graph_keys[k], figure(p->values[k]))) return nullptr;
        }
        return d.release();
    }
};

// ---- replies converted at once

constexpr const char *transfer_names[] = {"name", "flags", "type", "values"};
const Keys transfer_keys(transfer_names, std::size(transfer_names));

// {"name", "flags", "type", "values"} of one node's totals.
PyObject *stat_transfer_get_handle(PyObject *, const MsgArg &msg) {
    return transfer_reply(msg, [](const cxdb_stat_entry &e) {
        return dict_made(
            transfer_keys, [&] { return value_of(e.name); }, [&] { return value_of(e.flags); },
            [&] { return value_of(e.type); }, [&] { return values_of(e, kListBits); });
    });
}

uint32_t top_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path, int32_t max,
                  uint16_t type) {
    return cxdb_top_list(h, sid, start, end, path, (uint32_t)max, type);
}

using Start = A<Str, "start">;
using End = A<Str, "end">;
using Path = A<Str, "path">;
using Type = A<UShort, "type">;

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", stat_date_list, encode<cxdb_stat_date_list>),
    CXPY_METHOD("Session", stat_date_list_handle, decoded_list<cxdb_stat_date_list_handle, DateRecords>),
    CXPY_METHOD("Session", stat_list, encode<cxdb_stat_list, Start, End, Path, Type>),
    CXPY_METHOD("Session", stat_list_handle, entries_handle<false>),
    CXPY_METHOD("Session", top_list, encode<top_list, Start, End, Path, A<Int, "max">, Type>),
    CXPY_METHOD("Session", top_list_handle, entries_handle<true>),
    CXPY_METHOD("Session", stat_graph,
                encode<cxdb_stat_graph, Start, End, Path, A<UShort, "typ">, A<Int, "numvals">, A<Int, "mode">>),
    CXPY_METHOD("Session", stat_graph_handle, list_reply<cxdb_stat_graph_handle, GraphRecords>),
    CXPY_METHOD("Session", stat_is_expandable, encode<cxdb_stat_is_expandable, Start, End, Path, Type>),
    CXPY_METHOD("Session", stat_is_expandable_handle, decoded<cxdb_stat_is_expandable_handle, as_int>),
    CXPY_METHOD("Session", stat_transfer_get, encode<cxdb_stat_transfer_get, A<Str, "f">, A<Str, "to">, Path, Type>),
    CXPY_METHOD("Session", stat_transfer_get_handle, stat_transfer_get_handle),
    CXPY_METHOD("Session", stat_list_fields, encode<cxdb_stat_list_fields>),
    CXPY_METHOD("Session", stat_list_fields_handle, stat_list_fields_handle),
};

}  // namespace

CXDB_RECORD_FAMILY(CXGraphList, GraphRecords);

const MethodRows session_rows::stat = rows;

}  // namespace cxdbmod
