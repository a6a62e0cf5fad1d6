/*
 * Tests a byte FIFO whose storage is fixed-size chunks taken from a shared free list,
 * cx_ringbuf_pool. A write takes chunks as it needs them. A chunk goes back to the list when it is
 * read to its end, or on clear or free, and the list releases chunks above a set limit. Capacity
 * is a whole number of chunks, and read and write positions wrap at CX_RINGBUF_POS_WRAP. Other
 * tests cover the wiping variants, printf, reading from a descriptor, and a random run checked
 * against std::deque.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cx_log.h"
#include "cx_ringbuf.h"

namespace {

constexpr uint32_t kChunk = CX_RINGBUF_CHUNK_SIZE;

// Gives the same bytes for the same n and seed. Since 131 is odd, i * 131 alone repeats every 256
// bytes, and the i >> 8 term changes each repeat, so bytes placed at a wrong offset that is a
// multiple of 256 are still caught.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(i * 131 + seed * 7 + (i >> 8));
    return v;
}

// Each test starts with an empty free-chunk list and leaves none behind.
struct RingbufFixture : ::testing::Test {
    // Stays null in tests that make no buffer, and TearDown frees it only when set.
    cx_ringbuf *rb = nullptr;
    void SetUp() override { cx_ringbuf_pool_init(0); }
    void TearDown() override {
        if (rb) cx_ringbuf_free(rb);
        // Runs after the free, so the buffer's chunks are already back on the list when it is
        // emptied.
        cx_ringbuf_pool_cleanup();
    }
    std::vector<uint8_t> read_all() {
        // Sized to the used count, and the read must return all of it, so the buffer is empty
        // afterwards.
        std::vector<uint8_t> out(cx_ringbuf_used(rb));
        EXPECT_EQ(cx_ringbuf_read(rb, out.data(), (uint32_t)out.size()), out.size());
        return out;
    }
};

TEST(Ringbuf, CapacityIsWholeChunksAtLeastOne) {
    struct Case { uint32_t size, capacity; };
    // Each size is rounded down to whole chunks, with one chunk at least: 0 and 2 * kChunk - 1
    // give kChunk, and 2 * kChunk gives 2 * kChunk.
    const Case cases[] = {
        {0, kChunk}, {kChunk + 1, kChunk}, {2 * kChunk - 1, kChunk}, {2 * kChunk, 2 * kChunk},
#if CX_RINGBUF_CHUNK_SIZE == 262144
        {131072, kChunk}, {1048576, 1048576}, {78643200, 300 * kChunk}, {UINT32_MAX, CX_RINGBUF_POS_WRAP},
#elif CX_RINGBUF_CHUNK_SIZE == 4076
        // The database connection's buffers: 32 and 19294 chunks.
        {131072, 130432}, {78643200, 78642344}, {4076, 4076}, {8151, 4076}, {UINT32_MAX, 1053721u * 4076},
#endif
    };
    for (Case c : cases) {
        cx_ringbuf *rb = cx_ringbuf_new(c.size);
        EXPECT_EQ(cx_ringbuf_capacity(rb), c.capacity) << c.size;
        EXPECT_EQ(cx_ringbuf_space(rb), c.capacity);
        EXPECT_EQ(rb->head, nullptr);  // no chunk before the first write
        cx_ringbuf_free(rb);
    }
}

TEST_F(RingbufFixture, WriteStoresWhatFitsAndReadsBackInOrder) {
    rb = cx_ringbuf_new(0);
    auto data = pattern(300000);
    // The return value is what was stored, at most the free space. Capacity here is one chunk, so
    // only kChunk of the 300000 bytes go in.
    EXPECT_EQ(cx_ringbuf_write(rb, data.data(), 300000), kChunk);
    EXPECT_EQ(cx_ringbuf_write(rb, data.data(), 1), 0u);
    EXPECT_EQ(cx_ringbuf_space(rb), 0u);
    auto out = read_all();
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    EXPECT_EQ(cx_ringbuf_read(rb, out.data(), 10), 0u);  // nothing left
}

TEST_F(RingbufFixture, PartlyUsedHeadIsFilledBeforeASecondChunkIsTaken) {
    rb = cx_ringbuf_new(0);
    auto first = pattern(100, 2), data = pattern(kChunk, 3);
    cx_ringbuf_write(rb, first.data(), 100);
    uint8_t tmp[100];
    // The first 100 bytes of the head chunk are now consumed, but the chunk is not read to its
    // end, so the buffer keeps it.
    cx_ringbuf_read(rb, tmp, 100);
    EXPECT_EQ(cx_ringbuf_write(rb, data.data(), kChunk), kChunk);
    ASSERT_NE(rb->head, nullptr);
    EXPECT_NE(rb->head, rb->tail);
    EXPECT_EQ(rb->head->next, rb->tail);
    // The write fills the remaining kChunk - 100 bytes of the head chunk from offset 100, and only
    // the last 100 bytes go into a second chunk.
    EXPECT_EQ(memcmp(rb->head->data + 100, data.data(), kChunk - 100), 0);
    EXPECT_EQ(memcmp(rb->tail->data, data.data() + kChunk - 100, 100), 0);
    EXPECT_EQ(read_all(), data);
}

TEST_F(RingbufFixture, PeekAndSkipMoveNothingOrDropWithoutCopy) {
    rb = cx_ringbuf_new(0);
    const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7, 8};
    cx_ringbuf_write(rb, in, sizeof in);
    uint8_t a[6], b[6];
    // Peek copies without consuming, so the used count stays at 8.
    EXPECT_EQ(cx_ringbuf_peek(rb, a, 6), 6u);
    EXPECT_EQ(cx_ringbuf_used(rb), 8u);
    EXPECT_EQ(cx_ringbuf_read(rb, b, 6), 6u);
    EXPECT_EQ(memcmp(a, b, 6), 0);
    EXPECT_EQ(cx_ringbuf_used(rb), 2u);
    // Skip drops at most what is stored: asking for 100 bytes with 2 left returns 2.
    EXPECT_EQ(cx_ringbuf_skip(rb, 100), 2u);
    EXPECT_EQ(cx_ringbuf_used(rb), 0u);
}

TEST_F(RingbufFixture, SkipWipeZeroesConsumedBytesAcrossChunks) {
    rb = cx_ringbuf_new(2 * kChunk);
    auto data = pattern(kChunk + 100);
    cx_ringbuf_write(rb, data.data(), (uint32_t)data.size());
    // The chunk pointers are kept so the test can inspect the chunks after they leave the buffer
    // and sit on the free list.
    cx_ringbuf_chunk *first = rb->head;
    cx_ringbuf_chunk *second = first->next;
    // Consume the whole first chunk (it goes to the free list) and 40 bytes of the second.
    EXPECT_EQ(cx_ringbuf_skip_wipe(rb, kChunk + 40), kChunk + 40);
    EXPECT_EQ(cx_ringbuf_used(rb), 60u);
    // The in_use flag is cleared when the chunk is listed.
    EXPECT_EQ(first->in_use, 0);
    EXPECT_EQ(std::count(first->data, first->data + kChunk, 0), (long)kChunk);
    EXPECT_EQ(std::count(second->data, second->data + 40, 0), 40);
    auto rest = read_all();
    // The remaining bytes are (kChunk + 100) - (kChunk + 40) = 60, the tail of the data.
    EXPECT_EQ(rest, std::vector<uint8_t>(data.end() - 60, data.end()));
}

TEST_F(RingbufFixture, FreeWipeZeroesTheStoredBytesBeforeTheChunksGoBack) {
    rb = cx_ringbuf_new(4 * kChunk);
    auto data = pattern(2 * kChunk + 50);
    cx_ringbuf_write(rb, data.data(), (uint32_t)data.size());
    cx_ringbuf_skip_wipe(rb, 10);  // a read position inside the first chunk
    // std::exchange nulls rb, so TearDown does not free the buffer a second time.
    cx_ringbuf_free_wipe(std::exchange(rb, nullptr));
    // The 2 * kChunk + 50 bytes occupied three chunks, and every one is checked to be all zero.
    ASSERT_EQ(cx_ringbuf_pool.count, 3u);
    for (cx_ringbuf_chunk *c = cx_ringbuf_pool.head; c; c = c->next)
        EXPECT_EQ(std::count(c->data, c->data + kChunk, 0), (long)kChunk);
}

TEST_F(RingbufFixture, ChunkReadToItsEndReturnsToTheFreeListAndIsReused) {
    rb = cx_ringbuf_new(0);
    auto data = pattern(kChunk);
    cx_ringbuf_write(rb, data.data(), kChunk);
    cx_ringbuf_chunk *chunk = rb->head;
    // One byte short of its end, the chunk is still held, so the list stays empty.
    EXPECT_EQ(cx_ringbuf_skip(rb, kChunk - 1), kChunk - 1);
    EXPECT_EQ(cx_ringbuf_pool.count, 0u);
    cx_ringbuf_skip(rb, 1);
    EXPECT_EQ(cx_ringbuf_pool.count, 1u);
    EXPECT_EQ(rb->head, nullptr);
    EXPECT_EQ(chunk->in_use, 0);
    // The next write takes the listed chunk back instead of allocating another.
    cx_ringbuf_write(rb, data.data(), 10);
    EXPECT_EQ(cx_ringbuf_pool.count, 0u);
    EXPECT_EQ(rb->head, chunk);
    EXPECT_EQ(chunk->in_use, 1);
}

TEST_F(RingbufFixture, ClearGivesEveryChunkBack) {
    rb = cx_ringbuf_new(4 * kChunk);
    // Three chunks' worth of data; clear must list all three and leave the buffer empty and still
    // usable.
    auto data = pattern(3 * kChunk);
    cx_ringbuf_write(rb, data.data(), (uint32_t)data.size());
    cx_ringbuf_clear(rb);
    EXPECT_EQ(cx_ringbuf_pool.count, 3u);
    EXPECT_EQ(cx_ringbuf_used(rb), 0u);
    EXPECT_EQ(rb->head, nullptr);
    cx_ringbuf_write(rb, data.data(), 5);
    EXPECT_EQ(read_all(), std::vector<uint8_t>(data.begin(), data.begin() + 5));
}

TEST_F(RingbufFixture, LimitFreesChunksBeyondIt) {
    cx_ringbuf_set_limit(2);
    cx_ringbuf_preallocate(2 * kChunk);  // 3 chunks
    EXPECT_EQ(cx_ringbuf_pool.count, 3u);
    rb = cx_ringbuf_new(0);
    cx_ringbuf_write(rb, "x", 1);  // takes one: 2 listed
    EXPECT_EQ(cx_ringbuf_pool.count, 2u);
    // Takes a chunk from the list, which drops the count to 1. The test sets the flag itself
    // because recycle requires in_use to be set.
    cx_ringbuf_chunk *extra = cx_ringbuf_chunk_new();  // 1 listed
    extra->in_use = 1;
    cx_ringbuf_clear(rb);  // 2 listed: not above the limit, so kept
    EXPECT_EQ(cx_ringbuf_pool.count, 2u);
    // The count rises to 3 over a limit of 2, so preallocate is not held to the limit.
    cx_ringbuf_preallocate(0);  // one more: 3 listed
    EXPECT_EQ(cx_ringbuf_pool.count, 3u);
    cx_ringbuf_recycle(extra);  // 3 listed, above 2: released
    // The count stays at 3 because the recycled chunk was released, not listed.
    EXPECT_EQ(cx_ringbuf_pool.count, 3u);
}

// Writes and reads across chunk boundaries that do not fall on a power of two.
TEST_F(RingbufFixture, ChunkBoundaryAfterOneChunkOfBytes) {
    rb = cx_ringbuf_new(2 * kChunk);
    auto data = pattern(kChunk + 1, 4);
    EXPECT_EQ(cx_ringbuf_write(rb, data.data(), kChunk + 1), kChunk + 1);
    ASSERT_NE(rb->head, rb->tail);
    EXPECT_EQ(memcmp(rb->head->data, data.data(), kChunk), 0);
    EXPECT_EQ(rb->tail->data[0], data[kChunk]);
    // kChunk + 1 bytes fill the first chunk and put one byte in a second. write_pos counts bytes
    // from 0, so it ends at kChunk + 1.
    EXPECT_EQ(rb->write_pos, kChunk + 1);
    EXPECT_EQ(read_all(), data);
}

TEST_F(RingbufFixture, PositionsWrapAtAChunkMultiple) {
    rb = cx_ringbuf_new(0);
    // An empty buffer whose positions stand 100 bytes before the wrap point.
    rb->read_pos = rb->write_pos = CX_RINGBUF_POS_WRAP - 100;
    auto data = pattern(300);
    // Starting at WRAP - 100, 300 bytes end at WRAP - 100 + 300 - WRAP = 200. The write crosses
    // into a new chunk at the wrap point.
    EXPECT_EQ(cx_ringbuf_write(rb, data.data(), 300), 300u);
    EXPECT_EQ(rb->write_pos, 200u);
    EXPECT_NE(rb->head, rb->tail);
    EXPECT_EQ(read_all(), data);
    EXPECT_EQ(rb->read_pos, 200u);
}

// Random writes, reads, peeks and skips against a plain deque.
TEST_F(RingbufFixture, MatchesAModelFifo) {
    rb = cx_ringbuf_new(3 * kChunk);
    std::deque<uint8_t> model;
    std::mt19937 rng(7);
    auto data = pattern(2 * kChunk, 9);
    std::vector<uint8_t> out(2 * kChunk);
    for (int step = 0; step < 400; step++) {
        // One draw in four asks for up to 2 * kChunk bytes, so writes often exceed the free space
        // and reads span chunks. The rest ask for fewer than 5000.
        uint32_t n = rng() % 4 == 0 ? rng() % (2 * kChunk) : rng() % 5000;
        uint32_t op = rng() % 4;
        if (op == 0 || op == 1) {
            uint32_t stored = cx_ringbuf_write(rb, data.data(), n);
            // The stored count must equal min(n, free space), where free space is 3 * kChunk minus
            // the model's size.
            ASSERT_EQ(stored, std::min<size_t>(n, 3 * kChunk - model.size()));
            model.insert(model.end(), data.begin(), data.begin() + stored);
        } else {
            // Op 2 reads and op 3 peeks. Both must return min(n, used) and the same bytes, but
            // only a read removes them from the model.
            uint32_t got = op == 2 ? cx_ringbuf_read(rb, out.data(), n) : cx_ringbuf_peek(rb, out.data(), n);
            ASSERT_EQ(got, std::min<size_t>(n, model.size()));
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, model.begin())) << step;
            if (op == 2) model.erase(model.begin(), model.begin() + got);
        }
        ASSERT_EQ(cx_ringbuf_used(rb), model.size());
    }
}

TEST_F(RingbufFixture, PrintfWritesTextWithoutNul) {
    rb = cx_ringbuf_new(2 * kChunk);
    // "id=42 ok" is 8 characters, and the terminating NUL is not stored.
    EXPECT_EQ(cx_ringbuf_printf(rb, "id=%d %s", 42, "ok"), 8u);
    std::string long_text(5000, 'y');
    // A 5000-character result is cut to 4095 stored bytes.
    EXPECT_EQ(cx_ringbuf_printf(rb, "%s", long_text.c_str()), 4095u);
    auto out = read_all();
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "id=42 ok");
    EXPECT_EQ(out.size(), 8u + 4095u);
}

TEST_F(RingbufFixture, ReadFdTakesWhatTheDescriptorHas) {
    rb = cx_ringbuf_new(3 * kChunk);
    // A null buffer or a negative descriptor gives -1.
    EXPECT_EQ(cx_ringbuf_read_fd(nullptr, 0), -1);
    EXPECT_EQ(cx_ringbuf_read_fd(rb, -1), -1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto data = pattern(10000);
    ASSERT_EQ(write(fds[1], data.data(), data.size()), (ssize_t)data.size());
    close(fds[1]);
    // All 10000 bytes from the pipe are taken, since a 3-chunk buffer has room for them in this
    // test's configurations.
    EXPECT_EQ(cx_ringbuf_read_fd(rb, fds[0]), 10000);
    EXPECT_EQ(cx_ringbuf_read_fd(rb, fds[0]), 0);  // end of file, nothing stored
    close(fds[0]);
    EXPECT_EQ(read_all(), data);
}

// A read never asks for more than is free: the bytes beyond stay in the pipe.
TEST_F(RingbufFixture, ReadFdIsBoundedByTheFreeSpace) {
    rb = cx_ringbuf_new(0);
    auto filler = pattern(kChunk - 10, 5);
    cx_ringbuf_write(rb, filler.data(), kChunk - 10);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto data = pattern(5000, 6);
    ASSERT_EQ(write(fds[1], data.data(), data.size()), (ssize_t)data.size());
    // The buffer holds kChunk - 10 bytes of one chunk, so only 10 bytes are free, and only 10
    // bytes are read.
    EXPECT_EQ(cx_ringbuf_read_fd(rb, fds[0]), 10);
    EXPECT_EQ(cx_ringbuf_space(rb), 0u);
    uint8_t rest[5000];
    EXPECT_EQ(read(fds[0], rest, sizeof rest), 4990);
    close(fds[0]);
    close(fds[1]);
    auto out = read_all();
    // The bytes after the filler are the first 10 bytes written to the pipe.
    EXPECT_TRUE(std::equal(out.begin() + (kChunk - 10), out.end(), data.begin()));
}

TEST(RingbufDeathTest, RecyclingAChunkNotInUseIsFatal) {
    cx_ringbuf_pool_init(0);
    // The chunk comes from the list with in_use clear, so recycling it must hit the library's bug
    // check.
    cx_ringbuf_chunk *c = cx_ringbuf_chunk_new();  // fresh, flag clear
    EXPECT_DEATH(
        {
            cx_log_set_output_level(7);
            cx_ringbuf_recycle(c);
        },
        CX_BUG_WITH_TEXT ? "CX-BUG at ringbuf:[0-9]+/cx_ringbuf_recycle\\(\\): !chunk->in_use"
                         : "CX-BUG at ringbuf:[0-9]+/cx_ringbuf_recycle\\(\\): ");
    // The death ran in a child process, so here the chunk still exists. Setting the flag lets
    // recycle list it, and the cleanup then releases it.
    c->in_use = 1;
    cx_ringbuf_recycle(c);
    cx_ringbuf_pool_cleanup();
}

}  // namespace
