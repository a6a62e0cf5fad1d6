// Helpers of the database protocol tests: hex bytes, body builders, messages
// and replies made from a code and a body, the queued output of a handle.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cxdb.h"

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

}  // namespace dbtest
