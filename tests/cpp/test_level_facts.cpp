// The facts of the level this binary is built for, compared with the row of
// tests/level_facts.txt named after the level: the expected values are
// written there literally, so a wrong level setting in the build shows here.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_log.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_system.h"
#include "level_facts.h"
#include "test_dbproto_util.h"

namespace {

struct LevelFacts : ::testing::Test {
    const std::map<std::string, std::string> &facts = level_facts::row();
    void SetUp() override { ASSERT_FALSE(facts.empty()) << "no row for " << CX_LEVEL_NAME << " in " << CX_LEVEL_FACTS_FILE; }
    static uint64_t number(const char *column) { return level_facts::number(column); }
};

uint16_t alloc_id(const void *user) {
    uint16_t id;
    memcpy(&id, static_cast<const uint8_t *>(user) - CX_MALLOC_HEADER, sizeof id);
    return id;
}

TEST_F(LevelFacts, ReplyKinds) {
    // The message types of kinds 0 to 10 are those of every level; with a body that
    // carries every header field a kind can have.
    const uint32_t codes[] = {0x20001, 0x20002, 0x20003, 0x20004, 0x20005, 0x20006,
                              0x21000, 0x20007, 0x20008, 0x20009, 0x20010};
    const dbtest::bytes body = dbtest::hex("00000004 00000005 00000002 7700");
    for (uint32_t kind = 0; kind < std::size(codes); ++kind) {
        dbtest::Reply r = dbtest::reply(codes[kind], body);
        ASSERT_TRUE(r) << std::hex << codes[kind];
        EXPECT_EQ(cxdb_reply_type(r.get()), kind);
    }
    dbtest::Reply r = dbtest::reply(0x20012, body);
    if (number("kinds") == 11) {
        ASSERT_TRUE(r);
        EXPECT_EQ(cxdb_reply_type(r.get()), 11u);
        EXPECT_EQ(cxdb_reply_sid(r.get()), 4u);
        EXPECT_EQ(cxdb_reply_cid(r.get()), 0u);
    } else {
        EXPECT_EQ(number("kinds"), 10u);
        EXPECT_FALSE(r) << "message type 0x20012 gave a reply record";
    }
}

TEST_F(LevelFacts, LogFacilityCount) {
    const int count = (int)number("logs");
    // Setting a facility to its own threshold changes nothing.
    EXPECT_EQ(cx_log_set_level(count - 1, cx_log_thresholds[count - 1]), 1);
    EXPECT_EQ(cx_log_set_level(count, CX_LOG_INFO), 0);
}

TEST_F(LevelFacts, RingBufferChunks) {
    cx_ringbuf_pool_init(0);
    cx_ringbuf *rb = cx_ringbuf_new(0);  // one chunk
    EXPECT_EQ(cx_ringbuf_capacity(rb), number("chunk"));
    const uint8_t byte = 1;
    ASSERT_EQ(cx_ringbuf_write(rb, &byte, 1), 1u);
    ASSERT_NE(rb->head, nullptr);
    EXPECT_EQ(alloc_id(rb->head), number("chunkid"));
    cx_ringbuf_free(rb);
    cx_ringbuf_pool_cleanup();
}

// A datagram longer than one read: a read takes what it asks for and the rest
// of the datagram is gone, so the bytes stored are the size of the first read.
TEST_F(LevelFacts, DescriptorReadSize) {
    const uint32_t want = (uint32_t)number("fdread");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    int room = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    std::vector<uint8_t> datagram(want + 1000, 0x5a);
    ASSERT_EQ(send(fds[1], datagram.data(), datagram.size(), 0), (ssize_t)datagram.size());
    close(fds[1]);
    cx_ringbuf_pool_init(0);
    cx_ringbuf *rb = cx_ringbuf_new(2 << 20);
    ASSERT_GT(cx_ringbuf_space(rb), datagram.size());
    EXPECT_EQ(cx_ringbuf_read_fd(rb, fds[0]), (int64_t)want);
    cx_ringbuf_free(rb);
    cx_ringbuf_pool_cleanup();
    close(fds[0]);
}

TEST_F(LevelFacts, ListNodeSupply) {
    ASSERT_EQ(cx_list_nodes_init(), 1);
    std::string supply;
#if CX_HAS_ITEM_CACHES
    if (std::string(cx_list_cache.name) == "List Cache" && cx_list_cache.id == 2) supply = "cache";
#else
    // Once the free nodes are taken, the next node opens a new block: a linking
    // record and 1000 nodes under allocation id 2.
    std::vector<cx_list *> taken;
    while (cx_list_nodes.free) taken.push_back(cx_list_node_new());
    taken.push_back(cx_list_node_new());
    const cx_list *block = cx_list_nodes.blocks;
    uint32_t size;
    memcpy(&size, reinterpret_cast<const uint8_t *>(block) - CX_MALLOC_HEADER + 4, sizeof size);
    if (alloc_id(block) == 2 && size == sizeof(cx_list) * 1001 && taken.back() == block + 1) supply = "blocks";
    for (cx_list *n : taken) cx_list_node_free(n);
#endif
    EXPECT_EQ(supply, facts.at("nodes"));
}

TEST_F(LevelFacts, DatabaseHandleOutputAndFeaturesQuery) {
    cx_list_nodes_init();
    cxdb_handle *h = cxdb_handle_new();
    EXPECT_EQ(cx_ringbuf_capacity(h->output), number("output"));
    ASSERT_NE(cxdb_features_get(h, 7), 0u);
    dbtest::bytes head(4);
    ASSERT_EQ(cx_ringbuf_peek(h->output, head.data(), 4), 4u);
    EXPECT_EQ((uint32_t)head[0] << 24 | head[1] << 16 | head[2] << 8 | head[3], number("features"));
    cxdb_handle_free(h);
}

}  // namespace
