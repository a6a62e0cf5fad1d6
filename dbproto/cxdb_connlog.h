// Connection log messages (feature group 0x19b): search with its string
// table, the services logged on a day, a block of figures, and the transfer
// of connection-log data to the appliance.
#pragma once
#include <cstdint>

#include "cxdb.h"

struct cx_hashtable;

// Request codes.
enum : uint32_t {
    CXDB_REQ_CONNLOG_SEARCH = 0x19b01,
    CXDB_REQ_CONNLOG_SERVICELIST = 0x19b02,
    CXDB_REQ_CONNLOG_INFO = 0x19b03,
    CXDB_REQ_CONNLOG_TRANSFER = 0x19b04,
};

enum : uint16_t {
    CXDB_ID_CONNLOG_COND = 0,
    CXDB_ID_CONNLOG = 108,  // cxdb_connlog_entry, string-table texts
};

#define CXDB_CONNLOG_TEXT_SIZE 256u
#define CXDB_CONNLOG_STRING_SIZE 1024u  // string-table and service texts: 1023 bytes kept
#define CXDB_CONNLOG_COND_SLOTS 8u

// Search condition types.
enum : uint32_t {
    CXDB_CONNLOG_SERVER = 0,
    CXDB_CONNLOG_CLIENT = 1,
    CXDB_CONNLOG_CLIENTPORT = 2,
    CXDB_CONNLOG_SERVERPORT = 3,
    CXDB_CONNLOG_PROTOCOL = 4,
    CXDB_CONNLOG_STARTTIME = 5,
    CXDB_CONNLOG_ENDTIME = 6,
    CXDB_CONNLOG_SERVICE = 7,
    CXDB_CONNLOG_SERVERHOSTNAME = 8,
    CXDB_CONNLOG_TYPE_9 = 9,
    CXDB_CONNLOG_NETOBJECT = 10,
};

// One search condition, made by the caller.
struct cxdb_connlog_cond {
    char text[CXDB_CONNLOG_TEXT_SIZE];  // string conditions
    uint32_t value1;
    uint32_t value2;
    uint8_t op;
    uint32_t type;  // CXDB_CONNLOG_*
};

// One log entry. Addresses in host order; service, serverhostname and the
// net objects are string-table ids.
struct cxdb_connlog_entry {
    uint32_t starttime;
    uint32_t endtime;
    uint8_t protocol;
    uint16_t client_port;
    uint16_t server_port;
    uint32_t client;
    uint32_t server;
    uint32_t flags;
    uint64_t bytein;
    uint64_t byteout;
    uint32_t service;
    uint32_t serverhostname;
    uint32_t netobject_count;
    cx_list *netobjects;  // u32 ids as node data, in the reverse of their wire order
};

// What the replies of one search fill; owned by the caller, released with
// cxdb_connlog_search_free.
struct cxdb_connlog_result {
    cx_list *entries;       // cxdb_connlog_entry, in reply order
    const char *error;      // outcome of the last decoded reply (a constant text)
    cx_hashtable *strings;  // u32 id -> text, or NULL; grows as texts arrive
    uint32_t meta_a;
    uint32_t meta_b;
    uint64_t meta_c;
    uint64_t meta_d;
    uint64_t cond_matches[CXDB_CONNLOG_COND_SLOTS];
    uint8_t cond_count;     // per-condition values the last metadata item announced
};

struct cxdb_connlog_info_record {
    uint32_t a, b, c;
    uint64_t d, e;
};

// ---- transfer of connection-log data to the appliance

enum : uint32_t {
    CXDB_CONNLOG_STATE_INVALID = 0,
    CXDB_CONNLOG_STATE_INIT = 1,
    CXDB_CONNLOG_STATE_INIT_SENT = 2,
    CXDB_CONNLOG_STATE_STRINGTABLE = 3,
    CXDB_CONNLOG_STATE_ENTRIES = 4,
    CXDB_CONNLOG_STATE_DONE = 5,
    CXDB_CONNLOG_STATE_DONE_SENT = 6,
    CXDB_CONNLOG_STATE_DEINIT = 7,
    CXDB_CONNLOG_STATE_ERROR = 8,
};
// The state names, indexed by state.
extern const char *const cxdb_connlog_state_names[9];

struct cxdb_connlog_transfer_string {
    uint32_t id;
    const char *text;
};

struct cxdb_connlog_transfer_entry {
    const cxdb_connlog_transfer_entry *next;
    uint32_t starttime, endtime;
    uint8_t protocol;
    uint16_t client_port, server_port;
    uint32_t client, server, flags;
    uint64_t bytein, byteout;
    uint32_t service, serverhostname;
    const uint32_t *netobjects;  // ended by 0
};

// What the transfer senders read; owned by the caller. The senders advance
// next_string and next_entry.
struct cxdb_connlog_transfer {
    uint8_t code;
    const char *name;
    uint32_t value;
    const cxdb_connlog_transfer_string *strings;
    uint32_t string_count;
    uint32_t next_string;                          // index of the next string item to send
    const cxdb_connlog_transfer_entry *next_entry;  // the chain of entries still to send
};

// ---- requests: the cid, or 0 when nothing was queued

// conditions: a list of cxdb_connlog_cond, sent in list order. A condition
// type above 10 queues nothing.
uint32_t cxdb_connlog_search(cxdb_handle *h, uint32_t sid, const cx_list *conditions, uint32_t max_hits,
                             uint32_t offset_low, uint32_t offset_high);
uint32_t cxdb_connlog_servicelist(cxdb_handle *h, uint32_t sid, const char *day);
uint32_t cxdb_connlog_info(cxdb_handle *h, uint32_t sid);

// Transfer senders, request 0x19b04: 1 (state and cid stored), or 0 when a
// request could not be made or queued, or an item does not fit into an
// empty request. strings and entries send what fits into one request and
// keep the position of the rest for the next call.
int cxdb_connlog_transfer_init(cxdb_handle *h, uint32_t sid, cxdb_connlog_transfer *t, uint32_t *state,
                               uint32_t *cid);
int cxdb_connlog_transfer_strings(cxdb_handle *h, uint32_t sid, cxdb_connlog_transfer *t, uint32_t *state,
                                  uint32_t *cid);
int cxdb_connlog_transfer_entries(cxdb_handle *h, uint32_t sid, cxdb_connlog_transfer *t, uint32_t *state,
                                  uint32_t *cid);
int cxdb_connlog_transfer_done(cxdb_handle *h, uint32_t sid, cxdb_connlog_transfer *t, uint32_t *state,
                               uint32_t *cid);

// ---- replies

// Decodes one reply of a search into result: 1, or 0 with result->error
// naming the fault (the entries before the faulty item stay). A reply of
// another kind sets error to "No error" and returns 1.
int cxdb_connlog_search_handle(cxdb_reply *r, cxdb_connlog_result *result);
// Releases what result points to (it stays zeroed but for error).
void cxdb_connlog_search_free(cxdb_connlog_result *result);
// Appends the services of a data reply (texts of at most 1023 bytes, release
// with cx_list_free_full) to list; another kind returns list as it is.
cx_list *cxdb_connlog_servicelist_handle(cxdb_reply *r, cx_list *list);
// 1 when a data reply held all five figures, else 0 (also for another kind).
int cxdb_connlog_info_handle(cxdb_reply *r, cxdb_connlog_info_record *record);
