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

// A big-endian integer of sizeof(V) bytes at p.
template <class V>
inline V load_be(const uint8_t *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(V) == 8) v = (V)__builtin_bswap64((uint64_t)v);
    if constexpr (sizeof(V) == 4) v = (V)__builtin_bswap32((uint32_t)v);
    if constexpr (sizeof(V) == 2) v = (V)__builtin_bswap16((uint16_t)v);
    return v;
}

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
        out = load_be<T>(p);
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
// Fixed-width kinds also decode from bytes already taken (width, decode).
template <class V>
struct Num {
    using T = V;
    static constexpr size_t width = sizeof(V);
    static bool read(Reader &r, T &v) { return r.uint(v); }
    static bool read_all(Reader &r, T &v) { return read(r, v); }
    static T decode(const uint8_t *p) { return load_be<V>(p); }
};
struct U8 : Num<uint8_t> {};
struct U16 : Num<uint16_t> {};
struct U32 : Num<uint32_t> {};
struct U64 : Num<uint64_t> {};
struct S64 : Num<int64_t> {};    // two's complement
struct I32 : Num<int32_t> {};    // a u32 field taken as signed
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
template <class F>
concept Fixed = requires { F::width; };

template <class... F>
struct Seq {
    using T = std::tuple<typename F::T...>;
    static constexpr size_t size = sizeof...(F);
    static size_t read(Reader &r, T &v) { return read_(r, v, std::index_sequence_for<F...>()); }
    static bool read_all(Reader &r, T &v) { return read(r, v) == size; }
    // A Seq of fixed-width fields is fixed-width itself.
    static constexpr size_t width = [] {
        if constexpr ((Fixed<F> && ...)) return (F::width + ... + 0);
        else return size_t(0);
    }();
    static T decode(const uint8_t *p) requires(Fixed<F> &&...) {
        return decode_(p, std::index_sequence_for<F...>());
    }

private:
    template <size_t... I>
    static size_t read_(Reader &r, T &v, std::index_sequence<I...>) {
        size_t n = 0;
        (void)((F::read(r, std::get<I>(v)) && ++n) && ...);
        return n;
    }
    template <size_t... I>
    static T decode_(const uint8_t *p, std::index_sequence<I...>) {
        constexpr size_t widths[] = {F::width...};
        size_t offsets[sizeof...(F)] = {};
        for (size_t i = 1; i < sizeof...(F); ++i) offsets[i] = offsets[i - 1] + widths[i - 1];
        return T{F::decode(p + offsets[I])...};
    }
};

// A count of kind C, then that many fixed-width entries E. The entries are
// taken only when all of them are there (a count from the peer sizes nothing
// before its data is in the body); the field is then a view of their bytes.
struct View {
    const uint8_t *p = nullptr;
    uint32_t n = 0;
};
template <class C, Fixed E>
struct List {
    using T = View;
    static bool read(Reader &r, T &v) {
        typename C::T n;
        if (!C::read(r, n)) return false;
        const uint8_t *p = r.take((uint64_t)n * E::width);
        if (!p) return false;
        v = {p, (uint32_t)n};
        return true;
    }
    static bool read_all(Reader &r, T &v) { return read(r, v); }
    static typename E::T at(const T &v, uint32_t i) { return E::decode(v.p + (size_t)i * E::width); }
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
using ObjectIds = List<U32, U32>;                     // net objects of a host, objects of a service
using ServiceFigures = Seq<U64, U64, U64, U64, U32, U32, U32, U32, U32, U32, U32, U32, U32>;
using StrtblEntry = Seq<U32, Chars<4095>, U32>;       // number, text, a word passed over
using BgpEntry = Seq<U32, U32, U32, U32>;
using BgpPath = Seq<U32, List<U8, U16>>;
using RulePairs = List<U32, Seq<U32, U32>>;
using VcrcResult = Seq<U32, U8, U32, U32, I32, RulePairs, RulePairs>;
using FwEntry = Seq<U32, U8, IPv4, IPv4, U16, U16, U8, Str254, Str254, Str254, Str254>;
using FwProperties = Chars<1023>;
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
    X(copy, "copy") LIVE_KEYS_MORE(X)
// Keys of the host table, services, shaping objects, rule test and firewall log.
#define LIVE_KEYS_MORE(X) \
    X(netobjects, "netobjects") X(addr, "addr") X(connprot, "connprot") X(objs, "objs") \
    X(in_speed, "in_speed") X(out_speed, "out_speed") X(in, "in") X(out, "out") X(in_cps, "in_cps") \
    X(out_cps, "out_cps") X(conns, "conns") X(in_quality_pkts, "in_quality_pkts") \
    X(out_quality_pkts, "out_quality_pkts") X(in_quality_int_issues, "in_quality_int_issues") \
    X(in_quality_ext_issues, "in_quality_ext_issues") X(out_quality_int_issues, "out_quality_int_issues") \
    X(out_quality_ext_issues, "out_quality_ext_issues") X(copies, "copies") X(test_id, "test_id") \
    X(ruleset_state, "ruleset_state") X(rewrite_obj, "rewrite_obj") X(monitor_iface, "monitor_iface") \
    X(fwrule, "fwrule") X(fwrules, "fwrules") X(shapingrules, "shapingrules") X(vlanin, "vlanin") \
    X(vlanout, "vlanout") X(mplsin, "mplsin") X(mplsout, "mplsout") X(dscpin, "dscpin") X(dscpout, "dscpout") \
    X(channelin, "channelin") X(channelout, "channelout") X(protocol, "protocol") X(clientip, "clientip") \
    X(serverip, "serverip") X(clientport, "clientport") X(serverport, "serverport") X(service, "service") \
    X(hxb, "hxb") X(properties, "properties") X(logentries, "logentries") X(time, "time") X(client, "client") \
    X(server, "server") X(clienthostname, "clienthostname") X(serverhostname, "serverhostname") \
    X(rule, "rule") X(inet_aton, "inet_aton") X(unpack, "unpack") X(in_rx_bytes, "in RX bytes") \
    X(in_tx_bytes, "in TX bytes") X(in_rx_bps, "in RX bps") X(in_tx_bps, "in TX bps") \
    X(in_rx_packets, "in RX packets") X(in_tx_packets, "in TX packets") X(in_rx_pps, "in RX pps") \
    X(in_tx_pps, "in TX pps") X(in_total_drops, "in tolal drops") X(in_drops_per_s, "in drops/s") \
    X(in_total_marks, "in total marks") X(in_marks_per_s, "in marks/s") X(in_max_latency, "in max latency") \
    X(in_avg_q, "in avg Q") X(in_max_q, "in max Q") X(out_rx_bytes, "out RX bytes") \
    X(out_tx_bytes, "out TX bytes") X(out_rx_bps, "out RX bps") X(out_tx_bps, "out TX bps") \
    X(out_rx_packets, "out RX packets") X(out_tx_packets, "out TX packets") X(out_rx_pps, "out RX pps") \
    X(out_tx_pps, "out TX pps") X(out_total_drops, "out total drops") X(out_drops_per_s, "out drops/s") \
    X(out_total_marks, "out total marks") X(out_marks_per_s, "out marks/s") \
    X(out_max_latency, "out max latency") X(out_avg_q, "out avg Q") X(out_max_q, "out max Q")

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

// ---- host table

// Groups an update mask selects, read in this fixed order (not the order of
// the bits): speed (two s64), connections and cps (two u32 each), connprot
// (u8), six u32 passed over, then the net-object ids. Bits 0x01, 0x08 and the
// high byte select nothing.
enum HostGroup : uint16_t {
    kHostSpeed = 0x02,
    kHostConnections = 0x04,
    kHostCps = 0x10,
    kHostConnprot = 0x20,
    kHostNetObjects = 0x40,
    kHostPassedOver = 0x80,
};
inline constexpr uint16_t kHostAddGroups = 0xb6;  // what an addition record carries after its name
struct HostGroups {
    uint16_t mask = 0;  // groups the record carries
    uint16_t got = 0;   // groups read whole, in order, before any cut
    int64_t speed[2] = {};
    uint32_t connections[2] = {};
    uint32_t cps[2] = {};
    uint8_t connprot = 0;
    View netobjects;
};
// false when a group is cut; got then holds the groups before it.
inline bool read_host_groups(Reader &r, HostGroups &g) {
    auto group = [&](uint16_t bit, auto read) {
        if (!(g.mask & bit)) return true;
        if (!read()) return false;
        g.got |= bit;
        return true;
    };
    return group(kHostSpeed, [&] { return r.uint(g.speed[0]) && r.uint(g.speed[1]); }) &&
           group(kHostConnections, [&] { return r.uint(g.connections[0]) && r.uint(g.connections[1]); }) &&
           group(kHostCps, [&] { return r.uint(g.cps[0]) && r.uint(g.cps[1]); }) &&
           group(kHostConnprot, [&] { return r.uint(g.connprot); }) &&
           group(kHostPassedOver, [&] { return r.take(6 * 4) != nullptr; }) &&
           group(kHostNetObjects, [&] { return layout::ObjectIds::read(r, g.netobjects); });
}

// Addition record: id, net-object ids, a u8 passed over, the address, a
// string passed over, then the groups of kHostAddGroups.
struct HostAdd {
    uint32_t id = 0;
    View netobjects;
    uint32_t addr = 0;
    HostGroups g;
};
inline Record read_host_add(Reader &r, HostAdd &h) {
    h = HostAdd{};
    if (!r.uint(h.id)) return Record::end;
    h.g.mask = kHostAddGroups;
    uint8_t passed;
    Text name;
    return layout::ObjectIds::read(r, h.netobjects) && r.uint(passed) && r.uint(h.addr) && Str255::read(r, name) &&
                   read_host_groups(r, h.g)
               ? Record::ok
               : Record::bad;
}

// Update record: id, u16 mask, the groups it selects. bad with g.got set:
// the groups before the cut were read.
struct HostUpdate {
    uint32_t id = 0;
    bool has_mask = false;
    HostGroups g;
};
inline Record read_host_update(Reader &r, HostUpdate &u) {
    u = HostUpdate{};
    if (!r.uint(u.id)) return Record::end;
    if (!(u.has_mask = r.uint(u.g.mask))) return Record::bad;
    return read_host_groups(r, u.g) ? Record::ok : Record::bad;
}

// ---- services

// Service record: id, (for an addition) object ids, the thirteen figures.
struct Service {
    uint32_t id = 0;
    bool has_objs = false;  // the object ids were read whole
    View objs;
    layout::ServiceFigures::T figures{};
};
inline Record read_service(Reader &r, bool with_objs, Service &s) {
    if (!r.uint(s.id)) return Record::end;
    if (with_objs && !(s.has_objs = layout::ObjectIds::read(r, s.objs))) return Record::bad;
    return layout::ServiceFigures::read_all(r, s.figures) ? Record::ok : Record::bad;
}

// ---- shaping object counters

// One field of a counter group: its width and whether it is a rate in bytes
// that is handed out in bits (times 8, in 64 bits).
struct CounterField {
    uint8_t width;
    bool bits = false;
};
inline constexpr CounterField kCounterGroup[] = {{8}, {8}, {4, true}, {4, true}, {8}, {8}, {4}, {4},
                                                 {8}, {4}, {8}, {4},       {2}, {2}, {2}};
inline constexpr size_t kCounterGroupFields = std::size(kCounterGroup);
// A counter record: copies, connections, a group passed over, the inbound and
// the outbound group; only the kept values are counted.
inline constexpr size_t kShapingObjectValues = 2 + 2 * kCounterGroupFields;

inline constexpr uint32_t kShapingName = 1, kShapingCounters = 2;
struct ShapingObject {
    enum Stage { nothing, has_id, has_head } stage = nothing;  // what was read whole
    uint32_t id = 0, kind = 0;
    Text name;
    bool has_name = false;
    size_t count = 0;  // kept values read, in order
    uint64_t values[kShapingObjectValues] = {};
};
// true when the message held everything its kind needs (any kind but 1 and 2
// needs nothing more).
inline bool read_shaping_object(Reader &r, ShapingObject &o) {
    uint32_t passed;
    if (!r.uint(o.id)) return false;
    o.stage = ShapingObject::has_id;
    if (!r.uint(passed) || !r.uint(o.kind)) return false;
    o.stage = ShapingObject::has_head;
    if (o.kind == kShapingName) return (o.has_name = Chars<511>::read(r, o.name));
    if (o.kind != kShapingCounters) return true;
    uint32_t v32;
    for (int i = 0; i < 2; ++i) {
        if (!r.uint(v32)) return false;
        o.values[o.count++] = v32;
    }
    for (size_t group = 0; group < 3; ++group) {
        for (const CounterField &f : kCounterGroup) {
            const uint8_t *p = r.take(f.width);
            if (!p) return false;
            uint64_t v = f.width == 8 ? load_be<uint64_t>(p) : f.width == 4 ? load_be<uint32_t>(p) : load_be<uint16_t>(p);
            if (group > 0) o.values[o.count++] = f.bits ? v * 8 : v;
        }
    }
    return true;
}

// ---- writing

// Appends fields to the body; a field that does not fit is not written and
// the writer fails, so the request is dropped whole (never sent with fields
// left out).
class Writer {
public:
    explicit Writer(cx_msg *m) : m_(m) {}
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    const cx_msg *msg() const { return m_; }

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
