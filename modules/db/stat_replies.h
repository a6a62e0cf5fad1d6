// Statistics replies every level converts the same way (stat_replies.cpp):
// the figures, the days with data and the field catalogue.
#pragma once
#include "records.h"

#include <memory>

#include "cxdb_stat.h"

namespace cxdbmod {

// A statistics value (the bits of a 32-bit float) as a Python float.
PyObject *figure(uint32_t bits);

// The days with data, as texts.
struct DateRecords : RecordList<const char, cxdb_stat_date_list_free> {
    static PyObject *node(const char *date) { return cxpy::text_out(date); }
};

// Transfer reply: dict(entry), the level's dict of one node's totals, or
// RuntimeError when the reply carries none. The entry is released after.
template <class Dict>
PyObject *transfer_reply(const MsgArg &msg, Dict &&dict) {
    std::unique_ptr<cxdb_stat_entry, decltype(&cxdb_stat_transfer_get_free)> e(
        cxdb_stat_transfer_get_handle(msg.get()), cxdb_stat_transfer_get_free);
    if (!e) {
        PyErr_SetString(PyExc_RuntimeError, "Could not retrieve data for path");
        return nullptr;
    }
    return dict(*e);
}

#if CXDB_HAS_STAT_VALUES
// {"graphs": [...], "totals": [...]}: the first `totals` entries are totals;
// two empty lists for a reply of another kind.
PyObject *stat_list_fields_handle(PyObject *, const MsgArg &msg);
#endif

}  // namespace cxdbmod
