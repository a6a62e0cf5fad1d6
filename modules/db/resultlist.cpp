// The result-list frame: the types of the record families, registered from
// their descriptors, ResultList with its node-by-node convert, and the
// families whose records come with their messages. Each family's own
// descriptor moves next to its decoder and conversion when they come.
#include "records.h"

namespace cxdbmod {

PyObject *no_arguments(PyObject *) { return none(); }

namespace {

// ---- ResultList: convert through the internal convert_node of the object's type

PyObject *convert_node_missing(ResultListObject *, cx_list *) {
    PyErr_SetNone(PyExc_NotImplementedError);
    cxpy::add_traceback(CX_MODULE_NAME ".ResultList.convert_node");
    return nullptr;
}
const ResultListMethods result_list_base = {convert_node_missing};

PyObject *convert(ResultListObject &self, const A<Obj, "_"> &) {
    const ResultListMethods *m = result_list_methods(reinterpret_cast<PyObject *>(&self));
    Lend lend(self.lent);
    return collect(self.records, [&](cx_list *n) { return m->convert_node(&self, n); });
}

PyMethodDef result_list_methods_table[] = {
    CXPY_METHOD("ResultList", convert, convert),
    {},
};

struct ResultListRecords : PlainRecords<T_ResultList> {
    static constexpr std::nullptr_t init = nullptr;
    static constexpr PyMethodDef *methods = result_list_methods_table;
    static constexpr const ResultListMethods *result_list = &result_list_base;
};
// Subtypes: each gets its convert_node with its records (the users in
// session_user.cpp, the file-service lists in session_fileserv.cpp).
template <TypeId T>
struct ResultSubtype : PlainRecords<T> {
    static constexpr std::nullptr_t init = nullptr;
    static constexpr TypeId base = T_ResultList;
};

}  // namespace

// The list is built aside, since the iteration and int() may run this
// __init__ again; the records found at the end, its result among them, are
// replaced.
PyObject *IntRecords::init(Object &self, const A<Obj, "pylist", defaults::new_list> &pylist) {
    release(self.records);
    cx_list *built = nullptr;
    auto keep = [&](PyObject *r) {
        release(self.records);
        self.records = built;
        return r;
    };
    Ref it(PyObject_GetIter(pylist.get()));
    if (!it) return nullptr;
    while (Ref item{PyIter_Next(it.get())}) {
        Ref n(PyNumber_Long(item.get()));
        int32_t v;
        if (!n || !int32_in(n.get(), &v)) return keep(nullptr);
        cx_list *head = cx_list_prepend(0, built, (void *)(intptr_t)v);
        if (!head) return keep(PyErr_NoMemory());
        built = head;
    }
    if (PyErr_Occurred()) return keep(nullptr);
    built = cx_list_reverse(built);
    return keep(none());
}

CXDB_RECORD_FAMILY(CXIntList, IntRecords);
CXDB_RECORD_FAMILY(ResultList, ResultListRecords);

namespace {

#define CXDB_FAMILY_ADDRESS(T) &family_##T,
const RecordFamily *const families[] = {CXDB_RESULT_LISTS(CXDB_FAMILY_ADDRESS)};
#undef CXDB_FAMILY_ADDRESS

// The attribute name of a type: its name after "Module.".
const char *attr_of(const char *name) { return name + sizeof CX_MODULE_NAME; }

const RecordFamily *family_of_type(PyTypeObject *t) {
    for (const RecordFamily *f : families)
        if (t == type(f->type)) return f;
    return nullptr;
}

}  // namespace

const RecordFamily *family_of(PyTypeObject *t) {
    for (; t; t = t->tp_base)
        if (const RecordFamily *f = family_of_type(t)) return f;
    return nullptr;
}

// ResultList's subtypes share its instance layout, so a script's class may
// derive from two of them (or list one in a method resolution order of its
// own), and an instance check through that order accepts one object for both
// families. The chain of tp_base names one family per object, the one whose
// deallocator releases its records, and no __class__ assignment changes it:
// Python moves an object only between types that agree up to the first type
// on each chain with a deallocator of its own, and each family has its own.
bool list_arg_ok(PyObject *ob, TypeId t, const char *argname) {
    const RecordFamily *f = family_of(Py_TYPE(ob));
    if (f && f->type == t) return true;
    if (!PyObject_TypeCheck(ob, type(t))) return cxpy::arg_type_ok(ob, type(t), argname);
    PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected %s, got %s, which holds %s records)",
                 argname, type(t)->tp_name, Py_TYPE(ob)->tp_name, f ? f->name : "no result-list");
    return false;
}

const ResultListMethods *result_list_methods(PyObject *ob) {
    for (PyTypeObject *t = Py_TYPE(ob); t; t = t->tp_base)
        if (const RecordFamily *f = family_of_type(t); f && f->result_list) return f->result_list;
    return &result_list_base;
}

bool records_in_use(PyObject *ob) {
    PyErr_Format(PyExc_RuntimeError, "%s records are being converted", Py_TYPE(ob)->tp_name);
    return false;
}

PyObject *list_for(TypeId t, PyObject *l, PyObject *args) {
    int truth = l == Py_None ? 0 : PyObject_IsTrue(l);
    if (truth < 0) return nullptr;
    if (truth) {
        Py_INCREF(l);
        return l;
    }
    Ref ob(PyObject_CallObject(reinterpret_cast<PyObject *>(type(t)), args));
    if (!ob || !cxpy::result_type_ok(ob.get(), type(t))) return nullptr;
    return ob.release();
}

int add_result_list_types(PyObject *module) {
    for (const RecordFamily *f : families) {
        cxpy::TypeSlots slots{f->name, f->size, f->dealloc, f->methods, f->init};
        if (f->base != T_COUNT) slots.base = type(f->base);
        if (cxpy::add_type(module, attr_of(f->name), types[f->type], slots) < 0) return -1;
    }
    return 0;
}

}  // namespace cxdbmod
