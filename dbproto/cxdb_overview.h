// System overview messages (feature group 0x1a4): the overview templates, the
// systems with their current values, and the graph of one system.
#pragma once
#include <cstdint>

#include "cxdb.h"

struct cx_hashtable;

// Request codes.
enum : uint32_t {
    CXDB_REQ_SYSTEM_OVERVIEW_TEMPLATE_LIST = 0x1a401,
    CXDB_REQ_SYSTEM_OVERVIEW_TEMPLATE_PUT = 0x1a402,
    CXDB_REQ_SYSTEM_OVERVIEW_LIST = 0x1a403,
    CXDB_REQ_SYSTEM_OVERVIEW_SYSTEM_PUT = 0x1a404,
    CXDB_REQ_SYSTEM_OVERVIEW_SYSTEM_GRAPH = 0x1a406,
};

enum : uint16_t {
    CXDB_ID_OVERVIEW_TEMPLATE = 178,
    CXDB_ID_OVERVIEW_SYSTEM = 179,  // also the index of a system list
    CXDB_ID_OVERVIEW_VALUE = 180,   // values and graph points
};

struct cxdb_system_overview_template {
    uint32_t templateid;  // not sent by cxdb_system_overview_template_put
    char name[64];
    uint32_t type, flags, vtype, zone, id, ttype;
};

struct cxdb_system_overview_value {
    char name[64];  // at most 19 characters are received
    uint32_t value;
};

struct cxdb_system_overview_system {
    char systemid[20];
    char name[255];
    char host[20];
    char lastupdate[64];
    char firstupdate[64];
    char distversion[16];
    char qsmxrevision[64];
    cx_list *values;  // cxdb_system_overview_value, newest first
};

struct cxdb_system_overview_graph_point {
    char first[20];  // a decimal integer
    char second[32];
};

// The systems of one system list and their index by systemid, kept up to
// date as replies arrive; owned by the caller, released with
// cxdb_system_overview_list_free.
struct cxdb_system_overview_systems {
    cx_list *systems;      // cxdb_system_overview_system, in reply order
    cx_hashtable *index;   // systemid -> the latest system of that id, or NULL
};

// Seconds since 1970 (UTC): the platform clock; tests may set their own.
extern int64_t (*cxdb_overview_clock)();

// ---- requests: the cid, or 0 when nothing was queued

uint32_t cxdb_system_overview_template_list(cxdb_handle *h, uint32_t sid);
// templates: a list of cxdb_system_overview_template, sent in list order.
uint32_t cxdb_system_overview_template_put(cxdb_handle *h, uint32_t sid, const cx_list *templates);
uint32_t cxdb_system_overview_list(cxdb_handle *h, uint32_t sid);
// The system and its values in list order, then the minute of the day (UTC)
// of cxdb_overview_clock.
uint32_t cxdb_system_overview_system_put(cxdb_handle *h, uint32_t sid, const cxdb_system_overview_system *system);
uint32_t cxdb_system_overview_system_graph(cxdb_handle *h, uint32_t sid, const char *systemid, uint32_t templateid);

// ---- replies: another kind leaves the records as they are; a record cut
// short is dropped and ends the message.

// Appends the templates of a data reply to list; release with
// cxdb_system_overview_template_list_free.
cx_list *cxdb_system_overview_template_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_system_overview_template_list_free(cx_list *list);
// Adds the systems of a data reply to result, then attaches each value item
// to the latest system of its systemid (in this or an earlier reply; an
// unknown systemid drops the value). Returns 1.
int cxdb_system_overview_list_handle(cxdb_reply *r, cxdb_system_overview_systems *result);
// Releases the systems with their values, and the index.
void cxdb_system_overview_list_free(cxdb_system_overview_systems *result);
void cxdb_system_overview_system_free(cxdb_system_overview_system *system);
// Appends the points of a data reply to list; release with
// cxdb_system_overview_system_graph_free.
cx_list *cxdb_system_overview_system_graph_handle(cxdb_reply *r, cx_list *list);
void cxdb_system_overview_system_graph_free(cx_list *list);
