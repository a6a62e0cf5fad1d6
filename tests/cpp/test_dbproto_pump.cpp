// The write and read pumps of a database handle over a real secure socket.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_session.h"
#include "sock_fixture.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;
using dbtest::frame;

// Each test gets a connected socket pair and a fresh handle whose socket is the client end, so
// both of the handle's queues start empty. The destructor frees the handle after the test body.
struct DbPump : ::testing::Test {
    socktest::SecurePair pair;
    cxdb_handle *h = cxdb_handle_new();
    void SetUp() override {
        // A fatal failure here skips the test body, so no test drives a handle over an unconnected
        // pair.
        ASSERT_TRUE(pair.connected);
        cxdb_handle_set_socket(h, &pair.client);
    }
    ~DbPump() override { cxdb_handle_free(h); }

    // An ok reply frame: code 0x20003, then session id 1 and the given cid. This is the shape the
    // read pump hands back as a reply.
    bytes ok_reply(uint32_t cid) { return frame(0x20003, Body().u32(1).u32(cid)); }
    // Runs the read pump; returns the reply's cid, or -1 for no reply.
    int64_t read_cid() {
        cxdb_reply *r = cxdb_readmsg(h);
        int64_t cid = r ? (int64_t)cxdb_reply_cid(r) : -1;
        cxdb_reply_free(r);
        return cid;
    }
};

// Queueing only numbers requests: cids go 1, then 2, in call order. One cxdb_write run then sends
// both frames back to back in queue order and leaves nothing wanting to be written.
TEST_F(DbPump, WriteSendsTheQueuedFrames) {
    EXPECT_EQ(cxdb_session_new(h), 1u);
    EXPECT_EQ(cxdb_ping(h, 7, "hello"), 2u);
    // The session request as it appears on the wire: session id 0, cid 1, then a zero byte.
    bytes expected = frame(0x10101, Body().u32(0).u32(1).u8(0));
    bytes ping = frame(0x10103, Body().u32(7).u32(2).str("hello"));
    expected.insert(expected.end(), ping.begin(), ping.end());

    EXPECT_EQ(cxdb_write(h), 1);
    EXPECT_EQ(cxdb_want_write(h), 0);
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_NONE);
    EXPECT_EQ(pair.server_recv(), expected);
}

TEST_F(DbPump, PartialSendsResumeWhereTheSocketStopped) {
    int small = 4096;
    // Small buffers on both ends make 1000 pings of 1000 bytes each far more than one send can
    // take, so the socket is sure to block partway.
    setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string text(1000, 't');
    for (int i = 0; i < 1000; ++i) ASSERT_NE(cxdb_ping(h, 1, text.c_str()), 0u);
    // Peeked, not taken, before any write runs: these are the exact queued bytes the server must
    // end up with.
    bytes expected(cx_ringbuf_used(h->output));
    cx_ringbuf_peek(h->output, expected.data(), (uint32_t)expected.size());

    bytes received;
    int blocked = 0;
    // The round cap keeps a pump that stops making progress from hanging the test. Draining the
    // server each round makes room for the next write.
    for (int round = 0; round < 100000 && cxdb_want_write(h); ++round) {
        EXPECT_EQ(cxdb_write(h), 1);
        EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_NONE);
        if (cxdb_want_write(h)) ++blocked;  // the socket would block: the rest stays queued
        bytes got = pair.server_recv();
        received.insert(received.end(), got.begin(), got.end());
    }
    EXPECT_GT(blocked, 0);
    EXPECT_EQ(cxdb_want_write(h), 0);
    EXPECT_EQ(received, expected);
}

TEST_F(DbPump, ReadReturnsOneReplyPerCallAndDropsWhatIsNoReply) {
    EXPECT_EQ(read_cid(), -1);  // nothing there: the socket would block
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_NONE);

    // Three frames the read pump skips before the two replies: a code that is no reply, a reply
    // whose body lacks the cid, and a length over 32768.
    bytes stream = frame(0x2000a, Body().u32(1).u32(100));          // no reply code
    bytes part = frame(0x20003, Body().u32(1));                       // header too short
    stream.insert(stream.end(), part.begin(), part.end());
    part = frame(0x21000, bytes(0x9000, 0));                          // length above 32768
    stream.insert(stream.end(), part.begin(), part.end());
    for (uint32_t cid : {5u, 6u}) {
        part = ok_reply(cid);
        stream.insert(stream.end(), part.begin(), part.end());
    }
    pair.server_send(stream);
    // Two replies that arrive in one read are handed out one per call, in order.
    EXPECT_EQ(read_cid(), 5);
    EXPECT_EQ(read_cid(), 6);
    EXPECT_EQ(read_cid(), -1);
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_NONE);
}

TEST_F(DbPump, ReplySplitAcrossReadsIsReturnedWhenComplete) {
    bytes reply = ok_reply(9);
    // Five bytes are not a whole frame yet: the call gives no reply and sets no error status.
    pair.server_send(bytes(reply.begin(), reply.begin() + 5));
    EXPECT_EQ(read_cid(), -1);
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_NONE);
    pair.server_send(bytes(reply.begin() + 5, reply.end()));
    EXPECT_EQ(read_cid(), 9);
}

TEST_F(DbPump, PeerClosedGivesTheBufferedRepliesFirst) {
    bytes stream = ok_reply(1);
    bytes second = ok_reply(2);
    stream.insert(stream.end(), second.begin(), second.end());
    pair.server_send(stream);
    pair.close_server();
    EXPECT_EQ(read_cid(), 1);
    EXPECT_EQ(read_cid(), 2);
    // The closed peer only shows once the buffered replies are used up. After that, the status
    // stays CLOSED on later calls.
    EXPECT_EQ(read_cid(), -1);
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_CLOSED);
    EXPECT_EQ(read_cid(), -1);
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_CLOSED);
}

TEST_F(DbPump, SocketErrorsAreReportedWithTheirErrno) {
    pair.close_server();
    ASSERT_NE(cxdb_ping(h, 1, "x"), 0u);
    // Writing to a closed peer fails: write returns 0 and the handle keeps the errno of the failed
    // send.
    EXPECT_EQ(cxdb_write(h), 0);
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_ERROR);
    EXPECT_EQ(cxdb_handle_errno(h), EPIPE);
    EXPECT_EQ(cxdb_want_write(h), 1);  // unsent bytes stay queued

    // Swapping in fd -1 makes the next read fail with EBADF. The real fd is put back afterwards so
    // that later reads use the socket again.
    int fd = pair.client.fd;
    pair.client.fd = -1;
    EXPECT_EQ(read_cid(), -1);
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_ERROR);
    EXPECT_EQ(cxdb_handle_errno(h), EBADF);
    pair.client.fd = fd;
    EXPECT_EQ(read_cid(), -1);  // a new pump run starts from a clean status
    EXPECT_EQ(cxdb_handle_status(h), CXDB_IO_CLOSED);
}

}  // namespace
