// Byte FIFO over a chain of chunks of the level's size (CX_RINGBUF_CHUNK_SIZE
// data bytes), recycled through a per-module free-chunk list.
#pragma once
#include <cstdint>

#include "cx_config.h"

// Positions count bytes and wrap at CX_RINGBUF_POS_WRAP, a multiple of the
// chunk size, so a position modulo the chunk size stays the offset into the
// current chunk.
static_assert(CX_RINGBUF_CHUNK_SIZE > 0 && CX_RINGBUF_POS_WRAP % CX_RINGBUF_CHUNK_SIZE == 0 &&
                  CX_RINGBUF_POS_WRAP <= UINT32_MAX,
              "ring-buffer positions must wrap at a chunk multiple");

struct cx_ringbuf_chunk {
    uint8_t data[CX_RINGBUF_CHUNK_SIZE];
    cx_ringbuf_chunk *next;  // next chunk of the chain or of the free list
    uint8_t in_use;          // set while the chunk belongs to a ring buffer
};

struct cx_ringbuf {
    uint32_t read_pos;        // modulo the chunk size: read offset in head
    uint32_t write_pos;       // modulo the chunk size: write offset in tail
    cx_ringbuf_chunk *head;   // chunk being read, NULL when none is held
    cx_ringbuf_chunk *tail;   // chunk being written
    uint32_t capacity;        // in chunks, at least 1
    uint32_t used;            // bytes stored and not yet consumed
};

// The module's free-chunk list.
struct cx_ringbuf_chunk_pool {
    cx_ringbuf_chunk *head;
    uint32_t count;
    uint32_t limit;  // 0: no limit
};
extern cx_ringbuf_chunk_pool cx_ringbuf_pool;

// Capacity = size / CX_RINGBUF_CHUNK_SIZE chunks, at least 1. Never NULL.
cx_ringbuf *cx_ringbuf_new(uint32_t size);
void cx_ringbuf_free(cx_ringbuf *rb);
// Like cx_ringbuf_free, but zeroes the bytes still stored first: for buffers
// of plaintext frames (a login not yet sent, a reply not yet taken), whose
// chunks are reused.
void cx_ringbuf_free_wipe(cx_ringbuf *rb);
void cx_ringbuf_clear(cx_ringbuf *rb);
uint32_t cx_ringbuf_capacity(const cx_ringbuf *rb);
uint32_t cx_ringbuf_space(const cx_ringbuf *rb);
uint32_t cx_ringbuf_used(const cx_ringbuf *rb);

// Stores min(n, space) bytes and returns that count.
uint32_t cx_ringbuf_write(cx_ringbuf *rb, const void *src, uint32_t n);
// Takes min(n, used) bytes from the front: copied to dst when copy is set,
// removed when consume is set. Returns the count.
uint32_t cx_ringbuf_read2(cx_ringbuf *rb, void *dst, uint32_t n, int consume, int copy);
uint32_t cx_ringbuf_read(cx_ringbuf *rb, void *dst, uint32_t n);
// Like cx_ringbuf_read, but zeroes the bytes in rb once they are copied, so
// that received plaintext does not linger in recycled chunks.
uint32_t cx_ringbuf_read_wipe(cx_ringbuf *rb, void *dst, uint32_t n);
uint32_t cx_ringbuf_peek(cx_ringbuf *rb, void *dst, uint32_t n);
uint32_t cx_ringbuf_skip(cx_ringbuf *rb, uint32_t n);
// Like cx_ringbuf_skip, but zeroes the consumed bytes first, so that
// plaintext secrets (a queued login) do not linger in recycled chunks.
uint32_t cx_ringbuf_skip_wipe(cx_ringbuf *rb, uint32_t n);

// Formats (cut to 4095 characters) and writes the text without its NUL;
// returns the bytes stored.
uint32_t cx_ringbuf_printf(cx_ringbuf *rb, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Reads from fd until rb is full or a read returns 0 or less: the bytes
// stored, or (nothing stored) the last read's result; -1 for a NULL rb or a
// negative fd.
int64_t cx_ringbuf_read_fd(cx_ringbuf *rb, int fd);

// Free-chunk list.
int cx_ringbuf_pool_init(uint32_t limit);
void cx_ringbuf_set_limit(uint32_t limit);
void cx_ringbuf_pool_cleanup();
void cx_ringbuf_recycle(cx_ringbuf_chunk *chunk);
cx_ringbuf_chunk *cx_ringbuf_chunk_new();
void cx_ringbuf_preallocate(uint32_t bytes);
