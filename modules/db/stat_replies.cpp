// Statistics replies every level converts the same way.
#include "stat_replies.h"

#include <bit>
#include <memory>

#include "convert.h"

namespace cxdbmod {

#if CXDB_HAS_STAT_VALUES
namespace {

// Field ids are converted to Python ints through as_int.
PyObject *field_id(cxdb_field_id id) { return as_int(id); }
const Fields field_fields{
    field<"id", &cxdb_field::id, field_id>(),
    field<"type", &cxdb_field::type>(),
    field<"desc", &cxdb_field::desc>(),
};

// Index 0 is "graphs" and index 1 is "totals", the order the result dictionary is filled in below.
constexpr const char *catalogue_names[] = {"graphs", "totals"};
const Keys catalogue_keys(catalogue_names, std::size(catalogue_names));

}  // namespace
#endif

// Reinterprets the bits instead of converting the number, so 0x3f800000 gives 1.0.
PyObject *figure(uint32_t bits) { return PyFloat_FromDouble(std::bit_cast<float>(bits)); }

#if CXDB_HAS_STAT_VALUES
PyObject *stat_list_fields_handle(PyObject *, const MsgArg &msg) {
    // The set is freed on every return, errors included. A null set leaves both lists empty.
    std::unique_ptr<cxdb_field_set, decltype(&cxdb_stat_list_fields_free)> set(
        cxdb_stat_list_fields_handle(msg.get()), cxdb_stat_list_fields_free);
    Ref totals(PyList_New(0)), graphs(PyList_New(0));
    if (!totals || !graphs) return nullptr;
    uint32_t i = 0;
    // i counts the entries. With set->totals = 2 and five entries, entries 0–1 go to totals and
    // 2–4 go to graphs.
    for (cx_list *n = set ? set->entries : nullptr; n; n = n->next, ++i) {
        Ref d(dict_of(*record_of<cxdb_field>(n), field_fields));
        // Any failed conversion or append returns null with the Python error set, and the Refs
        // release the partial lists.
        if (!d || PyList_Append(i < set->totals ? totals.get() : graphs.get(), d.get()) < 0) return nullptr;
    }
    Ref d(PyDict_New());
    if (!d || PyDict_SetItem(d.get(), catalogue_keys[0], graphs.get()) < 0 ||
        PyDict_SetItem(d.get(), catalogue_keys[1], totals.get()) < 0)
        return nullptr;
    return d.release();
}
#endif

}  // namespace cxdbmod
