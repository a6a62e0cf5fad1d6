// Configuration and services messages.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_config.h"

namespace {

// Requests that need a session: 0 without one.
template <class... F>
uint32_t session_request(cxdb_handle *h, uint32_t code, uint32_t sid, const F &...fields) {
    // Any further fields go to cxdb::request after the handle and sid; a null handle or a zero sid
    // gives 0 and builds nothing.
    return h && sid ? cxdb::request(h, code, sid, fields...) : 0;
}

// A configuration record in wire order: no record when the key is missing.
cxdb::Entry read_config(cxdb::Reader &in, cxdb_config &c) {
    // A key that cannot be read yields Entry::drop, so no record is made from it.
    if (!in.get_string(c.key, sizeof c.key)) return cxdb::Entry::drop;
    // The result of this read is not checked, so once the key is in, the record is kept even when
    // the fields after it are cut short.
    in.read(c.value, c.type, c.maxvalue, c.minvalue, c.defvalue,
            c.description CX_WHEN(CXDB_HAS_CONFIG_VISIBLE, , c.visible, c.text1, c.text2, c.number1, c.number2));
    // Where records end after the description, every value is visible.
    if (!CXDB_HAS_CONFIG_VISIBLE) c.visible = 1;
    return cxdb::Entry::keep;
}

// A pair is kept only when both its text and its value were read.
cxdb::Entry read_pair(cxdb::Reader &in, cxdb_config_pair &p) {
    return in.read(p.text, p.value) ? cxdb::Entry::keep : cxdb::Entry::drop;
}

// The template ties a record type to its reader, so one body serves the full configuration list
// and both pair lists.
template <class R, cxdb::Entry (*Read)(cxdb::Reader &, R &)>
cx_list *config_records(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<R>(in, list, CXDB_ID_CONFIG, CXDB_LIST_CONFIG, Read);
}

// Largest body after which a services command still takes one more item
// (an item is at most 264 bytes).
constexpr uint32_t kServicesBodyLimit = 0x7e00;

}  // namespace

uint32_t cxdb_config_list(cxdb_handle *h, uint32_t sid) { return session_request(h, CXDB_REQ_CONFIG_LIST, sid); }

uint32_t cxdb_config_set(cxdb_handle *h, uint32_t sid, const char *key, const char *value) {
    // A null key or value gives 0 before the session check is made.
    return key && value ? session_request(h, CXDB_REQ_CONFIG_SET, sid, key, value) : 0;
}

uint32_t cxdb_config_op02(cxdb_handle *h, uint32_t sid, const cxdb_config *c) {
    // Only a null record is turned away here; the handle and the sid go to cxdb::request as they
    // are, and visible is sent where text1 and text2 are left out.
    if (!c) return 0;
    return cxdb::request(h, CXDB_REQ_CONFIG_OP02, sid, c->key, c->value, c->type, c->maxvalue, c->minvalue,
                         c->defvalue, c->description, c->visible, c->number1, c->number2);
}

uint32_t cxdb_config_op03_list(cxdb_handle *h, uint32_t sid) {
    return session_request(h, CXDB_REQ_CONFIG_OP03_LIST, sid);
}
uint32_t cxdb_config_op04_list(cxdb_handle *h, uint32_t sid) {
    return session_request(h, CXDB_REQ_CONFIG_OP04_LIST, sid);
}

cx_list *cxdb_config_list_handle(cxdb_reply *r, cx_list *list) {
    return config_records<cxdb_config, read_config>(r, list);
}
cx_list *cxdb_config_op03_list_handle(cxdb_reply *r, cx_list *list) {
    return config_records<cxdb_config_pair, read_pair>(r, list);
}
cx_list *cxdb_config_op04_list_handle(cxdb_reply *r, cx_list *list) {
    return config_records<cxdb_config_pair, read_pair>(r, list);
}
void cxdb_config_list_free(cx_list *list) { cx_list_free_full(list); }
void cxdb_config_op03_list_free(cx_list *list) { cx_list_free_full(list); }
void cxdb_config_op04_list_free(cx_list *list) { cx_list_free_full(list); }

// Returns the cids of every queued message, newest first, because each one is prepended.
cx_list *cxdb_services_cmd(cxdb_handle *h, uint32_t sid, const cx_list *items) {
    cxdb::Batch batch(h);
    cx_list *cids = nullptr;
    // Adds a message to the batch and records its cid. It returns NULL when either step fails; a
    // message already added stays in the batch, whose destructor releases it.
    auto next = [&](uint32_t code) -> cx_msg * {
        uint32_t cid = 0;
        cx_msg *m = batch.add(code, sid, &cid);
        cx_list *node = m ? cx_list_prepend(CXDB_LIST_SERVICES, cids, (void *)(uintptr_t)cid) : nullptr;
        if (node) cids = node;
        return node ? m : nullptr;
    };
    cx_msg *m = next(CXDB_REQ_SERVICES_CMD);
    bool ok = m != nullptr;
    for (const cx_list *i = items; ok && i; i = i->next) {
        const auto *item = static_cast<const cxdb_service_item *>(i->data);
#if CXDB_HAS_SERVICES_CMD_MORE
        // Once the body passes the limit, the following items go into a continuation message. An
        // item is at most 264 bytes, so no body grows past the limit by more than that.
        if (m->length > kServicesBodyLimit) ok = (m = next(CXDB_SERVICES_CMD_MORE)) != nullptr;
#endif
        ok = ok && cxdb::Writer(m).put(item->kind, item->text).ok();
    }
    // Batch::queue checks the space for all frames before it writes any, so either the whole
    // command is queued or none of it is. On failure the cids are released and NULL is returned.
    if (ok && batch.queue()) return cids;
    cx_list_free(cids);
    return nullptr;
}

// Unlike the configuration requests, this one does not reject a zero sid.
uint32_t cxdb_services_list(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_SERVICES_LIST, sid); }
uint32_t cxdb_services_prop_list(cxdb_handle *h, uint32_t sid) {
    return cxdb::request(h, CXDB_REQ_SERVICES_PROP_LIST, sid);
}

cx_list *cxdb_services_list_handle(cxdb_reply *r, cx_list *list) {
    return cxdb::string_list(r, list, CXDB_ID_SERVICE, CXDB_LIST_SERVICES);
}
void cxdb_services_list_free(cx_list *list) { cx_list_free_full(list); }
