// The database messages, one table per feature group. A row names one
// request (its code, a sample call of its encoder and the frame that call
// queues in a new handle) and the decoder of its answer. The encoder tests,
// the reply fuzz target and the test module's request list (checked against
// the fake appliance) all iterate these rows: a new message is one row here.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_attr.h"
#include "cxdb_backup.h"
#include "cxdb_channel.h"
#include "cxdb_config.h"
#include "cxdb_connlog.h"
#include "cxdb_connsearch.h"
#include "cxdb_fileserv.h"
#include "cxdb_levels.h"
#include "cxdb_object.h"
#include "cxdb_overview.h"
#include "cxdb_resources.h"
#include "cxdb_session.h"
#include "cxdb_shaping_object.h"
#include "cxdb_stat.h"
#include "cxdb_statistics_object.h"
#include "cxdb_system.h"
#include "cxdb_user.h"

namespace dbtable {

// Plain function pointers let rows hold captureless lambdas. A row with code 0 has no encoder and
// no frame; it exists only so its decoder can be fed replies.
struct Row {
    const char *name;
    uint32_t code;                       // request code; 0 for a message no request asks for
    uint32_t (*encode)(cxdb_handle *h);  // sample call: its cid (1 for the login); NULL without a request
    const char *frame;                   // hex of what the sample queues in a new handle: code, length, body
    void (*decode)(cxdb_reply *r);       // runs the decoder and releases what it returns; NULL without one
};

// The span views a static row array, so each group carries its table's size without copying the
// rows.
struct Group {
    const char *name;
    std::span<const Row> rows;
};

// Both session_new rows share this decoder; their frames differ only in the last body byte.
inline void session_new_answer(cxdb_reply *r) { cxdb_session_new_handle(r); }

// A worked length: the auth body is two texts, each a 4-byte length that counts the NUL plus the
// bytes themselves. That gives 7 + 7 = 14, written 000e.
inline const Row session_rows[] = {
    {"auth", CXDB_REQ_AUTH, [](cxdb_handle *h) { return (uint32_t)cxdb_auth(h, "ab", "cd"); },
     "00010001 000e 00000003 616200 00000003 636400",  // no header: the body starts with the user name
     [](cxdb_reply *r) {
         uint64_t x, y;
         // The two outputs are only written; the row needs the decoder to run, not its values.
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
         // The size goes with the buffer, so the decoder is bounded by 64 bytes.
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
         // Both buffers are 256 bytes, so one size argument covers each.
         cxdb_version_handle(r, a, b, sizeof a);
     }},
    {"version_first_skipped", 0, nullptr, nullptr,
     [](cxdb_reply *r) {
         char b[1];
         // No first buffer and a one-byte second buffer: the smallest output room any row gives
         // this decoder.
         cxdb_version_handle(r, nullptr, b, sizeof b);
     }},
    {"string_list", 0, nullptr, nullptr,
     [](cxdb_reply *r) { cx_list_free_full(cxdb_session_string_list_handle(r, nullptr)); }},
};

// The features frame is picked at compile time from CX_DB_FEATURES_CODE, so it matches the build's
// request code. The reload sample shows that a NULL text travels as a length of 0 with no bytes.
inline const Row system_rows[] = {
    {"features_get", CXDB_REQ_FEATURES_GET, [](cxdb_handle *h) { return cxdb_features_get(h, 0xffffffff); },
     CX_DB_FEATURES_CODE == 0x1a501 ? "0001a501 0008 ffffffff 00000001" : "0001a601 0008 ffffffff 00000001", [](cxdb_reply *r) { cxdb_features_get_handle(r); }},
    {"restart", CXDB_REQ_RESTART, [](cxdb_handle *h) { return cxdb_restart(h, "up"); },
     "00010002 000f 00000000 00000001 00000003 757000", [](cxdb_reply *r) { cx_free(cxdb_restarting_handle(r)); }},
    {"reload", CXDB_REQ_RELOAD, [](cxdb_handle *h) { return cxdb_reload(h, nullptr); },
     "00010003 000c 00000000 00000001 00000000", [](cxdb_reply *r) { cx_free(cxdb_reloading_handle(r)); }},
};

// Decoders that return a library text, released with cx_free.
template <char *(*Dec)(cxdb_reply *)>
void text_answer(cxdb_reply *r) {
    // For replies whose only product is one allocated text; whatever the decoder returns is freed.
    cx_free(Dec(r));
}
// Add replies: the id and the change timestamp.
template <uint32_t (*Dec)(cxdb_reply *, char **)>
void added_answer(cxdb_reply *r) {
    // Set to NULL so the free below is harmless when the decoder leaves ts untouched.
    char *ts = nullptr;
    // The returned id is dropped; only the timestamp text needs releasing.
    Dec(r, &ts);
    cx_free(ts);
}
// List replies decoded into an empty list and released.
template <cx_list *(*Dec)(cxdb_reply *, cx_list *), void (*Free)(cx_list *)>
void list_answer(cxdb_reply *r) {
    // Decodes into a new list, starting from nullptr, and passes the result straight to the
    // matching free.
    Free(Dec(r, nullptr));
}

// A list of limits built as a script's are: allocation id 0, node value 0.
inline cx_list *limits(std::initializer_list<cxdb_shaping_limit> ls) {
    // Called before appending, as several other list-building samples here also do.
    cx_list_nodes_init();
    cx_list *list = nullptr;
    // Each limit is copied with cx_memdup, so cx_list_free_full can release the nodes and the
    // copies together.
    for (const cxdb_shaping_limit &l : ls) list = cx_list_append(0, list, cx_memdup(0, &l, sizeof l));
    // The caller owns the list and frees it with cx_list_free_full.
    return list;
}

// Shaping object "ab": split 5, vbs_hours 6, max_connections 7, flags 8, one
// bidir limit (1, 2, 3) and one inbound limit (4, 5, 6).
inline uint32_t shaping_object_add_sample(cxdb_handle *h) {
    // Zero-initialised, so members the sample does not set encode as zero.
    cxdb_shaping_object o{};
    cx_strlcpy(o.name, "ab", sizeof o.name);
    o.split = 5, o.vbs_hours = 6, o.max_connections = 7, o.flags = 8;
    o.bidir = limits({{1, 2, 3, 0, 0, 0}});
    o.inbound = limits({{4, 5, 6, 0, 0, 0}});
    // A worked length: header 8, name 7, split 1, three words 12, count 4, and two limits of 25
    // bytes each. That totals 82, written 0x52.
    uint32_t cid = cxdb_shaping_object_add(h, 7, &o);
    // The sample owns both limit lists and releases them once the encoder has queued its frame.
    cx_list_free_full(o.bidir);
    cx_list_free_full(o.inbound);
    return cid;
}

inline const Row shaping_object_rows[] = {
    {"shaping_object_list", CXDB_REQ_SHAPING_OBJECT_LIST, [](cxdb_handle *h) { return cxdb_shaping_object_list(h, 7); },
     "00016001 0008 00000007 00000001",
     list_answer<cxdb_shaping_object_list_handle, cxdb_shaping_object_list_free>},
    // Limits: count, then bidir (direction 0) before inbound (1); value2 travels before value1.
    {"shaping_object_add", CXDB_REQ_SHAPING_OBJECT_ADD, shaping_object_add_sample,
     "00016002 0052 00000007 00000001 00000003 616200 05 00000006 00000007 00000008 00000002"
     " 00 00000001 00000003 00000002 00000000 00000000 00000000"
     " 01 00000004 00000006 00000005 00000000 00000000 00000000",
     added_answer<cxdb_shaping_object_add_handle>},
    {"shaping_object_remove", CXDB_REQ_SHAPING_OBJECT_REMOVE,
     [](cxdb_handle *h) { return cxdb_shaping_object_remove(h, 7, 9); }, "00016003 000c 00000007 00000001 00000009",
     text_answer<cxdb_shaping_object_remove_handle>},
    {"shaping_object_rename", CXDB_REQ_SHAPING_OBJECT_RENAME,
     [](cxdb_handle *h) { return cxdb_shaping_object_rename(h, 7, 9, "n"); },
     "00016004 0012 00000007 00000001 00000009 00000002 6e00", text_answer<cxdb_shaping_object_rename_handle>},
    // No name; no limits: a count of 0.
    {"shaping_object_modify", CXDB_REQ_SHAPING_OBJECT_MODIFY,
     [](cxdb_handle *h) {
         cxdb_shaping_object o{};
         // The name is filled only to show that modify leaves it out; the id follows the header
         // directly.
         cx_strlcpy(o.name, "not sent", sizeof o.name);
         // The split 0x101 goes out as its low byte, 01. The three following members go as full
         // 4-byte words.
         o.id = 9, o.split = 0x101, o.vbs_hours = 2, o.max_connections = 3, o.flags = 4;
         return cxdb_shaping_object_modify(h, 7, &o);
     },
     "00016005 001d 00000007 00000001 00000009 01 00000002 00000003 00000004 00000000",
     text_answer<cxdb_shaping_object_modify_handle>},
    {"shaping_object_op09", CXDB_REQ_SHAPING_OBJECT_OP09,
     [](cxdb_handle *h) { return cxdb_shaping_object_op09(h, 7, 9, "q"); },
     "00016009 0012 00000007 00000001 00000009 00000002 7100", text_answer<cxdb_shaping_object_op09_handle>},
    {"shaping_object_op0a", CXDB_REQ_SHAPING_OBJECT_OP0A,
     [](cxdb_handle *h) { return cxdb_shaping_object_op0a(h, 7, 9, nullptr); },
     "0001600a 0010 00000007 00000001 00000009 00000000", nullptr},
};

// Statistics object "st": masks 1 and 2, frequencies 0x103 (listed) and 3
// (sent), minimum bytes 4 and 5, roots 6 and 7, split "sp".
inline cxdb_statistics_object statistics_object_sample() {
    cxdb_statistics_object o{};
    cx_strlcpy(o.name, "st", sizeof o.name);
    // In the narrow layout, masks 1 and 2 and the sent frequency 3 travel as 2-byte words: 0001
    // 0002 0003. The wide layout widens the two masks to 4 bytes behind a 00 byte.
    o.total_fields = 1, o.graph_fields = 2, o.graph_freq = 0x103, o.graph_freq2 = 3;
    // These four values follow the masks as 4-byte words, in this order.
    o.min_bytes_in = 4, o.min_bytes_out = 5, o.no_root = 6, o.so_root = 7;
    cx_strlcpy(o.split, "sp", sizeof o.split);
    // The struct is returned by value; its texts are fixed arrays, so nothing needs releasing.
    return o;
}

inline const Row statistics_object_rows[] = {
    {"statistics_object_list", CXDB_REQ_STATISTICS_OBJECT_LIST,
     [](cxdb_handle *h) { return cxdb_statistics_object_list(h, 7); }, "00018501 0008 00000007 00000001",
     list_answer<cxdb_statistics_object_list_handle, cxdb_statistics_object_list_free>},
    // Empty split texts are strings of length 1.
    {"statistics_object_add", CXDB_REQ_STATISTICS_OBJECT_ADD,
     [](cxdb_handle *h) {
         // A worked narrow length: header 8, name 7, masks 6, four words 16, split text 7. That
         // totals 44, written 0x2c. The wide layout adds 10 more, giving 0x36.
         cxdb_statistics_object o = statistics_object_sample();
         return cxdb_statistics_object_add(h, 7, &o);
     },
#if CXDB_HAS_STATOBJ_WIDE_MASKS
     "00018502 0036 00000007 00000001 00000003 737400 00 00000001 00000002 0003 00000004 00000005 00000006"
     " 00000007 00000003 737000 00000001 00",
#else
     "00018502 002c 00000007 00000001 00000003 737400 0001 0002 0003 00000004 00000005 00000006"
     " 00000007 00000003 737000",
#endif
     added_answer<cxdb_statistics_object_add_handle>},
    {"statistics_object_remove", CXDB_REQ_STATISTICS_OBJECT_REMOVE,
     [](cxdb_handle *h) { return cxdb_statistics_object_remove(h, 7, 9); }, "00018503 000c 00000007 00000001 00000009",
     text_answer<cxdb_statistics_object_remove_handle>},
    {"statistics_object_rename", CXDB_REQ_STATISTICS_OBJECT_RENAME,
     [](cxdb_handle *h) { return cxdb_statistics_object_rename(h, 7, 9, nullptr); },
     "00018504 0010 00000007 00000001 00000009 00000000", text_answer<cxdb_statistics_object_rename_handle>},
    {"statistics_object_modify", CXDB_REQ_STATISTICS_OBJECT_MODIFY,
     [](cxdb_handle *h) {
         // The same sample with id 9. Modify sends the id where add sends the name, then the 2
         // passed last as the single byte 02.
         cxdb_statistics_object o = statistics_object_sample();
         o.id = 9;
         return cxdb_statistics_object_modify(h, 7, &o, 2);
     },
#if CXDB_HAS_STATOBJ_WIDE_MASKS
     "00018505 0034 00000007 00000001 00000009 02 00 00000001 00000002 0003 00000004 00000005 00000006"
     " 00000007 00000003 737000 00000001 00",
#else
     "00018505 002a 00000007 00000001 00000009 02 0001 0002 0003 00000004 00000005 00000006"
     " 00000007 00000003 737000",
#endif
     text_answer<cxdb_statistics_object_modify_handle>},
    {"statistics_object_op09", CXDB_REQ_STATISTICS_OBJECT_OP09,
     [](cxdb_handle *h) { return cxdb_statistics_object_op09(h, 7, 9, "q"); },
     "00018509 0012 00000007 00000001 00000009 00000002 7100", text_answer<cxdb_statistics_object_op09_handle>},
    {"statistics_object_op0a", CXDB_REQ_STATISTICS_OBJECT_OP0A,
     [](cxdb_handle *h) { return cxdb_statistics_object_op0a(h, 7, 9, "r"); },
     "0001850a 0012 00000007 00000001 00000009 00000002 7200", nullptr},
    {"statistics_object_fields", CXDB_REQ_STATISTICS_OBJECT_FIELDS,
     [](cxdb_handle *h) { return cxdb_statistics_object_fields(h, 7); }, "0001850b 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_statistics_object_fields_free(cxdb_statistics_object_fields_handle(r)); }},
    {"statistics_object_field_info", CXDB_REQ_STATISTICS_OBJECT_FIELD_INFO,
     [](cxdb_handle *h) { return cxdb_statistics_object_field_info(h, 7); }, "0001850c 0008 00000007 00000001",
     [](cxdb_reply *r) { cx_list_free_full(cxdb_statistics_object_field_info_handle(r)); }},
};

inline const Row channel_rows[] = {
    {"channel_list", CXDB_REQ_CHANNEL_LIST, [](cxdb_handle *h) { return cxdb_channel_list(h, 7); },
     "00012001 0008 00000007 00000001", list_answer<cxdb_channel_list_handle, cxdb_channel_list_free>},
    // Neither side's name is sent; the media values go as their low byte.
    {"channel_update", CXDB_REQ_CHANNEL_UPDATE,
     [](cxdb_handle *h) {
         // The trailing 0xffffffff member does not reach the frame, which ends after the two
         // one-byte media values.
         cxdb_channel c{9, 1, "d", "int", 0x105, "ext", 6, 0xffffffff};
         return cxdb_channel_update(h, 7, &c);
     },
     "00012002 0015 00000007 00000001 00000009 01 00000002 6400 05 06", nullptr},
    {"channel_set_active", CXDB_REQ_CHANNEL_SET_ACTIVE,
     [](cxdb_handle *h) { return cxdb_channel_set_active(h, 7, 9, 1); },
     "00012003 000d 00000007 00000001 00000009 01", nullptr},
};

// User "u" with password "p", flags 4, masks 1, 2, 3 and the hosts given.
inline cxdb_user user_sample(uint32_t id, std::initializer_list<const char *> hosts) {
    cx_list_nodes_init();
    cxdb_user u{};
    u.id = id;
    cx_strlcpy(u.name, "u", sizeof u.name);
    cx_strlcpy(u.password, "p", sizeof u.password);
    // The flags go as a 4-byte word and each mask as an 8-byte word, so 1 becomes
    // 0000000000000001.
    u.flags = 4, u.readbm = 1, u.writebm = 2, u.survbm = 3;
    // Hosts are copied with cx_strdup, so the caller releases them with cx_list_free_full. With no
    // hosts, u.hosts stays NULL.
    for (const char *host : hosts) u.hosts = cx_list_append(0, u.hosts, cx_strdup(0, host));
    return u;
}

inline const Row user_rows[] = {
    {"user_list", CXDB_REQ_USER_LIST, [](cxdb_handle *h) { return cxdb_user_list(h, 7); },
     "00019201 0008 00000007 00000001", list_answer<cxdb_user_list_handle, cxdb_user_list_free>},
    // The hosts in list order behind their count.
    {"user_add", CXDB_REQ_USER_ADD,
     [](cxdb_handle *h) {
         cxdb_user u = user_sample(0, {"x", "y"});
         // A worked length: header 8, two 6-byte texts, flags 4, three masks 24, count 4, and two
         // 6-byte hosts. That totals 64, written 0x40.
         uint32_t cid = cxdb_user_add(h, 7, &u);
         // The encoder has already queued its frame, so the duplicated host texts can go.
         cx_list_free_full(u.hosts);
         return cid;
     },
     "00019202 0040 00000007 00000001 00000002 7500 00000002 7000 00000004 0000000000000001 0000000000000002"
     " 0000000000000003 00000002 00000002 7800 00000002 7900",
     [](cxdb_reply *r) { cxdb_user_add_handle(r); }},
    {"user_modify", CXDB_REQ_USER_MODIFY,
     [](cxdb_handle *h) {
         cxdb_user u = user_sample(9, {});
         // No hosts were added, so there is nothing to release and the frame ends with a count of
         // 0.
         return cxdb_user_modify(h, 7, &u);
     },
     "00019203 0038 00000007 00000001 00000009 00000002 7500 00000002 7000 00000004 0000000000000001"
     " 0000000000000002 0000000000000003 00000000",
     nullptr},
    {"user_remove", CXDB_REQ_USER_REMOVE, [](cxdb_handle *h) { return cxdb_user_remove(h, 7, 9); },
     "00019204 000c 00000007 00000001 00000009", nullptr},
    {"user_auth", CXDB_REQ_USER_AUTH, [](cxdb_handle *h) { return cxdb_user_auth(h, 7, "u", nullptr, "ip"); },
     "00019205 0019 00000007 00000001 00000002 7500 00000000 00000003 697000",
     [](cxdb_reply *r) {
         uint64_t a, b, c;
         // All three outputs are discarded; the row only needs the decoder to run.
         cxdb_user_auth_handle(r, &a, &b, &c);
     }},
#if CXDB_HAS_RESOURCE_COMMIT_TEXT
    {"user_masks", CXDB_REQ_USER_MASKS, [](cxdb_handle *h) { return cxdb_user_masks(h, 7, "u", 1, 2, UINT64_MAX); },
     "00019206 0026 00000007 00000001 00000002 7500 0000000000000001 0000000000000002 ffffffffffffffff", nullptr},
#else
    {"user_masks", CXDB_REQ_USER_MASKS, [](cxdb_handle *h) { return cxdb_user_masks(h, 7, "u"); },
     "00019206 000e 00000007 00000001 00000002 7500", nullptr},
#endif
};

// Build flags choose the shape of each stat request, and each sample call and frame pair must
// match the encoder of that build. For example, stat_list with the 0x0203 type adds 2 bytes, from
// 001a to 001c.
inline const Row stat_rows[] = {
    {"stat_date_list", CXDB_REQ_STAT_DATE_LIST, [](cxdb_handle *h) { return cxdb_stat_date_list(h, 5); },
     "00019a01 0008 00000005 00000001", [](cxdb_reply *r) { cxdb_stat_date_list_free(cxdb_stat_date_list_handle(r)); }},
#if CXDB_HAS_STATREADER
    {"stat_list", CXDB_REQ_STAT_LIST,
     [](cxdb_handle *h) { return cxdb_stat_list(h, 5, "a", "b", "/", 0x0203, nullptr); },
     "00019a02 0020 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0203 00000000",
     [](cxdb_reply *r) { cxdb_stat_list_free(cxdb_stat_list_handle(r, cxdb_stat_list_handle(r, nullptr))); }},
#elif CXDB_HAS_STAT_VALUES
    {"stat_list", CXDB_REQ_STAT_LIST, [](cxdb_handle *h) { return cxdb_stat_list(h, 5, "a", "b", "/", 0x0203); },
     "00019a02 001c 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0203",
     [](cxdb_reply *r) { cxdb_stat_list_free(cxdb_stat_list_handle(r)); }},
#else
    {"stat_list", CXDB_REQ_STAT_LIST, [](cxdb_handle *h) { return cxdb_stat_list(h, 5, "a", "b", "/"); },
     "00019a02 001a 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00",
     [](cxdb_reply *r) { cxdb_stat_list_free(cxdb_stat_list_handle(r)); }},
#endif
#if CXDB_HAS_STAT_VALUES
    {"stat_graph", CXDB_REQ_STAT_GRAPH,
     [](cxdb_handle *h) { return cxdb_stat_graph(h, 5, "a", "b", "/", 0x0203, 100, 258); },
     "00019a03 0021 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0203 00000064 02",
     [](cxdb_reply *r) { cxdb_stat_graph_free(cxdb_stat_graph_handle(r, cxdb_stat_graph_handle(r, nullptr))); }},
    {"stat_is_expandable", CXDB_REQ_STAT_IS_EXPANDABLE,
     [](cxdb_handle *h) { return cxdb_stat_is_expandable(h, 5, "a", "b", "/", 7); },
     "00019a04 001c 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0007",
     [](cxdb_reply *r) { cxdb_stat_is_expandable_handle(r); }},
    {"stat_transfer_get", CXDB_REQ_STAT_TRANSFER_GET,
     [](cxdb_handle *h) { return cxdb_stat_transfer_get(h, 5, "a", "b", "/", 7); },
     "00019a05 001c 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0007",
     [](cxdb_reply *r) { cxdb_stat_transfer_get_free(cxdb_stat_transfer_get_handle(r)); }},
#else
    {"stat_graph", CXDB_REQ_STAT_GRAPH, [](cxdb_handle *h) { return cxdb_stat_graph(h, 5, "a", "b", "/", 100); },
     "00019a03 001e 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 00000064",
     [](cxdb_reply *r) { cxdb_stat_graph_free(cxdb_stat_graph_handle(r, cxdb_stat_graph_handle(r, nullptr))); }},
    {"stat_is_expandable", CXDB_REQ_STAT_IS_EXPANDABLE,
     [](cxdb_handle *h) { return cxdb_stat_is_expandable(h, 5, "a", "b", "/"); },
     "00019a04 001a 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00",
     [](cxdb_reply *r) { cxdb_stat_is_expandable_handle(r); }},
    {"stat_transfer_get", CXDB_REQ_STAT_TRANSFER_GET,
     [](cxdb_handle *h) { return cxdb_stat_transfer_get(h, 5, "a", "b", "/"); },
     "00019a05 001a 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00",
     [](cxdb_reply *r) { cxdb_stat_transfer_get_free(cxdb_stat_transfer_get_handle(r)); }},
#endif
#if CXDB_HAS_STATREADER
    {"stat_top_list", CXDB_REQ_STAT_TOP_LIST,
     [](cxdb_handle *h) { return cxdb_stat_top_list(h, 5, "a", "b", "/", 10, 0x0203, 0, nullptr); },
     "00019a06 0028 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0203 0000000a 00000000 00000000",
     [](cxdb_reply *r) { cxdb_stat_list_free(cxdb_stat_top_list_handle(r, cxdb_stat_top_list_handle(r, nullptr))); }},
#elif !CXDB_HAS_STAT_VALUES
    {"top_list", CXDB_REQ_STAT_TOP_LIST, [](cxdb_handle *h) { return cxdb_top_list(h, 5, "a", "b", "/", 10); },
     "00019a06 001e 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0000000a",
     [](cxdb_reply *r) { cxdb_stat_list_free(cxdb_top_list_handle(r)); }},
#else
    {"top_list", CXDB_REQ_STAT_TOP_LIST, [](cxdb_handle *h) { return cxdb_top_list(h, 5, "a", "b", "/", 10, 0x0203); },
#if CXDB_HAS_TOP_LIST_TYPE_FIRST
     "00019a06 0020 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0203 0000000a",
#else
     "00019a06 0020 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0000000a 0203",
#endif
     [](cxdb_reply *r) { cxdb_stat_list_free(cxdb_top_list_handle(r)); }},
#endif
#if CXDB_HAS_STAT_VALUES
    {"stat_list_fields", CXDB_REQ_STAT_LIST_FIELDS, [](cxdb_handle *h) { return cxdb_stat_list_fields(h, 5); },
     "00019a07 0008 00000005 00000001",
     [](cxdb_reply *r) { cxdb_stat_list_fields_free(cxdb_stat_list_fields_handle(r)); }},
#endif
    {"stat_field_info", CXDB_REQ_STAT_FIELD_INFO, [](cxdb_handle *h) { return cxdb_stat_field_info(h, 5); },
     "00019a08 0008 00000005 00000001", [](cxdb_reply *r) { cx_list_free_full(cxdb_stat_field_info_handle(r)); }},
    {"stat_op0a", CXDB_REQ_STAT_OP0A, [](cxdb_handle *h) { return cxdb_stat_op0a(h, 5, "a", "b", "/", 7); },
     "00019a0a 001c 00000005 00000001 00000002 6100 00000002 6200 00000002 2f00 0007",
     [](cxdb_reply *r) { cx_list_free_full(cxdb_stat_op0a_handle(r)); }},
};

#if CX_HAS_CONNLOG
// The sample transfer: one string item and one entry with one net object.
inline cxdb_connlog_transfer connlog_sample_transfer() {
    // Static storage keeps the arrays and the entry alive after return, since the transfer only
    // points at them.
    static const cxdb_connlog_transfer_string strings[] = {{3, "s"}};
    // The trailing 0 is not sent; the entries frame carries a count of 1 and a single net object.
    static const uint32_t netobjects[] = {0x0a0b0c0d, 0};
    static const cxdb_connlog_transfer_entry entry = {
        nullptr, 1, 2, 6, 1025, 80, 0xc0a80001, 0x0a000001, 0x11, 100, 200, 3, 4, netobjects};
    // The transfer holds pointers to the static data above, so the copy each sender receives stays
    // valid.
    return {2, "n", 9, strings, 1, 0, &entry};
}

// One transfer sender on the sample transfer: the cid it queued, or 0.
template <int (*Send)(cxdb_handle *, uint32_t, cxdb_connlog_transfer *, uint32_t *, uint32_t *)>
uint32_t connlog_transfer_sample(cxdb_handle *h) {
    // A fresh transfer for every call, so one row's sender cannot see another's changes.
    cxdb_connlog_transfer t = connlog_sample_transfer();
    uint32_t state = 0, cid = 0;
    // state and cid start at 0. A sender that returns 0 makes the row report no cid.
    return Send(h, 5, &t, &state, &cid) ? cid : 0;
}

// Both branches define connlog_rows, so the groups list names it the same way in either build.
inline const Row connlog_rows[] = {
    {"connlog_search", CXDB_REQ_CONNLOG_SEARCH,
     [](cxdb_handle *h) {
         cx_list_nodes_init();
         // The conditions live on the stack; the list holds only pointers to them.
         cxdb_connlog_cond server{"", 0x0a000001, 0, 1, CXDB_CONNLOG_SERVER}, service{"x", 0, 0, 0, CXDB_CONNLOG_SERVICE};
         cx_list *conds = cx_list_append(0, cx_list_append(0, nullptr, &server), &service);
         // The 50 goes as the word 00000032 and the 7 as an 8-byte word, before the conditions.
         uint32_t cid = cxdb_connlog_search(h, 5, conds, 50, 7, 0);
         // Frees only the nodes; the conditions are stack values.
         cx_list_free(conds);
         return cid;
     },
     "00019b01 0026 00000005 00000001 00000032 0000000000000007 02 00 01 0a000001 00000000 07 00000002 7800",
     [](cxdb_reply *r) {
         cxdb_connlog_result result{};
         cxdb_connlog_search_handle(r, &result);
         // The second call reuses result, continuing what the first call filled. A single free
         // then releases result.
         cxdb_connlog_search_handle(r, &result);
         cxdb_connlog_search_free(&result);
     }},
    {"connlog_servicelist", CXDB_REQ_CONNLOG_SERVICELIST,
     [](cxdb_handle *h) { return cxdb_connlog_servicelist(h, 5, "2024-01-02"); },
     "00019b02 0017 00000005 00000001 0000000b 323032342d30312d303200",
     [](cxdb_reply *r) { cx_list_free_full(cxdb_connlog_servicelist_handle(r, nullptr)); }},
    {"connlog_info", CXDB_REQ_CONNLOG_INFO, [](cxdb_handle *h) { return cxdb_connlog_info(h, 5); },
     "00019b03 0008 00000005 00000001",
     [](cxdb_reply *r) {
         cxdb_connlog_info_record record;
         cxdb_connlog_info_handle(r, &record);
     }},
    {"connlog_transfer_init", CXDB_REQ_CONNLOG_TRANSFER, connlog_transfer_sample<cxdb_connlog_transfer_init>,
     "00019b04 001b 00000005 00000001 00000001 00000002 6e00 02 00000001 00000009", nullptr},
    {"connlog_transfer_strings", CXDB_REQ_CONNLOG_TRANSFER, connlog_transfer_sample<cxdb_connlog_transfer_strings>,
     "00019b04 0025 00000005 00000001 00000001 00000002 6e00 02 00000001 00000009 00000003 00000002 7300", nullptr},
    {"connlog_transfer_entries", CXDB_REQ_CONNLOG_TRANSFER, connlog_transfer_sample<cxdb_connlog_transfer_entries>,
     "00019b04 0055 00000005 00000001 00000001 00000002 6e00 02 00000001 00000009"
     " 00000001 00000002 00 06 c0a80001 0a000001 0401 0050 0000000000000064 00000000000000c8 00000011 00000003"
     " 00000004 00000001 0a0b0c0d",
     nullptr},
    {"connlog_transfer_done", CXDB_REQ_CONNLOG_TRANSFER, connlog_transfer_sample<cxdb_connlog_transfer_done>,
     "00019b04 001b 00000005 00000001 00000001 00000002 6e00 02 00000001 00000009", nullptr},
};
#else
inline const Row connlog_rows[] = {
    {"connsearch_search", CXDB_REQ_CONNLOG_SEARCH,
     [](cxdb_handle *h) {
         cx_list_nodes_init();
         // The protocol 0x106 and port 0x10050 appear in the frame narrowed to 06 and 0050.
         cxdb_connsearch_criterion protocol{"", 0x106, CXDB_CONNLOG_PROTOCOL},
             port{"", 0x10050, CXDB_CONNLOG_SERVERPORT}, service{"x", 0, CXDB_CONNLOG_SERVICE},
             end{"", 0x64, CXDB_CONNLOG_ENDTIME};
         cx_list *crits = nullptr;
         // The criteria are appended in the order listed, which is the order the frame carries
         // them.
         for (auto *c : {&protocol, &port, &service, &end}) crits = cx_list_append(0, crits, c);
         uint32_t cid = cxdb_connsearch_search(h, 5, crits, 50, 7);
         // Frees only the nodes; the criteria are stack values.
         cx_list_free(crits);
         return cid;
     },
     "00019b01 0026 00000005 00000001 00000032 0000000000000007 04 04 06 03 0050 07 00000002 7800 06 00000064",
     [](cxdb_reply *r) { cxdb_connsearch_free(cxdb_connsearch_search_handle(r, cxdb_connsearch_search_handle(r, nullptr))); }},
    {"connlog_servicelist", CXDB_REQ_CONNLOG_SERVICELIST, [](cxdb_handle *h) { return cxdb_connlog_servicelist(h, 5); },
     "00019b02 0008 00000005 00000001", nullptr},
};
#endif

// A fixed clock for the minute of the day of request 0x1a404: 25 h 3 min 20 s, minute 63.
inline int64_t overview_sample_clock() { return 25 * 3600 + 3 * 60 + 20; }

inline const Row overview_rows[] = {
    {"system_overview_template_list", CXDB_REQ_SYSTEM_OVERVIEW_TEMPLATE_LIST,
     [](cxdb_handle *h) { return cxdb_system_overview_template_list(h, 5); }, "0001a401 0008 00000005 00000001",
     [](cxdb_reply *r) {
         cxdb_system_overview_template_list_free(
             cxdb_system_overview_template_list_handle(r, cxdb_system_overview_template_list_handle(r, nullptr)));
     }},
    {"system_overview_template_put", CXDB_REQ_SYSTEM_OVERVIEW_TEMPLATE_PUT,
     [](cxdb_handle *h) {
         cx_list_nodes_init();
         // The leading 99 does not reach the frame: the body starts with the text right after the
         // header, and no template count precedes it.
         cxdb_system_overview_template t{99, "t", 1, 2, 3, 4, 5, 6};
         cx_list *list = cx_list_append(0, nullptr, &t);
         uint32_t cid = cxdb_system_overview_template_put(h, 5, list);
         // Frees only the node; the template is a stack value.
         cx_list_free(list);
         return cid;
     },
     "0001a402 0026 00000005 00000001 00000002 7400 00000001 00000002 00000003 00000004 00000005 00000006",
     nullptr},
    {"system_overview_list", CXDB_REQ_SYSTEM_OVERVIEW_LIST,
     [](cxdb_handle *h) { return cxdb_system_overview_list(h, 5); }, "0001a403 0008 00000005 00000001",
     [](cxdb_reply *r) {
         cxdb_system_overview_systems result{};
         // The second call continues what the first filled into result, and a single free releases
         // it.
         cxdb_system_overview_list_handle(r, &result);
         cxdb_system_overview_list_handle(r, &result);
         cxdb_system_overview_list_free(&result);
     }},
    {"system_overview_system_put", CXDB_REQ_SYSTEM_OVERVIEW_SYSTEM_PUT,
     [](cxdb_handle *h) {
         cx_list_nodes_init();
         cxdb_system_overview_value v{"v", 7};
         // The three empty texts are not sent. The QSMX layout carries one more 6-byte text, which
         // is why its length grows from 0x27 to 0x2d.
         cxdb_system_overview_system s{"s1", "n", "", "", "", "d", "q", cx_list_append(0, nullptr, &v)};
         // The encoder reads the time through the cxdb_overview_clock hook. Swapping in the fixed
         // clock makes the frame the same on every run.
         int64_t (*clock)() = cxdb_overview_clock;
         // 25*3600 + 3*60 + 20 is 90200 s. Its minute 63, hex 3f, is the 003f that ends the frame.
         cxdb_overview_clock = overview_sample_clock;
         uint32_t cid = cxdb_system_overview_system_put(h, 5, &s);
         // The old hook goes back, so code after this row keeps the previous clock.
         cxdb_overview_clock = clock;
         // Frees only the node; the value lives on the stack.
         cx_list_free(s.values);
         return cid;
     },
#if CXDB_HAS_OVERVIEW_QSMX
     "0001a404 002d 00000005 00000001 00000003 733100 00000002 6e00 00000002 6400 00000002 7100"
     " 00000007 00000002 7600 003f",
#else
     "0001a404 0027 00000005 00000001 00000003 733100 00000002 6e00 00000002 6400 00000007 00000002 7600 003f",
#endif
     nullptr},
    {"system_overview_system_graph", CXDB_REQ_SYSTEM_OVERVIEW_SYSTEM_GRAPH,
     [](cxdb_handle *h) { return cxdb_system_overview_system_graph(h, 5, "s1", 9); },
     "0001a406 0013 00000005 00000001 00000003 733100 00000009",
     [](cxdb_reply *r) {
         cxdb_system_overview_system_graph_free(
             cxdb_system_overview_system_graph_handle(r, cxdb_system_overview_system_graph_handle(r, nullptr)));
     }},
};

inline const Row level_rows[] = {
    {"level_list", CXDB_REQ_LEVEL_LIST, [](cxdb_handle *h) { return cxdb_level_list(h, 7); },
     "00019e01 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_level_list_free(cxdb_level_list_handle(r, nullptr)); }},
    {"level_update", CXDB_REQ_LEVEL_UPDATE,
     [](cxdb_handle *h) {
         // The two large values go as 8-byte words, and 3 and 4 are widened to 8 bytes too. With
         // the 6-byte text, the body is 54 bytes, written 0x36.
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
#if CXDB_HAS_RESOURCE_COMMIT_TEXT
    {"resource_commit", CXDB_REQ_TRANSACTION_COMMIT, [](cxdb_handle *h) { return cxdb_resource_commit(h, 7, "ok"); },
     "00010202 000f 00000007 00000001 00000003 6f6b00", nullptr},
#else
    {"resource_commit", CXDB_REQ_TRANSACTION_COMMIT, [](cxdb_handle *h) { return cxdb_resource_commit(h, 7); },
     "00010202 0008 00000007 00000001", nullptr},
#endif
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

// In object_attr_list, the 3 goes as one byte and the 9 as a word. The text comes last in the
// frame even though the call passes it before 9.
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

// A configuration record of the samples.
inline const cxdb_config sample_config = {"k", "v", 2, "9", "0", "1", "", 1, "t", "u", 3, 4};

// Items of the samples, in front order: property "p", then service "a".
inline uint32_t services_cmd_sample(cxdb_handle *h) {
    // The items live on the stack; the list built below holds pointers to them.
    cxdb_service_item a{CXDB_SERVICE_ITEM_SERVICE, "a"}, p{CXDB_SERVICE_ITEM_PROPERTY, "p"};
    // Prepending a and then p makes the list run p first, which the frame follows.
    cx_list *items = cx_list_prepend(0, cx_list_prepend(0, nullptr, &a), &p);
    cx_list *cids = cxdb_services_cmd(h, 7, items);
    // The command answers with a list of cids. The row takes the first node's cid, or 0 when the
    // list is NULL.
    uint32_t cid = cids ? (uint32_t)(uintptr_t)cids->data : 0;
    // Both lists are freed node by node only; the cids are stored in the node data and the items
    // are stack values.
    cx_list_free(cids);
    cx_list_free(items);
    return cid;
}

inline const Row config_rows[] = {
    {"config_list", CXDB_REQ_CONFIG_LIST, [](cxdb_handle *h) { return cxdb_config_list(h, 7); },
     "00019400 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_config_list_free(cxdb_config_list_handle(r, nullptr)); }},
    {"config_set", CXDB_REQ_CONFIG_SET, [](cxdb_handle *h) { return cxdb_config_set(h, 7, "k", "v"); },
     "00019401 0014 00000007 00000001 00000002 6b00 00000002 7600", nullptr},
    // The record without its two texts.
    {"config_op02", CXDB_REQ_CONFIG_OP02, [](cxdb_handle *h) { return cxdb_config_op02(h, 7, &sample_config); },
     "00019402 0035 00000007 00000001 00000002 6b00 00000002 7600 02 00000002 3900 00000002 3000 00000002 3100"
     " 00000001 00 01 00000003 00000004",
     nullptr},
    {"config_op03_list", CXDB_REQ_CONFIG_OP03_LIST, [](cxdb_handle *h) { return cxdb_config_op03_list(h, 7); },
     "00019403 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_config_op03_list_free(cxdb_config_op03_list_handle(r, nullptr)); }},
    {"config_op04_list", CXDB_REQ_CONFIG_OP04_LIST, [](cxdb_handle *h) { return cxdb_config_op04_list(h, 7); },
     "00019404 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_config_op04_list_free(cxdb_config_op04_list_handle(r, nullptr)); }},
};

// services_prop_list has no decoder in its row, so decode is null.
inline const Row services_rows[] = {
    {"services_cmd", CXDB_REQ_SERVICES_CMD, services_cmd_sample,
     "00019600 001c 00000007 00000001 00000002 00000002 7000 00000001 00000002 6100", nullptr},
    {"services_list", CXDB_REQ_SERVICES_LIST, [](cxdb_handle *h) { return cxdb_services_list(h, 7); },
     "00019601 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_services_list_free(cxdb_services_list_handle(r, nullptr)); }},
    {"services_prop_list", CXDB_REQ_SERVICES_PROP_LIST, [](cxdb_handle *h) { return cxdb_services_prop_list(h, 7); },
     "00019602 0008 00000007 00000001", nullptr},
};

// The parsed change reply is one allocated text, released with cx_free.
inline void free_stamp(cxdb_reply *r) { cx_free(cxdb_change_reply_parse(r)); }
// Reuses the object add decoder; its returned id is dropped and only the text is freed.
inline void free_added(cxdb_reply *r) {
    char *ts = nullptr;
    cxdb_object_add_handle(r, &ts);
    cx_free(ts);
}

// Decodes the message, then the same message again continuing what the
// first pass built, and releases the result.
template <auto Dec, auto Free>
void decode_twice(cxdb_reply *r) {
    cx_msg *m = cxdb_reply_msg(r);
    // Both passes must read the same bytes, so the cursor position is saved before the first pass.
    const uint16_t start = m->cursor;
    // The first pass starts from nullptr and builds a new result.
    auto first = Dec(r, nullptr);
    // Rewinding lets the second pass reread the same message body.
    m->cursor = start;
    // Only the second pass's result is freed, so the decoder must return something that still
    // reaches what the first pass built.
    Free(Dec(r, first));
}

// Item samples: a port range and an aspath with position -1.
inline const cxdb_object_item sample_port = [] {
    cxdb_object_item i{};
    // The 1000 and 2000 go as the 2-byte words 03e8 and 07d0, between the leading 02 and the
    // trailing 01.
    i.v.port = {2, 1000, 2000, 1};
    return i;
}();
inline const cxdb_object_item sample_aspath = [] {
    cxdb_object_item i{};
    // The -1 and the 0xffff both go out as ffff, the 16-bit form of each.
    i.v.aspath = {-1, 0xffff};
    return i;
}();

// With CXDB_HAS_OBJECT_LIST_QUERY, the frame carries extra fields that the call does not pass.
// Without it, the body is only the header and the type byte.
inline const Row object_rows[] = {
    {"object_list", CXDB_REQ_OBJECT_LIST, [](cxdb_handle *h) { return cxdb_object_list(h, 7, 3); },
#if CXDB_HAS_OBJECT_LIST_QUERY
     "00011001 001b 00000007 00000001 03 00000000 0000000a 726563757273697665 00",
#else
     "00011001 0009 00000007 00000001 03",
#endif
     [](cxdb_reply *r) { cxdb_object_list_free(cxdb_object_list_handle(r, nullptr)); }},
    {"object_add", CXDB_REQ_OBJECT_ADD, [](cxdb_handle *h) { return cxdb_object_add(h, 7, 0, "n", 5); },
     "00011002 0013 00000007 00000001 00 00000002 6e00 00000005", free_added},
    {"object_remove", CXDB_REQ_OBJECT_REMOVE, [](cxdb_handle *h) { return cxdb_object_remove(h, 7, 1, 9); },
     "00011003 000d 00000007 00000001 01 00000009", [](cxdb_reply *r) { cx_free(cxdb_object_remove_handle(r)); }},
    {"object_rename", CXDB_REQ_OBJECT_RENAME, [](cxdb_handle *h) { return cxdb_object_rename(h, 7, 1, 9, "n"); },
     "00011004 0013 00000007 00000001 01 00000009 00000002 6e00",
     [](cxdb_reply *r) { cx_free(cxdb_object_rename_handle(r)); }},
    {"object_set_visible", CXDB_REQ_OBJECT_SET_VISIBLE,
     [](cxdb_handle *h) { return cxdb_object_set_visible(h, 7, 1, 9, 1); },
     "00011005 000e 00000007 00000001 01 00000009 01", nullptr},
    {"object_move", CXDB_REQ_OBJECT_MOVE, [](cxdb_handle *h) { return cxdb_object_move(h, 7, 1, 9, 4); },
     "00011006 0011 00000007 00000001 01 00000009 00000004",
     [](cxdb_reply *r) { cx_free(cxdb_object_move_handle(r)); }},
    {"object_op07", CXDB_REQ_OBJECT_OP07, [](cxdb_handle *h) { return cxdb_object_op07(h, 7, 1, "t", 2, 3); },
     "00011007 0017 00000007 00000001 01 00000002 7400 00000002 00000003",
     [](cxdb_reply *r) { cxdb_object_op07_free(cxdb_object_op07_handle(r, nullptr)); }},
    {"object_unlink", CXDB_REQ_OBJECT_UNLINK, [](cxdb_handle *h) { return cxdb_object_unlink(h, 7, 1, 9); },
     "00011008 000d 00000007 00000001 01 00000009", nullptr},
    {"object_op09", CXDB_REQ_OBJECT_OP09, [](cxdb_handle *h) { return cxdb_object_op09(h, 7, 1, 2, "t"); },
     "00011009 0013 00000007 00000001 01 00000002 00000002 7400",
     [](cxdb_reply *r) { cx_free(cxdb_object_op09_handle(r)); }},
    {"object_op0a", CXDB_REQ_OBJECT_OP0A, [](cxdb_handle *h) { return cxdb_object_op0a(h, 7, 1, 2, "t"); },
     "0001100a 0013 00000007 00000001 01 00000002 00000002 7400", nullptr},
    {"object_op0b", CXDB_REQ_OBJECT_OP0B, [](cxdb_handle *h) { return cxdb_object_op0b(h, 7, 1, 2, "t"); },
     "0001100b 0013 00000007 00000001 01 00000002 00000002 7400", nullptr},
    {"object_item_add", CXDB_REQ_OBJECT_ITEM_ADD,
     [](cxdb_handle *h) { return cxdb_object_item_add(h, 7, 1, 5, &sample_port); },
     "00011010 0013 00000007 00000001 01 00000005 02 03e8 07d0 01",
     [](cxdb_reply *r) {
         char *ts = nullptr;
         // The decoder returns an id that is dropped; ts is set to NULL first so the free is
         // harmless if it stays untouched.
         cxdb_object_item_add_handle(r, &ts);
         cx_free(ts);
     }},
    {"object_item_update", CXDB_REQ_OBJECT_ITEM_UPDATE,
     [](cxdb_handle *h) { return cxdb_object_item_update(h, 7, 6, 5, &sample_aspath); },
     "00011011 0011 00000007 00000001 06 00000005 ffff ffff",
     [](cxdb_reply *r) { cx_free(cxdb_object_item_update_handle(r)); }},
    {"object_item_remove", CXDB_REQ_OBJECT_ITEM_REMOVE,
     [](cxdb_handle *h) { return cxdb_object_item_remove(h, 7, 0, 77); },
     "00011012 000d 00000007 00000001 00 0000004d", [](cxdb_reply *r) { cx_free(cxdb_object_item_remove_handle(r)); }},
    {"object_op13", CXDB_REQ_OBJECT_OP13, [](cxdb_handle *h) { return cxdb_object_op13(h, 7, 1, 2, 3); },
     "00011013 0011 00000007 00000001 01 00000002 00000003", [](cxdb_reply *r) { cx_free(cxdb_object_op13_handle(r)); }},
    {"object_op14", CXDB_REQ_OBJECT_OP14, [](cxdb_handle *h) { return cxdb_object_op14(h, 7, 1, 2, 3); },
     "00011014 0011 00000007 00000001 01 00000002 00000003",
     [](cxdb_reply *r) {
         uint32_t v;
         // v is an output the row ignores; the returned text is freed.
         cx_free(cxdb_object_op14_handle(r, &v));
     }},
    {"object_op15", CXDB_REQ_OBJECT_OP15, [](cxdb_handle *h) { return cxdb_object_op15(h, 7, 1, 2, "t"); },
     "00011015 0013 00000007 00000001 01 00000002 00000002 7400",
     [](cxdb_reply *r) { cx_free(cxdb_object_op15_handle(r)); }},
    {"object_op16", CXDB_REQ_OBJECT_OP16, [](cxdb_handle *h) { return cxdb_object_op16(h, 7, 1, 2, "t"); },
     "00011016 0013 00000007 00000001 01 00000002 00000002 7400", nullptr},
    {"change_reply", 0, nullptr, nullptr, free_stamp},
    // The same message twice: the second continues what the first built.
    {"object_list_continued", 0, nullptr, nullptr, decode_twice<cxdb_object_list_handle, cxdb_object_list_free>},
    {"object_op07_continued", 0, nullptr, nullptr, decode_twice<cxdb_object_op07_handle, cxdb_object_op07_free>},
};

// ---- file service and backups: the upload steps run on sample states

// A source over a text, read in the pieces asked for.
struct TextSource {
    const char *p;
    uint32_t left;
    cxdb_source source() {
        // The TextSource itself is the context pointer, so it must outlive every read made through
        // the returned source.
        return {this, [](void *ctx, uint8_t *buf, uint32_t n) -> int64_t {
                    auto *s = static_cast<TextSource *>(ctx);
                    // Each read gets at most what is left. With requests of 2 bytes, "abc" yields
                    // "ab", then "c", then 0 bytes.
                    uint32_t k = n < s->left ? n : s->left;
                    memcpy(buf, s->p, k);
                    s->p += k;
                    // Tracks the remainder, so reads after the end return 0.
                    s->left -= k;
                    return k;
                }};
    }
};
// A sink that takes every byte and keeps none.
inline const cxdb_sink kDiscard = {nullptr, [](void *, const uint8_t *, uint32_t) { return 0; }};

// An OK reply (session 7, cid 1), released by the caller.
inline cxdb_reply *ok_reply() {
    cx_msg *m = cx_msg_new(0x20003);
    // Session 7 and cid 1, big-endian: the same header the sample frames carry.
    const uint8_t body[] = {0, 0, 0, 7, 0, 0, 0, 1};
    memcpy(m->body, body, sizeof body);
    // The length is set by hand to the 8 body bytes before parsing.
    m->length = sizeof body;
    // The caller frees the reply with cxdb_reply_free, as upload_step does.
    return cxdb_reply_parse(m);
}

// One step of a sample upload in the given state with the data "abc" left;
// the cid of what it queued.
template <class State, int (*Step)(cxdb_handle *, uint32_t, cxdb_reply *, State *)>
uint32_t upload_step(cxdb_handle *h, uint32_t state) {
    TextSource data{"abc", 3};
    // Zero-initialised, so members this sample does not set start at zero.
    State s{};
    strcpy(s.name, "f");
    // Only state types with a transfer member get type 3 and transfer 5, which the file service
    // frames show as 00000003 00000005. Backup states skip this step.
    if constexpr (requires { s.transfer; }) {
        s.type = 3;
        s.transfer = 5;
    }
    // The given state picks the request. CXDB_UPLOAD_SENDING queues the three data bytes, counted
    // as 0003; CXDB_UPLOAD_SENT queues the final request.
    s.state = state;
    s.file = data.source();
    cxdb_reply *ok = ok_reply();
    // The step receives an OK reply, as if the previous request had succeeded, and returns the cid
    // of what it queued.
    int cid = Step(h, 7, ok, &s);
    // The step has finished with the reply, so it is released here.
    cxdb_reply_free(ok);
    return (uint32_t)cid;
}

// The step on the answer to the start request (no handle: nothing is queued).
template <class State, int (*Step)(cxdb_handle *, uint32_t, cxdb_reply *, State *)>
void upload_answer(cxdb_reply *r) {
    // Starting from CXDB_UPLOAD_STARTED makes the step treat r as the answer to the start request.
    TextSource data{"abc", 3};
    State s{};
    s.state = CXDB_UPLOAD_STARTED;
    s.file = data.source();
    // With a null handle, the row exercises only the decoding side of the step; its result is
    // ignored.
    Step(nullptr, 7, r, &s);
}

template <int (*Step)(cxdb_reply *, const cxdb_sink *, uint32_t *)>
void download_answer(cxdb_reply *r) {
    uint32_t size = 0;
    // The content goes into kDiscard, and size is an output the row ignores.
    Step(r, &kDiscard, &size);
}

inline const Row fileserv_rows[] = {
    {"fileserv_types", CXDB_REQ_FILESERV_TYPES, [](cxdb_handle *h) { return cxdb_fileserv_types(h, 7); },
     "0001a207 0008 00000007 00000001", [](cxdb_reply *r) { cxdb_fileserv_types_free(cxdb_fileserv_types_handle(r)); }},
    {"fileserv_list", CXDB_REQ_FILESERV_LIST, [](cxdb_handle *h) { return cxdb_fileserv_list(h, 7, 0x0a0b0c0d); },
     "0001a201 000c 00000007 00000001 0a0b0c0d",
     [](cxdb_reply *r) { cxdb_fileserv_list_free(cxdb_fileserv_list_handle(r)); }},
    {"fileserv_download", CXDB_REQ_FILESERV_DOWNLOAD,
     [](cxdb_handle *h) { return cxdb_fileserv_download(h, 7, 2, "ab"); },
     "0001a203 0013 00000007 00000001 00000002 00000003 616200", download_answer<cxdb_fileserv_download_handle>},
    {"fileserve_remove", CXDB_REQ_FILESERVE_REMOVE, [](cxdb_handle *h) { return cxdb_fileserve_remove(h, 7, 2, nullptr); },
     "0001a202 0010 00000007 00000001 00000002 00000000", nullptr},
    {"fileserve_upload", CXDB_REQ_FILESERVE_UPLOAD,
     [](cxdb_handle *h) {
         cxdb_fileserve_state s{};
         // The type goes out as ffffffff, and the state's zeroed name as a 1-byte text, 00000001
         // 00.
         s.type = 0xffffffff;
         return cxdb_fileserve_upload(h, 7, &s);
     },
     "0001a204 0011 00000007 00000001 ffffffff 00000001 00",
     upload_answer<cxdb_fileserve_state, cxdb_fileserve_upload_handle>},
    {"fileserve_upload_data", CXDB_REQ_FILESERVE_UPLOAD_DATA,
     [](cxdb_handle *h) { return upload_step<cxdb_fileserve_state, cxdb_fileserve_upload_handle>(h, CXDB_UPLOAD_SENDING); },
     "0001a206 0011 00000007 00000001 00000005 0003 616263", nullptr},
    {"fileserve_upload_final", CXDB_REQ_FILESERVE_UPLOAD_FINAL,
     [](cxdb_handle *h) { return upload_step<cxdb_fileserve_state, cxdb_fileserve_upload_handle>(h, CXDB_UPLOAD_SENT); },
     "0001a205 0016 00000007 00000001 00000003 00000005 00000002 6600", nullptr},
};

inline const Row backup_rows[] = {
    {"backup_list", CXDB_REQ_BACKUP_LIST, [](cxdb_handle *h) { return cxdb_backup_list(h, 7); },
     "00019f01 0008 00000007 00000001",
     [](cxdb_reply *r) { cxdb_backup_list_free(cxdb_backup_list_handle(r, nullptr)); }},
    {"backup_download", CXDB_REQ_BACKUP_DOWNLOAD, [](cxdb_handle *h) { return cxdb_backup_download(h, 7, "b"); },
     "00019f02 000e 00000007 00000001 00000002 6200", download_answer<cxdb_backup_download_handle>},
    {"backup_upload", CXDB_REQ_BACKUP_UPLOAD,
     [](cxdb_handle *h) {
         cxdb_backup_state s{};
         // The name is copied into the state's fixed array; the frame carries it as a 3-byte text.
         strcpy(s.name, "up");
         return cxdb_backup_upload(h, 7, &s);
     },
     "00019f03 000f 00000007 00000001 00000003 757000", upload_answer<cxdb_backup_state, cxdb_backup_upload_handle>},
    {"backup_dump", CXDB_REQ_BACKUP_DUMP, [](cxdb_handle *h) { return cxdb_backup_dump(h, 7); },
     "00019f04 0008 00000007 00000001", [](cxdb_reply *r) { cx_free(cxdb_backup_dump_handle(r)); }},
    {"backup_restore", CXDB_REQ_BACKUP_RESTORE,
     [](cxdb_handle *h) { return cxdb_backup_restore(h, 7, "n", "", nullptr); },
     "00019f05 0017 00000007 00000001 00000002 6e00 00000001 00 00000000", nullptr},
    {"backup_remove", CXDB_REQ_BACKUP_REMOVE, [](cxdb_handle *h) { return cxdb_backup_remove(h, 7, "r"); },
     "00019f06 000e 00000007 00000001 00000002 7200", nullptr},
    {"backup_upload_data", CXDB_REQ_BACKUP_UPLOAD_DATA,
     [](cxdb_handle *h) { return upload_step<cxdb_backup_state, cxdb_backup_upload_handle>(h, CXDB_UPLOAD_SENDING); },
     "00019f07 000d 00000007 00000001 0003 616263", nullptr},
    {"backup_upload_final", CXDB_REQ_BACKUP_UPLOAD_FINAL,
     [](cxdb_handle *h) { return upload_step<cxdb_backup_state, cxdb_backup_upload_handle>(h, CXDB_UPLOAD_SENT); },
     "00019f08 0008 00000007 00000001", nullptr},
    {"backup_string_list", CXDB_REQ_BACKUP_STRING_LIST,
     [](cxdb_handle *h) {
         // Writable arrays hold the texts; the list stores pointers to them.
         char a[] = "a", b[] = "b";
         cx_list *items = cx_list_append(0, cx_list_append(0, nullptr, a), b);
         uint32_t cid = cxdb_backup_string_list(h, 7, "x", items, "y");
         // Frees only the nodes; the texts are stack arrays.
         cx_list_free(items);
         return cid;
     },
     "00019f09 0020 00000007 00000001 00000002 7800 00000002 7900 00000002 6100 00000002 6200", nullptr},
};

}  // namespace dbtable

#include "dbproto_rules_table.h"

namespace dbtable {

// A table takes part in the iteration only through an entry here. The rule tables come from
// dbproto_rules_table.h, included just above, so they exist before this list names them.
inline const Group groups[] = {
    {"session", session_rows},
    {"system", system_rows},
    {"fwrule", fwrule_rows},
    {"shapingrule", shapingrule_rows},
    {"statisticsrule", statisticsrule_rows},
    {"interface", interface_rows},
    {"config", config_rows},
    {"services", services_rows},
    {"object", object_rows},
    {"levels", level_rows},
    {"resources", resource_rows},
    {"attr", attr_rows},
    {"shaping_object", shaping_object_rows},
    {"statistics_object", statistics_object_rows},
    {"channel", channel_rows},
    {"user", user_rows},
    {"fileserv", fileserv_rows},
    {"backup", backup_rows},
    {"stat", stat_rows},
    {"connlog", connlog_rows},
    {"overview", overview_rows},
};

}  // namespace dbtable
