// Chained hash table in one block with a fixed node pool.
#include <cstring>

#include "cx_alloc.h"
#include "cx_hash.h"
#include "cx_log.h"

namespace {

// The bucket array starts right after the header in the same block, and the node pool follows the
// buckets.
cx_hash_node **buckets_of(cx_hashtable *t) { return reinterpret_cast<cx_hash_node **>(t + 1); }

// With no hash function, the key pointer itself is hashed. size is at least 1, so the modulo is
// defined. For example, hash 21 in a table of size 8 lands in bucket 5.
cx_hash_node **bucket_for(cx_hashtable *t, const void *key) {
    uint32_t h = t->hash ? t->hash(key) : cx_hash_int(key);
    return &buckets_of(t)[h % t->size];
}

// With no equal function, keys match only when they are the same pointer, which pairs with the
// pointer hash used when no hash function is set.
bool same_key(const cx_hashtable *t, const void *a, const void *b) { return t->equal ? t->equal(a, b) != 0 : a == b; }

// The link that points at key's node, or at the end of its chain.
cx_hash_node **link_for(cx_hashtable *t, const void *key) {
    // Returning the link rather than the node lets put store a new node at the end of the chain
    // and lets drop unlink without tracking a predecessor.
    cx_hash_node **link = bucket_for(t, key);
    while (*link && !same_key(t, (*link)->key, key)) link = &(*link)->next;
    return link;
}

// Unlinks the node *link points at and gives it back to the free list.
void drop(cx_hashtable *t, cx_hash_node **link) {
    cx_hash_node *n = *link;
    *link = n->next;
    // Clears key and value so that the free node holds no reference to them. The keys and values
    // themselves are not freed.
    n->key = n->value = nullptr;
    n->next = t->free;
    t->free = n;
    t->count--;
}

// Moves the iterator to the first node of the first non-empty bucket from b on.
void seek_bucket(cx_hashtable_iterator *it, uint32_t b) {
    cx_hash_node **buckets = buckets_of(it->table);
    for (; b < it->table->size; b++) {
        if (buckets[b]) {
            it->bucket = b;
            it->node = buckets[b];
            return;
        }
    }
    // Past the last bucket, bucket becomes size and node becomes NULL, which is how callers detect
    // the end.
    it->bucket = it->table->size;
    it->node = nullptr;
}

}  // namespace

// Rounds up to a power of two: 0 and 1 give 1, and 5 gives 8. An n above 2^30 is returned
// unrounded, so such a table's size need not be a power of two.
uint32_t cx_hash_round(uint32_t n) {
    if (n > (1u << 30)) return n;
    uint32_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

// One block holds the header, size bucket pointers and size nodes, so a table never holds more
// than size entries. For example, n = 5 gives 8 buckets and 8 nodes.
uint32_t cx_hashtable_bytes(uint32_t n) {
    return cx_size_mul_add(cx_hash_round(n), sizeof(cx_hash_node *) + sizeof(cx_hash_node), sizeof(cx_hashtable));
}

// The block must hold at least cx_hashtable_bytes(n) bytes. Buckets start empty, and the nodes are
// chained in index order as the free list, so the first put uses pool[0].
cx_hashtable *cx_hashtable_setup(int32_t tag, void *block, cx_hash_fn hash, cx_equal_fn equal, uint32_t n) {
    if (!block) return nullptr;
    auto *t = static_cast<cx_hashtable *>(block);
    uint32_t size = cx_hash_round(n);
    *t = cx_hashtable{CX_HASHTABLE_MAGIC, tag, size, 0, nullptr, nullptr, hash, equal};
    cx_hash_node **buckets = buckets_of(t);
    memset(buckets, 0, (size_t)size * sizeof *buckets);
    auto *pool = reinterpret_cast<cx_hash_node *>(buckets + size);
    for (uint32_t i = 0; i < size; i++) pool[i] = cx_hash_node{i + 1 < size ? &pool[i + 1] : nullptr, nullptr, nullptr};
    t->free = t->pool = pool;
    return t;
}

// cx_zalloc aborts rather than returning NULL, so a NULL block does not reach the setup from here.
cx_hashtable *cx_hashtable_new(int32_t tag, cx_hash_fn hash, cx_equal_fn equal, uint32_t n) {
    uint32_t bytes = cx_hashtable_bytes(n);
    return cx_hashtable_setup(tag, cx_zalloc(CX_ID_HASHTABLE, bytes), hash, equal, n);
}

// The magic is cleared before the block is freed. Stored keys and values are left to the caller.
void cx_hashtable_free(cx_hashtable *table) {
    if (!table) return;
    table->magic = 0;
    cx_free(table);
}

uint32_t cx_hashtable_count(const cx_hashtable *table) { return table ? table->count : 0; }

// Full means every pool node is in use. A put of a new key then fails, while a put of an existing
// key still succeeds.
int cx_hashtable_is_full(const cx_hashtable *table) { return table && !table->free; }

// key_out receives the stored key, which may be a different pointer from key when an equal
// function is set. Returns 1 when the key is found.
int cx_hashtable_lookup(cx_hashtable *table, const void *key, void **key_out, void **value_out) {
    if (!table) return 0;
    cx_hash_node *n = *link_for(table, key);
    if (!n) return 0;
    if (key_out) *key_out = n->key;
    if (value_out) *value_out = n->value;
    return 1;
}

void *cx_hashtable_get(cx_hashtable *table, const void *key) {
    void *value = nullptr;
    cx_hashtable_lookup(table, key, nullptr, &value);
    return value;
}

// Returns 0 only for a NULL table, or for a new key when no free node is left. New nodes go at the
// end of their chain.
int cx_hashtable_put(cx_hashtable *table, void *key, void *value) {
    if (!table) return 0;
    cx_hash_node **link = link_for(table, key);
    if (*link) {
        (*link)->value = value;  // the stored key stays
        return 1;
    }
    cx_hash_node *n = table->free;
    if (!n) return 0;
    table->free = n->next;
    *n = cx_hash_node{nullptr, key, value};
    *link = n;
    table->count++;
    return 1;
}

// This call does not fail. When put fails, the table is full, so count equals size; the entries
// are copied into a table built for twice that count, and the old table is freed. For example, a
// full table of size 8 is replaced by one of size 16.
void cx_hashtable_put_grow(cx_hashtable **table, void *key, void *value) {
    CX_BUG_ON(!table || !*table);
    cx_hashtable *old = *table;
    if (cx_hashtable_put(old, key, value)) return;
    cx_hashtable *grown = cx_hashtable_new(old->tag, old->hash, old->equal, cx_size_add(old->count, old->count));
    cx_hashtable_iterator it;
    for (cx_hashtable_iterator_init(&it, old); it.node; cx_hashtable_iterator_next(&it))
        cx_hashtable_put(grown, it.node->key, it.node->value);
    cx_hashtable_put(grown, key, value);
    cx_hashtable_free(old);
    *table = grown;
}

// Returns the stored value, so NULL means either that the key is absent or that a NULL value was
// stored.
void *cx_hashtable_remove(cx_hashtable *table, const void *key) {
    if (!table) return nullptr;
    cx_hash_node **link = link_for(table, key);
    if (!*link) return nullptr;
    void *value = (*link)->value;
    drop(table, link);
    return value;
}

void cx_hashtable_foreach(cx_hashtable *table, cx_hash_foreach_fn fn, void *user) {
    if (!table) return;
    cx_hash_node **buckets = buckets_of(table);
    for (uint32_t b = 0; b < table->size; b++)
        for (cx_hash_node *n = buckets[b]; n; n = n->next) fn(n->key, n->value, user);
}

// After a removal, link stays where it is, because drop has already made *link point at the
// following node.
uint32_t cx_hashtable_remove_if(cx_hashtable *table, cx_hash_predicate_fn predicate, void *user) {
    if (!table) return 0;
    uint32_t removed = 0;
    cx_hash_node **buckets = buckets_of(table);
    for (uint32_t b = 0; b < table->size; b++) {
        cx_hash_node **link = &buckets[b];
        while (*link) {
            // Only the low byte of the predicate's result decides, so a result such as 256 keeps
            // the entry.
            if ((uint8_t)predicate((*link)->key, (*link)->value, user)) {
                drop(table, link);
                removed++;
            } else {
                link = &(*link)->next;
            }
        }
    }
    return removed;
}

int cx_hash_always(void *, void *, void *) { return 1; }

// Removes every entry through an always-true predicate and returns how many there were.
uint32_t cx_hashtable_clear(cx_hashtable *table) { return cx_hashtable_remove_if(table, cx_hash_always, nullptr); }

// On success the iterator sits on the first node, or node is NULL for an empty table. Loops run
// while it.node is set, as in cx_hashtable_put_grow.
int cx_hashtable_iterator_init(cx_hashtable_iterator *it, cx_hashtable *table) {
#if CX_HAS_HASH_ITERATOR_CHECKS
    CX_BUG_ON(!it);
    CX_BUG_ON(!table);
#else
    if (!it) return 0;
#endif
    *it = cx_hashtable_iterator{};
    if (!table) return 0;
    it->table = table;
    seek_bucket(it, 0);
    return 1;
}

// Follows the chain, then moves on to the next non-empty bucket. Once node is NULL, further calls
// do nothing.
void cx_hashtable_iterator_next(cx_hashtable_iterator *it) {
#if CX_HAS_HASH_ITERATOR_CHECKS
    CX_BUG_ON(!it);
#endif
    if (!it || !it->node) return;
    if (it->node->next)
        it->node = it->node->next;
    else
        seek_bucket(it, it->bucket + 1);
}

// Hashes the low 32 bits of the pointer value, not anything the pointer points at.
uint32_t cx_hash_int(const void *key) {
    // One mixing step of Bob Jenkins' lookup2.
    uint32_t a = (uint32_t)(uintptr_t)key + 0x9e3779b9u, b = 0x9e3779b9u, c = 42;
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
    return c;
}

// For example, "ab" gives 97 * 31 + 98 = 3105, and the empty string gives 0. Bytes above 127 are
// read as signed char, so they add negative values.
uint32_t cx_hash_str(const void *s) {
    auto *p = static_cast<const signed char *>(s);
    if (!*p) return 0;
    uint32_t h = (uint32_t)(int32_t)*p;
    while (*++p) h = h * 31 + (uint32_t)(int32_t)*p;
    return h;
}

// Returns 1 for equal strings, which matches same_key's nonzero test.
int cx_str_equal(const void *a, const void *b) {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}
