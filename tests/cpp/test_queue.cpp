/*
 * Tests a fixed-capacity FIFO of pointers. A queue from cx_queue_new(n) accepts n pushes, refuses
 * the next one with 0, and takes one more after a pop. The other tests check FIFO order when the
 * indexes run past the end of the slots, the order and result of foreach, how every call treats a
 * null queue, the block size that cx_queue_init needs, and the abort on a size beyond 32 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cx_queue.h"

namespace {

// Turns a small integer into a distinct pointer, so items can be pushed and compared by value with
// no allocation. The tests start counting at 1 because an empty queue pops nullptr.
void *ptr(uintptr_t i) { return reinterpret_cast<void *>(i); }

struct QueueFixture : ::testing::Test {
    // Each fixture test gets a fresh queue of capacity 1000, and TearDown frees it.
    cx_queue *q = cx_queue_new(1000);
    void TearDown() override { cx_queue_free(q); }
};

TEST_F(QueueFixture, HoldsCapacityThenRefusesAndTakesOneMoreAfterPop) {
    for (uintptr_t i = 1; i <= 1000; i++) ASSERT_EQ(cx_queue_push(q, ptr(i)), 1) << i;
    EXPECT_EQ(cx_queue_push(q, ptr(1001)), 0);
    EXPECT_EQ(cx_queue_count(q), 1000u);
    EXPECT_EQ(cx_queue_space(q), 0u);
    EXPECT_EQ(cx_queue_pop(q), ptr(1));
    // Popping the oldest item, ptr(1), frees exactly one slot, so the refused item now fits.
    EXPECT_EQ(cx_queue_push(q, ptr(1001)), 1);
    EXPECT_EQ(cx_queue_capacity(q), 1000u);
}

TEST_F(QueueFixture, KeepsFifoOrderAcrossTheEndOfTheSlots) {
    // Move the indexes near the end of the slot array, then run across it.
    for (uintptr_t i = 0; i < 990; i++) cx_queue_push(q, ptr(i + 1));
    for (uintptr_t i = 0; i < 990; i++) cx_queue_pop(q);
    for (uintptr_t i = 1; i <= 50; i++) ASSERT_EQ(cx_queue_push(q, ptr(i)), 1);
    EXPECT_EQ(cx_queue_count(q), 50u);
    // Free space is capacity minus count: 1000 - 50 = 950, wherever the indexes stand.
    EXPECT_EQ(cx_queue_space(q), 950u);
    EXPECT_EQ(cx_queue_peek(q), ptr(1));
    for (uintptr_t i = 1; i <= 50; i++) ASSERT_EQ(cx_queue_pop(q), ptr(i));
    EXPECT_EQ(cx_queue_pop(q), nullptr);
}

TEST_F(QueueFixture, ForeachVisitsOldestFirstAndReturnsLastResult) {
    for (uintptr_t i = 1; i <= 3; i++) cx_queue_push(q, ptr(i));
    std::vector<uintptr_t> seen;
    // The callback records each item and returns item * 10. A result of 30 rather than 60 shows
    // that foreach returns the last callback's value, not a sum.
    int r = cx_queue_foreach(
        q,
        [](void *p, void *user) {
            static_cast<std::vector<uintptr_t> *>(user)->push_back(reinterpret_cast<uintptr_t>(p));
            return (int)reinterpret_cast<uintptr_t>(p) * 10;
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(r, 30);
    cx_queue_clear(q);
    EXPECT_EQ(cx_queue_count(q), 0u);
    // On an empty queue the callback never runs, so foreach returns 0 and not 7.
    EXPECT_EQ(cx_queue_foreach(q, [](void *, void *) { return 7; }, nullptr), 0);
}

TEST(Queue, NullQueueIsEmptyAndRefusesPushes) {
    EXPECT_EQ(cx_queue_push(nullptr, ptr(1)), 0);
    EXPECT_EQ(cx_queue_pop(nullptr), nullptr);
    EXPECT_EQ(cx_queue_peek(nullptr), nullptr);
    EXPECT_EQ(cx_queue_count(nullptr), 0u);
    EXPECT_EQ(cx_queue_space(nullptr), 0u);
    cx_queue_free(nullptr);
}

TEST(Queue, BlockSizeUsesPointerSlots) {
    // The block is the header plus capacity + 1 pointer slots. For 1000 that is 1001 slots, and
    // capacity 0 still gets one.
    EXPECT_EQ(cx_queue_bytes(0), sizeof(cx_queue) + sizeof(void *));
    EXPECT_EQ(cx_queue_bytes(1000), sizeof(cx_queue) + 1001 * sizeof(void *));
    // A queue laid out in a caller's block of exactly that size.
    std::vector<uint8_t> block(cx_queue_bytes(2));
    // The queue lives in the vector's storage, so the test never calls cx_queue_free on it.
    cx_queue *q = cx_queue_init(block.data(), 2);
    EXPECT_EQ(cx_queue_push(q, ptr(1)), 1);
    EXPECT_EQ(cx_queue_push(q, ptr(2)), 1);
    EXPECT_EQ(cx_queue_push(q, ptr(3)), 0);
}

TEST(QueueDeathTest, BlockSizeBeyondU32Aborts) {
    EXPECT_DEATH(cx_queue_bytes(UINT32_MAX), "");
    // With 8-byte pointers, (UINT32_MAX / 8 + 1) * 8 = 2^32 bytes of slots already exceed
    // UINT32_MAX before the header is added.
    EXPECT_DEATH(cx_queue_bytes(UINT32_MAX / sizeof(void *)), "");
}

}  // namespace
