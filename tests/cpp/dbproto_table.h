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
#include "cxdb_attr.h"
#include "cxdb_levels.h"
#include "cxdb_resources.h"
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

inline const Row level_rows[] = {
    {"level_list", CXDB_REQ_LEVEL_LIST, [](cxdb_handle *h) { return cxdb_level_list(h, 7); },
     "00019e01 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_level_list_free(cxdb_level_list_handle(r, nullptr)); }},
    {"level_update", CXDB_REQ_LEVEL_UPDATE,
     [](cxdb_handle *h) {
         const cxdb_level l{1, 2, 0x0000000100000002, UINT64_MAX, 3, 4, "c"};
         return cxdb_level_update(h, 7, &l);
     },
     "00019e02 0036 00000007 00000001 00000001 00000002 0000000100000002 ffffffffffffffff "
     "0000000000000003 0000000000000004 00000002 6300",
     nullptr},
};

// Begin comes before commit and rollback: the fake appliance commits only
// what a session began.
inline const Row resource_rows[] = {
    {"transaction_begin", CXDB_REQ_TRANSACTION_BEGIN, [](cxdb_handle *h) { return cxdb_transaction_begin(h, 7, 3, 1); },
     "00010201 000d 00000007 00000001 00000003 01", nullptr},
    {"resource_begin", CXDB_REQ_TRANSACTION_BEGIN, [](cxdb_handle *h) { return cxdb_resource_begin(h, 7, 7); },
     "00010201 000d 00000007 00000001 00000007 00", nullptr},
    {"resource_commit", CXDB_REQ_TRANSACTION_COMMIT, [](cxdb_handle *h) { return cxdb_resource_commit(h, 7, "ok"); },
     "00010202 000f 00000007 00000001 00000003 6f6b00", nullptr},
    {"resource_rollback", CXDB_REQ_TRANSACTION_ROLLBACK, [](cxdb_handle *h) { return cxdb_resource_rollback(h, 7); },
     "00010203 0008 00000007 00000001", nullptr},
    {"resource_op01", CXDB_REQ_RESOURCE_OP01, [](cxdb_handle *h) { return cxdb_resource_op01(h, 7); },
     "00019301 0008 00000007 00000001", nullptr},
    {"resource_op02", CXDB_REQ_RESOURCE_OP02, [](cxdb_handle *h) { return cxdb_resource_op02(h, 7); },
     "00019302 0008 00000007 00000001", nullptr},
    {"resource_op03", CXDB_REQ_RESOURCE_OP03,
     [](cxdb_handle *h) { return cxdb_resource_op03(h, 7, 0x01020304, 1, 2, "a", nullptr, ""); },
     "00019303 001d 00000007 00000001 01020304 01 02 00000002 6100 00000000 00000001 00", nullptr},
    {"resource_resource_list", CXDB_REQ_RESOURCE_LIST, [](cxdb_handle *h) { return cxdb_resource_resource_list(h, 7); },
     "00019304 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_resource_list_free(cxdb_resource_resource_list_handle(r, nullptr)); }},
    {"resource_resource_steal", CXDB_REQ_RESOURCE_STEAL,
     [](cxdb_handle *h) { return cxdb_resource_resource_steal(h, 7, 9); }, "00019305 000c 00000007 00000001 00000009",
     nullptr},
    // No request is known to be answered by this list.
    {"resource_record_list", 0, nullptr, nullptr,
     [](cxdb_reply *r) { cxdb_resource_record_list_free(cxdb_resource_record_list_handle(r, nullptr)); }},
};

inline const Row attr_rows[] = {
    {"object_attr_list", CXDB_REQ_OBJECT_ATTR_LIST, [](cxdb_handle *h) { return cxdb_object_attr_list(h, 7, 3, "m1", 9); },
     "0001100c 0014 00000007 00000001 03 00000009 00000003 6d3100",
     [](cxdb_reply *r) { cxdb_object_attr_list_free(cxdb_object_attr_list_handle(r, nullptr)); }},
    {"object_attr_set", CXDB_REQ_OBJECT_ATTR_SET, [](cxdb_handle *h) { return cxdb_object_attr_set(h, 7, 1, 9, "k", "v"); },
     "0001100d 0019 00000007 00000001 01 00000009 00000002 6b00 00000002 7600", nullptr},
    {"object_attr_remove", CXDB_REQ_OBJECT_ATTR_REMOVE,
     [](cxdb_handle *h) { return cxdb_object_attr_remove(h, 7, 1, 9, "k"); },
     "0001100e 0013 00000007 00000001 01 00000009 00000002 6b00", nullptr},
    {"shapingobject_attr_list", CXDB_REQ_SHAPINGOBJECT_ATTR_LIST,
     [](cxdb_handle *h) { return cxdb_shapingobject_attr_list(h, 7, "m", 9); },
     "0001600b 0012 00000007 00000001 00000009 00000002 6d00",
     [](cxdb_reply *r) { cxdb_shapingobject_attr_list_free(cxdb_shapingobject_attr_list_handle(r, nullptr)); }},
    {"shapingobject_attr_set", CXDB_REQ_SHAPINGOBJECT_ATTR_SET,
     [](cxdb_handle *h) { return cxdb_shapingobject_attr_set(h, 7, 9, "k", "v"); },
     "0001600c 0018 00000007 00000001 00000009 00000002 6b00 00000002 7600", nullptr},
    {"shapingobject_attr_remove", CXDB_REQ_SHAPINGOBJECT_ATTR_REMOVE,
     [](cxdb_handle *h) { return cxdb_shapingobject_attr_remove(h, 7, 9, "k"); },
     "0001600d 0012 00000007 00000001 00000009 00000002 6b00", nullptr},
    {"rule_attr_list", CXDB_REQ_RULE_ATTR_LIST, [](cxdb_handle *h) { return cxdb_rule_attr_list(h, 7, 1, "m", 9); },
     "00012801 0013 00000007 00000001 01 00000009 00000002 6d00",
     [](cxdb_reply *r) { cxdb_rule_attr_list_free(cxdb_rule_attr_list_handle(r, nullptr)); }},
    {"rule_attr_set", CXDB_REQ_RULE_ATTR_SET, [](cxdb_handle *h) { return cxdb_rule_attr_set(h, 7, 2, 9, "k", "v"); },
     "00012802 0019 00000007 00000001 02 00000009 00000002 6b00 00000002 7600", nullptr},
    {"rule_attr_remove", CXDB_REQ_RULE_ATTR_REMOVE, [](cxdb_handle *h) { return cxdb_rule_attr_remove(h, 7, 0, 9, "k"); },
     "00012803 0013 00000007 00000001 00 00000009 00000002 6b00", nullptr},
};

inline const Group groups[] = {
    {"session", session_rows},
    {"system", system_rows},
    {"levels", level_rows},
    {"resources", resource_rows},
    {"attr", attr_rows},
};

}  // namespace dbtable
