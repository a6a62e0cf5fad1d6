// Doubly linked list. The head's prev points at the last node (see
// cx_list.h), so append and concat take constant time. Nodes come from the
// level's node supply (list_nodes*.cpp): a front cache of the "List Cache",
// or the node pool where the level has no item caches.
#include <cstdint>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_log.h"

namespace {

// Last node of the list headed by head.
cx_list *last_of_head(cx_list *head) {
    if (head->prev) return head->prev;
    cx_list *n = head;
    while (n->next) n = n->next;
    return n;
}

// Last node of the list that node belongs to (node need not be its head).
cx_list *last_of(cx_list *node) {
    if (cx_list_is_head(node)) return last_of_head(node);
    while (node->next) node = node->next;
    return node;
}

cx_list *head_of(cx_list *node) {
    while (!cx_list_is_head(node)) node = node->prev;
    return node;
}

#if CX_HAS_ITEM_CACHES
using Nodes = cx_cache_thread *;
Nodes default_nodes() { return &cx_list_front; }
cx_list *node_take(Nodes front) { return cx_list_node_take(front); }
void node_give(Nodes front, cx_list *node) { cx_list_node_free_to(front, node); }
#else
struct Nodes {};  // the library's one node pool
Nodes default_nodes() { return {}; }
cx_list *node_take(Nodes) { return cx_list_node_new(); }
void node_give(Nodes, cx_list *node) { cx_list_node_free(node); }
#endif

cx_list *take(Nodes front, int32_t value, void *data) {
    cx_list *n = node_take(front);
    if (n) {
        n->value = value;
        n->data = data;
        n->next = n->prev = nullptr;
    }
    return n;
}

// Unlinks node from the list headed by head; returns the new head. node's
// own links are left as they were.
cx_list *detach(cx_list *head, cx_list *node) {
    if (node == head) {
        cx_list *rest = node->next;
        if (rest) rest->prev = last_of_head(head);
        return rest;
    }
    cx_list *pred = node->prev;
    pred->next = node->next;
    if (node->next)
        node->next->prev = pred;
    else
        head->prev = pred;  // node was the last
    return head;
}

// Merge sort over the next links only; prev links are rebuilt by the caller.
cx_list *merge_sort(cx_list *list, cx_list_compare_fn compare, void *user) {
    if (!list || !list->next) return list;
    // The first half gets the larger part.
    cx_list *fast = list, *slow = list->next, *split = list;
    while (fast->next && fast->next->next) {
        fast = fast->next->next;
        split = slow;
        slow = slow->next;
    }
    split->next = nullptr;
    cx_list *left = merge_sort(list, compare, user);
    cx_list *right = merge_sort(slow, compare, user);
    cx_list *head = nullptr, **tail = &head;
    while (left && right) {
        cx_list **from = compare(left->data, right->data, user) < 0 ? &left : &right;
        *tail = *from;
        tail = &(*from)->next;
        *from = (*from)->next;
    }
    *tail = left ? left : right;
    return head;
}

}  // namespace

static void free_from(Nodes front, cx_list *list);

static cx_list *prepend_from(Nodes front, int32_t value, cx_list *list, void *data) {
    cx_list *n = take(front, value, data);
    if (!n) return nullptr;
    if (!list) {
        n->prev = n;
        return n;
    }
    if (cx_list_is_head(list)) {
        n->prev = last_of_head(list);
    } else {
        n->prev = list->prev;
        list->prev->next = n;
    }
    list->prev = n;
    n->next = list;
    return n;
}

cx_list *cx_list_prepend(int32_t value, cx_list *list, void *data) {
    return prepend_from(default_nodes(), value, list, data);
}

static cx_list *append_from(Nodes front, int32_t value, cx_list *list, void *data) {
    cx_list *n = take(front, value, data);
    if (!n) return nullptr;
    if (!list) {
        n->prev = n;
        return n;
    }
    cx_list *head = head_of(list);
    cx_list *last = last_of_head(head);
    last->next = n;
    n->prev = last;
    head->prev = n;
    return list;
}

cx_list *cx_list_append(int32_t value, cx_list *list, void *data) {
    return append_from(default_nodes(), value, list, data);
}

cx_list *cx_list_concat(cx_list *a, cx_list *b) {
    if (!a) return b;
    if (!b) return a;
    cx_list *head = head_of(a);
    cx_list *last_a = last_of_head(head);
    cx_list *last_b = last_of(b);
    last_a->next = b;
    b->prev = last_a;
    head->prev = last_b;
    return a;
}

cx_list *cx_list_reverse(cx_list *list) {
    if (!list) return nullptr;
    cx_list *last = last_of(list);
    for (cx_list *n = list; n;) {
        cx_list *next = n->next;
        n->next = n->prev;
        n->prev = next;
        n = next;
    }
    // The old head becomes the last node, and the new head points at it.
    list->next = nullptr;
    last->prev = list;
    return last;
}

static cx_list *copy_from(Nodes front, cx_list *list) {
    cx_list *head = nullptr, *last = nullptr;
    for (cx_list *n = list; n; n = n->next) {
        cx_list *c = take(front, 0, n->data);
        if (!c) {
            free_from(front, head);
            return nullptr;
        }
        if (last) {
            last->next = c;
            c->prev = last;
        } else {
            head = c;
        }
        last = c;
    }
    if (head) head->prev = last;
    return head;
}

cx_list *cx_list_copy(cx_list *list) { return copy_from(default_nodes(), list); }

cx_list *cx_list_last(cx_list *list) { return list ? last_of(list) : nullptr; }

uint32_t cx_list_length(const cx_list *list) {
    uint32_t n = 0;
    for (; list; list = list->next) n++;
    return n;
}

cx_list *cx_list_find(cx_list *list, const void *data) {
    for (; list; list = list->next)
        if (list->data == data) return list;
    return nullptr;
}

static cx_list *remove_from(Nodes front, cx_list *list, const void *data) {
    cx_list *node = cx_list_find(list, data);
    if (!node) return list;
    list = detach(list, node);
    node_give(front, node);
    return list;
}

cx_list *cx_list_remove(cx_list *list, const void *data) { return remove_from(default_nodes(), list, data); }

cx_list *cx_list_unlink(cx_list *list, cx_list *node) {
    if (!list || !node) return list;
    list = detach(list, node);
    node->next = node->prev = nullptr;
    return list;
}

void cx_list_cut(cx_list *node) {
    if (!node || cx_list_is_head(node)) return;
    cx_list *pred = node->prev;
    cx_list *head = head_of(pred);
    cx_list *last = last_of_head(head);
    pred->next = nullptr;
    head->prev = pred;
    node->prev = last;  // node now heads the rest
}

static void free_from(Nodes front, cx_list *list) {
    while (list) {
        cx_list *next = list->next;
        node_give(front, list);
        list = next;
    }
}

void cx_list_free(cx_list *list) { free_from(default_nodes(), list); }

static void free_full_from(Nodes front, cx_list *list) {
    for (cx_list *n = list; n; n = n->next) cx_free(n->data);
    free_from(front, list);
}

void cx_list_free_full(cx_list *list) { free_full_from(default_nodes(), list); }

cx_list *cx_list_sort(cx_list *list, cx_list_compare_fn compare, void *user) {
    cx_list *head = merge_sort(list, compare, user);
    cx_list *prev = nullptr;
    for (cx_list *n = head; n; n = n->next) {
        n->prev = prev;
        prev = n;
    }
    if (head) head->prev = prev;
    return head;
}

#if CX_HAS_ITEM_CACHES
// The same operations with the nodes of another front cache.
cx_list *cx_list_prepend_to(cx_cache_thread *front, int32_t value, cx_list *list, void *data) {
    return prepend_from(front, value, list, data);
}
cx_list *cx_list_append_to(cx_cache_thread *front, int32_t value, cx_list *list, void *data) {
    return append_from(front, value, list, data);
}
cx_list *cx_list_copy_to(cx_cache_thread *front, cx_list *list) { return copy_from(front, list); }
cx_list *cx_list_remove_to(cx_cache_thread *front, cx_list *list, const void *data) {
    return remove_from(front, list, data);
}
void cx_list_free_to(cx_cache_thread *front, cx_list *list) { free_from(front, list); }
void cx_list_free_full_to(cx_cache_thread *front, cx_list *list) { free_full_from(front, list); }
#endif
