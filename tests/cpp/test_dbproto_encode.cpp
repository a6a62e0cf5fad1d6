// Request encoders and the request queue: byte-exact frames, headers, cids,
// and the rule that a request whose fields do not all fit is not queued.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_session.h"
#include "cxdb_system.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::bytes;
using dbtest::hex;

struct DbHandle : ::testing::Test {
    cxdb_handle *h = cxdb_handle_new();
    ~DbHandle() override { cxdb_handle_free(h); }
    bytes queued() { return dbtest::drain(h->output); }
    // Swaps the output buffer for a one-chunk buffer with only `room` bytes free.
    void limit_output(uint32_t room) {
        cx_ringbuf_free(h->output);
        h->output = cx_ringbuf_new(0);
        bytes fill(cx_ringbuf_space(h->output) - room);
        cx_ringbuf_write(h->output, fill.data(), (uint32_t)fill.size());
    }
};

struct EncodeCase {
    const char *name;
    std::function<uint32_t(cxdb_handle *)> call;
    const char *frame;  // code, length, body
};

const EncodeCase kEncodeCases[] = {
    {"session_new", [](cxdb_handle *h) { return cxdb_session_new(h); }, "00010101 0009 00000000 00000001 00"},
    {"session_new_flag1", [](cxdb_handle *h) { return cxdb_session_new_flag1(h); },
     "00010101 0009 00000000 00000001 01"},
    {"session_op02", [](cxdb_handle *h) { return cxdb_session_op02(h, 0xdeadbeef); },
     "00010102 000c 00000000 00000001 deadbeef"},
    {"ping", [](cxdb_handle *h) { return cxdb_ping(h, 7, "hi"); }, "00010103 000f 00000007 00000001 00000003 686900"},
    {"ping_empty", [](cxdb_handle *h) { return cxdb_ping(h, 7, ""); }, "00010103 000d 00000007 00000001 00000001 00"},
    {"ping_missing", [](cxdb_handle *h) { return cxdb_ping(h, 7, nullptr); },
     "00010103 000c 00000007 00000001 00000000"},
    {"session_op04", [](cxdb_handle *h) { return cxdb_session_op04(h, 0x01020304); },
     "00010104 0008 01020304 00000001"},
    {"session_op05", [](cxdb_handle *h) { return cxdb_session_op05(h, 9); }, "00010105 0008 00000009 00000001"},
    {"features_get", [](cxdb_handle *h) { return cxdb_features_get(h, 0xffffffff); },
     "0001a601 0008 ffffffff 00000001"},
    {"features_get_sid0", [](cxdb_handle *h) { return cxdb_features_get(h, 0); }, "0001a601 0008 00000000 00000001"},
    {"restart", [](cxdb_handle *h) { return cxdb_restart(h, "up"); }, "00010002 000f 00000000 00000001 00000003 757000"},
    {"reload", [](cxdb_handle *h) { return cxdb_reload(h, nullptr); }, "00010003 000c 00000000 00000001 00000000"},
    // The login has no header: its body starts with the user name; it returns 1, not a cid.
    {"auth", [](cxdb_handle *h) { return (uint32_t)cxdb_auth(h, "ab", "cd"); },
     "00010001 000e 00000003 616200 00000003 636400"},
    {"auth_missing", [](cxdb_handle *h) { return (uint32_t)cxdb_auth(h, nullptr, nullptr); },
     "00010001 0008 00000000 00000000"},
};

TEST_F(DbHandle, EncodersWriteExactFrames) {
    for (const EncodeCase &c : kEncodeCases) {
        SCOPED_TRACE(c.name);
        cxdb_handle_free(h);
        h = cxdb_handle_new();
        EXPECT_EQ(c.call(h), 1u);
        EXPECT_EQ(queued(), hex(c.frame));
    }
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
