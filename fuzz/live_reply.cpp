// Feeds arbitrary bodies to every reply parser of the live daemon module, the
// parser core of modules/live/wire.h that the module runs, with sinks that
// stand in for the script's containers.
//
// Input: byte 0 picks the script's side (number of counters of a channel
// description, how a zone table answers); the rest is the message body (at
// most 32768 bytes), whose read cursor starts at byte 0 % 5 so parsers also
// start inside the body. With bit 7 of byte 0 set, bytes 1 to 4 are the
// record's cursor and length fields (u16 each, big-endian) as another module
// may have left them, whatever the body holds: a length above the body or a
// cursor past the length. Every parser runs on its own copy of the record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "wire.h"

namespace {

#define CHECK(c)                    \
    do {                            \
        if (!(c)) __builtin_trap(); \
    } while (0)

volatile uint32_t sink;

// Touches every byte of what was read, so a read past the body shows.
void use(const live::Text &t) {
    for (size_t i = 0; i < t.n; ++i) sink = sink + (uint8_t)t.s[i];
    CHECK(t.n == 0 || std::memchr(t.s, 0, t.n) == nullptr);
}
template <class T>
void use(const T &v) {
    if constexpr (std::is_same_v<T, live::Text>) use(v);
    else if constexpr (std::is_integral_v<T>) sink = sink + (uint32_t)v;
    else std::apply([](const auto &...x) { (use(x), ...); }, v);
}

// Zone table: value lists of up to `values` entries, types from the pattern
// (out of range ones included), lookups that fail now and then.
struct Zones {
    uint8_t mode;
    uint32_t values = 0, j = 0, id = 0;
    bool zone(uint32_t zid) {
        id = zid;
        values = 1 + (mode & 15);
        return zid % 17 != 16;
    }
    bool entry(uint32_t k) {
        j = k;
        return k < values;
    }
    bool type(long &t) {
        t = (long)((id + j * 7 + mode) % 13) - 1;
        return true;
    }
    bool store(live::Key k, uint64_t v) {
        CHECK(k < live::key_count);
        sink = sink + (uint32_t)v;
        return true;
    }
    void bad_type() {}
    void reapers() {}
};

struct Channels {
    size_t count;
    bool channel(uint32_t id) { return id % 11 != 10; }
    size_t counters() const { return count; }
    bool store(live::Key k, uint64_t v) {
        CHECK(k < live::key_count);
        sink = sink + (uint32_t)v;
        return true;
    }
    bool pair(size_t c, size_t slot, uint64_t a, uint64_t b) {
        CHECK(c < count && slot < std::size(live::kCounterSuffix));
        sink = sink + (uint32_t)(a ^ b);
        return true;
    }
};

void use(const live::View &v) {
    for (uint32_t i = 0; i < v.n; ++i) sink = sink + v.p[i];
}
void use(const live::HostGroups &g) {
    CHECK((g.got & ~g.mask) == 0);
    use(std::tie(g.speed[0], g.speed[1], g.connections[1], g.cps[0], g.connprot));
    if (g.got & live::kHostNetObjects) {
        for (uint32_t i = 0; i < g.netobjects.n; ++i) use(live::layout::ObjectIds::at(g.netobjects, i));
    }
}
// Every entry of a counted list, decoded as the module decodes it.
template <class L>
void each(const live::View &v) {
    for (uint32_t i = 0; i < v.n; ++i) use(L::at(v, i));
}

// The record's fields as the parsers find them.
struct RecordFields {
    uint16_t length, cursor;
};

// Runs one parser on a record of its own holding a copy of the body; a cursor
// that moves never passes the end of the body or of the length.
template <class F>
void run(const uint8_t *body, size_t n, RecordFields rec, F parse) {
    auto m = std::make_unique<cx_msg>();
    m->magic = CX_MSG_MAGIC;
    m->type = 0;
    m->length = rec.length;
    m->cursor = rec.cursor;
    std::memcpy(m->body, body, n);
    live::Reader r(m.get());
    parse(r);
    CHECK(m->cursor == rec.cursor || m->cursor <= std::min<size_t>(rec.length, CX_MSG_BODY_MAX));
}

// Whole entries of L until one is cut, as the list parsers read them.
template <class L>
void entries(live::Reader &r) {
    for (;;) {
        typename L::T v{};
        if (L::read(r, v) < L::size) return;
        use(v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace live;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const size_t head = mode & 0x80 ? 5 : 1;
    if (size < head) return 0;
    const uint8_t *body = data + head;
    const size_t n = std::min<size_t>(size - head, CX_MSG_BODY_MAX);
    const RecordFields rec = head == 5 ? RecordFields{load_be<uint16_t>(data + 3), load_be<uint16_t>(data + 1)}
                                       : RecordFields{(uint16_t)n, (uint16_t)std::min<size_t>(mode % 5, n)};

    auto all = [&](auto parse) { run(body, n, rec, parse); };
    // One value.
    all([](Reader &r) { U8::T v; if (U8::read(r, v)) use(v); });
    all([](Reader &r) { U64::T v; if (U64::read(r, v)) use(v); });
    all([](Reader &r) { U32::T v; if (U32::read(r, v)) use(v); });
    all([](Reader &r) { Str255::T v; if (Str255::read(r, v)) use(v); });
    all([](Reader &r) { Version v; if (read_version(r, v)) use(std::tie(v.level, v.number, v.first, v.second)); });
    // Lists and records.
    all([](Reader &r) { entries<layout::DynEntry>(r); });
    all([](Reader &r) { entries<Seq<Interned<Str255>>>(r); });
    all([](Reader &r) { entries<layout::VbsEntry>(r); });
    all([](Reader &r) { layout::VbsRecord::T v{}; if (layout::VbsRecord::read_all(r, v)) use(v); });
    all([](Reader &r) {
        layout::ZoneHead::T head{};
        if (!layout::ZoneHead::read_all(r, head)) return;
        for (uint32_t j = 0; j < std::get<2>(head); ++j) {
            layout::ZoneValue::T v{};
            if (!layout::ZoneValue::read_all(r, v)) return;
            use(v);
        }
    });
    all([&](Reader &r) {
        Zones z{mode};
        stats_zone_data(r, z);
    });
    all([](Reader &r) {
        uint32_t count;
        for (int part = 0; part < 2; ++part) {
            if (!r.uint(count)) return;
            for (uint32_t i = 0; i < count; ++i) {
                layout::Channel::T ch{};
                layout::Counter::T co{};
                if (part ? !layout::Channel::read_all(r, ch) : !layout::Counter::read_all(r, co)) return;
                use(ch), use(co);
            }
        }
    });
    all([&](Reader &r) {
        Channels c{(size_t)(mode >> 4) % 4};
        channels_data(r, c);
    });
    all([](Reader &r) {
        ShapingEntry e;
        while (read_shaping_entry(r, e)) use(e.key_text), use(e.counts);
    });
    all([](Reader &r) {
        for (;;) {
            layout::NetObjectHead::T head{};
            layout::NetObjectBody::T b{};
            if (!layout::NetObjectHead::read_all(r, head) || !layout::NetObjectBody::read_all(r, b)) return;
            use(b);
        }
    });
    all([](Reader &r) {
        NetObjectUpdate u;
        while (read_net_object_update(r, u) == Record::ok) use(u.speed[0] ^ u.cps[1]);
    });
    // Host table: additions, then updates whose groups before a cut are applied.
    all([](Reader &r) {
        HostAdd h;
        while (read_host_add(r, h) == Record::ok) use(h.g), use(h.netobjects), use(h.addr);
    });
    all([](Reader &r) {
        HostUpdate u;
        for (Record rec = Record::ok; rec == Record::ok;) {
            rec = read_host_update(r, u);
            if (rec != Record::end) use(u.g);
        }
    });
    // Services, with and without object ids.
    for (bool objs : {true, false}) {
        all([objs](Reader &r) {
            Service s;
            while (read_service(r, objs, s) == Record::ok) use(s.figures), each<layout::ObjectIds>(s.objs);
        });
    }
    all([](Reader &r) {
        ShapingObject o;
        read_shaping_object(r, o);
        CHECK(o.count <= kShapingObjectValues);
        if (o.has_name) use(o.name);
        for (size_t i = 0; i < o.count; ++i) use(o.values[i]);
    });
    // String tables: a table number, then entries until one is cut.
    all([](Reader &r) {
        uint32_t table;
        if (r.uint(table)) entries<layout::StrtblEntry>(r);
    });
    all([](Reader &r) { layout::BgpEntry::T v{}; if (layout::BgpEntry::read_all(r, v)) use(v); });
    all([](Reader &r) {
        layout::BgpPath::T v{};
        if (layout::BgpPath::read_all(r, v)) use(std::get<0>(v)), each<List<U8, U16>>(std::get<1>(v));
    });
    all([](Reader &r) { Chars<4095>::T v; if (Chars<4095>::read(r, v)) use(v); });
    all([](Reader &r) { entries<Seq<U64>>(r); });
    all([](Reader &r) {
        layout::VcrcResult::T v{};
        if (!layout::VcrcResult::read_all(r, v)) return;
        use(std::tie(std::get<0>(v), std::get<1>(v), std::get<4>(v)));
        each<layout::RulePairs>(std::get<5>(v)), each<layout::RulePairs>(std::get<6>(v));
    });
    all([](Reader &r) {
        layout::FwEntry::T v{};
        layout::FwProperties::T p;
        if (layout::FwEntry::read_all(r, v) && layout::FwProperties::read(r, p)) use(v), use(p);
    });
    return 0;
}
