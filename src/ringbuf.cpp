/*
 * Byte FIFO stored in a chain of fixed-size chunks. Writes fill the tail chunk and append a new
 * one at each chunk boundary. Reads take bytes from the head and hand each chunk back once the
 * read position passes its end. Positions count bytes modulo CX_RINGBUF_POS_WRAP, and each
 * position's remainder by the chunk size is its offset inside the head or tail chunk. Chunks come
 * from and return to one global free list shared by all buffers, and in_use is checked on both
 * moves.
 */
#include "cx_ringbuf.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cx_alloc.h"
#include "cx_config.h"
#include "cx_log.h"
#include "cx_random.h"

cx_ringbuf_chunk_pool cx_ringbuf_pool;

namespace {

uint32_t offset_of(uint32_t pos) { return pos % CX_RINGBUF_CHUNK_SIZE; }

// pos + k modulo the wrap point; k never exceeds a chunk, so one subtraction does.
uint32_t advance(uint32_t pos, uint32_t k) {
    uint64_t p = (uint64_t)pos + k;
    return (uint32_t)(p >= CX_RINGBUF_POS_WRAP ? p - CX_RINGBUF_POS_WRAP : p);
}

void append_chunk(cx_ringbuf *rb) {
    cx_ringbuf_chunk *c = cx_ringbuf_chunk_new();
    c->next = nullptr;
    c->in_use = 1;
    if (!rb->head)
        rb->head = c;
    else
        rb->tail->next = c;
    rb->tail = c;
}

}  // namespace

cx_ringbuf *cx_ringbuf_new(uint32_t size) {
    auto *rb = static_cast<cx_ringbuf *>(cx_zalloc(CX_ID_RINGBUF, sizeof(cx_ringbuf)));
    // The size is rounded down to whole chunks, with a minimum of one. This limits the stored
    // bytes; a partly read head and a partly filled tail can make the chain one chunk longer.
    rb->capacity = std::max<uint32_t>(1, size / CX_RINGBUF_CHUNK_SIZE);
    return rb;
}

void cx_ringbuf_free(cx_ringbuf *rb) {
    cx_ringbuf_clear(rb);
    cx_free(rb);
}

void cx_ringbuf_free_wipe(cx_ringbuf *rb) {
    // Zeroes the stored bytes before their chunks go back to the free list.
    cx_ringbuf_skip_wipe(rb, rb->used);
    cx_ringbuf_free(rb);
}

void cx_ringbuf_clear(cx_ringbuf *rb) {
    for (cx_ringbuf_chunk *c = rb->head; c;) {
        cx_ringbuf_chunk *next = c->next;
        cx_ringbuf_recycle(c);
        c = next;
    }
    rb->head = rb->tail = nullptr;
    rb->read_pos = rb->write_pos = rb->used = 0;
}

// At most 16383 chunks (a u32 size argument), so the product fits a u32.
uint32_t cx_ringbuf_capacity(const cx_ringbuf *rb) { return rb->capacity * CX_RINGBUF_CHUNK_SIZE; }
uint32_t cx_ringbuf_space(const cx_ringbuf *rb) { return cx_ringbuf_capacity(rb) - rb->used; }
uint32_t cx_ringbuf_used(const cx_ringbuf *rb) { return rb->used; }

uint32_t cx_ringbuf_write(cx_ringbuf *rb, const void *src, uint32_t n) {
    // Writes are cut to the free space rather than failing; the return is what was stored.
    const uint32_t total = std::min(n, cx_ringbuf_space(rb));
    const auto *s = static_cast<const uint8_t *>(src);
    for (uint32_t left = total; left > 0;) {
        uint32_t o = offset_of(rb->write_pos);
        // An offset of 0 means the tail is full, or there is none, so a chunk is appended. For
        // example, writing 10 bytes with 4 left in the tail copies 4, appends, then copies 6.
        if (o == 0 || !rb->tail) append_chunk(rb);
        uint32_t k = std::min(left, CX_RINGBUF_CHUNK_SIZE - o);
        memcpy(rb->tail->data + o, s, k);
        s += k;
        left -= k;
        rb->write_pos = advance(rb->write_pos, k);
    }
    rb->used += total;
    return total;
}

namespace {
enum ReadMode : uint8_t { READ_PLAIN = 0, READ_WIPE = 1 };

uint32_t read_front(cx_ringbuf *rb, void *dst, uint32_t n, int consume, int copy, ReadMode mode) {
    const uint32_t total = std::min(n, rb->used);
    auto *d = static_cast<uint8_t *>(dst);
    // Works on a local copy of the read position, so a peek (consume 0) leaves the buffer
    // unchanged.
    uint32_t pos = rb->read_pos;
    cx_ringbuf_chunk *rd_chunk = rb->head;
    for (uint32_t left = total; left > 0;) {
        CX_BUG_ON(!rd_chunk);
        uint32_t o = offset_of(pos);
        uint32_t k = std::min(left, CX_RINGBUF_CHUNK_SIZE - o);
        if (copy) {
            memcpy(d, rd_chunk->data + o, k);
            d += k;
        }
        if (mode == READ_WIPE) cx_wipe(rd_chunk->data + o, k);
        pos = advance(pos, k);
        left -= k;
        // A chunk is released only when the read position reaches its end; a partly read head
        // chunk stays at the front.
        if (offset_of(pos) == 0) {
            cx_ringbuf_chunk *next = rd_chunk->next;
            if (consume) {
                rb->head = next;
                // An emptied chain also drops the tail, so the next write appends a new head.
                if (!next) rb->tail = nullptr;
                cx_ringbuf_recycle(rd_chunk);
            }
            rd_chunk = next;
        }
    }
    if (consume) {
        rb->read_pos = pos;
        rb->used -= total;
    }
    return total;
}
}  // namespace

uint32_t cx_ringbuf_read2(cx_ringbuf *rb, void *dst, uint32_t n, int consume, int copy) {
    return read_front(rb, dst, n, consume, copy, READ_PLAIN);
}

uint32_t cx_ringbuf_skip_wipe(cx_ringbuf *rb, uint32_t n) { return read_front(rb, nullptr, n, 1, 0, READ_WIPE); }

uint32_t cx_ringbuf_read(cx_ringbuf *rb, void *dst, uint32_t n) { return cx_ringbuf_read2(rb, dst, n, 1, 1); }
uint32_t cx_ringbuf_read_wipe(cx_ringbuf *rb, void *dst, uint32_t n) { return read_front(rb, dst, n, 1, 1, READ_WIPE); }
uint32_t cx_ringbuf_peek(cx_ringbuf *rb, void *dst, uint32_t n) { return cx_ringbuf_read2(rb, dst, n, 0, 1); }
uint32_t cx_ringbuf_skip(cx_ringbuf *rb, uint32_t n) { return cx_ringbuf_read2(rb, nullptr, n, 1, 0); }

uint32_t cx_ringbuf_printf(cx_ringbuf *rb, const char *format, ...) {
    char buf[CX_LOG_BUFSIZE];
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // vsnprintf returns the full text's length, so longer output is cut to what the buffer held,
    // less its terminator. A negative result stores nothing.
    if (len <= 0) return 0;
    return cx_ringbuf_write(rb, buf, std::min<uint32_t>((uint32_t)len, sizeof buf - 1));
}

int64_t cx_ringbuf_read_fd(cx_ringbuf *rb, int fd) {
    if (!rb || fd < 0) return -1;
    // A spare chunk serves as the read buffer; it goes back to the free list.
    cx_ringbuf_chunk *scratch = cx_ringbuf_chunk_new();
    scratch->in_use = 1;
    int64_t total = 0, last = 0;
    for (uint32_t space; (space = cx_ringbuf_space(rb)) > 0;) {
        // Never more than is free, nor than the scratch chunk holds.
        size_t piece = std::min<uint32_t>({space, CX_FD_READ_MAX, CX_RINGBUF_CHUNK_SIZE});
        ssize_t r = read(fd, scratch->data, piece);
        last = r;
        // Stops on end of file (0), on a failed read such as one that would block (-1), or once
        // the buffer is full.
        if (r <= 0) break;
        total += cx_ringbuf_write(rb, scratch->data, (uint32_t)r);
    }
    cx_ringbuf_recycle(scratch);
    // Bytes already added are reported over a later failure; with none, the last read result (0 or
    // -1) is returned.
    return total > 0 ? total : last;
}

int cx_ringbuf_pool_init(uint32_t limit) {
    // Frees only pooled chunks; chunks held by buffers stay where they are.
    cx_ringbuf_pool_cleanup();  // starts empty, count 0
    cx_ringbuf_pool.limit = limit;
    return 1;
}

void cx_ringbuf_set_limit(uint32_t limit) { cx_ringbuf_pool.limit = limit; }

void cx_ringbuf_pool_cleanup() {
    while (cx_ringbuf_chunk *c = cx_ringbuf_pool.head) {
        cx_ringbuf_pool.head = c->next;
        cx_free(c);
    }
    cx_ringbuf_pool.count = 0;
}

cx_ringbuf_chunk *cx_ringbuf_chunk_new() {
    cx_ringbuf_chunk *ret = cx_ringbuf_pool.head;
    if (!ret) return static_cast<cx_ringbuf_chunk *>(cx_zalloc(CX_ID_RINGBUF_CHUNK, sizeof(cx_ringbuf_chunk)));
    cx_ringbuf_pool.head = ret->next;
    cx_ringbuf_pool.count--;
    CX_BUG_ON(ret->in_use);
    return ret;
}

void cx_ringbuf_recycle(cx_ringbuf_chunk *chunk) {
    CX_BUG_ON(!chunk->in_use);
    chunk->in_use = 0;
    // A limit of 0 keeps every returned chunk. Otherwise, once the list holds more than limit
    // chunks, returned chunks are freed.
    if (cx_ringbuf_pool.limit != 0 && cx_ringbuf_pool.count > cx_ringbuf_pool.limit) {
        cx_free(chunk);
        return;
    }
    chunk->next = cx_ringbuf_pool.head;
    cx_ringbuf_pool.head = chunk;
    cx_ringbuf_pool.count++;
}

void cx_ringbuf_preallocate(uint32_t bytes) {
    // Makes bytes / chunk size + 1 chunks and routes them through recycle, so the limit applies;
    // in_use is set first because recycle checks it.
    for (uint32_t i = 0; i <= bytes / CX_RINGBUF_CHUNK_SIZE; i++) {
        cx_ringbuf_chunk *c = static_cast<cx_ringbuf_chunk *>(cx_zalloc(CX_ID_RINGBUF_CHUNK, sizeof(cx_ringbuf_chunk)));
        c->in_use = 1;
        cx_ringbuf_recycle(c);
    }
}
