// Session methods of the statistics queries and their record families:
// CXGraphList (a dict of figures per graph point), CXStatreaderList (a row
// dict per row, handed to the script's typ), the totals of one node and the
// field catalogue.
//
// Figures are 32-bit floats sent as masks and value runs. A conversion reads
// only the values its row or point holds: a figure whose value is missing
// has no key.
#include "convert.h"
#include "records.h"
#include "stat_replies.h"

#include <bit>
#include <span>

#include "cxdb_stat.h"

namespace cxdbmod {

namespace {

// ---- figures of the rows (total fields) and of the graph points

// Total-field keys, bit 17 (sub-items) having none.
constexpr const char *total_names[] = {
    "bytes in", "bytes out", "connections", "unest. connections", "inbound connections", "outbound connections",
    "inbound unest. connections", "outbound unest. connections", "inbound Quality of Experience",
    "outbound Quality of Experience", "bytes total", "concurrent connections in", "concurrent connections out",
    "shaping drops in", "shaping drops out", "avg latency in", "avg latency out", "in Quality internal",
    "out Quality internal", "in Quality external", "out Quality external", "in Quality packets",
    "out Quality packets"};
const Keys total_keys(total_names, std::size(total_names));

// Graph-field keys of bits 0 to 23 but 12 (sub-items), in bit order; the
// value of bit b sits at slot b.
constexpr const char *graph_names[] = {
    "bytes in", "bytes out", "connections", "unest. connections", "inbound connections", "outbound connections",
    "inbound unest. connections", "outbound unest. connections", "inbound concurrent connections",
    "outbound concurrent connections", "inbound quality of experience", "outbound quality of experience",
    "bytes total", "shaping drops in", "shaping drops out", "avg shaping latency in", "avg shaping latency out",
    "in quality internal", "out quality internal", "in quality external", "out quality external",
    "in quality packets", "out quality packets"};
const Keys graph_keys(graph_names, std::size(graph_names));
constexpr uint32_t kGraphSubitems = 12, kTotalSubitems = 17, kFieldBits = 24;
constexpr uint32_t kSubitemTypes = 20, kFirstSubitemType = 513, kFirstSubitemSlot = 24;

// The key index of total bit b, or -1 for bit 17.
constexpr int total_key(uint32_t b) { return b == kTotalSubitems ? -1 : b < kTotalSubitems ? (int)b : (int)b - 1; }

// Bits of the total mask in the order their values are packed: ascending in
// a row of a list, bits 11 and 12 before bit 10 in the totals of one node.
constexpr uint8_t list_order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr uint8_t transfer_order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

// The dict of the total figures of e, its values taken in the given order
// from *k on (advanced past them); a figure beyond the values e holds has no
// key.
PyObject *totals_of(const cxdb_stat_entry &e, std::span<const uint8_t> order, uint32_t *k) {
    Ref d(PyDict_New());
    if (!d) return nullptr;
    for (uint8_t b : order) {
        if (!(e.total_mask >> b & 1)) continue;
        uint32_t slot = (*k)++;
        int key = total_key(b);
        if (key >= 0 && slot < e.value_count && !set_new(d.get(), total_keys[(size_t)key], figure(e.values[slot])))
            return nullptr;
    }
    return d.release();
}

// The value-type key of sub-item i (513 + i), made once.
PyObject *subitem_key(uint32_t i) {
    static PyObject *keys[kSubitemTypes];
    if (!keys[i]) keys[i] = PyLong_FromLong(kFirstSubitemType + i);
    return keys[i];
}

// The dict of the sub-item figures of mask: the value of bit i at slot(i)
// while it lies below count.
template <class Slot>
PyObject *subitems_of(uint32_t mask, const uint32_t *values, uint32_t count, Slot &&slot) {
    Ref d(PyDict_New());
    if (!d) return nullptr;
    for (uint32_t i = 0; i < kSubitemTypes; ++i) {
        if (!(mask >> i & 1)) continue;
        uint32_t s = slot(i);
        if (s >= count) continue;
        PyObject *key = subitem_key(i);
        if (!key || !set_new(d.get(), key, figure(values[s]))) return nullptr;
    }
    return d.release();
}

// ---- CXGraphList

const Key subitem_count{"subitem count"};

struct GraphRecords : ResultRecord<cxdb_graph_result, cxdb_stat_graph_free> {
    static constexpr TypeId type = T_CXGraphList;
    using Record = cxdb_graph_point;
    static cx_list *nodes(const Held &h) { return h ? h->points : nullptr; }
    // Each point with its own masks and values: typ is not used.
    static PyObject *node(Object &, const cxdb_graph_point *p, PyObject *) {
        Ref d(PyDict_New());
        if (!d) return nullptr;
        // The set bits that have a key and a value, lowest first.
        uint32_t bits = p->graph_mask & ((1u << kFieldBits) - 1) & ~(1u << kGraphSubitems);
        if (p->value_count < kFieldBits) bits &= (1u << p->value_count) - 1;
        for (; bits; bits &= bits - 1) {
            uint32_t b = (uint32_t)std::countr_zero(bits);
            if (!set_new(d.get(), graph_keys[b < kGraphSubitems ? b : b - 1], figure(p->values[b]))) return nullptr;
        }
        if (!(p->subitem_mask & ((1u << kSubitemTypes) - 1)) || p->value_count <= kFirstSubitemSlot)
            return d.release();
        Ref sub(subitems_of(p->subitem_mask, p->values, p->value_count,
                            [](uint32_t i) { return kFirstSubitemSlot + i; }));
        if (!sub || (PyDict_GET_SIZE(sub.get()) && PyDict_SetItem(d.get(), subitem_count.get(), sub.get()) < 0))
            return nullptr;
        return d.release();
    }
};

// ---- CXStatreaderList

constexpr const char *row_names[] = {"name", "values", "type", "flags", "subitemcounts", "topmask", "topmask_subitem"};
const Keys row_keys(row_names, std::size(row_names));

struct StatreaderRecords : ResultRecord<cxdb_stat_result, cxdb_stat_list_free> {
    static constexpr TypeId type = T_CXStatreaderList;
    using Object = StatreaderObject;
    using Record = cxdb_stat_entry;
    static cx_list *nodes(const Held &h) { return h ? h->entries : nullptr; }
    static PyObject *init(Object &self, const A<Int, "is_toplist"> &is_toplist) {
        self.state.is_toplist = is_toplist.get();
        return none();
    }
    // typ(row): the row dict; the sub-item values follow the total values.
    static PyObject *node(Object &self, const cxdb_stat_entry *e, PyObject *typ) {
        uint32_t k = 0;
        Ref row(dict_made(
            row_keys, [&] { return value_of(e->name); }, [&] { return totals_of(*e, list_order, &k); },
            [&] { return value_of(e->type); }, [&] { return value_of(e->flags); },
            [&] { return subitems_of(e->subitem_mask, e->values, e->value_count, [&](uint32_t) { return k++; }); }));
        if (!row || (self.state.is_toplist && !put_made(row.get(), row_keys, 5, [&] { return value_of(e->topmask); },
                                                         [&] { return value_of(e->topmask_subitem); })))
            return nullptr;
        return PyObject_CallOneArg(typ, row.get());
    }
};

// ---- replies converted at once

constexpr const char *transfer_names[] = {"name", "flags", "type", "values"};
const Keys transfer_keys(transfer_names, std::size(transfer_names));

// {"name", "flags", "type", "values"} of one node's totals.
PyObject *stat_transfer_get_handle(PyObject *, const MsgArg &msg) {
    return transfer_reply(msg, [](const cxdb_stat_entry &e) {
        uint32_t k = 0;
        return dict_made(
            transfer_keys, [&] { return value_of(e.name); }, [&] { return value_of(e.flags); },
            [&] { return value_of(e.type); }, [&] { return totals_of(e, transfer_order, &k); });
    });
}

// ---- requests: the module sends no filter, and 0 as the top list's extra word

uint32_t stat_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path, uint16_t type) {
    return cxdb_stat_list(h, sid, start, end, path, type, nullptr);
}
uint32_t stat_top_list(cxdb_handle *h, uint32_t sid, const char *start, const char *end, const char *path,
                       int32_t max, uint16_t type) {
    return cxdb_stat_top_list(h, sid, start, end, path, (uint32_t)max, type, 0, nullptr);
}

using Start = A<Str, "start">;
using End = A<Str, "end">;
using Path = A<Str, "path">;
using Type = A<UShort, "type">;

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", stat_date_list, encode<cxdb_stat_date_list>),
    CXPY_METHOD("Session", stat_date_list_handle, decoded_list<cxdb_stat_date_list_handle, DateRecords>),
    CXPY_METHOD("Session", stat_list, encode<stat_list, Start, End, Path, Type>),
    CXPY_METHOD("Session", stat_list_handle, list_reply<cxdb_stat_list_handle, StatreaderRecords, "lst", false>),
    CXPY_METHOD("Session", stat_top_list, encode<stat_top_list, Start, End, Path, A<Int, "max">, Type>),
    CXPY_METHOD("Session", stat_top_list_handle, list_reply<cxdb_stat_top_list_handle, StatreaderRecords, "lst", true>),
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
CXDB_RECORD_FAMILY(CXStatreaderList, StatreaderRecords);

const MethodRows session_rows::stat = rows;

}  // namespace cxdbmod
