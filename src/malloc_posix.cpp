/*
 * Wraps malloc so that each block carries an 8-byte header (id, magic, size) in front of the user
 * bytes and one guard byte after them. Allocation never returns NULL: failures and size sums that
 * pass 32 bits call out_of_memory, which logs and aborts. cx_free checks the header and the guard
 * before releasing, and aborts on any mismatch.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cx_alloc.h"
#include "cx_log.h"

namespace {

struct BlockHeader {
    uint16_t id;
    uint16_t magic;
    uint32_t size;
};
static_assert(sizeof(BlockHeader) == CX_MALLOC_HEADER);

// Steps back from the user pointer to the header that cx_malloc placed in front of it.
BlockHeader *header_of(void *p) { return reinterpret_cast<BlockHeader *>(static_cast<uint8_t *>(p) - CX_MALLOC_HEADER); }

// Logs both the requested size and the size actually asked of malloc (size + 9).
[[noreturn]] void out_of_memory(uint64_t size, uint16_t id) {
    if (CX_LOG_ON(CX_FAC_GENERAL, CX_LOG_CRIT)) {
        cx_log(CX_FAC_GENERAL, CX_LOG_CRIT, "Failed to allocate %zu/%zu bytes for malloc id %x", (size_t)size,
               (size_t)(size + CX_MALLOC_HEADER + 1), id);
        // Reported with its own text in every build.
        cx_log(CX_FAC_GENERAL, CX_LOG_CRIT, "CX-BUG at %s:%d/%s(): %s  ", "malloc_posix", __LINE__, "cx_malloc",
               "Out of Memory");
    }
    abort();
}

[[noreturn]] void heap_fault(const char *format, ...) __attribute__((format(printf, 1, 2)));
void heap_fault(const char *format, ...) {
    if (CX_LOG_ON(CX_FAC_GENERAL, CX_LOG_ERR)) {
        char buf[CX_LOG_BUFSIZE];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        cx_log(CX_FAC_GENERAL, CX_LOG_ERR, "%s", buf);
    }
    abort();
}

}  // namespace

// Aborts when either operand or the sum is above UINT32_MAX. For example, 3000000000 + 2000000000
// aborts.
uint32_t cx_size_add(uint64_t a, uint64_t b) {
    uint64_t s = a + b;
    if (a > UINT32_MAX || b > UINT32_MAX || s > UINT32_MAX) out_of_memory(s, 0);
    return (uint32_t)s;
}

// Each operand is checked before the product is formed. For example, 2^20 items of 2^12 bytes make
// 2^32, which aborts.
uint32_t cx_size_mul_add(uint64_t n, uint64_t item, uint64_t extra) {
    if (n > UINT32_MAX || item > UINT32_MAX || extra > UINT32_MAX) out_of_memory(UINT64_MAX, 0);
    uint64_t s = n * item + extra;  // both factors below 2^32: no overflow of 64 bits
    if (s > UINT32_MAX) out_of_memory(s, 0);
    return (uint32_t)s;
}

// For a size of 100, malloc is asked for 109 bytes: the user pointer sits 8 bytes in, and the
// guard byte is at user[100].
void *cx_malloc(uint16_t id, uint32_t size) {
    // A block needs its size + 9 bytes; a u32 size always fits a size_t here.
    auto *h = static_cast<BlockHeader *>(malloc((size_t)size + CX_MALLOC_HEADER + 1));
    if (!h) out_of_memory(size, id);
    h->id = id;
    h->magic = CX_MALLOC_MAGIC;
    h->size = size;
    uint8_t *user = reinterpret_cast<uint8_t *>(h) + CX_MALLOC_HEADER;
    user[size] = CX_MALLOC_GUARD;
    return user;
}

void *cx_zalloc(uint16_t id, uint32_t size) {
    void *p = cx_malloc(id, size);
    memset(p, 0, size);
    return p;
}

// A NULL src gives NULL. A len of 0 gives a block with no user bytes, only the guard.
void *cx_memdup(uint16_t id, const void *src, uint32_t len) {
    if (!src) return nullptr;
    void *p = cx_malloc(id, len);
    memcpy(p, src, len);
    return p;
}

// The n >= UINT32_MAX check keeps n + 1, the copy that includes the terminator, within 32 bits.
char *cx_strdup(uint16_t id, const char *s) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    if (n >= UINT32_MAX) out_of_memory(n, id);
    return static_cast<char *>(cx_memdup(id, s, (uint32_t)n + 1));
}

// The block is marked dead before the id and guard checks. A second free of the same block
// therefore reports "already freed".
void cx_free(void *p) {
    if (!p) return;
    BlockHeader *h = header_of(p);
    if ((h->magic & CX_MALLOC_MAGIC) == 0) heap_fault("FREE: pointer %p is not allocated", p);
    if (h->magic == CX_MALLOC_DEAD) heap_fault("FREE: pointer %p is already freed", p);
    h->magic = CX_MALLOC_DEAD;
    if (h->id > CX_MAX_ALLOC_ID) heap_fault("FREE: Freeing pointer %p has invalid id: %u", p, (unsigned)h->id);
    if (static_cast<uint8_t *>(p)[h->size] != CX_MALLOC_GUARD)
        heap_fault("Free pointer %p has been overwritten (id: %u, size: %u)", p, (unsigned)h->id, (unsigned)h->size);
    free(h);
}

// A size of 0 is turned into 1 so that calloc is asked for a real block. These blocks have no
// header, so they pair with cx_plain_free and not cx_free.
void *cx_plain_zalloc(size_t size) { return calloc(1, size ? size : 1); }
void cx_plain_free(void *p) { free(p); }

int cx_malloc_init() { return 1; }
void cx_malloc_cleanup() {}

// Returns strlen(src), so truncation shows up as a result >= size. For example, "hello" with size
// 4 stores "hel" and returns 5. A size of 0 writes nothing.
size_t cx_strlcpy(char *dst, const char *src, size_t size) {
    size_t n = strlen(src);
    if (size > 0) {
        size_t k = n < size - 1 ? n : size - 1;
        memcpy(dst, src, k);
        dst[k] = '\0';
    }
    return n;
}
