// Helpers of the database protocol tests: hex bytes, body builders, messages
// and replies made from a code and a body, the queued output of a handle.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_stream.h"

namespace dbtest {

using bytes = std::vector<uint8_t>;

// "0001 0103 ff" -> {0x00, 0x01, 0x01, 0x03, 0xff}; spaces are ignored.
inline bytes hex(std::string_view s) {
    bytes out;
    int hi = -1;
    for (char c : s) {
        if (c == ' ') continue;
        int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (hi < 0) hi = v;
        else out.push_back((uint8_t)(hi << 4 | v)), hi = -1;
    }
    return out;
}

// Body builder with the wire encoding written out independently. ends holds
// the offset behind each field written, for tests that cut a body at every field.
struct Body {
    bytes b;
    std::vector<size_t> ends;
    Body &u8(uint8_t v) { b.push_back(v); return end(); }
    Body &u16(uint16_t v) { b.push_back((uint8_t)(v >> 8)); b.push_back((uint8_t)v); return end(); }
    Body &u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
        return end();
    }
    Body &u64(uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
        return end();
    }
    Body &str(const std::string &s) {
        for (int sh = 24; sh >= 0; sh -= 8) b.push_back((uint8_t)((s.size() + 1) >> sh));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return end();
    }
    Body &raw(const bytes &r) { b.insert(b.end(), r.begin(), r.end()); return end(); }
    operator const bytes &() const { return b; }
    // The first n bytes.
    bytes cut(size_t n) const { return bytes(b.begin(), b.begin() + (std::ptrdiff_t)n); }
    // Fields wholly within the first n bytes.
    size_t fields_in(size_t n) const {
        size_t k = 0;
        while (k < ends.size() && ends[k] <= n) ++k;
        return k;
    }

private:
    Body &end() {
        ends.push_back(b.size());
        return *this;
    }
};

inline cx_msg *make_msg(uint32_t code, const bytes &body) {
    cx_msg *m = cx_msg_new(code);
    if (!body.empty()) memcpy(m->body, body.data(), body.size());
    m->length = (uint16_t)body.size();
    return m;
}

// m with its length and cursor fields set as another module may leave them
// (a length above the body, a cursor past the length).
inline cx_msg *left_as(cx_msg *m, uint16_t length, uint16_t cursor) {
    m->length = length;
    m->cursor = cursor;
    return m;
}

// head, then `fill` bytes up to the body's full size: a body whose last field
// can claim bytes past the body's end.
inline bytes full_body(bytes head, uint8_t fill) {
    head.resize(CX_MSG_BODY_MAX, fill);
    return head;
}

inline cxdb_reply *make_reply(uint32_t code, const bytes &body) { return cxdb_reply_parse(make_msg(code, body)); }

// A frame as it travels: code, length, body.
inline bytes frame(uint32_t code, const bytes &body) {
    Body f;
    f.u32(code);
    f.b.push_back((uint8_t)(body.size() >> 8));
    f.b.push_back((uint8_t)body.size());
    return f.raw(body).b;
}

// Everything queued in rb, consumed.
inline bytes drain(cx_ringbuf *rb) {
    bytes out(cx_ringbuf_used(rb));
    cx_ringbuf_read(rb, out.data(), (uint32_t)out.size());
    return out;
}

struct MsgDeleter {
    void operator()(cx_msg *m) const { cx_msg_free(m); }
};
using Msg = std::unique_ptr<cx_msg, MsgDeleter>;

struct ReplyDeleter {
    void operator()(cxdb_reply *r) const { cxdb_reply_free(r); }
};
using Reply = std::unique_ptr<cxdb_reply, ReplyDeleter>;
inline Reply reply(uint32_t code, const bytes &body) { return Reply(make_reply(code, body)); }

// A source over a byte vector that records the size of every read and fails
// once `fail_at` bytes have been read.
struct MemorySource {
    explicit MemorySource(bytes d, size_t fail = SIZE_MAX) : data(std::move(d)), fail_at(fail) {}
    bytes data;
    size_t pos = 0;
    size_t fail_at;
    std::vector<uint32_t> asked;

    cxdb_source source() {
        return {this, [](void *ctx, uint8_t *buf, uint32_t n) -> int64_t {
                    auto *s = static_cast<MemorySource *>(ctx);
                    s->asked.push_back(n);
                    if (s->pos >= s->fail_at) return -1;
                    size_t k = std::min<size_t>(n, s->data.size() - s->pos);
                    std::copy_n(s->data.begin() + s->pos, k, buf);
                    s->pos += k;
                    return (int64_t)k;
                }};
    }
};

// A sink that keeps every write and fails from write number `fail_at` on.
struct MemorySink {
    std::vector<bytes> writes;
    size_t fail_at = SIZE_MAX;

    cxdb_sink sink() {
        return {this, [](void *ctx, const uint8_t *buf, uint32_t n) {
                    auto *s = static_cast<MemorySink *>(ctx);
                    if (s->writes.size() >= s->fail_at) return -1;
                    s->writes.emplace_back(buf, buf + n);
                    return 0;
                }};
    }
};

// n bytes of a pattern that does not repeat within a chunk.
inline bytes pattern(size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

}  // namespace dbtest
