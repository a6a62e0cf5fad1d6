// Connection search messages (feature group 0x19b) of the levels that have
// a connection search in place of the connection log (CX_HAS_CONNLOG 0):
// the search with its typed criteria and the hits of its replies.
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_connlog.h"

enum : uint16_t { CXDB_ID_CONNSEARCH = 108 };  // criteria and hits

#define CXDB_CONNSEARCH_TEXT_SIZE 256u  // a text criterion keeps 254 characters
#define CXDB_CONNSEARCH_MAX_TYPE CXDB_CONNLOG_SERVERHOSTNAME

// One criterion of a search, made by the caller: its type (CXDB_CONNLOG_*
// 0 to 8) and its value, a number or (service, server host name) a text.
struct cxdb_connsearch_criterion {
    char text[CXDB_CONNSEARCH_TEXT_SIZE];
    uint32_t value;
    uint32_t type;
};

// One hit; addresses in host order.
struct cxdb_connsearch_hit {
    uint32_t time;
    uint8_t protocol;
    uint32_t client;
    uint32_t server;
    uint16_t client_port;
    uint16_t server_port;
    char service[64];
    char serverhostname[128];
};

// criteria: a list of cxdb_connsearch_criterion, sent in list order. A
// criterion type above 8 queues nothing.
uint32_t cxdb_connsearch_search(cxdb_handle *h, uint32_t sid, const cx_list *criteria, uint32_t max_hits,
                                uint64_t offset);
// The services request carries no day at these levels.
uint32_t cxdb_connlog_servicelist(cxdb_handle *h, uint32_t sid);

// Appends the hits of a data reply to list and returns the joined list; a
// hit cut short is dropped and ends the message; another kind returns list as
// it is. Release with cx_list_free_full.
cx_list *cxdb_connsearch_search_handle(cxdb_reply *r, cx_list *list);
void cxdb_connsearch_free(cx_list *hits);
