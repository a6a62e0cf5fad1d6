// Live daemon message bodies, read and written straight in the message record
// that a CXMsg owns. Nothing here touches Python or calls the support library:
// the layouts and walkers below are what the module's parsers run, and what
// the fuzz target runs without an interpreter.
#pragma once
#include "cx_config.h"
#include "cx_msg.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>

namespace live {

// ---- reading

// Bytes of a string field inside the body (not NUL-terminated).
struct Text {
    const char *s = "";
    size_t n = 0;
};

// Reads fields at the record's cursor, never past its body length. The cursor
// stays in the record, so a parser called twice goes on where the first call
// stopped; offsets are size_t, so cursor + n cannot wrap.
class Reader {
public:
    explicit Reader(cx_msg *m) : m_(m) {}

    // n bytes at the cursor, or NULL (nothing moved) when they are not all there.
    const uint8_t *take(uint64_t n) {
        if (!m_) return nullptr;
        const size_t len = std::min<size_t>(m_->length, CX_MSG_BODY_MAX), cur = m_->cursor;
        if (cur > len || n > len - cur) return nullptr;
        m_->cursor = (uint16_t)(cur + n);
        return m_->body + cur;
    }

    template <class T>
    bool uint(T &out) {
        const uint8_t *p = take(sizeof(T));
        if (!p) return false;
        T v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
        if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
        out = v;
        return true;
    }

    // A string kept to at most cap bytes: u32 length n counting the NUL; 0 is
    // the empty text. Missing when the length or the kept bytes are not there
    // (the length stays consumed); the rest of a longer string is skipped when
    // it is all there. The text ends at the first NUL of the kept bytes.
    bool text(Text &out, uint32_t cap) {
        uint32_t n;
        if (!uint(n)) return false;
        if (n == 0) {
            out = Text{};
            return true;
        }
        const size_t keep = std::min<uint32_t>(n, cap);
        const uint8_t *p = take(keep);
        if (!p) return false;
        if (n > cap) take(n - cap);
        out = {reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), keep)};
        return true;
    }

private:
    cx_msg *m_;
};

// Field kinds: T is what one field reads into.
template <class V>
struct Num {
    using T = V;
    static bool read(Reader &r, T &v) { return r.uint(v); }
    static bool read_all(Reader &r, T &v) { return read(r, v); }
};
struct U8 : Num<uint8_t> {};
struct U16 : Num<uint16_t> {};
struct U32 : Num<uint32_t> {};
struct U64 : Num<uint64_t> {};
struct IPv4 : Num<uint32_t> {};  // handed out as dotted text
template <uint32_t Cap>
struct Chars {
    using T = Text;
    static bool read(Reader &r, T &v) { return r.text(v, Cap); }
    static bool read_all(Reader &r, T &v) { return read(r, v); }
};
using Str254 = Chars<254>;
using Str255 = Chars<255>;
template <class F>
struct Interned : F {};  // handed out through sys.intern

// Fields in wire order. read() takes them until one is missing and says how
// many it took, so a caller tells "no entry" (0) from "cut entry".
template <class... F>
struct Seq {
    using T = std::tuple<typename F::T...>;
    static constexpr size_t size = sizeof...(F);
    static size_t read(Reader &r, T &v) { return read_(r, v, std::index_sequence_for<F...>()); }
    static bool read_all(Reader &r, T &v) { return read(r, v) == size; }

private:
    template <size_t... I>
    static size_t read_(Reader &r, T &v, std::index_sequence<I...>) {
        size_t n = 0;
        (void)((F::read(r, std::get<I>(v)) && ++n) && ...);
        return n;
    }
};

// The reply layouts that are plain field sequences.
namespace layout {
using VbsEntry = Seq<Str255, U32, Str255, U32>;
using VbsRecord = Seq<Str255, U32, U32, U64, U64, U64, Str255, Str255, U32, U32, U32>;
using DynEntry = Seq<U32, IPv4>;
using ZoneHead = Seq<U32, Str254, U32>;               // id, name, value count
using ZoneValue = Seq<Str254, Str254, U8, U8>;        // name, comments, type, flags
using Counter = Seq<U32, Str254>;                     // id, name
using Channel = Seq<U32, U8, Str254>;                 // id, active, name
using NetObjectHead = Seq<U32, U32>;                  // id, parent
using NetObjectBody = Seq<Str254, U64, U64, U32, U32, U32, U32,  // name, speed, connections, cps
                          U8, U32, U32, U32, U32, U32, U32, U8>;  // passed over
using ShapingHead = Seq<U32, U32, U16>;               // two numbers, flags
using ShapingCounts = Seq<U64, U64>;
}  // namespace layout

// ---- dictionary keys the parsers store under (interned once by the module)

#define LIVE_KEYS(X)                                                                                   \
    X(name, "name") X(type, "type") X(comments, "comments") X(flags, "flags") X(value, "value")        \
    X(momvalue, "momvalue") X(maxval, "maxval") X(minval, "minval") X(minlast, "minlast")              \
    X(maxlast, "maxlast") X(levels, "levels") X(machineid, "machineid") X(id, "id") X(extra, "extra")  \
    X(inbound, "inbound") X(outbound, "outbound") X(bidirectional, "bidirectional")                    \
    X(splitname, "splitname") X(inbound_speed, "inbound speed") X(outbound_speed, "outbound speed")    \
    X(bidirectional_speed, "bidirectional speed") X(active, "active")                                  \
    X(internal_media, "internal_media") X(external_media, "external_media")                            \
    X(internal_negotiated_media, "internal_negotiated_media")                                          \
    X(external_negotiated_media, "external_negotiated_media")                                          \
    X(internal_negotiated_media_time, "internal_negotiated_media_time")                                \
    X(external_negotiated_media_time, "external_negotiated_media_time") X(parent, "parent")            \
    X(speed, "speed") X(connections, "connections") X(cps, "cps") X(rate, "(rate)")                    \
    X(rate_min, "(rate min)") X(rate_max, "(rate max)") X(rate_min_last, "(rate min last)")            \
    X(rate_max_last, "(rate max last)") X(writeMsg, "writeMsg") X(newMsg, "newMsg") X(send, "send")    \
    X(copy, "copy")

enum Key : uint8_t {
#define LIVE_KEY_ENUM(k, text) k_##k,
    LIVE_KEYS(LIVE_KEY_ENUM)
#undef LIVE_KEY_ENUM
    key_count
};
inline constexpr const char *kKeyText[] = {
#define LIVE_KEY_TEXT(k, text) text,
    LIVE_KEYS(LIVE_KEY_TEXT)
#undef LIVE_KEY_TEXT
};

// ---- statistics zone data

// Per value type, the word of flag bits whose bits 2 and 1 say whether a zone
// data record carries a momentary value.
inline constexpr uint8_t kStatsTypeWords[] = {12, 9, 12, 22, 11, 65, 17, 65, 33,
#if CXLIVE_HAS_STATS_TYPE_SIZE_K
                                              9, 0
#else
                                              0
#endif
};
inline constexpr long kStatsTypeMax = (long)std::size(kStatsTypeWords) - 1;
constexpr bool has_momentary(long type) {
    return (kStatsTypeWords[type] & 2) || !(kStatsTypeWords[type] & 1);
}

enum class Got { ok, bad, raised };  // bad: a field is missing; raised: the sink raised

// Zone data against the script's zone table Z:
//   bool zone(uint32_t id)           the zone's value list (lookup may raise)
//   bool entry(uint32_t j)           the j-th value of that list
//   bool type(long &t)               the entry's type
//   bool store(Key k, uint64_t v)    one figure into the entry
//   bool bad_type(), bool reapers()  raise for an unknown type / a reaper count
template <class Z>
Got stats_zone_data(Reader &r, Z &z) {
    uint32_t zones, id, n;
    if (!r.uint(zones)) return Got::bad;
    for (uint32_t i = 0; i < zones; ++i) {
        if (!r.uint(id)) return Got::bad;
        if (!z.zone(id)) return Got::raised;
        if (!r.uint(n)) return Got::bad;
        for (uint32_t j = 0; j < n; ++j) {
            uint64_t v64;
            uint32_t v32;
            uint8_t v8;
            long t;
            if (!z.entry(j)) return Got::raised;
            if (!r.uint(v64)) return Got::bad;
            if (!z.store(k_value, v64) || !z.type(t)) return Got::raised;
            if (t < 0 || t > kStatsTypeMax) return z.bad_type(), Got::raised;
            for (Key k : {k_momvalue, k_maxval, k_minval}) {
                if (k == k_momvalue && !has_momentary(t)) continue;
                if (!r.uint(v64)) return Got::bad;
                if (!z.store(k, v64)) return Got::raised;
            }
            for (Key k : {k_minlast, k_maxlast}) {
                if (!r.uint(v32)) return Got::bad;
                if (!z.store(k, v32)) return Got::raised;
            }
            if (!r.uint(v8)) return Got::bad;
            if (!z.store(k_levels, v8)) return Got::raised;
            if (!r.uint(v8)) return Got::bad;
            if (v8 != 0) return z.reapers(), Got::raised;
        }
    }
    return Got::ok;
}

// ---- channel counters data

// Per counter, the six pairs of a data record: four u64 pairs, two u32 pairs.
inline constexpr Key kCounterSuffix[] = {key_count, k_rate, k_rate_min, k_rate_max, k_rate_min_last,
                                         k_rate_max_last};

// Channel data against the description C:
//   size_t counters()                          counters of the description
//   bool channel(uint32_t id)                  the channel's dict (lookup may raise)
//   bool store(Key k, uint64_t v)              a media figure
//   bool pair(size_t counter, size_t slot, uint64_t a, uint64_t b)
template <class C>
Got channels_data(Reader &r, C &c) {
    uint32_t channels, id;
    if (!r.uint(channels)) return Got::bad;
    for (uint32_t i = 0; i < channels; ++i) {
        if (!r.uint(id)) return Got::bad;
        if (!c.channel(id)) return Got::raised;
        uint8_t v8;
        uint32_t v32;
        for (Key k : {k_internal_media, k_external_media, k_internal_negotiated_media, k_external_negotiated_media}) {
            if (!r.uint(v8)) return Got::bad;
            if (!c.store(k, v8)) return Got::raised;
        }
        for (Key k : {k_internal_negotiated_media_time, k_external_negotiated_media_time}) {
            if (!r.uint(v32)) return Got::bad;
            if (!c.store(k, v32)) return Got::raised;
        }
        const size_t counters = c.counters();
        for (size_t k = 0; k < counters; ++k) {
            for (size_t slot = 0; slot < std::size(kCounterSuffix); ++slot) {
                uint64_t a, b;
                if (slot < 4) {
                    if (!r.uint(a) || !r.uint(b)) return Got::bad;
                } else {
                    uint32_t a32, b32;
                    if (!r.uint(a32) || !r.uint(b32)) return Got::bad;
                    a = a32, b = b32;
                }
                if (!c.pair(k, slot, a, b)) return Got::raised;
            }
        }
    }
    return Got::ok;
}

// ---- net-object update records

// Groups an update mask selects, in wire order: bit, u64 pairs or u32 fields.
struct NetObjectUpdate {
    uint32_t id = 0;
    uint16_t mask = 0;
    uint64_t speed[2] = {};
    uint32_t connections[2] = {};
    uint32_t cps[2] = {};
};
// ok: a whole record; bad: its id was there but a later field was not;
// raised is never returned. The end of the body before the id is `end`.
enum class Record { ok, end, bad };
inline Record read_net_object_update(Reader &r, NetObjectUpdate &u) {
    if (!r.uint(u.id)) return Record::end;
    if (!r.uint(u.mask)) return Record::bad;
    bool ok = true;
    if (u.mask & 0x02) ok = ok && r.uint(u.speed[0]) && r.uint(u.speed[1]);
    if (u.mask & 0x04) ok = ok && r.uint(u.connections[0]) && r.uint(u.connections[1]);
    if (u.mask & 0x10) ok = ok && r.uint(u.cps[0]) && r.uint(u.cps[1]);
    if (u.mask & 0x20) ok = ok && r.take(1);
    if (u.mask & 0x80) ok = ok && r.take(6 * 4);
    return ok ? Record::ok : Record::bad;
}

// ---- shaping counter entries

inline constexpr uint16_t kShapingKeyIsText = 0x4000;
struct ShapingEntry {
    layout::ShapingHead::T head{};
    bool text_key = false;
    Text key_text;
    uint32_t key = 0;
    layout::ShapingCounts::T counts{};
};
inline bool read_shaping_entry(Reader &r, ShapingEntry &e) {
    if (!layout::ShapingHead::read_all(r, e.head)) return false;
    e.text_key = std::get<2>(e.head) & kShapingKeyIsText;
    if (!(e.text_key ? Str254::read(r, e.key_text) : U32::read(r, e.key))) return false;
    return layout::ShapingCounts::read_all(r, e.counts);
}

// ---- version message

// u16 level, then u64 and two strings; a body that ends after the level is a
// level with nothing else.
struct Version {
    uint16_t level = 0;
    bool rest = false;
    uint64_t number = 0;
    Text first, second;
};
inline bool read_version(Reader &r, Version &v) {
    if (!r.uint(v.level)) return false;
    if (!r.uint(v.number)) return true;
    v.rest = true;
    return Str255::read(r, v.first) && Str255::read(r, v.second);
}

// ---- writing

// Appends fields to the body; a field that does not fit is not written and
// the writer fails, so the request is dropped whole (never sent with fields
// left out).
class Writer {
public:
    explicit Writer(cx_msg *m) : m_(m) {}
    bool ok() const { return ok_; }

    // Whether n more bytes fit into the body.
    bool fits(size_t n) const {
        return ok_ && m_ && m_->length <= CX_MSG_BODY_MAX && n <= CX_MSG_BODY_MAX - m_->length;
    }
    void bytes(const void *p, size_t n) {
        if (!fits(n)) {
            ok_ = false;
            return;
        }
        if (n) std::memcpy(m_->body + m_->length, p, n);
        m_->length = (uint16_t)(m_->length + n);
    }
    template <class T>
    void uint(T v) {
        uint8_t b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = (uint8_t)((uint64_t)v >> (8 * (sizeof(T) - 1 - i)));
        bytes(b, sizeof b);
    }
    // u32 length counting the NUL, the n bytes of s, the NUL: whole or not at all.
    void text(const char *s, size_t n) {
        if (!fits(n + 5)) {
            ok_ = false;
            return;
        }
        uint<uint32_t>((uint32_t)(n + 1));
        bytes(s, n);
        uint<uint8_t>(0);
    }

private:
    cx_msg *m_;
    bool ok_ = true;
};

}  // namespace live
