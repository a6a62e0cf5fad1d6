// Shared building blocks of the request encoders and reply decoders
// (codec.cpp): the request builder and the bounded reply reader.
//
// An encoder is one call:
//     return cxdb::request(h, CXDB_REQ_PING, sid, text);
// which builds the header (session id, next cid), appends the fields in order
// (uint8_t, uint16_t, uint32_t, uint64_t, strings, cxdb::Bytes), queues the
// frame and releases the message. A request whose fields do not all fit into
// one body is not queued: it returns 0, its cid is used up all the same.
// Encoders that write lists use cxdb::request_with and a filling function.
//
// A decoder starts with a cxdb::Reader, which is empty unless the reply is of
// the expected kind, and reads bounded fields from it:
//     cxdb::Reader in(r, CXDB_KIND_DATA);
//     if (!in) return 0;
// Outputs start zeroed, so a field the message lacks reads as 0 or "".
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"

// A new request message holding the header (session id, cid); the cid is
// stored through out_cid when given. Advances next_cid (skipping 0). NULL for
// a NULL handle.
cx_msg *cxdb_request_new(cxdb_handle *h, uint32_t code, uint32_t sid, uint32_t *out_cid);
// Copies msg's frame into the output buffer: 1, or 0 when it has no room.
// The message stays with the caller.
int cxdb_request_queue(cxdb_handle *h, const cx_msg *msg);

namespace cxdb {

// A raw byte run of a length both sides know (no length word).
struct Bytes {
    const void *data;
    uint32_t size;
};

template <class T>
inline constexpr bool unsupported_field = false;

// Appends one field to m: true when written, false when it does not fit.
// Field types are exact, so a wire width never changes by accident.
template <class T>
bool put(cx_msg *m, const T &v) {
    if constexpr (std::is_same_v<T, uint8_t>) return cx_msg_put_u8(m, v);
    else if constexpr (std::is_same_v<T, uint16_t>) return cx_msg_put_u16(m, v);
    else if constexpr (std::is_same_v<T, uint32_t>) return cx_msg_put_u32(m, v);
    else if constexpr (std::is_same_v<T, uint64_t>) return cx_msg_put_u64(m, v);
    else if constexpr (std::is_convertible_v<const T &, const char *>) return cx_msg_put_string(m, v);
    else if constexpr (std::is_same_v<T, Bytes>) return cx_msg_put_bytes(m, v.data, v.size);
    else static_assert(unsupported_field<T>, "field must be uint8_t/16/32/64_t, a string or cxdb::Bytes");
}

// Appends fields to one message and remembers whether all of them fitted;
// after the first field that did not, nothing more is written.
class Writer {
public:
    explicit Writer(cx_msg *m) : m_(m) {}
    template <class... T>
    Writer &put(const T &...v) {
        ((ok_ = ok_ && cxdb::put(m_, v)), ...);
        return *this;
    }
    bool ok() const { return ok_; }
    cx_msg *msg() const { return m_; }

private:
    cx_msg *m_;
    bool ok_ = true;
};

// Last step of every request: queues m when all its fields were written,
// releases it (its body is wiped then). true when queued.
bool finish(cxdb_handle *h, cx_msg *m, bool written);

// Builds, fills, queues and releases one request: its cid, or 0 when nothing
// was queued. Its body is wiped when it is released, queued or not.
template <class Fill>
uint32_t request_with(cxdb_handle *h, uint32_t code, uint32_t sid, Fill &&fill) {
    uint32_t cid = 0;
    cx_msg *m = cxdb_request_new(h, code, sid, &cid);
    if (!m) return 0;
    Writer w(m);
    fill(w);
    return finish(h, m, w.ok()) ? cid : 0;
}

template <class... F>
uint32_t request(cxdb_handle *h, uint32_t code, uint32_t sid, const F &...fields) {
    return request_with(h, code, sid, [&](Writer &w) { w.put(fields...); });
}

// Several messages of one request, queued whole or not at all: the messages
// are built in full first, and queue() puts them in only when the output
// buffer has room for every frame. Messages not queued are released with the
// batch.
class Batch {
public:
    explicit Batch(cxdb_handle *h) : h_(h) {}
    Batch(const Batch &) = delete;
    ~Batch();
    // A new message with the request header; its cid through cid. NULL when
    // it cannot be made (no handle, no memory).
    cx_msg *add(uint32_t code, uint32_t sid, uint32_t *cid);
    // Queues every message when all fit: true; else false, nothing queued.
    bool queue();

private:
    cxdb_handle *h_;
    std::vector<cx_msg *> msgs_;
};

// Bounded reads from a reply of the expected kind; empty (false) for a NULL
// reply or one of another kind. After the first read that fails (a field
// missing, or a string shorter than its length word) every later read fails
// too: nothing is read from inside a cut field.
class Reader {
public:
    Reader(const cxdb_reply *r, uint32_t kind) : m_(r && r->kind == kind ? r->msg : nullptr) {}
    // Reads the rest of m without a kind check (a continuation message).
    explicit Reader(cx_msg *m) : m_(m) {}
    explicit operator bool() const { return m_ != nullptr; }
    // Bytes the message still holds behind the cursor (0 once a read failed).
    uint32_t left() const { return m_ && ok_ ? cx_msg_left(m_) : 0; }

    bool get(uint8_t &v) { return ok_ = ok_ && cx_msg_get_u8(m_, &v); }
    bool get(uint16_t &v) { return ok_ = ok_ && cx_msg_get_u16(m_, &v); }
    bool get(uint32_t &v) { return ok_ = ok_ && cx_msg_get_u32(m_, &v); }
    bool get(uint64_t &v) { return ok_ = ok_ && cx_msg_get_u64(m_, &v); }
    // String cut to capacity - 1 characters; dst becomes "" when the string
    // is missing or shorter than its length word (also when the part kept
    // would fit: a cut string is a missing one).
    bool get_string(char *dst, uint32_t capacity) {
        if ((ok_ = ok_ && whole_string() && cx_msg_get_string(m_, dst, capacity))) return true;
        if (dst && capacity) dst[0] = '\0';
        return false;
    }
    // The part of a string behind its last `sep` (the whole string without
    // one), then cut to capacity - 1 characters; missing or cut short as for
    // get_string.
    bool get_string_tail(char *dst, uint32_t capacity, char sep) {
        dst[0] = '\0';
        if (!(ok_ = ok_ && whole_string())) return false;
        uint32_t n = cx::get_be32(m_->body + m_->cursor);
        const char *s = reinterpret_cast<const char *>(m_->body + m_->cursor + 4);
        std::string_view v(s, strnlen(s, n));
        if (size_t k = v.rfind(sep); k != std::string_view::npos) v.remove_prefix(k + 1);
        v = v.substr(0, capacity - 1);
        memcpy(dst, v.data(), v.size());
        dst[v.size()] = '\0';
        return ok_ = cx_msg_get_bytes(m_, nullptr, 4 + n);
    }
    // Reads each field in order; true when all were there.
    template <class... T>
    bool read(T &...v) {
        (get_field(v), ...);
        return ok_;
    }
    // true while every read so far found its field.
    bool ok() const { return ok_; }
    // true when the message has no byte left to read.
    bool at_end() const { return !m_ || cx_msg_left(m_) == 0; }
    cx_msg *msg() const { return m_; }

private:
    bool whole_string() const {
        uint32_t left = m_ ? cx_msg_left(m_) : 0;
        return left >= 4 && cx::get_be32(m_->body + m_->cursor) <= left - 4;
    }
    template <class T>
    void get_field(T &v) {
        if constexpr (std::is_array_v<T>) get_string(v, sizeof v);
        else get(v);
    }
    cx_msg *m_;
    bool ok_ = true;
};

// What a record reader made of one entry of a list reply.
enum class Entry : uint8_t {
    keep,  // a record: keep it and read the next one
    last,  // a record, and the last of this message
    drop,  // no record: release it and end this message
};

// Where a list decoder puts the records of a reply: behind the list's, in
// arrival order, or each in front of the list (newest first).
enum class Order { arrival, newest_first };

// Appends the records R that read(in, record) fills, one per entry, to list
// and returns the joined list: each record allocated zero-filled (allocation
// id `id`, list value `value`) until the message ends, a read fails or read
// says so. The records of this message before a dropped one are kept.
// With Order::newest_first the records go in front of list instead, each
// before the one read earlier.
cx_list *join_new(cx_list *list, cx_list *added, Order order = Order::arrival);
template <class R, class Read>
cx_list *add_records(Reader &in, cx_list *list, uint16_t id, int32_t value, Read &&read,
                     Order order = Order::arrival) {
    cx_list *added = nullptr;
    while (in && in.ok() && !in.at_end()) {
        auto *rec = static_cast<R *>(cx_zalloc(id, sizeof(R)));
        if (!rec) break;
        Entry e = read(in, *rec);
        cx_list *node = e == Entry::drop ? nullptr : cx_list_prepend(value, added, rec);
        if (!node) {
            cx_free(rec);
            break;
        }
        added = node;
        if (e == Entry::last) break;
    }
    return join_new(list, added, order);
}

// A zero-filled record R with room for n u32 values behind it (allocation id
// `id`).
template <class R>
R *with_values(uint16_t id, uint32_t n) {
    return static_cast<R *>(cx_zalloc(id, cx_size_mul_add(n, sizeof(uint32_t), sizeof(R))));
}

// How many of n announced u32 values the rest of the message can hold: room
// for values is sized by the bytes that are there, never by the count alone.
inline uint32_t values_there(const Reader &in, uint32_t n) {
    return std::min<uint32_t>(n, in.left() / sizeof(uint32_t));
}

// Reads up to n u32 values into v; how many were there.
inline uint16_t get_values(Reader &in, uint32_t *v, uint32_t n) {
    uint16_t k = 0;
    while (k < n && in.get(v[k])) ++k;
    return k;
}

// Appends the strings of a data reply (each cut to 254 characters, copied
// under allocation id `id`, list value `value`) to list.
cx_list *string_list(cxdb_reply *r, cx_list *list, uint16_t id, int32_t value);

// The change timestamp at the reader's position in a new block (see
// cxdb_change_reply_parse); NULL when it is not there.
char *read_stamp(Reader &in);
// Add reply: the new id (0 for another reply or without it), and when ts is
// given the change timestamp behind it (NULL for another reply or when
// missing).
uint32_t id_and_stamp(const cxdb_reply *r, char **ts);

// Records made by read() (NULL: no more) appended behind list in arrival
// order with the node value value; a record that gets no node is released
// and ends the run. Returns the list. For records whose size the message
// decides (a value run behind them), which add_records cannot allocate.
template <class Read>
cx_list *append_made(cx_list *list, int32_t value, Read &&read) {
    cx_list *added = nullptr;
    while (void *rec = read()) {
        cx_list *node = cx_list_append(value, added, rec);
        if (!node) {
            cx_free(rec);
            break;
        }
        added = node;
    }
    return cx_list_concat(list, added);
}

// Releases a result record (NULL: nothing) with the records of its list L
// (cx_list_free_full).
template <auto L, class R>
void free_with_records(R *r) {
    if (!r) return;
    cx_list_free_full(r->*L);
    cx_free(r);
}

// The one value a reply of the given kind carries: `otherwise` for a reply of
// another kind, 0 when the value is missing.
template <class T>
T value(const cxdb_reply *r, uint32_t kind, T otherwise = 0) {
    Reader in(r, kind);
    if (!in) return otherwise;
    T v{};
    in.get(v);
    return v;
}

// A new text buffer of size bytes (allocation id id) holding the string a
// reply of the given kind carries, cut to size - 1 characters, or NULL.
char *text(const cxdb_reply *r, uint32_t kind, uint32_t size = CXDB_REASON_SIZE, uint16_t id = CXDB_ID_TEXT);

}  // namespace cxdb
