/*
 * Tests the doubly linked list of cx_list.h and the store its nodes come from. In a well-formed
 * list the head's prev is the last node and every other node's prev is its predecessor; data_of
 * checks this after each operation, together with cx_list_last and cx_list_length. A freed node
 * has CX_LIST_FREED in its prev. CX_HAS_ITEM_CACHES chooses the store under test: a node pool that
 * grows in blocks of CX_LIST_POOL_BLOCK nodes behind a linking record, or a shared cx_cache whose
 * per-thread fronts move nodes by high, mid and low water marks. The store is global and keeps its
 * state from one test to the next, so the tests compare counts against what they find at the
 * start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_log.h"
#include "cx_test_heap.h"

namespace {

// Convert between small integers and the pointers stored as node data.
void *ptr(intptr_t v) { return reinterpret_cast<void *>(v); }
intptr_t val(const void *p) { return reinterpret_cast<intptr_t>(p); }

// The allocator keeps a block's size 4 bytes before the user pointer.
uint32_t block_size(const void *user) {
    uint32_t size;
    memcpy(&size, static_cast<const uint8_t *>(user) - 4, sizeof size);
    return size;
}
// The allocator keeps the block's allocation id 8 bytes before the user pointer.
uint16_t block_id(const void *user) {
    uint16_t id;
    memcpy(&id, static_cast<const uint8_t *>(user) - 8, sizeof id);
    return id;
}

// Data of the list in order, after checking its form: every prev link
// mirrors a next link, only the head is a head, and the head's prev is the
// last node.
::testing::AssertionResult data_of(cx_list *head, std::vector<intptr_t> *out) {
    out->clear();
    if (!head) return ::testing::AssertionSuccess();
    // A list must start at a node that cx_list_is_head accepts.
    if (!cx_list_is_head(head)) return ::testing::AssertionFailure() << "first node is no head";
    cx_list *last = head;
    out->push_back(val(head->data));
    for (cx_list *n = head->next; n; n = n->next) {
        // A non-head node's prev must be the node walked just before it.
        if (n->prev != last) return ::testing::AssertionFailure() << "prev of node " << out->size() << " is off";
        if (cx_list_is_head(n)) return ::testing::AssertionFailure() << "node " << out->size() << " looks like a head";
        out->push_back(val(n->data));
        last = n;
    }
    // The head's prev closes the list backwards; for a single node it is the head itself.
    if (head->prev != last) return ::testing::AssertionFailure() << "head's prev is not the last node";
    if (cx_list_last(head) != last) return ::testing::AssertionFailure() << "cx_list_last is off";
    if (cx_list_length(head) != out->size()) return ::testing::AssertionFailure() << "cx_list_length is off";
    return ::testing::AssertionSuccess();
}

// Records a form failure in the current test but still returns the data read up to that point.
std::vector<intptr_t> data(cx_list *head) {
    std::vector<intptr_t> v;
    EXPECT_TRUE(data_of(head, &v));
    return v;
}

struct ListTest : ::testing::Test {
    // Each test starts with the node store set up; a second call while nodes are held still
    // returns 1.
    void SetUp() override { ASSERT_EQ(cx_list_nodes_init(), 1); }

    // A list of data 1..n (value = data), built by appending.
    static cx_list *make(intptr_t n) {
        // make(0) gives null, the empty list; value and data both run 1..n.
        cx_list *l = nullptr;
        for (intptr_t i = 1; i <= n; i++) l = cx_list_append((int32_t)i, l, ptr(i));
        return l;
    }
    // Follows next i times without a bound, so i must be below the list's length.
    static cx_list *nth(cx_list *l, int i) {
        while (i-- > 0) l = l->next;
        return l;
    }
};

#if CX_HAS_ITEM_CACHES
// The library's own cache holds list nodes under CX_ID_LIST_CACHE, with water marks of 100000,
// 50000 and 100.
TEST_F(ListTest, ListCacheSettings) {
    EXPECT_STREQ(cx_list_cache.name, "List Cache");
    EXPECT_EQ(cx_list_cache.item_size, sizeof(cx_list));
    EXPECT_EQ(cx_list_cache.id, CX_ID_LIST_CACHE);
    EXPECT_EQ(cx_list_cache.count, 0u);
    EXPECT_EQ(cx_list_front.cache, &cx_list_cache);
    EXPECT_EQ(cx_list_front.highwater, 100000u);
    EXPECT_EQ(cx_list_front.midwater, 50000u);
    EXPECT_EQ(cx_list_front.lowwater, 100u);
}

TEST_F(ListTest, SecondInitKeepsTheNodesHeld) {
    cx_list *l = make(3);
    // Setting up the cache again must not drop what the front or the shared pool holds; freeing
    // the 3-node list then adds 3 to the front.
    uint32_t front = cx_list_front.count, pool = cx_list_cache.free_count;
    ASSERT_EQ(cx_list_cache_init(), 1);
    EXPECT_EQ(cx_list_front.count, front);
    EXPECT_EQ(cx_list_cache.free_count, pool);
    cx_list_free(l);
    EXPECT_EQ(cx_list_front.count, front + 3);
}
#endif

TEST_F(ListTest, PrependThenReverseKeepsOrder) {
    cx_list *l = nullptr;
    // Each prepend puts the new node first, so 1, 2, 3 reads 3, 2, 1; reverse returns the new
    // head.
    for (intptr_t i = 1; i <= 3; i++) l = cx_list_prepend(0, l, ptr(i));
    EXPECT_EQ(data(l), (std::vector<intptr_t>{3, 2, 1}));
    l = cx_list_reverse(l);
    EXPECT_EQ(data(l), (std::vector<intptr_t>{1, 2, 3}));
    cx_list_free(l);
}

TEST_F(ListTest, NodeNewIsZeroedAndFreedNodeIsMarked) {
    cx_list *n = cx_list_node_new();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value, 0);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(n->prev, nullptr);
    EXPECT_EQ(n->data, nullptr);
    // A zeroed node is a one-node list for every operation.
    n->data = ptr(1);
    n = cx_list_append(0, n, ptr(2));
    EXPECT_EQ(data(n), (std::vector<intptr_t>{1, 2}));
    // The second node is kept so that, after the whole list is freed, its prev can be seen holding
    // CX_LIST_FREED.
    cx_list *second = n->next;
    cx_list_free(n);
    EXPECT_EQ(val(second->prev), (intptr_t)CX_LIST_FREED);
}

// Each operation on a list 1..n, checked for result and form.
struct OpCase {
    // Name shown by SCOPED_TRACE when a case fails.
    const char *name;
    // Length of the list 1..n that op starts from.
    int n;
    // Takes the head and returns the head of the result.
    std::function<cx_list *(cx_list *)> op;
    // Expected data in order; form is checked as well.
    std::vector<intptr_t> want;
};

TEST_F(ListTest, OperationsKeepOrderAndForm) {
    // Builds a second list with value 0 from the given data.
    auto more = [](std::initializer_list<intptr_t> v) {
        cx_list *l = nullptr;
        for (intptr_t x : v) l = cx_list_append(0, l, ptr(x));
        return l;
    };
    const OpCase cases[] = {
        {"append to empty", 0, [](cx_list *l) { return cx_list_append(0, l, ptr(9)); }, {9}},
        {"append", 3, [](cx_list *l) { return cx_list_append(0, l, ptr(9)); }, {1, 2, 3, 9}},
        {"append at a middle node", 3,
         [](cx_list *l) {
             // Appending at a middle node still adds at the end of the whole list and returns the
             // node passed in, not the head.
             EXPECT_EQ(cx_list_append(0, nth(l, 1), ptr(9)), nth(l, 1));
             return l;
         },
         {1, 2, 3, 9}},
        {"prepend", 2, [](cx_list *l) { return cx_list_prepend(0, l, ptr(9)); }, {9, 1, 2}},
        {"prepend before a middle node", 3,
         [](cx_list *l) {
             // Prepending before a non-head node inserts the new node just before it and returns
             // that node, which becomes l->next; the head stays.
             cx_list *n = cx_list_prepend(0, nth(l, 1), ptr(9));
             EXPECT_EQ(n, l->next);
             return l;
         },
         {1, 9, 2, 3}},
        {"prepend before the last node", 2,
         [](cx_list *l) {
             // Inserting before the last node must leave the head's prev on the old last node 2.
             cx_list_prepend(0, nth(l, 1), ptr(9));
             return l;
         },
         {1, 9, 2}},
        {"concat", 2, [&](cx_list *l) { return cx_list_concat(l, more({7, 8})); }, {1, 2, 7, 8}},
        {"concat to one node", 1, [&](cx_list *l) { return cx_list_concat(l, more({7})); }, {1, 7}},
        {"concat nothing", 2, [](cx_list *l) { return cx_list_concat(l, nullptr); }, {1, 2}},
        {"concat to nothing", 0, [&](cx_list *l) { return cx_list_concat(l, more({7, 8})); }, {7, 8}},
        {"concat then append", 2,
         [&](cx_list *l) { return cx_list_append(0, cx_list_concat(l, more({7})), ptr(9)); },
         {1, 2, 7, 9}},
        {"reverse one", 1, cx_list_reverse, {1}},
        {"reverse", 4, cx_list_reverse, {4, 3, 2, 1}},
        {"reverse then append", 3,
         [](cx_list *l) { return cx_list_append(0, cx_list_reverse(l), ptr(9)); },
         {3, 2, 1, 9}},
        {"remove head", 3, [](cx_list *l) { return cx_list_remove(l, ptr(1)); }, {2, 3}},
        {"remove middle", 3, [](cx_list *l) { return cx_list_remove(l, ptr(2)); }, {1, 3}},
        {"remove last", 3,
         [](cx_list *l) { return cx_list_append(0, cx_list_remove(l, ptr(3)), ptr(9)); },
         {1, 2, 9}},
        {"remove the only node", 1, [](cx_list *l) { return cx_list_remove(l, ptr(1)); }, {}},
        {"remove absent", 2, [](cx_list *l) { return cx_list_remove(l, ptr(5)); }, {1, 2}},
        {"remove head of two then append", 2,
         [](cx_list *l) { return cx_list_append(0, cx_list_remove(l, ptr(1)), ptr(9)); },
         {2, 9}},
        {"unlink", 3,
         [](cx_list *l) {
             // Node 3 is the last; unlink clears both of its links and leaves freeing it to the
             // caller.
             cx_list *n = nth(l, 2);
             l = cx_list_unlink(l, n);
             EXPECT_EQ(n->next, nullptr);
             EXPECT_EQ(n->prev, nullptr);
             cx_list_node_free(n);
             return l;
         },
         {1, 2}},
        {"unlink head", 3,
         [](cx_list *l) {
             // Unlinking the head returns the rest, starting at node 2.
             cx_list *rest = cx_list_unlink(l, l);
             cx_list_node_free(l);
             return rest;
         },
         {2, 3}},
    };
    // Every case builds a fresh list, runs its op, checks data and form, then frees the result.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cx_list *l = c.op(make(c.n));
        EXPECT_EQ(data(l), c.want);
        cx_list_free(l);
    }
}

// The second node becomes the head, and the removed head is marked freed.
TEST_F(ListTest, RemovedHeadIsMarkedFreed) {
    cx_list *l = make(3);
    cx_list *head = l, *second = l->next;
    l = cx_list_remove(l, ptr(1));
    EXPECT_EQ(l, second);
    EXPECT_EQ(val(head->prev), (intptr_t)CX_LIST_FREED);
    cx_list_free(l);
}

TEST_F(ListTest, CutSplitsIntoTwoLists) {
    cx_list *l = make(5);
    cx_list *rest = nth(l, 2);
    // Cutting at node 3 ends the first list at node 2 and makes node 3 the head of 3, 4, 5.
    cx_list_cut(rest);
    EXPECT_EQ(data(l), (std::vector<intptr_t>{1, 2}));
    EXPECT_EQ(data(rest), (std::vector<intptr_t>{3, 4, 5}));
    cx_list_cut(l);  // a head has no predecessor
    EXPECT_EQ(data(l), (std::vector<intptr_t>{1, 2}));
    cx_list_free(l);
    cx_list_free(rest);
}

TEST_F(ListTest, CopyFindLast) {
    cx_list *l = make(3);
    // A copy has new nodes with the same data, but their value fields are 0, not the 1..3 of the
    // source.
    cx_list *c = cx_list_copy(l);
    EXPECT_EQ(data(c), (std::vector<intptr_t>{1, 2, 3}));
    for (cx_list *a = l, *b = c; a; a = a->next, b = b->next) {
        EXPECT_NE(a, b);
        EXPECT_EQ(b->value, 0);
    }
    // Null input gives null, null and 0 for copy, last and length.
    EXPECT_EQ(cx_list_copy(nullptr), nullptr);
    EXPECT_EQ(cx_list_find(l, ptr(2)), l->next);
    EXPECT_EQ(cx_list_find(l, ptr(7)), nullptr);
    EXPECT_EQ(cx_list_last(nullptr), nullptr);
    EXPECT_EQ(cx_list_length(nullptr), 0u);
    cx_list_free(l);
    cx_list_free(c);
}

// Data blocks of 1 MB, so that one left behind shows in the heap whatever
// else the process allocates meanwhile; a NULL datum is passed over.
TEST_F(ListTest, FreeFullReleasesData) {
    constexpr uint32_t kBlock = 1u << 20;
    // Without the warm-up, nodes drawn from a growing store would count against the check below.
    cx_list_free(make(5));  // the node cache grows before the count starts
    // Heap growth since this point, in bytes.
    auto grown = [before = (int64_t)cx_test_heap_in_use()] { return (int64_t)cx_test_heap_in_use() - before; };
    cx_list *l = nullptr;
    l = cx_list_append(0, l, cx_strdup(50, "a"));
    l = cx_list_append(0, l, nullptr);
    // Three 1 MB blocks and a short string; free_full frees each data pointer that is not null,
    // then the nodes.
    for (int i = 0; i < 3; i++) l = cx_list_append(0, l, cx_malloc(51, kBlock));
    ASSERT_GE(grown(), 3 * (int64_t)kBlock);
    cx_list_free_full(l);
    // Growth below one block means all three blocks were released.
    EXPECT_LT(grown(), (int64_t)kBlock);
}

// Orders by pointer value.
int by_value(const void *a, const void *b, void *) { return (int)(val(a) - val(b)); }
// Compares only the tens, so 21 and 22 tie, and so do 10 and 11.
int by_tens(const void *a, const void *b, void *) {
    return (int)(val(a) / 10 - val(b) / 10);
}
// Every pair ties, which shows the order in which a merge takes equal nodes.
int always_equal(const void *, const void *, void *) { return 0; }

TEST_F(ListTest, MergeSort) {
    struct Case {
        std::vector<intptr_t> in;
        cx_list_compare_fn cmp;
        std::vector<intptr_t> want;
    } cases[] = {
        {{}, by_value, {}},
        {{5}, by_value, {5}},
        {{3, 1, 2, 5, 4}, by_value, {1, 2, 3, 4, 5}},
        {{1, 2, 3, 4, 5}, always_equal, {5, 4, 3, 2, 1}},
        // Ties take the right half's node first: [21 10 | 22 11] -> 11 10 22 21.
        {{21, 10, 22, 11}, by_tens, {11, 10, 22, 21}},
        // Three nodes split 2 + 1: [10 11 | 12] -> 12 11 10.
        {{10, 11, 12}, by_tens, {12, 11, 10}},
    };
    for (const auto &c : cases) {
        cx_list *l = nullptr;
        for (intptr_t x : c.in) l = cx_list_append(0, l, ptr(x));
        // The sort relinks the nodes and returns a new head; with always_equal each tie takes the
        // right half first, so 1..5 comes out reversed.
        l = cx_list_sort(l, c.cmp, nullptr);
        EXPECT_EQ(data(l), c.want);
        // The sorted list's head knows its last node again.
        l = cx_list_append(0, l, ptr(99));
        auto want = c.want;
        want.push_back(99);
        // Appending 99 ends up last only if the sort left the head's prev on the true last node.
        EXPECT_EQ(data(l), want);
        cx_list_free(l);
    }
}

#if !CX_HAS_ITEM_CACHES
// ---------------------------------------------------------------------------
// Node pool

// The pool as a test finds it: it may hold nodes and blocks from earlier tests.
struct NodePool : ListTest {
    // Block count found at SetUp, moved forward by tests that drain the pool.
    uint32_t blocks = 0;
    void SetUp() override {
        ListTest::SetUp();
        blocks = cx_list_nodes.block_count;
    }
    // Takes every free node, so that the next take needs a new block.
    std::vector<cx_list *> drain() {
        std::vector<cx_list *> taken;
        while (cx_list_nodes.free) taken.push_back(cx_list_node_new());
        return taken;
    }
    // Returns nodes to the pool, so later tests find them free.
    static void give_back(const std::vector<cx_list *> &nodes) {
        for (cx_list *n : nodes) cx_list_node_free(n);
    }
};

TEST_F(NodePool, GrowsInBlocksOfAThousandAndReusesFreedNodesFirst) {
    // With every free node taken, the next take must open a new block.
    auto held = drain();
    blocks = cx_list_nodes.block_count;
    std::vector<cx_list *> taken;
    taken.push_back(cx_list_node_new());
    EXPECT_EQ(cx_list_nodes.block_count, blocks + 1);
    // The block: a linking record, then the nodes, handed out in order.
    cx_list *block = cx_list_nodes.blocks;
    // The linking record's data points at the block itself.
    EXPECT_EQ(block->data, block);
    EXPECT_EQ(block_id(block), CX_ID_LIST_CACHE);
    // One block holds CX_LIST_POOL_BLOCK nodes plus the record, 1001 cx_list in all.
    EXPECT_EQ(block_size(block), sizeof(cx_list) * (CX_LIST_POOL_BLOCK + 1));
    // Nodes are handed out from the start of the block, the first right after the record.
    EXPECT_EQ(taken[0], block + 1);
    // The rest of the block goes without a new block, and the last node is at block +
    // CX_LIST_POOL_BLOCK.
    for (uint32_t i = 1; i < CX_LIST_POOL_BLOCK; i++) taken.push_back(cx_list_node_new());
    EXPECT_EQ(cx_list_nodes.block_count, blocks + 1);
    EXPECT_EQ(taken.back(), block + CX_LIST_POOL_BLOCK);
    taken.push_back(cx_list_node_new());  // the 1001st
    EXPECT_EQ(cx_list_nodes.block_count, blocks + 2);
    // A new block goes to the front of the block chain.
    EXPECT_EQ(cx_list_nodes.blocks->next, block);  // newest block first
    // Nodes taken from a block come with prev and data null.
    for (cx_list *n : taken) {
        EXPECT_EQ(n->prev, nullptr);
        EXPECT_EQ(n->data, nullptr);
    }
    // A freed list of 5 supplies the next 5 nodes, its last node first.
    cx_list *l = make(5);
    std::vector<cx_list *> nodes;
    for (cx_list *n = l; n; n = n->next) nodes.push_back(n);
    cx_list_free(l);
    for (cx_list *n : nodes) EXPECT_EQ(val(n->prev), (intptr_t)CX_LIST_FREED);
    uint32_t before = cx_list_nodes.block_count;
    // Walking nodes backwards matches the order the pool hands them out, and no block is added.
    for (size_t i = nodes.size(); i-- > 0;) EXPECT_EQ(cx_list_node_new(), nodes[i]);
    EXPECT_EQ(cx_list_nodes.block_count, before);
    // Every node taken here goes back, so the pool keeps them as free nodes for later tests.
    give_back(nodes);
    give_back(taken);
    give_back(held);
}

// cleanup frees every block, so the heap drops by at least one block of nodes, and the pool is
// left with no blocks and no free nodes.
TEST(NodePoolCleanup, ReleasesEveryBlockAndStartsEmpty) {
    // Makes sure at least one block exists to be released.
    cx_list_free(cx_list_append(0, nullptr, ptr(1)));
    ASSERT_GE(cx_list_nodes.block_count, 1u);
    int64_t before = (int64_t)cx_test_heap_in_use();
    cx_list_nodes_cleanup();
    EXPECT_EQ(cx_list_nodes.block_count, 0u);
    EXPECT_EQ(cx_list_nodes.blocks, nullptr);
    EXPECT_EQ(cx_list_nodes.free, nullptr);
    EXPECT_GE(before - (int64_t)cx_test_heap_in_use(), (int64_t)(sizeof(cx_list) * CX_LIST_POOL_BLOCK));
    // After cleanup the pool grows again from nothing, to exactly one block.
    cx_list_free(cx_list_append(0, nullptr, ptr(1)));  // grows again from empty
    EXPECT_EQ(cx_list_nodes.block_count, 1u);
}

#else
// ---------------------------------------------------------------------------
// Item cache

// Caches with static storage, as the library's own: blocks grown on demand
// are never released.
cx_cache grow_cache, drain_cache, fixed_cache;

// A cache made with count 0 has no block; the first get grows one block of midwater nodes, 50000
// plus one record.
TEST(Cache, FirstTakeGrowsOneBlockOfMidwaterNodes) {
    cx_cache_thread front;
    ASSERT_EQ(cx_cache_init(&grow_cache, "List Cache", 0, sizeof(cx_list), CX_ID_LIST_CACHE), 1);
    EXPECT_EQ(grow_cache.block, nullptr);
    cx_cache_thread_init(&grow_cache, &front, CX_LIST_HIGHWATER, CX_LIST_MIDWATER, CX_LIST_LOWWATER);
    void *item = cx_cache_get(&front);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(block_size(grow_cache.begin), (50000u + 1) * sizeof(cx_list));
    EXPECT_EQ(block_id(grow_cache.begin), CX_ID_LIST_CACHE);
    EXPECT_EQ(grow_cache.end, grow_cache.begin + 50000 * sizeof(cx_list));
    // The front keeps the other 49999 and the shared pool is empty.
    EXPECT_EQ(front.count, 49999u);
    EXPECT_EQ(grow_cache.free_count, 0u);
    cx_cache_put(&front, item);
    // Thread cleanup returns all 50000 nodes from the front to the shared pool.
    cx_cache_thread_cleanup(&grow_cache, &front);
    EXPECT_EQ(front.count, 0u);
    EXPECT_EQ(grow_cache.free_count, 50000u);
}

TEST(Cache, HighwaterMovesTheSurplusBackAtOnce) {
    cx_cache_thread front;
    cx_cache_init(&drain_cache, "drain", 0, sizeof(cx_list), CX_ID_LIST_CACHE);
    cx_cache_thread_init(&drain_cache, &front, CX_LIST_HIGHWATER, CX_LIST_MIDWATER, CX_LIST_LOWWATER);
    // 60000 nodes out: the refill at the low water mark grew a second block.
    std::vector<void *> items;
    for (int i = 0; i < 60000; i++) items.push_back(cx_cache_get(&front));
    // Two blocks of 50000 were grown, so 40000 remain between front and pool after 60000 are
    // taken.
    EXPECT_EQ(front.count + drain_cache.free_count, 100000u - 60000u);
    for (size_t i = 0; i + 1 < items.size(); i++) cx_cache_put(&front, items[i]);
    // Putting back 59999 brings the front to 99999 without touching the pool.
    EXPECT_EQ(front.count, 99999u);
    EXPECT_EQ(drain_cache.free_count, 0u);
    // The put that reaches highwater moves the 50000 above midwater to the pool at once.
    cx_cache_put(&front, items.back());
    EXPECT_EQ(front.count, 50000u);
    EXPECT_EQ(drain_cache.free_count, 50000u);
    EXPECT_EQ(front.pool_avail, 50000u);
    // The nodes moved back are handed out again.
    for (int i = 0; i < 100000; i++) ASSERT_NE(cx_cache_get(&front), nullptr) << i;
}

TEST(Cache, FixedCountIsUsedUpAndListOperationsThenFail) {
    cx_cache_thread front;
    // A fixed count of 3 gives one block of 4 records, items starting at start; index 3 lies past
    // the end and gives null.
    ASSERT_EQ(cx_cache_init(&fixed_cache, "fixed", 3, sizeof(cx_list), 60), 1);
    EXPECT_EQ(block_size(fixed_cache.block), 4 * sizeof(cx_list));
    EXPECT_EQ(cx_cache_item_at(&fixed_cache, 2), fixed_cache.start + 2 * sizeof(cx_list));
    EXPECT_EQ(cx_cache_item_at(&fixed_cache, 3), nullptr);
    // The front starts with all 3 items, returned as the count.
    EXPECT_EQ(cx_cache_thread_init(&fixed_cache, &front, 10, 5, 1), 3u);

    // The _to calls draw nodes from the given front rather than the library's own.
    cx_list *l = cx_list_append_to(&front, 0, nullptr, ptr(1));
    l = cx_list_append_to(&front, 0, l, ptr(2));
    // Copying needs two nodes, one is left: nothing is kept.
    EXPECT_EQ(cx_list_copy_to(&front, l), nullptr);
    // Two nodes hold the list and one remains to be drawn.
    EXPECT_EQ(front.count + fixed_cache.free_count, 1u);
    l = cx_list_prepend_to(&front, 0, l, ptr(0));
    EXPECT_EQ(data(l), (std::vector<intptr_t>{0, 1, 2}));
    // With all 3 nodes in the list, prepend and append fail and return null.
    EXPECT_EQ(cx_list_prepend_to(&front, 0, l, ptr(5)), nullptr);
    EXPECT_EQ(cx_list_append_to(&front, 0, l, ptr(5)), nullptr);
    // Removing a node frees it, so the next append succeeds.
    l = cx_list_remove_to(&front, l, ptr(1));
    EXPECT_NE(cx_list_append_to(&front, 0, l, ptr(5)), nullptr);
    cx_list_free_to(&front, l);
    cx_cache_thread_cleanup(&fixed_cache, &front);
    // Thread cleanup returns every item to the pool; cache cleanup then leaves no free list.
    EXPECT_EQ(fixed_cache.free_count, 3u);
    cx_cache_cleanup(&fixed_cache);
    EXPECT_EQ(fixed_cache.free_list, nullptr);
}

// An item must hold the free link, so any size below sizeof(void *) is refused.
TEST(Cache, ItemSizeMustHoldTheFreeLink) {
    cx_cache c;
    for (uint32_t size : {0u, 3u, (uint32_t)sizeof(void *) - 1}) EXPECT_EQ(cx_cache_init(&c, "small", 4, size, 60), 0);
    ASSERT_EQ(cx_cache_init(&c, "odd", 4, sizeof(void *) + 1, 60), 1);
    // Unaligned items chain and hand out all the same.
    cx_cache_thread front;
    cx_cache_thread_init(&c, &front, 10, 5, 1);
    // Items follow each other at a stride of sizeof(void *) + 1 from start; the fifth get finds
    // none.
    for (int i = 0; i < 4; i++) EXPECT_EQ(cx_cache_get(&front), c.start + (size_t)i * (sizeof(void *) + 1));
    EXPECT_EQ(cx_cache_get(&front), nullptr);
    cx_cache_cleanup(&c);
}

TEST(CacheDeathTest, ItemOutsideTheCacheIsFatal) {
    cx_list_nodes_init();
    // Debug output lets the warning and the fatal line reach stderr for matching.
    cx_log_set_output_level(CX_LOG_DEBUG);
    // A zeroed node on the stack, outside every block of the List Cache.
    cx_list bogus{};
    // The range report, then the bare fatal prefix (in every build).
    EXPECT_DEATH(cx_list_node_free(&bogus),
                 "\\[General:Warning\\] List Cache: cache corruption, .* < 0x[0-9a-f]+ < .* \\(1/.*\\)\n"
                 ".*CX-BUG at cache:[0-9]+/cx_cache_check\\(\\): \n");
    cx_log_set_output_level(CX_LOG_ALERT);
}

#endif

}  // namespace
