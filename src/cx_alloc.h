// Tagged allocator, string utilities and library start-up.
#pragma once
#include <cstddef>
#include <cstdint>

// Allocation ids of the support library's own records.
enum : uint16_t {
    CX_ID_QUEUE = 0,
    CX_ID_HASHTABLE = 1,
    CX_ID_LIST_CACHE = 2,
    CX_ID_RINGBUF = 3,
    CX_ID_MSG = 4,
    CX_ID_RINGBUF_CHUNK = CX_RINGBUF_CHUNK_ID,
};

#define CX_MALLOC_MAGIC 0xEA32u
#define CX_MALLOC_DEAD 0xDEADu
#define CX_MALLOC_GUARD '<'
#define CX_MALLOC_HEADER 8u

// Never return NULL: exhaustion (or a size that cannot be represented)
// is reported and aborts.
void *cx_malloc(uint16_t id, uint32_t size);
void *cx_zalloc(uint16_t id, uint32_t size);
void *cx_memdup(uint16_t id, const void *src, uint32_t len);
char *cx_strdup(uint16_t id, const char *s);
void cx_free(void *p);

// Blocks from the platform allocator (the secure socket's buffers).
void *cx_plain_zalloc(size_t size);
void cx_plain_free(void *p);

// Size check used by callers that compute a size from u32 parts: returns
// the size or aborts as exhaustion does when it does not fit a u32.
uint32_t cx_size_add(uint64_t a, uint64_t b);
uint32_t cx_size_mul_add(uint64_t n, uint64_t item, uint64_t extra);

int cx_malloc_init();
void cx_malloc_cleanup();

size_t cx_strlcpy(char *dst, const char *src, size_t size);

int cx_lib_init(uint8_t use_msg_pool);
void cx_lib_cleanup();

// String utilities.
uint32_t cx_str_count(const char *s, char ch);
char *cx_nibble_encode(uint16_t id, const void *bytes, uint32_t n);
char *cx_nibble_encode_str(uint16_t id, const char *s);
uint8_t *cx_nibble_decode(uint16_t id, const char *text);
int cx_strcasecmp(const char *a, const char *b);
uint32_t cx_percent_escape(char *dst, const char *src, uint32_t count);

// Field splitter: sequential access to separator-delimited fields of a
// text that it cuts in place.
#define CX_SPLIT_WINDOW 50
struct cx_split {
    char *field[CX_SPLIT_WINDOW];   // field i sits in slot i % 50
    char *cut[CX_SPLIT_WINDOW];     // separators cut to NUL, ended by NULL
    uint32_t max_index;             // highest field index
    char *text;
    char sep;
    char *scan;                     // start of the next unscanned field
    uint32_t next;                  // index of the field at scan
    uint32_t first;                 // first complete field in the window
    uint32_t last;                  // last complete field in the window
    uint8_t has_fields;             // window holds at least one complete field
};
// Splits text at sep into at most max_fields fields (no limit when 0; the
// last field then keeps the rest of the text); returns the first fill's result.
int cx_split_init(char *text, cx_split *split, char sep, uint32_t max_fields);
// Puts the cut separators back, then scans fields from, from + 1, ... into
// the window; 1 when field from is complete in it, 0 when there is none.
int cx_split_fill(cx_split *split, uint32_t from);
// Puts the separators that the window has cut back.
void cx_split_restore(cx_split *split);
// Field i; NULL when there is no text, no field i, or i lies before the window.
char *cx_split_get(cx_split *split, uint32_t i);
