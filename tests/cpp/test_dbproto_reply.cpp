// Reply reader and the decoders of the login, session, version and system
// messages, against bodies written out byte by byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_session.h"
#include "cxdb_system.h"
#include "level_facts.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;
using dbtest::hex;
using dbtest::make_reply;

using dbtest::Reply;
using dbtest::reply;

// Frees text a decoder hands back through cx_free, so a Text owns each returned notice string and
// releases it when the check ends, whether the pointer is null or not.
struct TextDeleter {
    void operator()(char *t) const { cx_free(t); }
};
using Text = std::unique_ptr<char, TextDeleter>;

// Message codes the replies are built with; a kData body starts with the 8-byte session and
// command id pair, as the 0x21000 row shows by reading sid 5 and cid 9 from "00000005 00000009".
constexpr uint32_t kData = 0x21000, kAuth = 0x20001, kVersion = 0x20007, kError = 0x20004;
constexpr uint32_t kRestart = 0x20009, kReload = 0x20010;

// ---- reply reader

struct ParseCase {
    // Code the reply record is built with; with body it is the whole input of one row.
    uint32_t code;
    // Body as spaced hex, turned into bytes by hex() before parsing.
    const char *body;
    // Whether the reader returns a record at all; the fields after it are checked only when it
    // does.
    bool parsed;
    uint32_t kind, sid, cid;
    const char *error;
    // Read position the reader leaves after the header. For "00000005 00000003 6f6b00" it is 4 + 4
    // + 3 = 11, so the announced length 3 counts the string's terminating zero.
    uint16_t cursor;
};

// A body cut inside a header field fails, and so does a code with no reply kind. Bytes behind the
// header stay unread: the ffff row keeps cursor 8. An error text that is missing or cut short
// still parses with empty text, and the cursor stops behind the last whole field: 8 + 4 = 12 once
// the length field is there.
const ParseCase kParseCases[] = {
    {0x20001, "01 0000000000000001", true, 0, 0, 0, "", 0},
    {0x20002, "00000005 00000003 6f6b00", true, 1, 5, 0, "ok", 11},
    {0x20002, "000005", false, 0, 0, 0, "", 0},
    {0x20003, "00000005 00000009", true, 2, 5, 9, "", 8},
    {0x20003, "00000005 0000", false, 0, 0, 0, "", 0},
    {0x20004, "00000005 00000009 00000006 6162636465 00", true, 3, 5, 9, "abcde", 18},
    {0x20004, "00000005 00000009", true, 3, 5, 9, "", 8},             // no error text
    {0x20004, "00000005 00000009 0000000a 616263", true, 3, 5, 9, "", 12},  // text cut short
    {0x20004, "00000005 00000009 00000000", true, 3, 5, 9, "", 12},
    {0x20005, "00000001 00000002 00000002 7800", true, 4, 1, 2, "x", 14},
    {0x20006, "00000001 00000002 00000002 7900", true, 5, 1, 2, "y", 14},
    {0x21000, "00000005 00000009", true, 6, 5, 9, "", 8},
    {0x21000, "00000005 00000009 ffff", true, 6, 5, 9, "", 8},
    {0x21000, "", false, 0, 0, 0, "", 0},
    {0x20007, "0000007b", true, 7, 0, 0, "", 0},
    {0x20008, "00000003 00000002 7a00", true, 8, 3, 0, "z", 10},
    {0x20009, "00000002 7200", true, 9, 0, 0, "", 0},
    {0x20010, "", true, 10, 0, 0, "", 0},
    {0x20012, "", false, 0, 0, 0, "", 0},
    {0x2000a, "00000005 00000009", false, 0, 0, 0, "", 0},
    {0x2000c, "00000005 00000009", false, 0, 0, 0, "", 0},
    {0x20011, "00000005 00000009", false, 0, 0, 0, "", 0},
    {0x10103, "00000005 00000009", false, 0, 0, 0, "", 0},
    {0, "", false, 0, 0, 0, "", 0},
};

// Message type 0x20012 as the level's facts have it: reply kind 11, or no reply.
ParseCase kind_11_case() {
    // The body is the same either way, so only the level's kind count decides whether 0x20012
    // yields kind 11 with sid 4 and text "w", or no record.
    if (level_facts::number("kinds") == 11) return {0x20012, "00000004 00000002 7700", true, 11, 4, 0, "w", 10};
    return {0x20012, "00000004 00000002 7700", false, 0, 0, 0, "", 0};
}

TEST(DbReply, ParseMapsEveryCodeAndHeader) {
    std::vector<ParseCase> cases(std::begin(kParseCases), std::end(kParseCases));
    // The level-dependent row is appended at run time because level_facts::number is a call, not a
    // constant the static table could hold.
    cases.push_back(kind_11_case());
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.body);
        Reply r = reply(c.code, hex(c.body));
        // ASSERT ends the test at the first row whose parse outcome differs, since the checks
        // after it would read a null record.
        ASSERT_EQ(r != nullptr, c.parsed);
        if (!r) continue;
        EXPECT_EQ(cxdb_reply_type(r.get()), c.kind);
        EXPECT_EQ(cxdb_reply_sid(r.get()), c.sid);
        EXPECT_EQ(cxdb_reply_cid(r.get()), c.cid);
        EXPECT_STREQ(cxdb_reply_error(r.get()), c.error);
        // The cursor is compared in every parsed row, so a header reader that reads too far or
        // stops short fails even when the fields it returns match.
        EXPECT_EQ(cxdb_reply_msg(r.get())->cursor, c.cursor);
    }
}

TEST(DbReply, LongErrorTextIsCutTo511) {
    Reply r = reply(kError, Body().u32(1).u32(2).str(std::string(600, 'e')));
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(cxdb_reply_error(r.get())), std::string(511, 'e'));
    // The cursor passes the whole string though only 511 characters are kept: 8 header bytes, 4
    // length bytes and 601 string bytes, which are the 600 characters and their terminator.
    EXPECT_EQ(cxdb_reply_msg(r.get())->cursor, 8 + 4 + 601);
}

TEST(DbReply, NullRecord) {
    EXPECT_EQ(cxdb_reply_parse(nullptr), nullptr);
    // Every getter answers a null record with a fixed value: the critical kind, zero ids and a
    // null message; freeing null returns 0.
    EXPECT_EQ(cxdb_reply_type(nullptr), CXDB_KIND_CRITICAL);
    EXPECT_EQ(cxdb_reply_sid(nullptr), 0u);
    EXPECT_EQ(cxdb_reply_cid(nullptr), 0u);
    EXPECT_EQ(cxdb_reply_msg(nullptr), nullptr);
    EXPECT_EQ(cxdb_reply_free(nullptr), 0);
}

// ---- decoders

bytes data(const Body &fields) { return Body().u32(1).u32(2).raw(fields).b; }

TEST(DbDecode, VersionGreeting) {
    char a[256], b[256];
    // Both buffers are filled with 'x' before each call, so a case that expects "" proves the
    // decoder wrote a terminator and did not leave old contents; one size is passed for both
    // buffers.
    auto version = [&](uint32_t code, const bytes &body) {
        memset(a, 'x', sizeof a);
        memset(b, 'x', sizeof b);
        return cxdb_version_handle(reply(code, body).get(), a, b, sizeof a);
    };
    // A first string of 300 characters is cut to 255; the second is still read behind it.
    EXPECT_EQ(version(kVersion, Body().u32(123).str(std::string(300, 'v')).str("second")), 123u);
    // 255 characters is sizeof a minus one for the terminator, and the second string is still
    // found behind the 300 announced bytes.
    EXPECT_EQ(std::string(a), std::string(255, 'v'));
    EXPECT_STREQ(b, "second");

    EXPECT_EQ(version(kVersion, Body().u32(122).str("only")), 122u);
    EXPECT_STREQ(a, "only");
    EXPECT_STREQ(b, "");
    // The length says 9 but one byte follows, so the first string is rejected and both buffers are
    // emptied, yet the version number read before it is still returned.
    EXPECT_EQ(version(kVersion, Body().u32(123).raw(hex("00000009 41"))), 123u);  // first cut short
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "");
    // Two bytes cannot hold the 4-byte version, so the result is 0.
    EXPECT_EQ(version(kVersion, hex("0000")), 0u);
    // A data reply is not a greeting: the result is 0, and the first buffer is still emptied.
    EXPECT_EQ(version(kData, data(Body().u32(123))), 0u);
    EXPECT_STREQ(a, "");
    EXPECT_EQ(cxdb_version_handle(nullptr, a, b, sizeof a), 0u);

    // Without a first buffer the first string is passed over.
    Reply r = reply(kVersion, Body().u32(123).str("one").str("two"));
    EXPECT_EQ(cxdb_version_handle(r.get(), nullptr, b, sizeof b), 123u);
    EXPECT_STREQ(b, "two");
}

TEST(DbDecode, LoginAnswerShapes) {
    struct {
        uint32_t code;
        bytes body;
        bool both;  // pass both places
        uint8_t result;
        uint64_t first, second;
    } cases[] = {
        {kAuth, Body().u8(1).u64(0x0102030405060708).u64(~0ull), true, 1, 0x0102030405060708, ~0ull},
        {kAuth, Body().u8(0).u64(5).u64(6), true, 0, 5, 6},
        {kAuth, Body().u8(2), true, 2, 0, 0},                        // ends after the result byte
        {kAuth, Body().u8(1).u64(7).raw(hex("0000")), true, 1, 7, 0},  // second cut short
        {kAuth, Body().u8(1).u64(7).u64(8), false, 1, 7, 0},         // second place not given
        {kAuth, {}, true, 0, 0, 0},
        {kData, data(Body().u8(1).u64(7).u64(8)), true, 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        // Sentinels show that the decoder writes 0 to each place whose field it cannot read,
        // rather than leaving it as it was.
        uint64_t first = 0xdead, second = 0xbeef;
        Reply r = reply(c.code, c.body);
        // The result is the first body byte; it is 0 for an empty body and for a reply of another
        // kind.
        EXPECT_EQ(cxdb_auth_handle(r.get(), &first, c.both ? &second : nullptr), c.result);
        EXPECT_EQ(first, c.first);
        if (c.both) {
            EXPECT_EQ(second, c.second);
        }
    }
    // With no places given, only the result byte is needed and returned, here 3.
    EXPECT_EQ(cxdb_auth_handle(reply(kAuth, Body().u8(3).u64(1)).get(), nullptr, nullptr), 3);
}

TEST(DbDecode, SessionIdAndFeatureMask) {
    // The session id is the u32 right after the data header.
    EXPECT_EQ(cxdb_session_new_handle(reply(kData, data(Body().u32(0x11223344))).get()), 0x11223344u);
    // Two bytes are too short for the id, so the result is 0, as it is for an error reply and a
    // null record.
    EXPECT_EQ(cxdb_session_new_handle(reply(kData, data(Body().raw(hex("0011")))).get()), 0u);
    EXPECT_EQ(cxdb_session_new_handle(reply(kError, data(Body().u32(0))).get()), 0u);
    EXPECT_EQ(cxdb_session_new_handle(nullptr), 0u);

    EXPECT_EQ(cxdb_features_get_handle(reply(kData, data(Body().u64(0x1ff))).get()), 0x1ffu);
    // A data reply whose mask is short or missing gives 0, while a reply of another kind or a null
    // record gives UINT64_MAX, so the two failures can be told apart.
    EXPECT_EQ(cxdb_features_get_handle(reply(kData, data(Body().u32(0x1ff))).get()), 0u);  // mask cut short
    EXPECT_EQ(cxdb_features_get_handle(reply(kData, data(Body())).get()), 0u);
    EXPECT_EQ(cxdb_features_get_handle(reply(kError, data(Body().u32(0))).get()), UINT64_MAX);
    EXPECT_EQ(cxdb_features_get_handle(reply(0x20003, data(Body().u64(1))).get()), UINT64_MAX);
    EXPECT_EQ(cxdb_features_get_handle(nullptr), UINT64_MAX);
}

TEST(DbDecode, PingAnswer) {
    char buf[64];
    auto ping = [&](uint32_t code, const bytes &body) {
        // The buffer is refilled with 'x' so the empty-string checks show that a failure clears
        // it.
        memset(buf, 'x', sizeof buf);
        return cxdb_ping_handle(reply(code, body).get(), buf, sizeof buf);
    };
    // On success the decoder returns the caller's buffer itself.
    EXPECT_EQ(ping(kData, data(Body().str("pong"))), buf);
    EXPECT_STREQ(buf, "pong");
    EXPECT_EQ(ping(kData, data(Body().str(std::string(100, 'p')))), buf);
    // 63 characters is sizeof buf minus one for the terminator.
    EXPECT_EQ(std::string(buf), std::string(63, 'p'));
    // The length says 5 with only two bytes behind it: the result is null and the buffer is
    // emptied.
    EXPECT_EQ(ping(kData, data(Body().raw(hex("00000005 6162")))), nullptr);  // shorter than its length
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ping(kData, data(Body())), nullptr);
    EXPECT_EQ(ping(kError, data(Body().str("pong"))), nullptr);
    EXPECT_STREQ(buf, "");
}

TEST(DbDecode, RestartAndReloadNotices) {
    struct {
        // Each row names the decoder it tests, so one loop also checks that each notice decoder
        // rejects the other one's code.
        char *(*decode)(cxdb_reply *);
        uint32_t code;
        bytes body;
        const char *text;  // nullptr: no text
    } cases[] = {
        {cxdb_restarting_handle, kRestart, Body().str("maintenance"), "maintenance"},
        {cxdb_reloading_handle, kReload, Body().str("rules"), "rules"},
        {cxdb_restarting_handle, kRestart, hex("00000000"), ""},
        {cxdb_reloading_handle, kReload, Body().str(""), ""},
        {cxdb_restarting_handle, kRestart, {}, nullptr},
        {cxdb_restarting_handle, kRestart, hex("00000004 6162"), nullptr},
        {cxdb_restarting_handle, kReload, Body().str("x"), nullptr},
        {cxdb_reloading_handle, kRestart, Body().str("x"), nullptr},
        {cxdb_reloading_handle, kData, data(Body().str("x")), nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        // Text takes the returned pointer in every row, so an allocated string is freed even when
        // a check fails.
        Text t(c.decode(reply(c.code, c.body).get()));
        if (c.text) {
            ASSERT_TRUE(t);
            EXPECT_STREQ(t.get(), c.text);
        } else {
            EXPECT_FALSE(t);
        }
    }
    // 600 announced characters keep the first 511.
    Text t(cxdb_restarting_handle(reply(kRestart, Body().str(std::string(600, 'r'))).get()));
    ASSERT_TRUE(t);
    EXPECT_EQ(std::string(t.get()), std::string(511, 'r'));
    EXPECT_EQ(cxdb_reloading_handle(nullptr), nullptr);
}

struct DbStringList : ::testing::Test {
    cx_list *list = nullptr;
    // The list node pool is set up before any node is made; TearDown releases the list with
    // cx_list_free_full.
    void SetUp() override { cx_list_nodes_init(); }
    void TearDown() override { cx_list_free_full(list); }
    std::vector<std::string> strings() const {
        std::vector<std::string> out;
        for (cx_list *n = list; n; n = n->next) {
            // Every node the string decoder makes carries the value tag 66.
            EXPECT_EQ(n->value, 66);
            out.emplace_back(static_cast<const char *>(n->data));
        }
        return out;
    }
};

TEST_F(DbStringList, AppendsInMessageOrderUntilAStringIsMissing) {
    // Both strings of one reply are appended behind the existing nodes, so the list reads in
    // message order.
    list = cxdb_session_string_list_handle(reply(kData, data(Body().str("a").str("b"))).get(), list);
    list = cxdb_session_string_list_handle(
        reply(kData, data(Body().str(std::string(300, 'c')).str("").raw(hex("00000009 64")))).get(), list);
    EXPECT_EQ(strings(), (std::vector<std::string>{"a", "b", std::string(254, 'c'), ""}));
    cx_list *before = list;
    // An error reply gives back the same head, untouched.
    list = cxdb_session_string_list_handle(reply(kError, data(Body().u32(0).str("x"))).get(), list);
    EXPECT_EQ(list, before);
    // A data reply with no strings adds nothing.
    list = cxdb_session_string_list_handle(reply(kData, data(Body())).get(), list);
    EXPECT_EQ(strings().size(), 4u);
}

}  // namespace
