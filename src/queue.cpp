/*
 * A bounded FIFO of pointers kept in one block: a header, then n + 1 slots, one of which always
 * stays empty so that read == write means empty and a full queue looks different. Push stores at
 * write, pop takes from read, and each index wraps to 0 past the last slot. Items are never freed
 * here.
 */
#include "cx_queue.h"

#include "cx_alloc.h"

namespace {

// The slot array starts right after the header, in the same block that cx_queue_bytes sized.
void **slots_of(cx_queue *q) { return reinterpret_cast<void **>(q + 1); }

uint32_t next_index(const cx_queue *q, uint32_t i) { return i + 1 == q->slots ? 0 : i + 1; }

}  // namespace

uint32_t cx_queue_bytes(uint32_t n) {
    // The header and n + 1 pointer slots; aborts when that exceeds a u32.
    return cx_size_mul_add(n, sizeof(void *), sizeof(cx_queue) + sizeof(void *));
}

cx_queue *cx_queue_init(void *block, uint32_t n) {
    auto *q = static_cast<cx_queue *>(block);
    q->slots = n + 1;  // cx_queue_bytes(n) already refused n = UINT32_MAX
    q->read = 0;
    q->write = 0;
    q->reserved = 0;
    return q;
}

cx_queue *cx_queue_new(uint32_t n) {
    uint32_t bytes = cx_queue_bytes(n);
    return cx_queue_init(cx_malloc(CX_ID_QUEUE, bytes), n);
}

void cx_queue_free(cx_queue *q) { cx_free(q); }

uint32_t cx_queue_count(const cx_queue *q) {
    if (!q) return 0;
    // With n = 3 (slots 4), read 3 and write 1 give 1 + 4 - 3 = 2 items.
    return q->write >= q->read ? q->write - q->read : q->write + q->slots - q->read;
}

uint32_t cx_queue_space(const cx_queue *q) { return q ? q->slots - 1 - cx_queue_count(q) : 0; }

uint32_t cx_queue_capacity(const cx_queue *q) { return q ? q->slots - 1 : 0; }

int cx_queue_push(cx_queue *q, void *p) {
    if (!q || cx_queue_space(q) == 0) return 0;
    slots_of(q)[q->write] = p;
    q->write = next_index(q, q->write);
    return 1;
}

void *cx_queue_peek(cx_queue *q) {
    if (!q || q->read == q->write) return nullptr;
    return slots_of(q)[q->read];
}

void *cx_queue_pop(cx_queue *q) {
    if (!q || q->read == q->write) return nullptr;
    void *p = slots_of(q)[q->read];
    q->read = next_index(q, q->read);
    return p;
}

void cx_queue_clear(cx_queue *q) {
    if (!q) return;
    q->read = 0;
    q->write = 0;
}

// Visits every item from oldest to newest whatever fn returns, and gives fn's last return, or 0
// when the queue is empty.
int cx_queue_foreach(cx_queue *q, int (*fn)(void *p, void *user), void *user) {
    int r = 0;
    if (!q) return 0;
    for (uint32_t i = q->read; i != q->write; i = next_index(q, i)) r = fn(slots_of(q)[i], user);
    return r;
}
