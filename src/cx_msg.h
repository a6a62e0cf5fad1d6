// Message record, its frame inside the byte stream, and the body field
// writers and bounded readers shared by every encoder and decoder.
#pragma once
#include <cstddef>
#include <cstdint>

struct cx_ringbuf;

#define CX_MSG_MAGIC 0x12345u         // in use
#define CX_MSG_MAGIC_POOLED 0x12346u  // resting in the message pool
#define CX_MSG_BODY_MAX 32768u        // largest body; a frame claiming more is broken
#define CX_MSG_FRAME_HEADER 6u        // u32 code, u16 body length
#define CX_MSG_POOL_SIZE 1000u

// One message. The layout is shared by every module that touches a message
// (a record made by one module is read, written and released by another), so
// nothing may be added to it or moved in it.
struct cx_msg {
    uint32_t magic;
    uint32_t type;    // message code
    uint16_t cursor;  // read position in the body
    uint16_t length;  // body bytes written
    uint8_t body[CX_MSG_BODY_MAX];
};
#define CX_MSG_HEADER_BYTES offsetof(cx_msg, body)
static_assert(offsetof(cx_msg, type) == 4 && offsetof(cx_msg, cursor) == 8 && offsetof(cx_msg, length) == 10 &&
                  offsetof(cx_msg, body) == 12 && sizeof(cx_msg) == 12 + CX_MSG_BODY_MAX,
              "the message record's layout is shared with other modules");

// Body bytes a reader may take behind the cursor: up to length, but never
// beyond the body, whatever the length field claims (any module may have
// written it); 0 when the cursor stands at or past that end.
inline uint32_t cx_msg_left(const cx_msg *msg) {
    const uint32_t end = msg->length < CX_MSG_BODY_MAX ? msg->length : CX_MSG_BODY_MAX;
    return msg->cursor < end ? end - msg->cursor : 0;
}

// Whether messages come from the pool. Off in every module: a message may be
// released by another module than the one that made it.
extern uint8_t cx_msg_use_pool;

int cx_msg_pool_init(uint8_t use_pool);
void cx_msg_pool_cleanup();

// Any body may hold a secret (a login's password in a request, a proxy
// password in a reply), and records cross modules, so whichever copy of the
// library releases, resets or refills a record first zeroes the body bytes
// written (its length).

// Pool off: never NULL (the allocator aborts on exhaustion); the body is not
// cleared. Pool on: NULL when the pool is empty.
cx_msg *cx_msg_new(uint32_t type);
// Wipes the written body, then releases the record.
void cx_msg_free(cx_msg *msg);
// Wipes the written body and empties msg for a new message of the type.
cx_msg *cx_msg_reset(cx_msg *msg, uint32_t type);
int cx_msg_is_empty(const cx_msg *msg);

// Frames msg (code, length, body) into rb: 1, or 0 and nothing written when
// rb has fewer than length + 6 free bytes. msg stays with the caller.
int cx_msg_write_msg(cx_ringbuf *rb, const cx_msg *msg);

// Takes the next complete frame out of rb as a new message (cursor 0), or
// NULL when none is complete yet (nothing consumed, nothing allocated).
// Broken frames (length above 32768) in front of it are discarded once all
// their bytes are buffered. The bytes a frame leaves in rb are wiped as it
// is taken or discarded, so no received frame lingers in a recycled chunk.
cx_msg *cx_msg_read_msg(cx_ringbuf *rb);
// 1 when a complete frame is buffered (discards complete broken frames first).
int cx_msg_available(cx_ringbuf *rb);
// As cx_msg_read_msg, into the caller's record: 1 or 0. The old written body
// is wiped before the frame goes in; with no complete frame the body stays.
int cx_msg_read_into(cx_ringbuf *rb, cx_msg *msg);
// As cx_msg_read_msg, into a record with exactly L body bytes; nothing may be
// appended to it. Only with the pool off.
cx_msg *cx_msg_read_msg_slimmed(cx_ringbuf *rb);

// Field codes of cx_msg_unpack.
enum : uint32_t {
    CX_MSG_END = 0,
    CX_MSG_U8 = 1, CX_MSG_U8_ALT = 2,      // uint8_t *
    CX_MSG_U16 = 3, CX_MSG_U16_ALT = 4,    // uint16_t *
    CX_MSG_U32 = 5, CX_MSG_U32_ALT = 6,    // uint32_t *
    CX_MSG_U64 = 7, CX_MSG_U64_ALT = 8,    // uint64_t *
    CX_MSG_STRING = 9,                     // uint32_t capacity, char *
    CX_MSG_BYTES = 10,                     // uint32_t count, void *
};

// Decodes fields from the cursor: pairs of code and arguments, ended by
// CX_MSG_END. 1 when every field was decoded; 0 at the first that was not
// (or for a NULL message). A NULL destination skips its field. Unknown codes
// take no argument and are ignored. Pass capacities and counts as uint32_t.
int cx_msg_unpack(cx_msg *msg, ...);

// Body field writers: append at length when the field fits into the 32768-byte
// body; otherwise write nothing. 1 when written, 0 when left out (or msg NULL).
int cx_msg_put_u8(cx_msg *msg, uint8_t v);
int cx_msg_put_u16(cx_msg *msg, uint16_t v);
int cx_msg_put_u32(cx_msg *msg, uint32_t v);
int cx_msg_put_u64(cx_msg *msg, uint64_t v);
// u32 (strlen + 1), the characters and their NUL; a NULL string is a u32 0.
int cx_msg_put_string(cx_msg *msg, const char *s);
int cx_msg_put_bytes(cx_msg *msg, const void *src, uint32_t n);

// Body field readers: read at the cursor, never past length. 1 when read (the
// value stored through out when out is given, the cursor advanced); 0 and
// nothing moved when the field is not wholly there or msg is NULL.
int cx_msg_get_u8(cx_msg *msg, uint8_t *out);
int cx_msg_get_u16(cx_msg *msg, uint16_t *out);
int cx_msg_get_u32(cx_msg *msg, uint32_t *out);
int cx_msg_get_u64(cx_msg *msg, uint64_t *out);
// String field: with dst, at most capacity - 1 bytes are copied and a NUL put
// right behind them (capacity 0 with a dst fails); without dst, up to capacity
// bytes are skipped. A longer string is cut and its rest skipped when it lies
// within the body (otherwise the cursor stays behind the copied bytes); that
// still counts as read. 0 when the length word or the bytes to copy are missing
// (the cursor then stands behind the length word).
int cx_msg_get_string(cx_msg *msg, char *dst, uint32_t capacity);
// n raw bytes into dst (skipped when dst is NULL).
int cx_msg_get_bytes(cx_msg *msg, void *dst, uint32_t n);
