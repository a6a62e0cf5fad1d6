// Interface list messages (feature group 0x1a0): the monitor and divert
// interfaces that firewall rules refer to by id.
#pragma once
#include <cstdint>

#include "cxdb.h"

struct cx_list;

// Request codes.
enum : uint32_t {
    CXDB_REQ_MONITORINTERFACE_LIST = 0x1a001,
    CXDB_REQ_DIVERTINTERFACE_LIST = 0x1a051,
};

enum : uint16_t {
    CXDB_ID_MONITORIFACE = 119,
    CXDB_ID_DIVERTIFACE = 120,
};
enum : int32_t {
    CXDB_NODE_MONITORIFACE = 55,
    CXDB_NODE_DIVERTIFACE = 56,
};

struct cxdb_monitoriface {
    uint32_t id;
    char description[256];
    char iface[10];  // the interface's name
    uint32_t media;  // the u8 media code of the wire
};

struct cxdb_divertiface {
    uint32_t id;
    char description[256];
};

// 0 and nothing queued for a session id of 0.
uint32_t cxdb_monitorinterface_list(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_divertinterface_list(cxdb_handle *h, uint32_t sid);

// One list reply's interfaces added behind those of list, in arrival order;
// an interface cut short by the end of the message is dropped. Any other
// reply leaves list as it is. Release the result with the _list_free.
cx_list *cxdb_monitoriface_list_handle(cxdb_reply *r, cx_list *list);
cx_list *cxdb_divertiface_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_monitoriface_list_free(cx_list *list);
void cxdb_divertiface_list_free(cx_list *list);
