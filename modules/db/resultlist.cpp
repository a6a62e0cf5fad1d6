// The result-list types: holders of decoded records, released with the
// release function of their record family, and ResultList with its
// node-by-node convert. Each list type's own convert comes with its records.
#include "methods.h"

#include "cx_log.h"

namespace cxdbmod {

namespace {

// ---- release steps by record family

template <void (*Free)(cx_list *)>
void free_records(ListObject *self) {
    Free(static_cast<cx_list *>(std::exchange(self->records, nullptr)));
}
constexpr auto records_and_nodes = dealloc<ListObject, free_records<cx_list_free_full>>;
constexpr auto nodes_only = dealloc<ListObject, free_records<cx_list_free>>;

// Families whose records and release functions come with their messages:
// until then no decoder fills them and a plain record list is all they can
// hold. Each entry names the function that replaces it.
constexpr auto object_records = records_and_nodes;            // cxdb_object_list_free
constexpr auto shaping_object_records = records_and_nodes;    // cxdb_shaping_object_list_free
constexpr auto statistics_object_records = records_and_nodes; // cxdb_statistics_object_list_free
constexpr auto fwrule_records = records_and_nodes;            // cxdb_fwrule_list_free
constexpr auto monitoriface_records = records_and_nodes;      // cxdb_monitoriface_list_free
constexpr auto divertiface_records = records_and_nodes;       // cxdb_divertiface_list_free
constexpr auto shapingrule_records = records_and_nodes;       // cxdb_shapingrule_list_free
constexpr auto statisticsrule_records = records_and_nodes;    // cxdb_statisticsrule_list_free
constexpr auto overview_system_records = records_and_nodes;   // cxdb_system_overview_list_free
constexpr auto overview_template_records = records_and_nodes; // cxdb_system_overview_template_list_free
constexpr auto overview_graph_records = records_and_nodes;    // cxdb_system_overview_system_graph_free
constexpr auto channel_records = records_and_nodes;           // cxdb_channel_list_free
constexpr auto user_records = records_and_nodes;              // cxdb_user_list_free

// Families that hold one result record rather than a list (graph, statistics
// rows, connection-log search): nothing can fill them before their decoders
// exist, so the record is still absent when the object goes.
void no_result_yet(ListObject *self) { CX_BUG_ON(self->records != nullptr); }
constexpr auto result_record = dealloc<ListObject, no_result_yet>;  // cxdb_stat_graph_free,
                                                                     // cxdb_stat_list_free,
                                                                     // cxdb_connlog_search_free

// ---- construction

PyObject *init_noargs(PyObject *) { return none(); }

// CXIntList(pylist=[]): the integers of pylist, each through int() and taken
// as a signed 32-bit value, in iteration order. What was built before an
// error stays with the object.
PyObject *init_intlist(ListObject &self, const A<Obj, "pylist", defaults::new_list> &pylist) {
    cx_list_free(static_cast<cx_list *>(std::exchange(self.records, nullptr)));
    Ref it(PyObject_GetIter(pylist.get()));
    if (!it) return nullptr;
    while (Ref item{PyIter_Next(it.get())}) {
        Ref n(PyNumber_Long(item.get()));
        int32_t v;
        if (!n || !int32_in(n.get(), &v)) return nullptr;
        cx_list *head = cx_list_prepend(0, static_cast<cx_list *>(self.records), (void *)(intptr_t)v);
        if (!head) return PyErr_NoMemory();
        self.records = head;
    }
    if (PyErr_Occurred()) return nullptr;
    self.records = cx_list_reverse(static_cast<cx_list *>(self.records));
    return none();
}

PyObject *init_statreader(StatreaderObject &self, const A<Int, "is_toplist"> &is_toplist) {
    self.is_toplist = is_toplist.get();
    return none();
}

// ---- ResultList

PyObject *convert_node_missing(ListObject *, cx_list *) {
    PyErr_SetNone(PyExc_NotImplementedError);
    cxpy::add_traceback(CX_MODULE_NAME ".ResultList.convert_node");
    return nullptr;
}
const ResultListMethods result_list_base = {convert_node_missing};

// The node conversion of each ResultList type. The subtypes get their own
// with their records (file-service categories and files, users).
const struct {
    TypeId type;
    const ResultListMethods *methods;
} node_converters[] = {
    {T_CXFileservTypeList, &result_list_base},
    {T_CXFileservList, &result_list_base},
    {T_CXUserList, &result_list_base},
    {T_ResultList, &result_list_base},
};

PyObject *convert(ListObject &self, const A<Obj, "_"> &) {
    const ResultListMethods *m = result_list_methods(reinterpret_cast<PyObject *>(&self));
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    for (auto *n = static_cast<cx_list *>(self.records); n; n = n->next) {
        Ref v(m->convert_node(&self, n));
        if (!v || PyList_Append(out.get(), v.get()) < 0) return nullptr;
    }
    return out.release();
}

PyMethodDef result_list_methods_table[] = {
    CXPY_METHOD("ResultList", convert, convert),
    {},
};

// ---- the types

#define LIST_TYPE(T, layout, release, ...) \
    {T_##T, #T, CX_MODULE_NAME "." #T, sizeof(layout), release, __VA_ARGS__}

const struct {
    TypeId id;
    const char *attr;
    const char *name;
    Py_ssize_t size;
    destructor dealloc;
    initproc init;
    PyMethodDef *methods = nullptr;
    TypeId base = T_COUNT;  // T_COUNT: object
} list_types[] = {
    LIST_TYPE(CXResList, ListObject, records_and_nodes, CXPY_INIT("CXResList", init_noargs)),
    LIST_TYPE(LevelList, ListObject, records_and_nodes, CXPY_INIT("LevelList", init_noargs)),
    LIST_TYPE(CXObjList, ListObject, object_records, CXPY_INIT("CXObjList", init_noargs)),
    LIST_TYPE(CXShapingObjList, ListObject, shaping_object_records, CXPY_INIT("CXShapingObjList", init_noargs)),
    LIST_TYPE(CXStatisticsObjList, ListObject, statistics_object_records,
              CXPY_INIT("CXStatisticsObjList", init_noargs)),
    LIST_TYPE(CXIntList, ListObject, nodes_only, CXPY_INIT("CXIntList", init_intlist)),
    LIST_TYPE(CXFwList, ListObject, fwrule_records, CXPY_INIT("CXFwList", init_noargs)),
    LIST_TYPE(CXMonitorIfaceList, ListObject, monitoriface_records, CXPY_INIT("CXMonitorIfaceList", init_noargs)),
    LIST_TYPE(CXDivertIfaceList, ListObject, divertiface_records, CXPY_INIT("CXDivertIfaceList", init_noargs)),
    LIST_TYPE(CXShapingList, ListObject, shapingrule_records, CXPY_INIT("CXShapingList", init_noargs)),
    LIST_TYPE(CXStatisticsList, ListObject, statisticsrule_records, CXPY_INIT("CXStatisticsList", init_noargs)),
    LIST_TYPE(CXGraphList, ListObject, result_record, CXPY_INIT("CXGraphList", init_noargs)),
    LIST_TYPE(CXConnlogList, ListObject, result_record, CXPY_INIT("CXConnlogList", init_noargs)),
    LIST_TYPE(CXServicesList, ListObject, records_and_nodes, CXPY_INIT("CXServicesList", init_noargs)),
    LIST_TYPE(CXConfigList, ListObject, records_and_nodes, CXPY_INIT("CXConfigList", init_noargs)),
    LIST_TYPE(CXBackupList, ListObject, records_and_nodes, CXPY_INIT("CXBackupList", init_noargs)),
    LIST_TYPE(CXSystemOverviewSystemList, ListObject, overview_system_records,
              CXPY_INIT("CXSystemOverviewSystemList", init_noargs)),
    LIST_TYPE(CXSystemOverviewTemplateList, ListObject, overview_template_records,
              CXPY_INIT("CXSystemOverviewTemplateList", init_noargs)),
    LIST_TYPE(CXSystemOverviewSystemGraph, ListObject, overview_graph_records,
              CXPY_INIT("CXSystemOverviewSystemGraph", init_noargs)),
    LIST_TYPE(CXChannelList, ListObject, channel_records, CXPY_INIT("CXChannelList", init_noargs)),
    LIST_TYPE(CXStatreaderList, StatreaderObject, result_record, CXPY_INIT("CXStatreaderList", init_statreader)),
    LIST_TYPE(ResultList, ListObject, records_and_nodes, nullptr, result_list_methods_table),
    LIST_TYPE(CXFileservTypeList, ListObject, records_and_nodes, nullptr, nullptr, T_ResultList),
    LIST_TYPE(CXFileservList, ListObject, records_and_nodes, nullptr, nullptr, T_ResultList),
    LIST_TYPE(CXUserList, ListObject, user_records, nullptr, nullptr, T_ResultList),
};

}  // namespace

const ResultListMethods *result_list_methods(PyObject *ob) {
    for (PyTypeObject *t = Py_TYPE(ob); t; t = t->tp_base)
        for (const auto &c : node_converters)
            if (t == type(c.type)) return c.methods;
    return &result_list_base;
}

int add_result_list_types(PyObject *module) {
    for (const auto &t : list_types) {
        cxpy::TypeSlots slots{t.name, t.size, t.dealloc, t.methods, t.init};
        if (t.base != T_COUNT) slots.base = type(t.base);
        if (cxpy::add_type(module, t.attr, types[t.id], slots) < 0) return -1;
    }
    return 0;
}

}  // namespace cxdbmod
