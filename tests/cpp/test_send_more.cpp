// The sends of the write pumps: a piece with more bytes queued behind it
// goes with MSG_MORE, so the kernel may join it with the next one; the send
// that carries the last queued byte never does, so no byte waits in the
// kernel for a send that never comes.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_session.h"
#include "sock_fixture.h"

namespace {

using socktest::SendCall;
using Recording = socktest::SendRecording;

// Checks the sends that moved `total` queued bytes: each at most one piece,
// each without SIGPIPE, MSG_MORE exactly when bytes stayed queued behind
// the piece, and all bytes accepted in the end.
void expect_more_only_before_the_last_byte(const std::vector<SendCall> &calls, uint32_t total) {
    ASSERT_FALSE(calls.empty());
    uint32_t left = total;
    for (size_t i = 0; i < calls.size(); ++i) {
        const SendCall &c = calls[i];
        SCOPED_TRACE("send " + std::to_string(i) + " of " + std::to_string(c.len) + " with " +
                     std::to_string(left) + " queued");
        EXPECT_LE(c.len, CXDB_IO_PIECE);
        EXPECT_LE(c.len, left);
        EXPECT_TRUE(c.flags & MSG_NOSIGNAL);
        EXPECT_EQ((c.flags & MSG_MORE) != 0, left > c.len);
        if (c.result > 0) left -= (uint32_t)c.result;
    }
    EXPECT_EQ(left, 0u);
}

TEST(SendMore, SecureSendPassesMoreOnlyWhenAsked) {
    for (bool more : {false, true}) {
        socktest::SecurePair pair;
        ASSERT_TRUE(pair.connected);
        uint8_t buf[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        Recording rec;
        ASSERT_EQ(cx_sock_send(buf, sizeof buf, &pair.client, more), 10);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].flags, MSG_NOSIGNAL | (more ? MSG_MORE : 0)) << more;
    }
}

struct DbWriteCase {
    const char *name;
    std::vector<uint32_t> texts;  // lengths of the ping texts queued
};
void PrintTo(const DbWriteCase &c, std::ostream *os) { *os << c.name; }

// A ping frame: 6-byte header, sid, cid, string length, text and its NUL.
constexpr uint32_t ping_frame(uint32_t text) { return 6 + 4 + 4 + 4 + text + 1; }

class DbWriteMore : public ::testing::TestWithParam<DbWriteCase> {};

TEST_P(DbWriteMore, OnlyTheLastPieceGoesWithoutMore) {
    socktest::SecurePair pair;
    ASSERT_TRUE(pair.connected);
    cxdb_handle *h = cxdb_handle_new();
    cxdb_handle_set_socket(h, &pair.client);
    for (uint32_t len : GetParam().texts) ASSERT_NE(cxdb_ping(h, 1, std::string(len, 't').c_str()), 0u);
    uint32_t total = cx_ringbuf_used(h->output);
    {
        Recording rec;
        EXPECT_EQ(cxdb_write(h), 1);
        expect_more_only_before_the_last_byte(rec.calls, total);
    }
    // Nothing waits: every byte is there for the peer right after the call.
    EXPECT_EQ(pair.server_recv().size(), total);
    cxdb_handle_free(h);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DbWriteMore,
    ::testing::Values(DbWriteCase{"small", {5}}, DbWriteCase{"one_whole_piece", {CXDB_IO_PIECE - ping_frame(0)}},
                      DbWriteCase{"one_byte_into_a_second_piece", {CXDB_IO_PIECE - ping_frame(0) + 1}},
                      DbWriteCase{"largest_request", {32000}}, DbWriteCase{"several_requests", {3000, 3000, 3000}}),
    [](const auto &info) { return std::string(info.param.name); });

// With a small socket buffer the kernel takes part of a piece at times and
// then nothing; the pump goes on in later calls, and the rule holds for
// every send up to the last byte.
TEST(SendMore, PartialSendsKeepMoreOnlyBeforeTheLastByte) {
    socktest::SecurePair pair;
    ASSERT_TRUE(pair.connected);
    int small = 4096;
    setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    cxdb_handle *h = cxdb_handle_new();
    cxdb_handle_set_socket(h, &pair.client);
    std::string text(1000, 't');
    for (int i = 0; i < 200; ++i) ASSERT_NE(cxdb_ping(h, 1, text.c_str()), 0u);
    uint32_t total = cx_ringbuf_used(h->output);

    Recording rec;
    size_t received = 0;
    for (int round = 0; round < 100000 && cxdb_want_write(h); ++round) {
        EXPECT_EQ(cxdb_write(h), 1);
        received += pair.server_recv().size();
    }
    EXPECT_EQ(cxdb_want_write(h), 0);
    EXPECT_EQ(received + pair.server_recv().size(), total);
    bool stalled = false;
    for (const SendCall &c : rec.calls) stalled |= c.result < 0;
    EXPECT_TRUE(stalled);  // the socket did fill up
    expect_more_only_before_the_last_byte(rec.calls, total);
    cxdb_handle_free(h);
}

}  // namespace
