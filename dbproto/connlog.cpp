// Connection log messages.
#include <cstring>

#include "cx_alloc.h"
#include "cx_hash.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_connlog.h"

namespace {

// Node value of search entries, their netobject id nodes and service names.
constexpr int32_t kConnlogListValue = 53;
constexpr int32_t kStringTableTag = 75;
// First size of a string table; it grows as texts arrive, so the size an
// init item announces never allocates ahead of the data.
constexpr uint32_t kStringTableStart = 64;

// Type byte at the head of each item in a search reply.
enum : uint8_t { kItemEntry = 1, kItemTableInit = 2, kItemTableEntry = 3, kItemMetadata = 4 };

// The fields of one condition behind its type byte; false for an unknown type.
bool put_condition(cxdb::Writer &w, const cxdb_connlog_cond &c) {
    // The type byte is written even for an unknown type; the false result then makes the caller
    // drop the whole request.
    w.put((uint8_t)c.type);
    switch (c.type) {
    case CXDB_CONNLOG_SERVER:
    case CXDB_CONNLOG_CLIENT:
    case CXDB_CONNLOG_TYPE_9:
        w.put(c.op, c.value1);
        // Op 1 or 2 adds value2.
        if (c.op == 1 || c.op == 2) w.put(c.value2);
        return true;
    case CXDB_CONNLOG_CLIENTPORT:
    case CXDB_CONNLOG_SERVERPORT:
        // Port values are cut to 16 bits; only op 2 adds a second port.
        w.put(c.op, (uint16_t)c.value1);
        if (c.op == 2) w.put((uint16_t)c.value2);
        return true;
    case CXDB_CONNLOG_PROTOCOL:
        // A protocol is one byte with no op.
        w.put((uint8_t)c.value1);
        return true;
    case CXDB_CONNLOG_STARTTIME:
    case CXDB_CONNLOG_ENDTIME:
        // For times, only op 1 adds value2, unlike the address types, where op 2 adds it as well.
        w.put(c.op, c.value1);
        if (c.op == 1) w.put(c.value2);
        return true;
    case CXDB_CONNLOG_SERVICE:
    case CXDB_CONNLOG_SERVERHOSTNAME:
    case CXDB_CONNLOG_NETOBJECT:
        w.put(c.text);
        return true;
    default:
        return false;
    }
}

// The netobject nodes hold ids, not pointers, so only the nodes are freed.
void free_entry(cxdb_connlog_entry *e) {
    cx_list_free(e->netobjects);
    cx_free(e);
}

void free_entries(cx_list *entries) {
    for (cx_list *n = entries; n; n = n->next) free_entry(static_cast<cxdb_connlog_entry *>(n->data));
    cx_list_free(entries);
}

void free_strings(cx_hashtable *table) {
    cx_hashtable_foreach(table, [](void *, void *text, void *) { cx_free(text); }, nullptr);
    cx_hashtable_free(table);
}

// One entry item; NULL with the fault's text in *error.
cxdb_connlog_entry *read_entry(cxdb::Reader &in, const char **error) {
    auto *e = static_cast<cxdb_connlog_entry *>(cx_zalloc(CXDB_ID_CONNLOG, sizeof(cxdb_connlog_entry)));
    // The byte between endtime and protocol is read and thrown away.
    uint8_t skipped;
    if (!in.read(e->starttime, e->endtime, skipped, e->protocol, e->client, e->server, e->client_port,
                e->server_port, e->bytein, e->byteout, e->flags, e->service, e->serverhostname,
                e->netobject_count)) {
        *error = "Error parsing entry";
        free_entry(e);
        return nullptr;
    }
    // Ids are prepended, so netobjects holds them in reverse wire order. A large count from the
    // wire stops at the first read that fails.
    for (uint32_t i = 0; i < e->netobject_count; ++i) {
        uint32_t id;
        cx_list *node = in.get(id) ? cx_list_prepend(kConnlogListValue, e->netobjects, (void *)(uintptr_t)id) : nullptr;
        if (!node) {
            *error = "Error reading vno";
            free_entry(e);
            return nullptr;
        }
        e->netobjects = node;
    }
    return e;
}

// Stores text under id, releasing the text it replaces.
void store_string(cx_hashtable **table, uint32_t id, const char *text) {
    void *key = (void *)(uintptr_t)id;
    // A repeated id replaces the earlier text, which is freed here.
    cx_free(cx_hashtable_remove(*table, key));
    // put_grow may replace the table, which is why the table is passed by address.
    cx_hashtable_put_grow(table, key, cx_strdup(CXDB_ID_CONNLOG, text));
}

// One item other than an entry: NULL, or the fault's text.
const char *read_item(cxdb::Reader &in, uint8_t item, cxdb_connlog_result *result) {
    switch (item) {
    // A new init drops any earlier table and its texts. The first size is min(size, 64): size 1000
    // gives 64, size 10 gives 10.
    case kItemTableInit: {
        uint32_t size;
        if (!in.get(size)) return "Error reading strings from stringtable init";
        free_strings(result->strings);
        result->strings = cx_hashtable_new(kStringTableTag, nullptr, nullptr,
                                           size < kStringTableStart ? size : kStringTableStart);
        return nullptr;
    }
    case kItemTableEntry: {
        uint32_t id;
        char text[CXDB_CONNLOG_STRING_SIZE];
        if (!in.get(id)) return "Error reading id from stringtable";
        if (!in.get_string(text, sizeof text)) return "Error reading string from stringtable";
        // Table entries that arrive before any init are read and dropped.
        if (result->strings) store_string(&result->strings, id, text);
        return nullptr;
    }
    case kItemMetadata: {
        if (!in.read(result->meta_a, result->meta_b, result->meta_c, result->meta_d, result->cond_count))
            return "Error parsing metadata";
        // The record keeps the slots it has; the values beyond are read past.
        for (uint32_t i = 0; i < result->cond_count; ++i) {
            uint8_t skipped;
            uint64_t matches;
            if (!in.read(skipped, matches)) return "Error parsing per cond match";
            // cond_count comes from the wire and can exceed the slots; the extra matches are still
            // read, so the cursor stays in step.
            if (i < CXDB_CONNLOG_COND_SLOTS) result->cond_matches[i] = matches;
        }
        return nullptr;
    }
    default:
        // An unknown item type ends decoding, and the entries already read are kept.
        return "Unknown reply type";
    }
}

// Request 0x19b04 with the transfer header and, while they fit, the items
// that has_item()/size()/put()/advance() give. 1 with *done set when no item
// is left; 0 when the request could not be made or queued, or an item does
// not fit into an empty request.
template <class Has, class Size, class Put, class Advance>
int send_transfer(cxdb_handle *h, uint32_t sid, const cxdb_connlog_transfer *t, uint32_t *cid, bool *done,
                  Has &&has_item, Size &&size, Put &&put, Advance &&advance) {
    uint32_t c = 0;
    cx_msg *m = cxdb_request_new(h, CXDB_REQ_CONNLOG_TRANSFER, sid, &c);
    if (!m) return 0;
    cxdb::Writer w(m);
    // Header: the constant 1, then name, code, string_count and value, the same fields that
    // send_header writes.
    w.put(uint32_t{1}, t->name, t->code, t->string_count, t->value);
    // The header length is kept to tell whether any item went in.
    const uint16_t header = m->length;
    // size() must give the exact wire size of the next item; the loop stops before an item that
    // would push the body past CX_MSG_BODY_MAX.
    while (has_item() && w.ok() && m->length + size() <= CX_MSG_BODY_MAX) {
        put(w);
        advance();
    }
    *done = !has_item();
    // With items left but none written, the next item does not fit even into an empty request, so
    // 0 is returned and nothing advances.
    bool fits = w.ok() && (*done || m->length > header);
    // With no items at all, such as string_count 0, nothing is sent, and 1 is returned with *cid
    // left untouched.
    if (!fits || (*done && m->length == header)) {
        cx_msg_free(m);
        return fits;
    }
    // finish queues the frame and releases the message.
    if (!cxdb::finish(h, m, true)) return 0;
    if (cid) *cid = c;
    return 1;
}

uint32_t text_size(const char *s) { return s ? (uint32_t)strlen(s) + 1 : 0; }

// Always returns 1, so it can serve as the result of a successful step.
int set_state(uint32_t *state, uint32_t to) {
    if (state) *state = to;
    return 1;
}

// A transfer request holding the header only; the state moves to `to`.
int send_header(cxdb_handle *h, uint32_t sid, const cxdb_connlog_transfer *t, uint32_t *state, uint32_t *cid,
                uint32_t to) {
    uint32_t c = cxdb::request(h, CXDB_REQ_CONNLOG_TRANSFER, sid, uint32_t{1}, t->name, t->code, t->string_count,
                               t->value);
    if (!c) return 0;
    if (cid) *cid = c;
    return set_state(state, to);
}

}  // namespace

// Indexed by the state values, INVALID through ERROR.
const char *const cxdb_connlog_state_names[9] = {"STATE_INVALID", "STATE_INIT",    "STATE_INIT_SENT",
                                                 "STATE_STRINGTABLE", "STATE_ENTRIES", "STATE_DONE",
                                                 "STATE_DONE_SENT", "STATE_DEINIT",  "STATE_ERROR"};

uint32_t cxdb_connlog_search(cxdb_handle *h, uint32_t sid, const cx_list *conditions, uint32_t max_hits,
                             uint32_t offset_low, uint32_t offset_high) {
    uint32_t cid = 0;
    cx_msg *m = cxdb_request_new(h, CXDB_REQ_CONNLOG_SEARCH, sid, &cid);
    if (!m) return 0;
    cxdb::Writer w(m);
    // The offset halves are joined into one u64: high 1 and low 5 give 0x100000005. The condition
    // count is sent as a single byte.
    w.put(max_hits, (uint64_t)offset_high << 32 | offset_low, (uint8_t)cx_list_length(conditions));
    bool known = true;
    // Writing stops at the first unknown condition; finish then releases the message without
    // queuing it, and 0 is returned.
    for (const cx_list *n = conditions; n && known; n = n->next)
        known = put_condition(w, *static_cast<const cxdb_connlog_cond *>(n->data));
    return cxdb::finish(h, m, known && w.ok()) ? cid : 0;
}

uint32_t cxdb_connlog_servicelist(cxdb_handle *h, uint32_t sid, const char *day) {
    return cxdb::request(h, CXDB_REQ_CONNLOG_SERVICELIST, sid, day);
}

uint32_t cxdb_connlog_info(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_CONNLOG_INFO, sid); }

// The error text is reset first. A reply that is not a data reply returns 1 and adds nothing.
int cxdb_connlog_search_handle(cxdb_reply *r, cxdb_connlog_result *result) {
    result->error = "No error";
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return 1;
    cx_list *added = nullptr;
    const char *error = nullptr;
    // String-table and metadata items change result in place; entries are gathered in wire order.
    while (!error && in.ok() && !in.at_end()) {
        uint8_t item = 0;
        in.get(item);
        if (item != kItemEntry) {
            error = read_item(in, item, result);
        } else if (cxdb_connlog_entry *e = read_entry(in, &error)) {
            cx_list *node = cx_list_append(kConnlogListValue, added, e);
            if (!node) {
                free_entry(e);
                // When a node cannot be made, decoding stops without an error text, so 1 is
                // returned with the entries collected so far.
                break;
            }
            added = node;
        }
    }
    // The entries before a faulty item stay.
    result->entries = cx_list_concat(result->entries, added);
    if (!error) return 1;
    result->error = error;
    return 0;
}

// The fields are nulled so that a second call or a later search starts from empty.
void cxdb_connlog_search_free(cxdb_connlog_result *result) {
    free_entries(result->entries);
    result->entries = nullptr;
    free_strings(result->strings);
    result->strings = nullptr;
}

cx_list *cxdb_connlog_servicelist_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return list;
    // The maker yields a new copy of each string and NULL when no string is left.
    return cxdb::append_made(list, kConnlogListValue, [&]() -> void * {
        char text[CXDB_CONNLOG_STRING_SIZE];
        return in.get_string(text, sizeof text) ? cx_strdup(CXDB_ID_TEXT, text) : nullptr;
    });
}

int cxdb_connlog_info_handle(cxdb_reply *r, cxdb_connlog_info_record *record) {
    *record = {};
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return in && in.read(record->a, record->b, record->c, record->d, record->e);
}

int cxdb_connlog_transfer_init(cxdb_handle *h, uint32_t sid, cxdb_connlog_transfer *t, uint32_t *state,
                               uint32_t *cid) {
    // A header-only request that moves the state to INIT_SENT.
    return send_header(h, sid, t, state, cid, CXDB_CONNLOG_STATE_INIT_SENT);
}

int cxdb_connlog_transfer_strings(cxdb_handle *h, uint32_t sid, cxdb_connlog_transfer *t, uint32_t *state,
                                  uint32_t *cid) {
    bool done = false;
    // The current string, at next_string.
    auto item = [&] { return t->strings[t->next_string]; };
    // For a text "abc" the size is 8 + 4 = 12 bytes. When not every string fits, the state stays
    // put and the next call resumes at next_string.
    int ok = send_transfer(
        h, sid, t, cid, &done, [&] { return t->next_string < t->string_count; },
        [&] { return 8 + text_size(item().text); }, [&](cxdb::Writer &w) { w.put(item().id, item().text); },
        [&] { ++t->next_string; });
    // The state moves to ENTRIES only once every string has gone out.
    return ok && done ? set_state(state, CXDB_CONNLOG_STATE_ENTRIES) : ok;
}

int cxdb_connlog_transfer_entries(cxdb_handle *h, uint32_t sid, cxdb_connlog_transfer *t, uint32_t *state,
                                  uint32_t *cid) {
    bool done = false;
    // netobjects is a zero-terminated id array, so an id of 0 cannot be sent; a NULL array counts
    // as 0.
    auto count = [](const uint32_t *ids) {
        uint32_t n = 0;
        while (ids && ids[n]) ++n;
        return n;
    };
    int ok = send_transfer(
        h, sid, t, cid, &done, [&] { return t->next_entry != nullptr; },
        [&] { return 54 + 4 * count(t->next_entry->netobjects); },
        [&](cxdb::Writer &w) {
            const cxdb_connlog_transfer_entry &e = *t->next_entry;
            uint32_t n = count(e.netobjects);
            // A zero byte fills the slot that read_entry skips.
            w.put(e.starttime, e.endtime, uint8_t{0}, e.protocol, e.client, e.server, e.client_port, e.server_port,
                  e.bytein, e.byteout, e.flags, e.service, e.serverhostname, n);
            for (uint32_t i = 0; i < n; ++i) w.put(e.netobjects[i]);
        },
        [&] { t->next_entry = t->next_entry->next; });
    // The state moves to DONE only when the entry chain is used up.
    return ok && done ? set_state(state, CXDB_CONNLOG_STATE_DONE) : ok;
}

int cxdb_connlog_transfer_done(cxdb_handle *h, uint32_t sid, cxdb_connlog_transfer *t, uint32_t *state,
                               uint32_t *cid) {
    // A header-only request that moves the state to DONE_SENT.
    return send_header(h, sid, t, state, cid, CXDB_CONNLOG_STATE_DONE_SENT);
}
