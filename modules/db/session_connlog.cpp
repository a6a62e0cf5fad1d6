// Session methods of the connection log and its record family: CXConnlogList
// holds a whole search result (entries, string table, metadata) and converts
// each entry into a dict with its ids replaced by their texts.
#include "convert.h"
#include "records.h"

#include <cstdio>

#include "cx_alloc.h"
#include "cx_hash.h"
#include "cxdb_connlog.h"

namespace cxdbmod {

namespace {

// The text of id in table, interned; "(id)" with the id unsigned when the
// table holds none.
PyObject *lookup_string(cx_hashtable *table, uint32_t id) {
    auto *text = static_cast<const char *>(cx_hashtable_get(table, (void *)(uintptr_t)id));
    PyObject *s = text ? cxpy::text_out(text) : PyUnicode_FromFormat("(%u)", id);
    if (!s) {
        cxpy::add_traceback(CX_MODULE_NAME "._lookup_string");
        return nullptr;
    }
    PyUnicode_InternInPlace(&s);
    return s;
}

constexpr const char *entry_names[] = {"client_port", "server_port", "protocol",  "time",          "starttime",
                                       "endtime",     "bytein",      "byteout",   "flags",         "server",
                                       "client",      "serverhostname", "service", "netobjects"};
const Keys entry_keys(entry_names, std::size(entry_names));

PyObject *netobjects_of(cx_hashtable *table, const cx_list *ids) {
    Ref out(PyList_New(0));
    for (const cx_list *n = ids; out && n; n = n->next) {
        Ref s(lookup_string(table, (uint32_t)(uintptr_t)n->data));
        if (!s || PyList_Append(out.get(), s.get()) < 0) return nullptr;
    }
    return out.release();
}

struct ConnlogRecords : EmbeddedRecord<cxdb_connlog_result, cxdb_connlog_search_free> {
    static constexpr TypeId type = T_CXConnlogList;
    using Record = cxdb_connlog_entry;
    static cx_list *nodes(const Held &h) { return h.entries; }
    // Names are looked up in the string table as it stands now; typ is not used.
    static PyObject *node(Object &self, const cxdb_connlog_entry *e, PyObject *) {
        cx_hashtable *t = self.records.strings;
        return dict_made(
            entry_keys, [&] { return value_of(e->client_port); }, [&] { return value_of(e->server_port); },
            [&] { return value_of(e->protocol); }, [&] { return value_of(e->starttime); },
            [&] { return value_of(e->starttime); }, [&] { return value_of(e->endtime); },
            [&] { return value_of(e->bytein); }, [&] { return value_of(e->byteout); },
            [&] { return value_of(e->flags); }, [&] { return ipv4_to_string(e->server); },
            [&] { return ipv4_to_string(e->client); }, [&] { return lookup_string(t, e->serverhostname); },
            [&] { return lookup_string(t, e->service); }, [&] { return netobjects_of(t, e->netobjects); });
    }
};

// ---- connlog_search: the condition list

// The conditions of a search, each put in front; released with the list.
class Conditions {
public:
    ~Conditions() { cx_list_free_full(head_); }
    cx_list *get() const { return head_; }
    cxdb_connlog_cond *add(uint32_t type, uint8_t op) {
        auto *c = static_cast<cxdb_connlog_cond *>(cx_zalloc(CXDB_ID_CONNLOG_COND, sizeof(cxdb_connlog_cond)));
        head_ = cx_list_prepend(0, head_, c);
        c->type = type;
        c->op = op;
        return c;
    }

private:
    cx_list *head_ = nullptr;
};

bool u32_of(PyObject *o, uint32_t *out) {
    Masked<uint32_t> m;
    if (!Masked<uint32_t>::in(o, &m)) return false;
    *out = m.get();
    return true;
}

// Items 0 and 1 of o as unsigned 32-bit numbers.
bool pair_of(PyObject *o, uint32_t *first, uint32_t *second) {
    for (auto [i, out] : {std::pair{0, first}, std::pair{1, second}}) {
        Ref key(PyLong_FromLong(i));
        Ref item(key ? PyObject_GetItem(o, key.get()) : nullptr);
        if (!item || !u32_of(item.get(), out)) return false;
    }
    return true;
}

bool text_of(PyObject *o, char (&text)[CXDB_CONNLOG_TEXT_SIZE]) {
    Text t;
    if (!text_in(o, &t)) return false;
    cx_strlcpy(text, t.s, CXDB_CONNLOG_TEXT_SIZE - 1);  // 254 characters kept
    return true;
}

template <Name N>
using Cond = A<Obj, N, &defaults::none>;

Cid connlog_search(Link l, const Cond<"starttime"> &starttime, const Cond<"endtime"> &endtime,
                   const Cond<"server"> &server, const Cond<"serverport"> &serverport, const Cond<"client"> &client,
                   const Cond<"clientport"> &clientport, const Cond<"service"> &service,
                   const Cond<"serverhostname"> &serverhostname, const Cond<"protocol"> &protocol,
                   const Cond<"netobject"> &netobject, const A<Int, "max_hits", 50> &max_hits,
                   const A<UInt, "offset", 0u> &offset) {
    // In the order the conditions are made, each put in front of the others.
    enum class As { pair, number, text };
    const struct {
        const Obj *arg;
        uint32_t type;
        uint8_t op;
        As as;
    } args[] = {
        {&starttime, CXDB_CONNLOG_STARTTIME, 1, As::pair},   {&endtime, CXDB_CONNLOG_ENDTIME, 1, As::pair},
        {&server, CXDB_CONNLOG_SERVER, 1, As::number},       {&serverport, CXDB_CONNLOG_SERVERPORT, 1, As::number},
        {&client, CXDB_CONNLOG_CLIENT, 1, As::number},       {&clientport, CXDB_CONNLOG_CLIENTPORT, 1, As::number},
        {&serverhostname, CXDB_CONNLOG_SERVERHOSTNAME, 0, As::text}, {&service, CXDB_CONNLOG_SERVICE, 0, As::text},
        {&protocol, CXDB_CONNLOG_PROTOCOL, 0, As::number},   {&netobject, CXDB_CONNLOG_NETOBJECT, 0, As::text},
    };
    Conditions conds;
    for (const auto &a : args) {
        PyObject *o = a.arg->get();
        if (o == Py_None) continue;
        cxdb_connlog_cond *c = conds.add(a.type, a.op);
        bool ok = a.as == As::pair ? pair_of(o, &c->value1, &c->value2)
                  : a.as == As::number ? u32_of(o, &c->value1)
                                       : text_of(o, c->text);
        if (!ok) return Cid::error();
    }
    return Cid{cxdb_connlog_search(l.h, l.sid, conds.get(), (uint32_t)max_hits.get(), offset.get(), 0)};
}

// The search's list with this reply's entries, texts and metadata; a reply
// that does not decode raises ValueError with the fault's text (the list
// keeps what came before the fault).
PyObject *connlog_search_handle(PyObject *, const MsgArg &msg, const A<ListOf<T_CXConnlogList>, "l"> &l) {
    Ref ob(list_for(T_CXConnlogList, l.get()));
    if (!ob) return nullptr;
    auto &self = object_of<ConnlogRecords>(ob.get());
    if (!records_free(self)) return nullptr;
    if (!cxdb_connlog_search_handle(msg.get(), &self.records)) {
        PyErr_SetString(PyExc_ValueError, self.records.error);
        return nullptr;
    }
    return ob.release();
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", connlog_search, connlog_search),
    CXPY_METHOD("Session", connlog_search_handle, connlog_search_handle),
    CXPY_METHOD("Session", connlog_servicelist, encode<cxdb_connlog_servicelist, A<Str, "day">>),
    CXPY_METHOD("Session", connlog_servicelist_handle,
                list_reply<cxdb_connlog_servicelist_handle, PlainRecords<T_CXServicesList>>),
};

}  // namespace

CXDB_RECORD_FAMILY(CXConnlogList, ConnlogRecords);

const MethodRows session_rows::connlog = rows;

}  // namespace cxdbmod
