/*
 * Tests the hashtable of cx_hash.h through its public calls, with small integers cast to pointers
 * as keys and values. A table is made for a requested capacity that is rounded up to a power of
 * two, and it sits in one allocator block with its buckets and nodes. Once every node is in use,
 * put refuses new keys, and put_grow swaps in a table of twice the size. Removed, filtered and
 * cleared entries give their nodes back for later puts. Hash functions such as by_hundreds force
 * chosen keys into the same bucket, so that chain and iteration order can be checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cx_alloc.h"
#include "cx_hash.h"
#include "cx_log.h"

namespace {

// Convert between small integers and pointer keys, so that entries compare as plain numbers.
void *ptr(uintptr_t v) { return reinterpret_cast<void *>(v); }
uintptr_t val(const void *p) { return reinterpret_cast<uintptr_t>(p); }

using Entries = std::vector<std::pair<uintptr_t, uintptr_t>>;

// Collects the entries in iteration order with the explicit iterator; a null node ends the walk,
// so an empty table gives an empty vector.
Entries walk(cx_hashtable *t) {
    Entries out;
    cx_hashtable_iterator it;
    for (cx_hashtable_iterator_init(&it, t); it.node; cx_hashtable_iterator_next(&it))
        out.emplace_back(val(it.node->key), val(it.node->value));
    return out;
}

// Puts every key into bucket (key / 100): keys 100..199 share bucket 1.
uint32_t by_hundreds(const void *key) { return (uint32_t)(val(key) / 100); }

// Rounding goes up to the next power of two, and 0 gives 1; a value above 1 << 30 comes back
// unchanged, as the case (1 << 30) + 1 shows.
TEST(Hash, RoundAndBlockSize) {
    struct Case {
        uint32_t n, want;
    } cases[] = {{0, 1}, {1, 1}, {3, 4}, {4, 4}, {1000, 1024}, {1u << 30, 1u << 30}, {(1u << 30) + 1, (1u << 30) + 1}};
    for (const auto &c : cases) EXPECT_EQ(cx_hash_round(c.n), c.want) << c.n;
    // Each rounded slot costs one bucket pointer and one node, so 1000 costs sizeof(cx_hashtable)
    // + 1024 * per_entry.
    const uint32_t per_entry = sizeof(cx_hash_node *) + sizeof(cx_hash_node);
    EXPECT_EQ(cx_hashtable_bytes(1000), sizeof(cx_hashtable) + 1024 * per_entry);

    cx_hashtable *t = cx_hashtable_new(7, nullptr, nullptr, 1000);
    uint32_t block;
    // The allocator keeps the block size 4 bytes before the table and its allocation id 8 bytes
    // before it; memcpy reads them without any alignment assumption.
    memcpy(&block, reinterpret_cast<uint8_t *>(t) - 4, sizeof block);
    uint16_t id;
    memcpy(&id, reinterpret_cast<uint8_t *>(t) - 8, sizeof id);
    EXPECT_EQ(block, cx_hashtable_bytes(1000));
    EXPECT_EQ(id, CX_ID_HASHTABLE);
    EXPECT_EQ(t->magic, CX_HASHTABLE_MAGIC);
    EXPECT_EQ(t->size, 1024u);
    cx_hashtable_free(t);
}

TEST(Hash, HashFunctions) {
    EXPECT_EQ(cx_hash_int(ptr(0)), 2812669800u);
    EXPECT_EQ(cx_hash_int(ptr(1)), 367041262u);
    // The string hash multiplies by 31 and adds each byte: "ab" gives 97 * 31 + 98 = 3105, and ""
    // gives 0.
    EXPECT_EQ(cx_hash_str("a"), 97u);
    EXPECT_EQ(cx_hash_str("ab"), 97u * 31 + 98);
    EXPECT_EQ(cx_hash_str(""), 0u);
    EXPECT_EQ(cx_hash_str("\xff"), UINT32_MAX);  // bytes are signed
    EXPECT_EQ(cx_str_equal("ab", "ab"), 1);
    EXPECT_EQ(cx_str_equal("ab", "abc"), 0);
}

// 1000 rounds to 1024 nodes, so exactly keys 1..1024 fit; key 1025 is refused and the count stays
// 1024.
TEST(Hash, FullTableRefusesAndPutGrowDoublesIt) {
    cx_hashtable *t = cx_hashtable_new(33, nullptr, nullptr, 1000);
    for (uintptr_t k = 1; k <= 1024; k++) ASSERT_EQ(cx_hashtable_put(t, ptr(k), ptr(k * 10)), 1) << k;
    EXPECT_EQ(cx_hashtable_is_full(t), 1);
    EXPECT_EQ(cx_hashtable_put(t, ptr(1025), ptr(1)), 0);
    EXPECT_EQ(cx_hashtable_count(t), 1024u);
    EXPECT_EQ(cx_hashtable_put(t, ptr(5), ptr(55)), 1);  // an existing key still takes a new value

    // put_grow takes the table by address because it can replace it; a full table becomes one of
    // 2048 slots that keeps tag 33 and every entry, including key 5's replaced value 55.
    cx_hashtable_put_grow(&t, ptr(1025), ptr(10250));
    EXPECT_EQ(t->size, 2048u);
    EXPECT_EQ(t->tag, 33);
    EXPECT_EQ(cx_hashtable_count(t), 1025u);
    EXPECT_EQ(cx_hashtable_is_full(t), 0);
    for (uintptr_t k = 1; k <= 1025; k++) ASSERT_EQ(val(cx_hashtable_get(t, ptr(k))), k == 5 ? 55 : k * 10) << k;
    cx_hashtable_put_grow(&t, ptr(1026), ptr(1));  // room left: stays the same table
    EXPECT_EQ(t->size, 2048u);
    cx_hashtable_free(t);
}

TEST(Hash, StringKeysReplaceValueAndKeepTheFirstKey) {
    // With cx_hash_str and cx_str_equal, keys match by content, so the two separate arrays holding
    // "sys1" count as one key.
    cx_hashtable *t = cx_hashtable_new(52, cx_hash_str, cx_str_equal, 4);
    char first[] = "sys1", again[] = "sys1";
    ASSERT_EQ(cx_hashtable_put(t, first, ptr(1)), 1);
    ASSERT_EQ(cx_hashtable_put(t, again, ptr(2)), 1);
    EXPECT_EQ(cx_hashtable_count(t), 1u);
    void *key = nullptr, *value = nullptr;
    // lookup hands back the stored key as well as the value; the key is still the first array and
    // only the value was replaced.
    ASSERT_EQ(cx_hashtable_lookup(t, "sys1", &key, &value), 1);
    EXPECT_EQ(key, first);
    EXPECT_EQ(value, ptr(2));
    // A null value pointer is accepted, and an absent key yields 0.
    EXPECT_EQ(cx_hashtable_lookup(t, "sys2", &key, nullptr), 0);
    EXPECT_EQ(cx_hashtable_get(t, "sys2"), nullptr);
    cx_hashtable_free(t);
}

TEST(Hash, RemoveReturnsTheNodeToThePool) {
    // Capacity 4 with by_hundreds: 101, 102 and 103 chain in bucket 1 and 7 sits in bucket 0, so
    // all four nodes are used and key 8 is refused.
    cx_hashtable *t = cx_hashtable_new(0, by_hundreds, nullptr, 4);
    // One chain of three in bucket 1; removing from its middle keeps the rest.
    for (uintptr_t k : {101, 102, 103, 7}) cx_hashtable_put(t, ptr(k), ptr(k));
    EXPECT_EQ(cx_hashtable_put(t, ptr(8), ptr(8)), 0);
    // remove returns the value it took out, here 102; removing the same key again finds nothing.
    EXPECT_EQ(val(cx_hashtable_remove(t, ptr(102))), 102u);
    EXPECT_EQ(cx_hashtable_remove(t, ptr(102)), nullptr);
    EXPECT_EQ(cx_hashtable_count(t), 3u);
    // The node freed by the removal takes the new key, so the count is four again.
    EXPECT_EQ(cx_hashtable_put(t, ptr(104), ptr(104)), 1);
    // Bucket 0 comes first, then bucket 1's chain in insertion order, with 104 after 101 and 103.
    EXPECT_EQ(walk(t), (Entries{{7, 7}, {101, 101}, {103, 103}, {104, 104}}));
    cx_hashtable_free(t);
}

// Only the low byte of the result counts, so 0x100 keeps even keys and 1 removes odd ones: 5 of
// keys 1..10.
int low_byte_set(void *key, void *, void *) { return (val(key) % 2) ? 1 : 0x100; }

TEST(Hash, RemoveIfTestsTheLowByteAndClearEmpties) {
    cx_hashtable *t = cx_hashtable_new(0, nullptr, nullptr, 16);
    for (uintptr_t k = 1; k <= 10; k++) cx_hashtable_put(t, ptr(k), ptr(k));
    EXPECT_EQ(cx_hashtable_remove_if(t, low_byte_set, nullptr), 5u);
    EXPECT_EQ(cx_hashtable_count(t), 5u);
    for (uintptr_t k = 1; k <= 10; k++) EXPECT_EQ(cx_hashtable_get(t, ptr(k)) != nullptr, k % 2 == 0) << k;
    // clear returns how many entries it dropped, here the five even keys.
    EXPECT_EQ(cx_hashtable_clear(t), 5u);
    EXPECT_EQ(cx_hashtable_count(t), 0u);
    EXPECT_EQ(walk(t), Entries{});
    // All 16 nodes are free again.
    for (uintptr_t k = 1; k <= 16; k++) ASSERT_EQ(cx_hashtable_put(t, ptr(k), ptr(k)), 1);
    cx_hashtable_free(t);
}

// Every call accepts a null table: counts and removals give 0 or null, put fails and free does
// nothing.
TEST(Hash, NullTableIsNeutral) {
    EXPECT_EQ(cx_hashtable_count(nullptr), 0u);
    EXPECT_EQ(cx_hashtable_get(nullptr, ptr(1)), nullptr);
    EXPECT_EQ(cx_hashtable_lookup(nullptr, ptr(1), nullptr, nullptr), 0);
    EXPECT_EQ(cx_hashtable_put(nullptr, ptr(1), ptr(1)), 0);
    EXPECT_EQ(cx_hashtable_remove(nullptr, ptr(1)), nullptr);
    EXPECT_EQ(cx_hashtable_clear(nullptr), 0u);
    cx_hashtable_free(nullptr);
}

// Sends every key to bucket 7, the last of an 8-slot table, so the walk must reach the final
// bucket.
uint32_t last_bucket(const void *) { return 7; }

// foreach callback that appends each pair to the Entries passed as user data.
void collect(void *key, void *value, void *user) { static_cast<Entries *>(user)->emplace_back(val(key), val(value)); }

TEST(Hash, IterationGoesBucketByBucketAndChainInOrder) {
    cx_hashtable *t = cx_hashtable_new(0, last_bucket, nullptr, 8);
    EXPECT_EQ(walk(t), Entries{});
    cx_hashtable_put(t, ptr(3), ptr(30));
    EXPECT_EQ(walk(t), (Entries{{3, 30}}));  // the one entry sits in the last bucket
    cx_hashtable_free(t);

    t = cx_hashtable_new(0, by_hundreds, nullptr, 8);
    // by_hundreds puts 105 and 101 in bucket 1, 302 and 301 in bucket 3 and 700 in bucket 7, each
    // chain in insertion order; foreach must visit in the same order as the iterator.
    for (uintptr_t k : {302, 105, 301, 101, 700}) cx_hashtable_put(t, ptr(k), ptr(k + 1));
    Entries want{{105, 106}, {101, 102}, {302, 303}, {301, 302}, {700, 701}};
    EXPECT_EQ(walk(t), want);
    Entries seen;
    cx_hashtable_foreach(t, collect, &seen);
    EXPECT_EQ(seen, want);
    cx_hashtable_free(t);
}

#if CX_HAS_HASH_ITERATOR_CHECKS
// With iterator checks built in, a null iterator or table aborts with a CX-BUG line naming the
// function; CX_BUG_WITH_TEXT decides whether the failed condition follows it.
TEST(HashDeathTest, IteratorWithoutIteratorOrTableIsFatal) {
    // Debug output lets the fatal line reach stderr for matching; the level goes back to alert at
    // the end.
    cx_log_set_output_level(CX_LOG_DEBUG);
    cx_hashtable_iterator it;
    cx_hashtable *t = cx_hashtable_new(0, nullptr, nullptr, 1);
#if CX_BUG_WITH_TEXT
    EXPECT_DEATH(cx_hashtable_iterator_init(nullptr, t), "CX-BUG at hash:[0-9]+/cx_hashtable_iterator_init\\(\\): !it  ");
    EXPECT_DEATH(cx_hashtable_iterator_init(&it, nullptr),
                 "CX-BUG at hash:[0-9]+/cx_hashtable_iterator_init\\(\\): !table  ");
    EXPECT_DEATH(cx_hashtable_iterator_next(nullptr), "CX-BUG at hash:[0-9]+/cx_hashtable_iterator_next\\(\\): !it  ");
#else
    EXPECT_DEATH(cx_hashtable_iterator_init(nullptr, t), "CX-BUG at hash:[0-9]+/cx_hashtable_iterator_init\\(\\): \n");
    EXPECT_DEATH(cx_hashtable_iterator_init(&it, nullptr), "CX-BUG at hash:[0-9]+/cx_hashtable_iterator_init\\(\\): \n");
    EXPECT_DEATH(cx_hashtable_iterator_next(nullptr), "CX-BUG at hash:[0-9]+/cx_hashtable_iterator_next\\(\\): \n");
#endif
    cx_hashtable_free(t);
    cx_log_set_output_level(CX_LOG_ALERT);
}
#else
// Without the checks, init returns 0 on null arguments and still writes null to the iterator's
// table and node; the 0xab fill shows both were written.
TEST(Hash, IteratorWithoutIteratorOrTableReturnsZero) {
    cx_hashtable *t = cx_hashtable_new(0, nullptr, nullptr, 1);
    cx_hashtable_iterator it;
    std::memset(&it, 0xab, sizeof it);
    EXPECT_EQ(cx_hashtable_iterator_init(nullptr, t), 0);
    EXPECT_EQ(cx_hashtable_iterator_init(&it, nullptr), 0);
    EXPECT_EQ(it.table, nullptr);
    EXPECT_EQ(it.node, nullptr);
    cx_hashtable_iterator_next(nullptr);
    EXPECT_EQ(cx_hashtable_iterator_init(&it, t), 1);
    cx_hashtable_free(t);
}
#endif

// A capacity above 1 << 30 is not rounded, and making such a table ends the process with an
// out-of-memory report.
TEST(HashDeathTest, UnrepresentableTableSizeIsExhaustion) {
    cx_log_set_output_level(CX_LOG_DEBUG);
    EXPECT_DEATH(cx_hashtable_new(0, nullptr, nullptr, (1u << 30) + 1), "Out of Memory");
    cx_log_set_output_level(CX_LOG_ALERT);
}

}  // namespace
