// The database module's part of the method layer: the connection of a
// request, its results and argument kinds, and the shared steps of the
// reply patterns.
#include "methods.h"
#include "records.h"

#include "cx_alloc.h"

namespace cxdbmod {

PyObject *py_result(CidWith r) {
    if (r.cid.raised || !r.obj) return nullptr;
    return tuple(as_int(r.cid.v), r.obj.release());
}

bool Link::from(PyObject *self, Link &l) {
    if (PyObject_TypeCheck(self, type(T_Session))) {
        auto *s = reinterpret_cast<SessionObject *>(self);
        l = {s->conn ? s->conn->handle : nullptr, s->sid};
    } else {
        auto *h = reinterpret_cast<HandleObject *>(self);
        l = {h->conn ? h->conn->handle : nullptr, 0};
    }
    return true;
}

bool IntList::after(const char *) {
    PyTypeObject *t = type(T_CXIntList);
    list.reset(PyObject_CallOneArg(reinterpret_cast<PyObject *>(t), v));
    return list && result_type_ok(list.get(), t);
}

const cx_list *IntList::get() const { return object_of<IntRecords>(list.get()).records; }

PyObject *take_text(char *s) {
    PyObject *r = as_text(s);
    if (s) cx_free(s);
    return r;
}

PyObject *stamp(SessionObject &s, char *ts) { return session_methods.fix_timestamp(&s, ts); }

}  // namespace cxdbmod
