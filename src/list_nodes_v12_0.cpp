// Where list nodes come from at levels without item caches: a private pool
// that grows in blocks of CX_LIST_POOL_BLOCK nodes and never shrinks while
// the library runs. Free nodes are chained through next and marked in prev.
#include <cstdint>

#include "cx_alloc.h"
#include "cx_list.h"

cx_list_pool cx_list_nodes;

namespace {

cx_list *const freed_mark = reinterpret_cast<cx_list *>(uintptr_t{CX_LIST_FREED});

void push_free(cx_list *node) {
    node->prev = freed_mark;
    node->next = cx_list_nodes.free;
    cx_list_nodes.free = node;
    cx_list_nodes.free_count++;
}

// A block is one node-sized record (data: the block itself, next: the block
// allocated before it) followed by the nodes, pushed so that the first node
// is handed out first.
void grow() {
    auto *block = static_cast<cx_list *>(cx_malloc(CX_ID_LIST_CACHE, sizeof(cx_list) * (CX_LIST_POOL_BLOCK + 1)));
    block[0] = cx_list{0, cx_list_nodes.blocks, nullptr, block};
    cx_list_nodes.blocks = block;
    cx_list_nodes.block_count++;
    for (uint32_t i = CX_LIST_POOL_BLOCK; i > 0; i--) push_free(&block[i]);
}

}  // namespace

cx_list *cx_list_node_new() {
    if (!cx_list_nodes.free) grow();
    cx_list *n = cx_list_nodes.free;
    cx_list_nodes.free = n->next;
    cx_list_nodes.free_count--;
    *n = cx_list{};
    return n;
}

void cx_list_node_free(cx_list *node) {
    if (node) push_free(node);
}

int cx_list_nodes_init() { return 1; }

void cx_list_nodes_cleanup() {
    while (cx_list *block = cx_list_nodes.blocks) {
        cx_list_nodes.blocks = block->next;
        cx_free(block);
    }
    cx_list_nodes = cx_list_pool{};
}
