// Named fixed-size item cache with front caches and water marks (levels
// without item caches have none of this).
#include <cstring>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_log.h"

#if CX_HAS_ITEM_CACHES

namespace {

// Free items are chained through their first pointer-sized word; items need
// not be aligned for a pointer, hence the copies.
void *link_of(const void *item) {
    void *next;
    memcpy(&next, item, sizeof next);
    return next;
}

void set_link(void *item, void *next) { memcpy(item, &next, sizeof next); }

uint8_t *item_of(void *block, uint32_t i, uint32_t item_size) {
    return static_cast<uint8_t *>(block) + (size_t)i * item_size;
}

// Range codes of cx_cache_check.
enum : uint32_t {
    PUT_ITEM = 1, PUT_HEAD = 2, PUT_NEXT = 3,
    REFILL_ITEM = 4, REFILL_NEXT = 5,
    GET_HEAD = 6, GET_NEXT = 7,
    INIT_ITEM = 8, INIT_HEAD = 9,
};

}  // namespace

// Aborts unless p lies within the cache's item range; code names the place.
static void cx_cache_check(const cx_cache *cache, const void *p, uint32_t code) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (p && a >= reinterpret_cast<uintptr_t>(cache->begin) && a <= reinterpret_cast<uintptr_t>(cache->end)) return;
    CX_LOG(CX_FAC_GENERAL, CX_LOG_WARNING, "%s: cache corruption, %p < %p < %p (%u/%p)", cache->name,
           (void *)cache->begin, p, (void *)cache->end, (unsigned)code, cache->block);
    cx_bug(__FILE__, __LINE__, __func__, nullptr);
}

namespace {

void check_with_next(const cx_cache *cache, const void *item, uint32_t item_code, uint32_t next_code) {
    cx_cache_check(cache, item, item_code);
    if (void *next = link_of(item)) cx_cache_check(cache, next, next_code);
}

// Widens the valid range to cover n items of block and chains them, first
// item first, in front of the cache's free list.
void add_block(cx_cache *cache, void *block, uint32_t n) {
    uint8_t *first = item_of(block, 0, cache->item_size);
    uint8_t *last = item_of(block, n, cache->item_size);
    auto lo = reinterpret_cast<uintptr_t>(first), hi = reinterpret_cast<uintptr_t>(last);
    if (!cache->begin || lo < reinterpret_cast<uintptr_t>(cache->begin)) cache->begin = first;
    if (!cache->end || hi > reinterpret_cast<uintptr_t>(cache->end)) cache->end = last;
    for (uint32_t i = n; i-- > 0;) {
        uint8_t *item = item_of(block, i, cache->item_size);
        cx_cache_check(cache, item, INIT_ITEM);
        if (cache->free_list) cx_cache_check(cache, cache->free_list, INIT_HEAD);
        set_link(item, cache->free_list);
        cache->free_list = item;
    }
    cache->free_count += n;
}

// Moves the first n items of the list at *from (which must hold them) in
// front of the list at *to.
void move_items(void **from, void **to, uint32_t n) {
    if (n == 0) return;
    void *first = *from, *last = first;
    CX_BUG_ON(!last);
    for (uint32_t i = 1; i < n; i++) {
        last = link_of(last);
        CX_BUG_ON(!last);
    }
    *from = link_of(last);
    set_link(last, *to);
    *to = first;
}

void refill(cx_cache_thread *front) {
    cx_cache *cache = front->cache;
    if (!cache->free_list && cache->count == 0 && front->midwater > 0) {
        // One block per growth, the last of its midwater + 1 items unused.
        uint32_t bytes = cx_size_mul_add((uint64_t)front->midwater + 1, cache->item_size, 0);
        add_block(cache, cx_zalloc(cache->id, bytes), front->midwater);
    }
    // Checked walk over the items that move, then one splice.
    uint32_t n = 0;
    for (void *item = cache->free_list; item && n < front->midwater; item = link_of(item), n++)
        check_with_next(cache, item, REFILL_ITEM, REFILL_NEXT);
    move_items(&cache->free_list, &front->head, n);
    cache->free_count -= n < cache->free_count ? n : cache->free_count;
    front->count += n;
    front->pool_avail = cache->free_count;
}

}  // namespace

int cx_cache_init(cx_cache *cache, const char *name, uint32_t count, uint32_t item_size, uint16_t id) {
    *cache = cx_cache{};
    cx_strlcpy(cache->name, name ? name : "", sizeof cache->name);
    cache->count = count;
    cache->item_size = item_size;
    cache->id = id;
    // An item must hold the free-list link.
    if (item_size < sizeof(void *)) {
        CX_LOG(CX_FAC_GENERAL, CX_LOG_INFO, "Cache %s, itemsize is too small", cache->name);
        return 0;
    }
    if (count > 0) {
        uint32_t bytes = cx_size_mul_add((uint64_t)count + 1, item_size, 0);
        cache->block = cx_zalloc(id, bytes);
        cache->start = static_cast<uint8_t *>(cache->block);
        add_block(cache, cache->block, count);
    }
    CX_LOG(CX_FAC_GENERAL, CX_LOG_INFO, "Cache %s init, data: %p, begin: %p, end: %p, size: %u, item_size: %u",
           cache->name, cache->block, (void *)cache->begin, (void *)cache->end, (unsigned)count, (unsigned)item_size);
    return 1;
}

uint32_t cx_cache_thread_init(cx_cache *cache, cx_cache_thread *front, uint32_t highwater, uint32_t midwater,
                              uint32_t lowwater) {
    CX_LOG(CX_FAC_GENERAL, CX_LOG_INFO,
           "Cache %s thread init: highwater: %u, midwater: %u, lowwater: %u, pool-avail: %u", cache->name,
           (unsigned)highwater, (unsigned)midwater, (unsigned)lowwater, (unsigned)cache->free_count);
    *front = cx_cache_thread{};
    front->highwater = highwater;
    front->midwater = midwater;
    front->lowwater = lowwater;
    front->cache = cache;
    front->pool_avail = cache->free_count;
    return cache->free_count;
}

void *cx_cache_get(cx_cache_thread *front) {
    if (front->count <= front->lowwater) refill(front);
    if (front->count == 0) return nullptr;
    void *item = front->head;
    CX_BUG_ON(!item);
    check_with_next(front->cache, item, GET_HEAD, GET_NEXT);
    front->head = link_of(item);
    front->count--;
    return item;
}

void cx_cache_put(cx_cache_thread *front, void *item) {
    cx_cache *cache = front->cache;
    cx_cache_check(cache, item, PUT_ITEM);
    if (front->head) check_with_next(cache, front->head, PUT_HEAD, PUT_NEXT);
    set_link(item, front->head);
    front->head = item;
    front->count++;
    if (front->count >= front->highwater && front->count > front->midwater) {
        uint32_t n = front->count - front->midwater;
        move_items(&front->head, &cache->free_list, n);
        cache->free_count += n;
        front->count = front->midwater;
        front->pool_avail = cache->free_count;
    }
}

void cx_cache_thread_cleanup(cx_cache *cache, cx_cache_thread *front) {
    move_items(&front->head, &cache->free_list, front->count);
    CX_BUG_ON(front->head);  // more items than counted
    cache->free_count += front->count;
    front->count = 0;
    front->pool_avail = cache->free_count;
}

void cx_cache_cleanup(cx_cache *cache) {
    if (!cache->block) return;
    // Only a cache of fixed count has an initial block, and all its items
    // live there: nothing may be handed out from it any more.
    cx_free(cache->block);
    cache->block = nullptr;
    cache->start = nullptr;
    cache->begin = cache->end = nullptr;
    cache->free_list = nullptr;
    cache->free_count = 0;
}

void *cx_cache_item_at(cx_cache *cache, uint32_t i) {
    if (!cache->start || i >= cache->count) return nullptr;
    return item_of(cache->start, i, cache->item_size);
}
#endif
