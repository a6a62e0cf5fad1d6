#include "cx_msg.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_log.h"
#include "cx_queue.h"
#include "cx_random.h"
#include "cx_ringbuf.h"

uint8_t cx_msg_use_pool;

namespace {

cx_msg *pool_block;
cx_queue *pool_queue;

// ---- frames ----

struct FrameHeader {
    uint32_t code;
    uint32_t length;
};

// Looks at the front of rb. Broken frames (length above 32768) are dropped
// once all their bytes are buffered, so that none of them is ever taken for
// a header, and logged as they are dropped: once per frame, however many
// reads find it still incomplete. True when a complete frame is at the
// front; nothing of it is consumed.
bool next_frame(cx_ringbuf *rb, FrameHeader &f) {
    for (;;) {
        uint32_t used = cx_ringbuf_used(rb);
        if (used < CX_MSG_FRAME_HEADER) return false;
        uint8_t h[CX_MSG_FRAME_HEADER];
        cx_ringbuf_peek(rb, h, sizeof h);
        f.code = cx::get_be32(h);
        f.length = cx::get_be16(h + 4);
        uint32_t body_buffered = used - CX_MSG_FRAME_HEADER;
        if (f.length <= CX_MSG_BODY_MAX) return body_buffered >= f.length;
        if (body_buffered < f.length) return false;
        CX_LOG(CX_FAC_GENERAL, CX_LOG_WARNING, "Totally broken message - size = %d", (int)f.length);
        cx_ringbuf_skip_wipe(rb, CX_MSG_FRAME_HEADER + f.length);
    }
}

// Moves the complete frame f from rb into msg, wiping it from rb.
void take_frame(cx_ringbuf *rb, const FrameHeader &f, cx_msg *msg) {
    cx_ringbuf_skip_wipe(rb, CX_MSG_FRAME_HEADER);
    cx_ringbuf_read_wipe(rb, msg->body, f.length);
    msg->type = f.code;
    msg->length = (uint16_t)f.length;
    msg->cursor = 0;
}

// ---- bounded field access ----

// The n bytes at the cursor, or NULL (cursor unmoved) when they are not all there.
const uint8_t *take(cx_msg *msg, uint32_t n) {
    if (!msg || cx_msg_left(msg) < n) return nullptr;
    const uint8_t *p = msg->body + msg->cursor;
    msg->cursor = (uint16_t)(msg->cursor + n);
    return p;
}

// Room for n more body bytes at length (length raised), or NULL when they do not fit.
uint8_t *reserve(cx_msg *msg, uint64_t n) {
    if (!msg || msg->length > CX_MSG_BODY_MAX || n > CX_MSG_BODY_MAX - msg->length) return nullptr;
    uint8_t *p = msg->body + msg->length;
    msg->length = (uint16_t)(msg->length + n);
    return p;
}

template <typename T, T (*decode)(const uint8_t *)>
int get_int(cx_msg *msg, T *out) {
    const uint8_t *p = take(msg, sizeof(T));
    if (!p) return 0;
    if (out) *out = decode(p);
    return 1;
}

template <typename T, void (*encode)(uint8_t *, T)>
int put_int(cx_msg *msg, T v) {
    uint8_t *p = reserve(msg, sizeof(T));
    if (!p) return 0;
    encode(p, v);
    return 1;
}

uint8_t get_u8(const uint8_t *p) { return *p; }
void put_u8(uint8_t *p, uint8_t v) { *p = v; }

// Zeroes the body bytes written before the record goes or is reused: any of
// them may be a secret. Writers only ever raise length, so all lie below it.
void wipe_body(cx_msg *msg) { cx_wipe(msg->body, std::min<uint32_t>(msg->length, CX_MSG_BODY_MAX)); }

// An empty message of the type, its old body left as it is.
void start(cx_msg *msg, uint32_t type) {
    msg->type = type;
    msg->cursor = 0;
    msg->length = 0;
}

}  // namespace

// ---- message pool ----

int cx_msg_pool_init(uint8_t use_pool) {
    cx_msg_use_pool = use_pool;
    if (!use_pool || pool_queue) return 1;
    pool_queue = cx_queue_new(CX_MSG_POOL_SIZE);
    pool_block = static_cast<cx_msg *>(cx_malloc(CX_ID_MSG, cx_size_mul_add(CX_MSG_POOL_SIZE, sizeof(cx_msg), 0)));
    for (uint32_t i = 0; i < CX_MSG_POOL_SIZE; i++) {
        pool_block[i].magic = CX_MSG_MAGIC_POOLED;
        cx_queue_push(pool_queue, &pool_block[i]);
    }
    return 1;
}

void cx_msg_pool_cleanup() {
    if (!cx_msg_use_pool) return;
    cx_free(pool_block);
    cx_queue_free(pool_queue);
    pool_block = nullptr;
    pool_queue = nullptr;
    cx_msg_use_pool = 0;
}

// ---- records ----

cx_msg *cx_msg_new(uint32_t type) {
    cx_msg *msg = cx_msg_use_pool ? static_cast<cx_msg *>(cx_queue_pop(pool_queue))
                                  : static_cast<cx_msg *>(cx_malloc(CX_ID_MSG, sizeof(cx_msg)));
    if (!msg) return nullptr;
    start(msg, type);  // a fresh record's length is not set yet; a pooled one was wiped as it went back
    msg->magic = CX_MSG_MAGIC;
    return msg;
}

void cx_msg_free(cx_msg *msg) {
    if (!msg) return;
    wipe_body(msg);
    if (!cx_msg_use_pool) {
        cx_free(msg);
        return;
    }
    msg->magic = CX_MSG_MAGIC_POOLED;
    cx_queue_push(pool_queue, msg);
}

cx_msg *cx_msg_reset(cx_msg *msg, uint32_t type) {
    wipe_body(msg);
    start(msg, type);
    return msg;
}

int cx_msg_is_empty(const cx_msg *msg) { return msg->length == 0; }

// ---- frames ----

int cx_msg_write_msg(cx_ringbuf *rb, const cx_msg *msg) {
    if (!msg || msg->length > CX_MSG_BODY_MAX) return 0;
    if (cx_ringbuf_space(rb) < CX_MSG_FRAME_HEADER + msg->length) return 0;
    uint8_t h[CX_MSG_FRAME_HEADER];
    cx::put_be32(h, msg->type);
    cx::put_be16(h + 4, msg->length);
    cx_ringbuf_write(rb, h, sizeof h);
    cx_ringbuf_write(rb, msg->body, msg->length);
    return 1;
}

cx_msg *cx_msg_read_msg(cx_ringbuf *rb) {
    FrameHeader f;
    if (!next_frame(rb, f)) return nullptr;
    cx_msg *msg = cx_msg_new(f.code);
    if (!msg) return nullptr;
    take_frame(rb, f, msg);
    return msg;
}

int cx_msg_available(cx_ringbuf *rb) {
    FrameHeader f;
    return next_frame(rb, f) ? 1 : 0;
}

int cx_msg_read_into(cx_ringbuf *rb, cx_msg *msg) {
    if (!msg) return 0;
    msg->magic = CX_MSG_MAGIC;
    msg->cursor = 0;
    FrameHeader f;
    if (!next_frame(rb, f)) return 0;
    wipe_body(msg);
    take_frame(rb, f, msg);
    return 1;
}

cx_msg *cx_msg_read_msg_slimmed(cx_ringbuf *rb) {
    CX_BUG_ON(cx_msg_use_pool);
    FrameHeader f;
    if (!next_frame(rb, f)) return nullptr;
    auto *msg = static_cast<cx_msg *>(cx_zalloc(CX_ID_MSG, (uint32_t)(CX_MSG_HEADER_BYTES + f.length)));
    msg->magic = CX_MSG_MAGIC;
    take_frame(rb, f, msg);
    return msg;
}

// ---- field writers ----

int cx_msg_put_u8(cx_msg *msg, uint8_t v) { return put_int<uint8_t, put_u8>(msg, v); }
int cx_msg_put_u16(cx_msg *msg, uint16_t v) { return put_int<uint16_t, cx::put_be16>(msg, v); }
int cx_msg_put_u32(cx_msg *msg, uint32_t v) { return put_int<uint32_t, cx::put_be32>(msg, v); }
int cx_msg_put_u64(cx_msg *msg, uint64_t v) { return put_int<uint64_t, cx::put_be64>(msg, v); }

int cx_msg_put_string(cx_msg *msg, const char *s) {
    if (!s) return cx_msg_put_u32(msg, 0);
    size_t len = strlen(s);
    if (len > CX_MSG_BODY_MAX) return 0;  // can never fit; keeps the sums below small
    uint8_t *p = reserve(msg, len + 5);
    if (!p) return 0;
    cx::put_be32(p, (uint32_t)len + 1);
    memcpy(p + 4, s, len + 1);
    return 1;
}

int cx_msg_put_bytes(cx_msg *msg, const void *src, uint32_t n) {
    uint8_t *p = reserve(msg, n);
    if (!p) return 0;
    if (n) memcpy(p, src, n);
    return 1;
}

// ---- field readers ----

int cx_msg_get_u8(cx_msg *msg, uint8_t *out) { return get_int<uint8_t, get_u8>(msg, out); }
int cx_msg_get_u16(cx_msg *msg, uint16_t *out) { return get_int<uint16_t, cx::get_be16>(msg, out); }
int cx_msg_get_u32(cx_msg *msg, uint32_t *out) { return get_int<uint32_t, cx::get_be32>(msg, out); }
int cx_msg_get_u64(cx_msg *msg, uint64_t *out) { return get_int<uint64_t, cx::get_be64>(msg, out); }

int cx_msg_get_bytes(cx_msg *msg, void *dst, uint32_t n) {
    const uint8_t *p = take(msg, n);
    if (!p) return 0;
    if (dst && n) memcpy(dst, p, n);
    return 1;
}

int cx_msg_get_string(cx_msg *msg, char *dst, uint32_t capacity) {
    if (!msg || (dst && capacity == 0)) return 0;
    uint32_t limit = capacity;
    if (dst) {
        // Empty and terminated until bytes arrive.
        dst[0] = '\0';
        dst[capacity - 1] = '\0';
        limit = capacity - 1;
    }
    uint32_t n;
    if (!cx_msg_get_u32(msg, &n)) return 0;
    if (n == 0) return 1;
    uint32_t k = std::min(n, limit);
    const uint8_t *p = take(msg, k);
    if (!p) return 0;
    if (dst) {
        memcpy(dst, p, k);
        dst[k] = '\0';
    }
    if (n > limit) take(msg, n - limit);  // skip the rest when it is all there
    return 1;
}

int cx_msg_unpack(cx_msg *msg, ...) {
    va_list ap;
    va_start(ap, msg);
    int ok = msg != nullptr;
    while (ok) {
        uint32_t code = va_arg(ap, uint32_t);
        switch (code) {
        case CX_MSG_END:
            va_end(ap);
            return 1;
        case CX_MSG_U8:
        case CX_MSG_U8_ALT:
            ok = cx_msg_get_u8(msg, va_arg(ap, uint8_t *));
            break;
        case CX_MSG_U16:
        case CX_MSG_U16_ALT:
            ok = cx_msg_get_u16(msg, va_arg(ap, uint16_t *));
            break;
        case CX_MSG_U32:
        case CX_MSG_U32_ALT:
            ok = cx_msg_get_u32(msg, va_arg(ap, uint32_t *));
            break;
        case CX_MSG_U64:
        case CX_MSG_U64_ALT:
            ok = cx_msg_get_u64(msg, va_arg(ap, uint64_t *));
            break;
        case CX_MSG_STRING: {
            uint32_t capacity = va_arg(ap, uint32_t);
            ok = cx_msg_get_string(msg, va_arg(ap, char *), capacity);
            break;
        }
        case CX_MSG_BYTES: {
            uint32_t n = va_arg(ap, uint32_t);
            ok = cx_msg_get_bytes(msg, va_arg(ap, void *), n);
            break;
        }
        default:  // unknown codes carry no argument
            break;
        }
    }
    va_end(ap);
    return 0;
}
