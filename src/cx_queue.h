// Bounded FIFO of pointers in one block.
#pragma once
#include <cstdint>

// Header of the block; slots (n + 1 pointers) follow it. One slot always
// stays empty, so a queue of capacity n holds at most n pointers.
struct cx_queue {
    uint32_t slots;  // n + 1
    uint32_t read;
    uint32_t write;
    uint32_t reserved;
};

// Bytes of the block for capacity n (the header and n + 1 slots).
uint32_t cx_queue_bytes(uint32_t n);
// Lays a queue of capacity n out in block (at least cx_queue_bytes(n) bytes).
cx_queue *cx_queue_init(void *block, uint32_t n);
cx_queue *cx_queue_new(uint32_t n);  // never NULL
void cx_queue_free(cx_queue *q);
int cx_queue_push(cx_queue *q, void *p);  // 0 when q is NULL or full
void *cx_queue_pop(cx_queue *q);          // NULL when q is NULL or empty
void *cx_queue_peek(cx_queue *q);
uint32_t cx_queue_count(const cx_queue *q);
uint32_t cx_queue_space(const cx_queue *q);
uint32_t cx_queue_capacity(const cx_queue *q);
void cx_queue_clear(cx_queue *q);
// Calls fn(p, user) for each queued pointer, oldest first; returns the last
// call's result, 0 for an empty queue.
int cx_queue_foreach(cx_queue *q, int (*fn)(void *p, void *user), void *user);
