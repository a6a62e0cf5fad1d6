// Chained hash table in one block with a fixed pool of nodes: inserting never
// allocates; cx_hashtable_put_grow rebuilds a full table at twice the size.
#pragma once
#include <cstdint>

#define CX_HASHTABLE_MAGIC 0x3344Fu

// Keys and values are pointer-sized words that the table neither copies nor
// releases (integers are stored cast to void *).
typedef uint32_t (*cx_hash_fn)(const void *key);
typedef int (*cx_equal_fn)(const void *a, const void *b);  // nonzero when equal
typedef void (*cx_hash_foreach_fn)(void *key, void *value, void *user);
// An entry matches when the result's low byte is not 0.
typedef int (*cx_hash_predicate_fn)(void *key, void *value, void *user);

struct cx_hash_node {
    cx_hash_node *next;
    void *key;
    void *value;
};

// Header of the block; size bucket heads and then size nodes follow it.
struct cx_hashtable {
    uint32_t magic;       // CX_HASHTABLE_MAGIC while valid, 0 once released
    int32_t tag;          // the caller's, carried over when rebuilt
    uint32_t size;        // buckets and nodes
    uint32_t count;       // entries stored
    cx_hash_node *free;   // free node list
    cx_hash_node *pool;   // first node of the pool
    cx_hash_fn hash;      // cx_hash_int when NULL
    cx_equal_fn equal;    // keys compared as words when NULL
};

struct cx_hashtable_iterator {
    cx_hashtable *table;
    uint32_t bucket;
    cx_hash_node *node;   // current entry; NULL when the walk is over
};

// Smallest power of two from 1 to 2^30 that is at least n; n above 2^30.
uint32_t cx_hash_round(uint32_t n);
// Block size for n entries: the header, and a bucket head and a node for each
// of cx_hash_round(n) entries. A size beyond 32 bits aborts as exhaustion does.
uint32_t cx_hashtable_bytes(uint32_t n);
// Lays a table out in block (at least cx_hashtable_bytes(n) bytes).
cx_hashtable *cx_hashtable_setup(int32_t tag, void *block, cx_hash_fn hash, cx_equal_fn equal, uint32_t n);
cx_hashtable *cx_hashtable_new(int32_t tag, cx_hash_fn hash, cx_equal_fn equal, uint32_t n);  // never NULL
void cx_hashtable_free(cx_hashtable *table);
uint32_t cx_hashtable_count(const cx_hashtable *table);
void *cx_hashtable_get(cx_hashtable *table, const void *key);
int cx_hashtable_lookup(cx_hashtable *table, const void *key, void **key_out, void **value_out);
// 1, or 0 when table is NULL or no free node is left (nothing stored).
int cx_hashtable_put(cx_hashtable *table, void *key, void *value);
// Like put; a full table is rebuilt at twice its count and *table replaced.
void cx_hashtable_put_grow(cx_hashtable **table, void *key, void *value);
void *cx_hashtable_remove(cx_hashtable *table, const void *key);
void cx_hashtable_foreach(cx_hashtable *table, cx_hash_foreach_fn fn, void *user);
uint32_t cx_hashtable_remove_if(cx_hashtable *table, cx_hash_predicate_fn predicate, void *user);
uint32_t cx_hashtable_clear(cx_hashtable *table);
int cx_hashtable_is_full(const cx_hashtable *table);

// Walk bucket by bucket, each chain in order. The current entry must not be
// removed during the walk. A NULL iterator or table is fatal where the level
// checks them (CX_HAS_HASH_ITERATOR_CHECKS); elsewhere init returns 0 for
// them (a cleared iterator when only the table is missing) and next ignores
// a NULL iterator. 1 when positioned.
int cx_hashtable_iterator_init(cx_hashtable_iterator *it, cx_hashtable *table);
void cx_hashtable_iterator_next(cx_hashtable_iterator *it);

uint32_t cx_hash_int(const void *key);    // of the key's low 32 bits
uint32_t cx_hash_str(const void *s);
int cx_str_equal(const void *a, const void *b);
int cx_hash_always(void *key, void *value, void *user);  // 1: the predicate of clear
