// Named fixed-size item cache with front caches, and the doubly linked list
// whose nodes come from the item cache "List Cache" (levels with item caches)
// or from a private node pool (levels without).
#pragma once
#include <cstdint>

#include "cx_config.h"

#if CX_HAS_ITEM_CACHES

// ---------------------------------------------------------------------------
// Item cache
//
// Free items are chained through their first pointer-sized word. A cache made
// with an initial count above 0 owns one block of (count + 1) x item_size
// bytes and never grows; a cache made with count 0 starts empty and grows by
// the front cache's midwater items whenever a refill finds it empty. Every
// item handed out or taken back must lie within [begin, end]; anything else
// is reported and aborts.

#define CX_CACHE_NAME_MAX 32

struct cx_cache {
    void *free_list;        // chained through each item's first word
    uint32_t free_count;    // "pool-avail"
    uint32_t count;         // initial item count (0: grows on demand)
    uint32_t item_size;
    void *block;            // initial block, released by cx_cache_cleanup
    uint8_t *start;         // its first item
    uint8_t *begin;         // valid item range, widened when the cache grows
    uint8_t *end;
    char name[CX_CACHE_NAME_MAX];
    uint16_t id;            // allocation id of the cache's blocks
};

// Front cache: a local free list that exchanges items with its cache in
// batches, between the low and the high water mark.
struct cx_cache_thread {
    void *head;             // local free list
    uint32_t pool_avail;    // the cache's free count at the last exchange
    uint32_t count;         // items on the local list
    uint32_t highwater;
    uint32_t midwater;
    uint32_t lowwater;
    cx_cache *cache;
};

// 1 on success; 0 when item_size cannot hold the free-list link (a pointer).
int cx_cache_init(cx_cache *cache, const char *name, uint32_t count, uint32_t item_size, uint16_t id);
// Binds front to cache; returns the cache's free count.
uint32_t cx_cache_thread_init(cx_cache *cache, cx_cache_thread *front, uint32_t highwater, uint32_t midwater,
                              uint32_t lowwater);
void *cx_cache_get(cx_cache_thread *front);            // NULL when no item can be had
void cx_cache_put(cx_cache_thread *front, void *item);  // item must not be NULL
// Every item of the front goes back to the cache's free list.
void cx_cache_thread_cleanup(cx_cache *cache, cx_cache_thread *front);
// Releases the initial block (grown blocks stay).
void cx_cache_cleanup(cx_cache *cache);
// Item i of the initial block; NULL when i is not below the initial count.
void *cx_cache_item_at(cx_cache *cache, uint32_t i);
#endif

// ---------------------------------------------------------------------------
// List
//
// A list is a pointer to its first node (the head); NULL is the empty list.
// Walking forward follows next until NULL. Representation: the head's prev
// points at the last node of its list (itself for a one-node list), so that
// the last node is found in O(1); every other node's prev is its predecessor.
// A node is a head exactly when its prev is NULL or its prev's next is not
// the node itself (the last node's next is always NULL). A head whose prev is
// NULL (a node from cx_list_node_new linked by hand) is accepted: its last
// node is then found by walking. Walking backward from a node stops at the
// head, which cx_list_is_head recognises; never follow the head's prev as a
// predecessor.
//
// Every operation keeps this form. Operations take the head of a list,
// except cx_list_prepend and cx_list_append, which accept any node of it (the
// head is then found by walking back), and cx_list_cut, which takes the node
// to cut at. A node given back to the cache carries CX_LIST_FREED in prev.

struct cx_list {
    int32_t value;
    cx_list *next;
    cx_list *prev;
    void *data;  // the record the node carries
};

#define CX_LIST_FREED 0xfaceb00bu

#if CX_HAS_ITEM_CACHES
// Water marks of the List Cache's front caches; it grows by midwater nodes.
#define CX_LIST_HIGHWATER 100000u
#define CX_LIST_MIDWATER 50000u
#define CX_LIST_LOWWATER 100u

// The List Cache (allocation id 2, item size sizeof(cx_list), initial count
// 0) and its global front cache, one pair per copy of the library.
extern cx_cache cx_list_cache;
extern cx_cache_thread cx_list_front;

// Sets up the List Cache and its global front; a second call keeps both as
// they are. Returns 1.
int cx_list_cache_init();
// Front nodes back to the cache, initial block released; grown blocks stay.
void cx_list_cache_cleanup();
// Binds another front cache to the List Cache with the same water marks,
// and gives its nodes back.
uint32_t cx_list_thread_init(cx_cache_thread *front);
void cx_list_thread_cleanup(cx_cache_thread *front);

cx_list *cx_list_node_take(cx_cache_thread *front);  // not cleared; NULL when none
cx_list *cx_list_node_new();                         // zeroed, from the global front
void cx_list_node_free(cx_list *node);
void cx_list_node_free_to(cx_cache_thread *front, cx_list *node);
#else
// The node pool: blocks of CX_LIST_POOL_BLOCK nodes (allocation id 2), each
// after a node-sized record that links the blocks, newest first. Nodes taken
// are zeroed.
#define CX_LIST_POOL_BLOCK 1000u
struct cx_list_pool {
    cx_list *free;        // free nodes, chained through next
    cx_list *blocks;      // newest block first
    uint32_t free_count;
    uint32_t block_count;
};
extern cx_list_pool cx_list_nodes;

cx_list *cx_list_node_new();  // never NULL: a new block when none is free
void cx_list_node_free(cx_list *node);
#endif

// The node supply's start-up step of cx_lib_init: sets up the List Cache (a
// second call keeps the nodes held); the node pool starts empty. Returns 1.
int cx_list_nodes_init();
// Its tear-down: cx_list_cache_cleanup, or every block of the node pool back
// to the allocator (the pool is empty again).
void cx_list_nodes_cleanup();

// Returns the new node (in front of list; between list's predecessor and
// list when list is not the head), NULL when no node could be had.
cx_list *cx_list_prepend(int32_t value, cx_list *list, void *data);
#if CX_HAS_ITEM_CACHES
cx_list *cx_list_prepend_to(cx_cache_thread *front, int32_t value, cx_list *list, void *data);
#endif
// Links a new node after the last node; returns list, or the new node when
// list is empty; NULL when no node could be had. O(1) when list is the head.
cx_list *cx_list_append(int32_t value, cx_list *list, void *data);
#if CX_HAS_ITEM_CACHES
cx_list *cx_list_append_to(cx_cache_thread *front, int32_t value, cx_list *list, void *data);
#endif
// Links b behind the last node of a; returns a, or b when a is empty. O(1).
cx_list *cx_list_concat(cx_list *a, cx_list *b);
// Reverses the order; returns the old last node, the new head.
cx_list *cx_list_reverse(cx_list *list);
// A new list with one node per node of list, same data, value 0; NULL when
// list is empty or nodes ran out (nothing is kept then).
cx_list *cx_list_copy(cx_list *list);
#if CX_HAS_ITEM_CACHES
cx_list *cx_list_copy_to(cx_cache_thread *front, cx_list *list);
#endif
cx_list *cx_list_last(cx_list *list);  // O(1)
uint32_t cx_list_length(const cx_list *list);
cx_list *cx_list_find(cx_list *list, const void *data);
// Unlinks and gives back the first node carrying data; returns the new head.
cx_list *cx_list_remove(cx_list *list, const void *data);
#if CX_HAS_ITEM_CACHES
cx_list *cx_list_remove_to(cx_cache_thread *front, cx_list *list, const void *data);
#endif
// Unlinks node without giving it back (its next and prev become NULL);
// returns the new head.
cx_list *cx_list_unlink(cx_list *list, cx_list *node);
// Detaches node from its predecessor: the list ends before node, and node
// becomes the head of the rest.
void cx_list_cut(cx_list *node);
void cx_list_free(cx_list *list);
#if CX_HAS_ITEM_CACHES
void cx_list_free_to(cx_cache_thread *front, cx_list *list);
#endif
// cx_free of every non-NULL data, then the nodes go back.
void cx_list_free_full(cx_list *list);
#if CX_HAS_ITEM_CACHES
void cx_list_free_full_to(cx_cache_thread *front, cx_list *list);
#endif
// Merge sort by compare(a, b, user) on the data; at a tie the node of the
// second half comes first (the sort is not stable). Returns the new head.
typedef int (*cx_list_compare_fn)(const void *a, const void *b, void *user);
cx_list *cx_list_sort(cx_list *list, cx_list_compare_fn compare, void *user);

// True when node heads its list (see the representation above).
inline bool cx_list_is_head(const cx_list *node) { return !node->prev || node->prev->next != node; }
