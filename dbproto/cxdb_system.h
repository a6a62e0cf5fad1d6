// System messages: feature set (feature group 0x1a6), restart and reload.
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_RESTART = 0x10002,
    CXDB_REQ_RELOAD = 0x10003,
    CXDB_REQ_FEATURES_GET = CX_DB_FEATURES_CODE,
};

uint32_t cxdb_features_get(cxdb_handle *h, uint32_t sid);
// The feature mask; all bits set when r is no data reply; 0 when the mask is missing.
uint64_t cxdb_features_get_handle(cxdb_reply *r);
// Restart and reload belong to no session: their header carries session id 0.
uint32_t cxdb_restart(cxdb_handle *h, const char *reason);
uint32_t cxdb_reload(cxdb_handle *h, const char *reason);
// A new 512-byte text (release with cx_free) holding the reason, or NULL.
char *cxdb_restarting_handle(cxdb_reply *r);
char *cxdb_reloading_handle(cxdb_reply *r);
