// Level messages (feature group 0x19e): list and change the appliance's
// levels.
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_LEVEL_LIST = 0x19e01,
    CXDB_REQ_LEVEL_UPDATE = 0x19e02,
};

enum : uint16_t { CXDB_ID_LEVEL = 118 };
enum : int32_t { CXDB_LIST_LEVEL = 54 };  // node value of level lists

#define CXDB_LEVEL_COMMENT_SIZE 256u  // 255 characters and a NUL

// One level. A flat block: cx_free releases it.
struct cxdb_level {
    uint32_t zone;
    uint32_t id;
    uint64_t minimum;
    uint64_t maximum;
    uint64_t minimum_mom;
    uint64_t maximum_mom;
    char comment[CXDB_LEVEL_COMMENT_SIZE];
};

uint32_t cxdb_level_list(cxdb_handle *h, uint32_t sid);
// The level's fields; the comment as a string. 0 for a NULL level.
uint32_t cxdb_level_update(cxdb_handle *h, uint32_t sid, const cxdb_level *level);

// Appends the levels of a data reply, in arrival order, to list (any other
// reply: list unchanged). A level cut short by the end of the message is
// dropped and ends decoding. The caller owns the list: cxdb_level_list_free.
cx_list *cxdb_level_list_handle(cxdb_reply *r, cx_list *list);
// Releases every level and node.
void cxdb_level_list_free(cx_list *list);
