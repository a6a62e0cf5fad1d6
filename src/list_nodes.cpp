// Where list nodes come from at levels with item caches: the "List Cache"
// and its global front cache (list_nodes_v12_0.cpp has the node pool of the
// levels without item caches).
#include <cstdint>

#include "cx_alloc.h"
#include "cx_list.h"

cx_cache cx_list_cache;
cx_cache_thread cx_list_front;

int cx_list_cache_init() {
    // A second call must not drop the nodes the cache and its front hold.
    if (cx_list_cache.item_size == 0 &&
        !cx_cache_init(&cx_list_cache, "List Cache", 0, sizeof(cx_list), CX_ID_LIST_CACHE))
        return 0;
    if (!cx_list_front.cache) cx_list_thread_init(&cx_list_front);
    return 1;
}

void cx_list_cache_cleanup() {
    cx_cache_thread_cleanup(&cx_list_cache, &cx_list_front);
    cx_cache_cleanup(&cx_list_cache);
}

uint32_t cx_list_thread_init(cx_cache_thread *front) {
    return cx_cache_thread_init(&cx_list_cache, front, CX_LIST_HIGHWATER, CX_LIST_MIDWATER, CX_LIST_LOWWATER);
}

void cx_list_thread_cleanup(cx_cache_thread *front) { cx_cache_thread_cleanup(&cx_list_cache, front); }

cx_list *cx_list_node_take(cx_cache_thread *front) { return static_cast<cx_list *>(cx_cache_get(front)); }

cx_list *cx_list_node_new() {
    cx_list *n = cx_list_node_take(&cx_list_front);
    if (n) *n = cx_list{};
    return n;
}

void cx_list_node_free_to(cx_cache_thread *front, cx_list *node) {
    if (!node) return;
    node->prev = reinterpret_cast<cx_list *>(uintptr_t{CX_LIST_FREED});
    cx_cache_put(front, node);
}

void cx_list_node_free(cx_list *node) { cx_list_node_free_to(&cx_list_front, node); }

int cx_list_nodes_init() { return cx_list_cache_init(); }

void cx_list_nodes_cleanup() { cx_list_cache_cleanup(); }
