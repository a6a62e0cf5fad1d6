// Request encoders and the request queue: byte-exact frames, headers, cids,
// and the rule that a request whose fields do not all fit is not queued.
#include <gtest/gtest.h>

#include <string>

#include "cx_endian.h"
#include "cx_list.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_session.h"
#include "cxdb_system.h"
#include "dbproto_table.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::bytes;
using dbtest::hex;

struct DbHandle : ::testing::Test {
    void SetUp() override { cx_list_nodes_init(); }  // list requests and decoders use it
    cxdb_handle *h = cxdb_handle_new();
    ~DbHandle() override { cxdb_handle_free(h); }
    bytes queued() { return dbtest::drain(h->output); }
    // Swaps the output buffer for a one-chunk buffer with only `room` bytes free.
    void limit_output(uint32_t room) {
        cx_ringbuf_free(h->output);
        h->output = cx_ringbuf_new(1 << 20);  // room for the largest frames at every chunk size
        bytes fill(cx_ringbuf_space(h->output) - room);
        cx_ringbuf_write(h->output, fill.data(), (uint32_t)fill.size());
    }
};

// Cases beyond the one sample per message of the message table.
const dbtable::Row kMoreEncodeCases[] = {
    {"ping_empty", CXDB_REQ_PING, [](cxdb_handle *h) { return cxdb_ping(h, 7, ""); },
     "00010103 000d 00000007 00000001 00000001 00", nullptr},
    {"ping_missing", CXDB_REQ_PING, [](cxdb_handle *h) { return cxdb_ping(h, 7, nullptr); },
     "00010103 000c 00000007 00000001 00000000", nullptr},
    {"features_get_sid0", CXDB_REQ_FEATURES_GET, [](cxdb_handle *h) { return cxdb_features_get(h, 0); },
     CX_DB_FEATURES_CODE == 0x1a501 ? "0001a501 0008 00000000 00000001" : "0001a601 0008 00000000 00000001", nullptr},
    {"auth_missing", CXDB_REQ_AUTH, [](cxdb_handle *h) { return (uint32_t)cxdb_auth(h, nullptr, nullptr); },
     "00010001 0008 00000000 00000000", nullptr},
};

TEST_F(DbHandle, EncodersWriteExactFrames) {
    auto check = [&](const dbtable::Row &c) {
        if (!c.encode) return;
        SCOPED_TRACE(c.name);
        cxdb_handle_free(h);
        h = cxdb_handle_new();
        EXPECT_EQ(c.encode(h), 1u);
        bytes frame = hex(c.frame);
        EXPECT_EQ(queued(), frame);
        // The row's code is the code its encoder sends.
        ASSERT_GE(frame.size(), 4u);
        EXPECT_EQ(cx::get_be32(frame.data()), c.code);
    };
    for (const dbtable::Group &g : dbtable::groups)
        for (const dbtable::Row &c : g.rows) check(c);
    for (const dbtable::Row &c : kMoreEncodeCases) check(c);
}

TEST_F(DbHandle, LoginStoresTheUserAndUsesNoCid) {
    std::string user(40, 'u');
    EXPECT_EQ(cxdb_auth(h, user.c_str(), "pw"), 1);
    EXPECT_EQ(std::string(cxdb_handle_user(h)), std::string(31, 'u'));
    EXPECT_EQ(cxdb_ping(h, 1, nullptr), 1u);
}

TEST_F(DbHandle, CidsRunFromOneAndSkipZeroOnWrap) {
    EXPECT_EQ(cxdb_ping(h, 1, "a"), 1u);
    EXPECT_EQ(cxdb_features_get(h, 1), 2u);
    EXPECT_EQ(cxdb_restart(h, "r"), 3u);
    h->next_cid = 0xffffffff;
    EXPECT_EQ(cxdb_session_new(h), 0xffffffffu);
    EXPECT_EQ(cxdb_session_new(h), 1u);
    bytes out = queued();
    // The last two frames carry cids ffffffff and 1.
    bytes tail(out.end() - 30, out.end());
    EXPECT_EQ(tail, hex("00010101 0009 00000000 ffffffff 00  00010101 0009 00000000 00000001 00"));
}

TEST_F(DbHandle, FullOutputQueuesNothingButUsesTheCid) {
    limit_output(6 + 8 + 8 - 1);  // one byte short of a ping with a 3-byte string
    EXPECT_EQ(cxdb_ping(h, 1, "abc"), 0u);
    EXPECT_EQ(cxdb_auth(h, "a", "b"), 1);  // 6 + 12 bytes still fit
    EXPECT_EQ(cxdb_ping(h, 1, "ab"), 0u);
    cx_ringbuf_clear(h->output);
    EXPECT_EQ(cxdb_ping(h, 1, "abc"), 3u);
}

TEST_F(DbHandle, RequestWhoseFieldsDoNotFitIsNotQueued) {
    // Header 8 + length word 4 + text + NUL: 32755 characters fill the body exactly.
    struct {
        size_t text;
        bool queued;
    } cases[] = {{32755, true}, {32756, false}, {40000, false}};
    uint32_t cid = 1;
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        std::string text(c.text, 'x');
        EXPECT_EQ(cxdb_ping(h, 1, text.c_str()), c.queued ? cid : 0u);
        EXPECT_EQ(cx_ringbuf_used(h->output), c.queued ? 6u + 32768u : 0u);
        queued();
        ++cid;
    }
    EXPECT_EQ(h->next_cid, cid);
    std::string password(40000, 'p');
    EXPECT_EQ(cxdb_auth(h, "admin", password.c_str()), 0);
    EXPECT_EQ(cx_ringbuf_used(h->output), 0u);
    EXPECT_STREQ(cxdb_handle_user(h), "admin");
}

TEST_F(DbHandle, LaterFieldsAreNotWrittenAfterOneThatDidNotFit) {
    std::string big(32760, 'x');
    uint32_t cid = cxdb::request_with(h, 0x1ffff, 1, [&](cxdb::Writer &w) {
        w.put(big.c_str(), uint32_t{5});
        EXPECT_FALSE(w.ok());
        EXPECT_EQ(w.msg()->length, 8u);
    });
    EXPECT_EQ(cid, 0u);
    EXPECT_EQ(cx_ringbuf_used(h->output), 0u);
    EXPECT_EQ(cxdb::request(h, 0x1ffff, 1, uint8_t{1}, uint16_t{2}, uint64_t{3}, cxdb::Bytes{"\x7f", 1}), 2u);
    EXPECT_EQ(queued(), hex("0001ffff 0014 00000001 00000002 01 0002 0000000000000003 7f"));
}

TEST_F(DbHandle, AccessorsAndNullHandle) {
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_NONE);
    EXPECT_EQ(cxdb_handle_errno(h), 0);
    EXPECT_STREQ(cxdb_handle_user(h), "");
    EXPECT_EQ(cxdb_want_write(h), 0);
    EXPECT_EQ(cxdb_ping(h, 1, nullptr), 1u);
    EXPECT_EQ(cxdb_want_write(h), 1);
    // An empty output buffer is flushed without touching the (absent) socket.
    queued();
    EXPECT_EQ(cxdb_write(h), 1);

    EXPECT_EQ(cxdb_ping(nullptr, 1, "x"), 0u);
    EXPECT_EQ(cxdb_auth(nullptr, "u", "p"), 0);
    EXPECT_EQ(cxdb_request_new(nullptr, 0x10103, 1, nullptr), nullptr);
    EXPECT_EQ(cxdb_handle_user(nullptr), nullptr);
    cxdb_handle_free(nullptr);
}

}  // namespace
