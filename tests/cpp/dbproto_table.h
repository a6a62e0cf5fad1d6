// The database messages, one table per feature group. A row names one
// request (its code, a sample call of its encoder and the frame that call
// queues in a new handle) and the decoder of its answer. The encoder tests,
// the reply fuzz target and the test module's request list (checked against
// the fake appliance) all iterate these rows: a new message is one row here.
#pragma once
#include <cstdint>
#include <span>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_session.h"
#include "cxdb_system.h"

namespace dbtable {

struct Row {
    const char *name;
    uint32_t code;                       // request code; 0 for a message no request asks for
    uint32_t (*encode)(cxdb_handle *h);  // sample call: its cid (1 for the login); NULL without a request
    const char *frame;                   // hex of what the sample queues in a new handle: code, length, body
    void (*decode)(cxdb_reply *r);       // runs the decoder and releases what it returns; NULL without one
};

struct Group {
    const char *name;
    std::span<const Row> rows;
};

inline void session_new_answer(cxdb_reply *r) { cxdb_session_new_handle(r); }

inline const Row session_rows[] = {
    {"auth", CXDB_REQ_AUTH, [](cxdb_handle *h) { return (uint32_t)cxdb_auth(h, "ab", "cd"); },
     "00010001 000e 00000003 616200 00000003 636400",  // no header: the body starts with the user name
     [](cxdb_reply *r) {
         uint64_t x, y;
         cxdb_auth_handle(r, &x, &y);
     }},
    {"session_new", CXDB_REQ_SESSION_NEW, [](cxdb_handle *h) { return cxdb_session_new(h); },
     "00010101 0009 00000000 00000001 00", session_new_answer},
    {"session_new_flag1", CXDB_REQ_SESSION_NEW, [](cxdb_handle *h) { return cxdb_session_new_flag1(h); },
     "00010101 0009 00000000 00000001 01", session_new_answer},
    {"session_op02", CXDB_REQ_SESSION_OP02, [](cxdb_handle *h) { return cxdb_session_op02(h, 0xdeadbeef); },
     "00010102 000c 00000000 00000001 deadbeef", nullptr},
    {"ping", CXDB_REQ_PING, [](cxdb_handle *h) { return cxdb_ping(h, 7, "hi"); },
     "00010103 000f 00000007 00000001 00000003 686900",
     [](cxdb_reply *r) {
         char pong[64];
         cxdb_ping_handle(r, pong, sizeof pong);
     }},
    {"session_op04", CXDB_REQ_SESSION_OP04, [](cxdb_handle *h) { return cxdb_session_op04(h, 0x01020304); },
     "00010104 0008 01020304 00000001", nullptr},
    {"session_op05", CXDB_REQ_SESSION_OP05, [](cxdb_handle *h) { return cxdb_session_op05(h, 9); },
     "00010105 0008 00000009 00000001", nullptr},
    // The greeting answers no request.
    {"version", 0, nullptr, nullptr,
     [](cxdb_reply *r) {
         char a[256], b[256];
         cxdb_version_handle(r, a, b, sizeof a);
     }},
    {"version_first_skipped", 0, nullptr, nullptr,
     [](cxdb_reply *r) {
         char b[1];
         cxdb_version_handle(r, nullptr, b, sizeof b);
     }},
    {"string_list", 0, nullptr, nullptr,
     [](cxdb_reply *r) { cx_list_free_full(cxdb_session_string_list_handle(r, nullptr)); }},
};

inline const Row system_rows[] = {
    {"features_get", CXDB_REQ_FEATURES_GET, [](cxdb_handle *h) { return cxdb_features_get(h, 0xffffffff); },
     "0001a601 0008 ffffffff 00000001", [](cxdb_reply *r) { cxdb_features_get_handle(r); }},
    {"restart", CXDB_REQ_RESTART, [](cxdb_handle *h) { return cxdb_restart(h, "up"); },
     "00010002 000f 00000000 00000001 00000003 757000", [](cxdb_reply *r) { cx_free(cxdb_restarting_handle(r)); }},
    {"reload", CXDB_REQ_RELOAD, [](cxdb_handle *h) { return cxdb_reload(h, nullptr); },
     "00010003 000c 00000000 00000001 00000000", [](cxdb_reply *r) { cx_free(cxdb_reloading_handle(r)); }},
};

}  // namespace dbtable

#include "dbproto_rules_table.h"

namespace dbtable {

inline const Group groups[] = {
    {"session", session_rows},
    {"system", system_rows},
    {"fwrule", fwrule_rows},
    {"shapingrule", shapingrule_rows},
    {"statisticsrule", statisticsrule_rows},
    {"interface", interface_rows},
};

}  // namespace dbtable
