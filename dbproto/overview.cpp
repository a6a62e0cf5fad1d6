// System overview messages.
#include <ctime>

#include "cx_alloc.h"
#include "cx_hash.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_overview.h"

namespace {

// Node value for the nodes of the template list that cxdb_system_overview_template_list_handle
// builds.
constexpr int32_t kTemplateListValue = 75;
// Node value shared by the systems list, the value nodes prepended to a system's values and the
// graph point nodes.
constexpr int32_t kOverviewListValue = 76;
constexpr int32_t kIndexTag = 52;
// Starting capacity only: cx_hashtable_put_grow takes &result->index, so the table behind the
// pointer can be replaced as systems are added.
constexpr uint32_t kIndexStart = 64;  // the index grows as systems arrive
// Size of the key buffer that a value item names its system by; the value's own name is read with
// the same limit.
constexpr uint32_t kValueKeySize = 20;

// Zero-filled record of the allocator id, so any field that a reader does not fill stays 0.
template <class R>
R *record(uint16_t id) {
    return static_cast<R *>(cx_zalloc(id, sizeof(R)));
}

// Reads the fields in this order; lastupdate and firstupdate come from the reply but are not sent
// by system_put. A record cut short is freed and NULL is returned.
cxdb_system_overview_system *read_system(cxdb::Reader &in) {
    auto *s = record<cxdb_system_overview_system>(CXDB_ID_OVERVIEW_SYSTEM);
    if (in.read(s->systemid, s->name, s->host, s->lastupdate, s->firstupdate,
                s->distversion CX_WHEN(CXDB_HAS_OVERVIEW_QSMX, , s->qsmxrevision)))
        return s;
    cx_free(s);
    return nullptr;
}

// One value item attached to the latest system of its key; false when the
// item is cut short (nothing more is read then).
bool read_value(cxdb::Reader &in, cx_hashtable *index) {
    char key[kValueKeySize];
    auto *v = record<cxdb_system_overview_value>(CXDB_ID_OVERVIEW_VALUE);
    // All three fields must be wholly there; the key only picks the system and is not kept.
    if (in.get_string(key, sizeof key) && in.get(v->value) && in.get_string(v->name, kValueKeySize)) {
        auto *s = static_cast<cxdb_system_overview_system *>(cx_hashtable_get(index, key));
        // Prepending puts the values of a system newest first, the reverse of their order in the
        // reply.
        if (cx_list *node = s ? cx_list_prepend(kOverviewListValue, s->values, v) : nullptr) {
            s->values = node;
            return true;
        }
        cx_free(v);
        return s == nullptr;  // an unknown system drops the value; no node ends the message
    }
    cx_free(v);
    return false;
}

// Seconds from time(); kept behind cxdb_overview_clock so the minute sent by system_put can be set
// from outside.
int64_t platform_clock() { return (int64_t)time(nullptr); }

}  // namespace

// Read at each cxdb_system_overview_system_put call, not cached.
int64_t (*cxdb_overview_clock)() = platform_clock;

uint32_t cxdb_system_overview_template_list(cxdb_handle *h, uint32_t sid) {
    return cxdb::request(h, CXDB_REQ_SYSTEM_OVERVIEW_TEMPLATE_LIST, sid);
}

uint32_t cxdb_system_overview_template_put(cxdb_handle *h, uint32_t sid, const cx_list *templates) {
    return cxdb::request_with(h, CXDB_REQ_SYSTEM_OVERVIEW_TEMPLATE_PUT, sid, [&](cxdb::Writer &w) {
        for (const cx_list *n = templates; n; n = n->next) {
            auto *t = static_cast<const cxdb_system_overview_template *>(n->data);
            // Templates go out in list order; templateid is read by the list handler but never
            // written here.
            w.put(t->name, t->type, t->flags, t->vtype, t->zone, t->id, t->ttype);
        }
    });
}

uint32_t cxdb_system_overview_list(cxdb_handle *h, uint32_t sid) {
    return cxdb::request(h, CXDB_REQ_SYSTEM_OVERVIEW_LIST, sid);
}

uint32_t cxdb_system_overview_system_put(cxdb_handle *h, uint32_t sid, const cxdb_system_overview_system *s) {
    return cxdb::request_with(h, CXDB_REQ_SYSTEM_OVERVIEW_SYSTEM_PUT, sid, [&](cxdb::Writer &w) {
        // Only the id, name and version fields are sent; host and the update times are not.
        w.put(s->systemid, s->name, s->distversion CX_WHEN(CXDB_HAS_OVERVIEW_QSMX, , s->qsmxrevision));
        for (const cx_list *n = s->values; n; n = n->next) {
            auto *v = static_cast<const cxdb_system_overview_value *>(n->data);
            w.put(v->value, v->name);
        }
        // Minute of the day from the clock's seconds: 3,600,000 s gives 60,000 min, and 60,000 %
        // 1440 = 960.
        w.put((uint16_t)((uint64_t)cxdb_overview_clock() / 60 % 1440));
    });
}

uint32_t cxdb_system_overview_system_graph(cxdb_handle *h, uint32_t sid, const char *systemid, uint32_t templateid) {
    return cxdb::request(h, CXDB_REQ_SYSTEM_OVERVIEW_SYSTEM_GRAPH, sid, systemid, templateid);
}

cx_list *cxdb_system_overview_template_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_system_overview_template>(
        in, list, CXDB_ID_OVERVIEW_TEMPLATE, kTemplateListValue, [](cxdb::Reader &in, auto &t) {
            // Any field missing drops the template.
            return in.read(t.templateid, t.name, t.type, t.flags, t.vtype, t.zone, t.id, t.ttype) ? cxdb::Entry::keep
                                                                                                 : cxdb::Entry::drop;
        });
}

void cxdb_system_overview_template_list_free(cx_list *list) { cx_list_free_full(list); }

int cxdb_system_overview_list_handle(cxdb_reply *r, cxdb_system_overview_systems *result) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    // A reply that is not data still returns 1; result is left untouched.
    if (!in) return 1;
    uint32_t count = 0;
    // If the count is missing it stays 0 and no system is read, but value items are still tried.
    in.get(count);
    // The index is created once and kept across replies, so values in a later reply can reach
    // systems from an earlier one.
    if (!result->index) result->index = cx_hashtable_new(kIndexTag, cx_hash_str, cx_str_equal, kIndexStart);
    result->systems = cxdb::append_made(result->systems, kOverviewListValue, [&]() -> void * {
        // The callback returns nullptr once count systems have been handed out.
        if (!count) return nullptr;
        --count;
        // A cut-short system returns NULL here and is not indexed.
        cxdb_system_overview_system *s = read_system(in);
        // The latest system of an id is the one its values go to.
        if (s) cx_hashtable_put_grow(&result->index, s->systemid, s);
        return s;
    });
    // Values are read until the message ends or read_value returns false.
    while (in.ok() && !in.at_end() && read_value(in, result->index)) {
    }
    return 1;
}

void cxdb_system_overview_system_free(cxdb_system_overview_system *system) {
    if (!system) return;
    // The values own their records, so both the nodes and the data go.
    cx_list_free_full(system->values);
    cx_free(system);
}

void cxdb_system_overview_list_free(cxdb_system_overview_systems *result) {
    // The index shares these records, so it is freed after them without touching them.
    for (cx_list *n = result->systems; n; n = n->next)
        cxdb_system_overview_system_free(static_cast<cxdb_system_overview_system *>(n->data));
    cx_list_free(result->systems);
    cx_hashtable_free(result->index);
    *result = {};
}

cx_list *cxdb_system_overview_system_graph_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_system_overview_graph_point>(
        in, list, CXDB_ID_OVERVIEW_VALUE, kOverviewListValue,
        [](cxdb::Reader &in, auto &p) {
            return in.read(p.first CX_WHEN(CXDB_HAS_OVERVIEW_QSMX, , p.second)) ? cxdb::Entry::keep : cxdb::Entry::drop;
        });
}

void cxdb_system_overview_system_graph_free(cx_list *list) { cx_list_free_full(list); }
