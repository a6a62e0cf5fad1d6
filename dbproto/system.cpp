// System messages: feature set, restart and reload.
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_system.h"

uint32_t cxdb_features_get(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_FEATURES_GET, sid); }
uint64_t cxdb_features_get_handle(cxdb_reply *r) { return cxdb::value<uint64_t>(r, CXDB_KIND_DATA, UINT64_MAX); }

// Restart and reload belong to no session: their header carries session id 0.
uint32_t cxdb_restart(cxdb_handle *h, const char *reason) { return cxdb::request(h, CXDB_REQ_RESTART, 0, reason); }
uint32_t cxdb_reload(cxdb_handle *h, const char *reason) { return cxdb::request(h, CXDB_REQ_RELOAD, 0, reason); }
char *cxdb_restarting_handle(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_RESTART); }
char *cxdb_reloading_handle(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_RELOAD); }
