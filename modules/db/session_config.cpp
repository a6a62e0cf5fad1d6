// Session methods of the configuration and services messages, and their
// record families: CXConfigList and CXServicesList.
#include "convert.h"
#include "methods.h"
#include "records.h"

#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb_config.h"

namespace cxdbmod {

namespace {

// The value text converted by its type byte: int, float, bool(int(text)), or
// the text itself; the built-ins looked up when the conversion runs.
PyObject *config_value(const cxdb_config &c) {
    Ref text(value_of(c.value));
    if (!text) return nullptr;
    const char *first = c.type == 2 ? "int" : c.type == 4 ? "float" : c.type == 5 ? "int" : nullptr;
    if (!first) return text.release();
    PyObject *f = builtin(first);
    Ref v(f ? PyObject_CallOneArg(f, text.get()) : nullptr);
    if (!v || c.type != 5) return v.release();
    PyObject *b = builtin("bool");
    return b ? PyObject_CallOneArg(b, v.get()) : nullptr;
}

PyObject *config_visible(const cxdb_config &c) {
    PyObject *b = builtin("bool");
    Ref n(PyLong_FromLong(c.visible));
    return b && n ? PyObject_CallOneArg(b, n.get()) : nullptr;
}

const Fields config_fields{
    field<"key", &cxdb_config::key>(),
    field<"type", &cxdb_config::type>(),
    field<"minvalue", &cxdb_config::minvalue>(),
    field<"maxvalue", &cxdb_config::maxvalue>(),
    field<"defvalue", &cxdb_config::defvalue>(),
    field<"description", &cxdb_config::description>(),
    computed<"visible", config_visible>(),
    computed<"value", config_value>(),
};

}  // namespace

// CXConfigList: a dictionary per configuration record; typ is not used.
struct ConfigRecords : RecordList<cxdb_config, cxdb_config_list_free> {
    static constexpr TypeId type = T_CXConfigList;
    static PyObject *node(Object &, const cxdb_config *c, PyObject *) { return dict_of(*c, config_fields); }
};
CXDB_RECORD_FAMILY(CXConfigList, ConfigRecords);

// CXServicesList: a str per text; typ is not used.
struct ServicesRecords : RecordList<const char, cxdb_services_list_free> {
    static constexpr TypeId type = T_CXServicesList;
    static PyObject *node(Object &, const char *text, PyObject *) { return cxpy::text_out(text); }
};
CXDB_RECORD_FAMILY(CXServicesList, ServicesRecords);

namespace {

// The command's items: the properties, then the services, each group in the
// reverse of its order (every item goes in front).
Cid services_cmd(Link l, const A<Each<Str>, "services", defaults::new_list> &services,
                 const A<Each<Str>, "props", defaults::new_list> &props) {
    struct Items {
        cx_list *head = nullptr;
        ~Items() { cx_list_free_full(head); }
        bool add(uint32_t kind, const char *text) {
            auto *item = static_cast<cxdb_service_item *>(cx_zalloc(0, sizeof(cxdb_service_item)));
            cx_list *node = item ? cx_list_prepend(CXDB_LIST_SERVICES, head, item) : nullptr;
            if (!node) {
                cx_free(item);
                return false;
            }
            item->kind = kind;
            cx_strlcpy(item->text, text, sizeof item->text);
            head = node;
            return true;
        }
    } items;
    for (auto [kind, texts] : {std::pair{CXDB_SERVICE_ITEM_SERVICE, &services.get()},
                               std::pair{CXDB_SERVICE_ITEM_PROPERTY, &props.get()}})
        for (const Str &t : *texts)
            if (!items.add(kind, t.get())) {
                PyErr_NoMemory();
                return Cid::error();
            }
    cx_list *cids = cxdb_services_cmd(l.h, l.sid, items.head);
    uint32_t cid = cids ? (uint32_t)(uintptr_t)cids->data : 0;
    cx_list_free(cids);
    return Cid{cid};
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", services_cmd, services_cmd),
    CXPY_METHOD("Session", services_list, encode<cxdb_services_list>),
    CXPY_METHOD("Session", services_prop_list, encode<cxdb_services_prop_list>),
    CXPY_METHOD("Session", services_list_handle, list_reply<cxdb_services_list_handle, ServicesRecords>),
    CXPY_METHOD("Session", config_list, encode<cxdb_config_list>),
    CXPY_METHOD("Session", config_list_handle, list_reply<cxdb_config_list_handle, ConfigRecords>),
    CXPY_METHOD("Session", config_set, encode<cxdb_config_set, A<Str, "teh_key">, A<Str, "teh_value">>),
};

}  // namespace

const MethodRows session_rows::config = rows;

}  // namespace cxdbmod
