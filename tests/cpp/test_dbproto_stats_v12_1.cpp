// Replies whose form is older at this level: statistics entries one list per
// message, graph samples with their own mask, transfer and field list, the
// connection search, statistics objects, configuration entries and the
// system overview. Each case is decoded whole and cut at every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_config.h"
#include "cxdb_connsearch.h"
#include "cxdb_overview.h"
#include "cxdb_stat.h"
#include "cxdb_statistics_object.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;
using dbtest::Reply;

// kData is the reply kind whose bodies the decoders read. kOk is a reply of another kind: decoders
// must return nothing for it, or pass through what they were given.
constexpr uint32_t kData = 0x21000, kOk = 0x20003;

// Every worked body sits behind two u32 words, 1 and 2, so each decoder meets the same head before
// its own fields.
Reply data(const bytes &fields) { return Reply(dbtest::make_reply(kData, Body().u32(1).u32(2).raw(fields))); }
Reply ok() { return Reply(dbtest::make_reply(kOk, Body().u32(1).u32(2))); }

// Gives the bit pattern of a float so a body can carry it as a u32. Only the value form uses it,
// hence the attribute.
[[maybe_unused]] uint32_t f32(float v) { return std::bit_cast<uint32_t>(v); }

// Walks the list from its head through next, casting each data pointer to R. Each shown record is
// followed by ';', so counting ';' counts records, nested ones included. A null list gives "".
template <class R>
std::string each(const cx_list *l, const std::function<std::string(const R &)> &show) {
    std::string out;
    for (; l; l = l->next) out += show(*static_cast<const R *>(l->data)) + ";";
    return out;
}

// One decoder over a message body: what it made, as text.
struct Case {
    const char *name;
    std::function<std::string(cxdb_reply *)> decode;
    Body body;
    std::string expected;
};

#if CXDB_HAS_STAT_VALUES
// Reads each word back as a float and keeps four characters of std::to_string: 1.5f prints
// "1.500000" and shows as "1.50". n of 0 gives "".
std::string values(const uint32_t *v, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(std::bit_cast<float>(v[i])).substr(0, 4);
    return out;
}

// Prints values_read values, not value_count, so a record promised more values than arrived shows
// only those read. The list is freed here, so callers own nothing afterwards.
std::string entries(cx_list *l) {
    std::string s = each<cxdb_stat_entry>(l, [](const cxdb_stat_entry &e) {
        return std::string(e.name) + " " + std::to_string(e.value_count) + " t" + std::to_string(e.type) + " m" +
               std::to_string(e.value_mask) + " f" + std::to_string(e.flags) + " top" + std::to_string(e.topmask) +
               " [" + values(e.values, e.values_read) + "]";
    });
    cxdb_stat_list_free(l);
    return s;
}

// Lays out one value-form entry: name, count byte n, type 7, mask, flags 1, then topmask 0x0101
// (shown as 257) only when top is set, then each float. For example, "a", 2, 0x0005 prints "a 2 t7
// m5 f1 top0".
Body entry(const std::string &name, uint8_t n, uint16_t mask, bool top, std::initializer_list<float> v) {
    Body b;
    b.str(name).u8(n).u16(7).u16(mask).u8(1);
    if (top) b.u16(0x0101);
    for (float x : v) b.u32(f32(x));
    return b;
}

#else
// Older form: each record shows priority, the in/out counters and the top flags.
std::string entries(cx_list *l) {
    std::string s = each<cxdb_stat_entry>(l, [](const cxdb_stat_entry &e) {
        return std::string(e.name) + " p" + std::to_string(e.priority) + " " + std::to_string(e.in) + "/" +
               std::to_string(e.out) + " top" + std::to_string(e.top_flags);
    });
    cxdb_stat_list_free(l);
    return s;
}

// Name, priority byte, two u64 counters, then a top byte only when top is 0 or more. So entry("a",
// 1, 2, 3) carries no top byte and shows top0.
Body entry(const std::string &name, uint8_t priority, uint64_t in, uint64_t out, int top = -1) {
    Body b;
    b.str(name).u8(priority).u64(in).u64(out);
    if (top >= 0) b.u8((uint8_t)top);
    return b;
}

#endif

// Concatenates bodies in order so several records share one message.
Body join(std::initializer_list<Body> parts) {
    Body out;
    for (const Body &p : parts) out.raw(p);
    return out;
}

#if CXDB_HAS_STAT_VALUES
// Null gives "none". Otherwise it shows the result's mask after "m", then each point with its own
// mask and values, then frees the result.
std::string graph(cxdb_graph_result *g) {
    if (!g) return "none";
    std::string s = "m" + std::to_string(g->graph_mask) + ":" + each<cxdb_graph_point>(g->points, [](const cxdb_graph_point &p) {
        return std::to_string(p.graph_mask) + "[" + values(p.values, p.value_count) + "]";
    });
    cxdb_stat_graph_free(g);
    return s;
}

#else
// Older form: each point is an in,out pair. Null gives "none".
std::string graph(cxdb_graph_result *g) {
    if (!g) return "none";
    std::string s = each<cxdb_graph_pair>(
        g->points, [](const cxdb_graph_pair &p) { return std::to_string(p.in) + "," + std::to_string(p.out); });
    cxdb_stat_graph_free(g);
    return s;
}

#endif

// Built once and shared by both tests below, which walk it whole and cut.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
#if CXDB_HAS_STAT_VALUES
        {"stat_list", [](cxdb_reply *r) { return entries(cxdb_stat_list_handle(r)); },
         join({entry("a", 2, 0x0005, false, {1.5f, 2.0f}), entry(std::string(100, 'n'), 0, 0, false, {})}),
         "a 2 t7 m5 f1 top0 [1.50,2.00];" + std::string(63, 'n') + " 0 t7 m0 f1 top0 [];"},
        // A mask with more bits than values: the record holds only what came.
        {"top_list", [](cxdb_reply *r) { return entries(cxdb_top_list_handle(r)); },
         entry("b", 3, 0x0341, true, {1.0f, 2.0f, 3.0f}), "b 3 t7 m833 f1 top257 [1.00,2.00,3.00];"},
        {"graph", [](cxdb_reply *r) { return graph(cxdb_stat_graph_handle(r, nullptr)); },
         Body().u16(3).u8(2).u32(f32(1)).u32(f32(2)).u16(1).u8(0).u16(0x0c00).u8(1).u32(f32(4)),
         "m3072:3[1.00,2.00];1[];3072[4.00];"},
        {"transfer",
         [](cxdb_reply *r) {
             // The 70-character name shows as 62 't'. The mask 0x301 shows as 769 and the three
             // floats all arrive.
             cxdb_stat_entry *e = cxdb_stat_transfer_get_handle(r);
             std::string s = e ? std::string(e->name) + " " + std::to_string(e->value_mask) + " [" +
                                     values(e->values, e->values_read) + "]"
                               : "none";
             cxdb_stat_transfer_get_free(e);
             return s;
         },
         Body().str(std::string(70, 't')).u8(3).u16(9).u16(0x301).u8(2).u32(f32(1)).u32(f32(2)).u32(f32(3)),
         std::string(62, 't') + " 769 [1.00,2.00,3.00]"},
        {"field_list",
         [](cxdb_reply *r) {
             // The body gives totals 2 and graphs 1, then three fields of u16 id, u8 type and
             // string. An id of 0xffff shows as 65535. A null set gives "none".
             cxdb_field_set *set = cxdb_stat_list_fields_handle(r);
             std::string s = set ? std::to_string(set->totals) + "+" + std::to_string(set->graphs) + ":" +
                                       each<cxdb_field>(set->entries, [](const cxdb_field &f) {
                                           return std::to_string(f.id) + " " + std::to_string(f.type) + " " + f.desc;
                                       })
                                 : "none";
             cxdb_stat_list_fields_free(set);
             return s;
         },
         Body().u8(2).u8(1).u16(0xffff).u8(1).str("in").u16(2).u8(2).str("out").u16(3).u8(3).str("g"),
         "2+1:65535 1 in;2 2 out;3 3 g;"},
#else
        // A name is split at its last '/' before it is cut to 62 characters.
        {"stat_list", [](cxdb_reply *r) { return entries(cxdb_stat_list_handle(r)); },
         join({entry("a/b/c", 3, 1ull << 40, 0), entry(std::string(70, 'n') + "/tail", 1, 2, 3),
               entry("p/" + std::string(70, 'q'), 0, 0, 0), entry("", 2, 0, 1)}),
         "c p3 1099511627776/0 top0;tail p1 2/3 top0;" + std::string(62, 'q') + " p0 0/0 top0; p2 0/1 top0;"},
        {"top_list", [](cxdb_reply *r) { return entries(cxdb_top_list_handle(r)); },
         join({entry("x", 1, 5, 6, 5), entry("y/z", 2, ~0ull, 7, 0xfa)}),
         "x p1 5/6 top5;z p2 18446744073709551615/7 top250;"},
        // A pair whose out value is missing is kept with out 0.
        {"graph", [](cxdb_reply *r) { return graph(cxdb_stat_graph_handle(r, nullptr)); },
         Body().u32(1).u32(2).u32(0xffffffff).u32(3).u32(7), "1,2;4294967295,3;7,0;"},
        // The transfer name is not split; it keeps its first 62 characters.
        {"transfer",
         [](cxdb_reply *r) {
             // Unlike list entries, the "a/" prefix stays: the name is "a/" and 60 't', 62
             // characters in all.
             cxdb_stat_entry *e = cxdb_stat_transfer_get_handle(r);
             std::string s = e ? std::string(e->name) + " p" + std::to_string(e->priority) + " " +
                                     std::to_string(e->in) + "/" + std::to_string(e->out)
                               : "none";
             cxdb_stat_transfer_get_free(e);
             return s;
         },
         Body().str("a/" + std::string(70, 't')).u8(3).u64(1ull << 33).u64(9), "a/" + std::string(60, 't') + " p3 8589934592/9"},
#endif
        {"connsearch",
         [](cxdb_reply *r) {
             // Each hit reads time, a byte not shown, protocol, two u32 addresses, two u16 ports,
             // service and host. So 0xc0a80102 prints 3232235778, and the 70-character service
             // keeps 63 characters.
             cx_list *hits = cxdb_connsearch_search_handle(r, nullptr);
             std::string s = each<cxdb_connsearch_hit>(hits, [](const cxdb_connsearch_hit &h) {
                 return std::to_string(h.time) + " p" + std::to_string(h.protocol) + " " + std::to_string(h.client) +
                        ">" + std::to_string(h.server) + " " + std::to_string(h.client_port) + ">" +
                        std::to_string(h.server_port) + " " + h.service + " " + h.serverhostname;
             });
             cxdb_connsearch_free(hits);
             return s;
         },
         Body().u32(100).u8(9).u8(6).u32(0xc0a80102).u32(0x0a000001).u16(1025).u16(80).str("http").str("h")
             .u32(101).u8(9).u8(17).u32(1).u32(2).u16(3).u16(4).str(std::string(70, 's')).str(""),
         "100 p6 3232235778>167772161 1025>80 http h;101 p17 1>2 3>4 " + std::string(63, 's') + " ;"},
        {"statistics_object",
         [](cxdb_reply *r) {
             // One object read field by field. Both u16 fields print unsigned: 0xffff shows 65535.
             cx_list *l = cxdb_statistics_object_list_handle(r, nullptr);
             std::string s = each<cxdb_statistics_object>(l, [](const cxdb_statistics_object &o) {
                 return std::to_string(o.id) + " g" + std::to_string(o.is_global) + " " + o.systemid + " " + o.name +
                        " " + std::to_string(o.no_root) + "," + std::to_string(o.so_root) + " " +
                        std::to_string(o.total_fields) + "," + std::to_string(o.graph_fields) + " " +
                        std::to_string(o.graph_freq) + "," + std::to_string(o.graph_freq2) + " " +
                        std::to_string(o.min_bytes_in) + "," + std::to_string(o.min_bytes_out) + " " + o.split + " " +
                        o.creator + " " + o.creation_date + " " + o.modified_by + " " + o.modification_date;
             });
             cxdb_statistics_object_list_free(l);
             return s;
         },
         Body().u32(1).u8(1).str("sys").str("so").u32(2).u32(3).u16(0xffff).u16(5).u16(6).u16(7).u32(8).u32(9)
             .str("sp").str("cr").str("cd").str("mo").str("md"),
         "1 g0 sys so 2,3 65535,5 6,7 8,9 sp cr cd mo md;"},
        {"config",
         [](cxdb_reply *r) {
             // Each entry reads key, value, a type byte, max, min, default and description. Both
             // expected records show v1, though neither body carries a visible field. The second
             // shows four empty strings between '|'.
             cx_list *l = cxdb_config_list_handle(r, nullptr);
             std::string s = each<cxdb_config>(l, [](const cxdb_config &c) {
                 return std::string(c.key) + "|" + c.value + "|" + std::to_string(c.type) + "|" + c.maxvalue + "|" +
                        c.minvalue + "|" + c.defvalue + "|" + c.description + "|v" + std::to_string(c.visible);
             });
             cxdb_config_list_free(l);
             return s;
         },
         Body().str("k").str("42").u8(2).str("9").str("0").str("1").str("d").str("k2").str("x").u8(1).str("")
             .str("").str("").str(""),
         "k|42|2|9|0|1|d|v1;k2|x|1|||||v1;"},
        {"overview",
         [](cxdb_reply *r) {
             // The result struct is zeroed, then filled. Its systems list is freed by the matching
             // free, given the struct's address.
             cxdb_system_overview_systems result{};
             cxdb_system_overview_list_handle(r, &result);
             // Each system's value list is nested inside its record. The one value x=5 ends with
             // its own ';' and the system adds another, hence ";;". The expected revision field is
             // empty.
             std::string s = each<cxdb_system_overview_system>(result.systems, [](const cxdb_system_overview_system &y) {
                 return std::string(y.systemid) + " " + y.name + " " + y.host + " " + y.lastupdate + " " +
                        y.firstupdate + " " + y.distversion + " " + y.qsmxrevision + " " +
                        each<cxdb_system_overview_value>(y.values, [](const cxdb_system_overview_value &v) {
                            return std::string(v.name) + "=" + std::to_string(v.value);
                        });
             });
             cxdb_system_overview_list_free(&result);
             return s;
         },
         Body().u32(1).str("a").str("n").str("h").str("l").str("f").str("d").str("a").u32(5).str("x"),
         "a n h l f d  x=5;;"},
        {"overview_graph",
         [](cxdb_reply *r) {
             // Each string in the body becomes one point with first set and second empty, so three
             // strings make "5|;-1|;7|;".
             cx_list *l = cxdb_system_overview_system_graph_handle(r, nullptr);
             std::string s = each<cxdb_system_overview_graph_point>(
                 l, [](const cxdb_system_overview_graph_point &p) { return std::string(p.first) + "|" + p.second; });
             cxdb_system_overview_system_graph_free(l);
             return s;
         },
         Body().str("5").str("-1").str("7"), "5|;-1|;7|;"},
    };
    return all;
}

// The list node store is set up before each test, since every decoder here builds cx_list records.
struct OlderForms : ::testing::Test {
    OlderForms() { cx_list_nodes_init(); }
};

// Each case is decoded from its whole body, and every field must match its expected text.
TEST_F(OlderForms, WorkedRepliesDecodeEveryField) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(data(c.body).get()), c.expected);
    }
}

// Cut at every byte, a decoder makes no record the whole reply does not make
// (each record ends in ';') and never reads past the body (the sanitizer runs
// check the reads).
TEST_F(OlderForms, CutRepliesMakeNoMoreRecordsThanTheWholeOne) {
    // Counts records by their ';'. Cuts run from 0 bytes up to one short of the whole body, so
    // every partial record is tried.
    auto records = [](const std::string &s) { return std::count(s.begin(), s.end(), ';'); };
    for (const Case &c : cases())
        for (size_t n = 0; n < c.body.b.size(); ++n) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(n));
            EXPECT_LE(records(c.decode(data(c.body.cut(n)).get())), records(c.expected));
        }
}

#if CXDB_HAS_STAT_VALUES
// Two entries, each with mask 3 and two floats. Dropping the last 4 bytes removes b's second
// float, so b is kept with [3.00] and nothing follows.
TEST_F(OlderForms, StatEntryCutInsideItsValuesKeepsWhatCameAndEndsTheList) {
    Body b = join({entry("a", 2, 0x0003, false, {1.0f, 2.0f}), entry("b", 2, 0x0003, false, {3.0f, 4.0f})});
    EXPECT_EQ(entries(cxdb_stat_list_handle(data(b.cut(b.b.size() - 4)).get())),
              "a 2 t7 m3 f1 top0 [1.00,2.00];b 2 t7 m3 f1 top0 [3.00];");
    // A reply of another kind gives an empty list, not a crash or stale records.
    EXPECT_EQ(entries(cxdb_stat_list_handle(ok().get())), "");
}

TEST_F(OlderForms, GraphSamplesKeepTheirMasksOverMessagesAndOtherReplies) {
    // The first call starts a result. Later calls take it back and add to it.
    cxdb_graph_result *g = cxdb_stat_graph_handle(data(Body().u16(3).u8(2).u32(f32(1)).u32(f32(2))).get(), nullptr);
    // An empty message and a reply of another kind change nothing.
    g = cxdb_stat_graph_handle(data({}).get(), g);
    EXPECT_EQ(cxdb_stat_graph_handle(ok().get(), g), g);
    // A sample cut short is dropped: the mask stays that of the last whole one.
    Body next = Body().u16(1).u8(1).u32(f32(5)).u16(0xfff).u8(2).u32(f32(6));
    // The first sample has mask 1 and one value. The second claims two values but carries one, so
    // it is dropped, and the result's mask stays 1 rather than 0xfff.
    g = cxdb_stat_graph_handle(data(next).get(), g);
    EXPECT_EQ(graph(g), "m1:3[1.00,2.00];1[5.00];");
    // Given no earlier result, a reply of another kind yields null.
    EXPECT_EQ(cxdb_stat_graph_handle(ok().get(), nullptr), nullptr);
}

TEST_F(OlderForms, FieldListMakesOnlyTheEntriesTheMessageHolds) {
    // A null set reads as 99, so a null set can never pass for an empty one.
    auto fields = [](const Body &b) {
        cxdb_field_set *set = cxdb_stat_list_fields_handle(data(b).get());
        uint32_t n = set ? cx_list_length(set->entries) : 99;
        cxdb_stat_list_fields_free(set);
        return n;
    };
    // Totals and graphs of 255 each but no field bytes: a set is made with no entries.
    EXPECT_EQ(fields(Body().u8(255).u8(255)), 0u);
    // The second field stops after its id, so only the first entry is made.
    EXPECT_EQ(fields(Body().u8(2).u8(1).u16(1).u8(1).str("a").u16(2)), 1u);
    EXPECT_EQ(cxdb_stat_list_fields_handle(ok().get()), nullptr);
}

#else
// Three entries of equal size. A cut 4 bytes short of two entries lands inside b's out counter.
TEST_F(OlderForms, StatEntryCutInsideItsCountersKeepsWhatCameAndEndsTheList) {
    Body b = join({entry("a", 1, 2, 3), entry("b", 4, 5, 6), entry("c", 7, 8, 9)});
    size_t one = entry("a", 1, 2, 3).b.size();
    // b is kept with out 0 and c is never made.
    EXPECT_EQ(entries(cxdb_stat_list_handle(data(b.cut(2 * one - 4)).get())), "a p1 2/3 top0;b p4 5/0 top0;");
    EXPECT_EQ(entries(cxdb_stat_list_handle(ok().get())), "");
}

TEST_F(OlderForms, GraphPairsAddUpOverMessagesAndStayOnOtherReplies) {
    // Each call adds pairs to the result passed in. An empty message adds none.
    cxdb_graph_result *g = cxdb_stat_graph_handle(data(Body().u32(1).u32(2)).get(), nullptr);
    g = cxdb_stat_graph_handle(data({}).get(), g);
    EXPECT_EQ(cxdb_stat_graph_handle(ok().get(), g), g);
    // The single trailing byte is too short to start a pair, so only 3,4 is added.
    g = cxdb_stat_graph_handle(data(Body().u32(3).u32(4).u8(9)).get(), g);
    EXPECT_EQ(graph(g), "1,2;3,4;");
    EXPECT_EQ(cxdb_stat_graph_handle(ok().get(), nullptr), nullptr);
}

// A reply of another kind gives no transfer entry.
TEST_F(OlderForms, TransferOfAnotherKindIsNone) { EXPECT_EQ(cxdb_stat_transfer_get_handle(ok().get()), nullptr); }

#endif

// A record whose length field claims more than the body, or whose cursor
// stands past its length, is read only where both hold bytes: an entry name
// running to byte 65535 is missing, so no entry (and no transfer name) is made.
TEST_F(OlderForms, NamesPastTheBodyOrTheLengthAreMissing) {
    // The body is filled out after its head with 'n'. The length and cursor are then set per case
    // to values the bytes cannot back.
    const bytes body = dbtest::full_body(Body().u32(1).u32(2).u32(65523), 'n');
    const struct {
        const char *name;
        uint16_t length, cursor;
    } records[] = {
        {"length past the body", 65535, 8},
        {"cursor past the length", 9, 32767},
    };
    const struct {
        const char *name;
        std::function<std::string(cxdb_reply *)> decode;
    } decoders[] = {
        {"stat_list", [](cxdb_reply *r) { return entries(cxdb_stat_list_handle(r)); }},
        {"top_list", [](cxdb_reply *r) { return entries(cxdb_top_list_handle(r)); }},
        {"transfer",
         [](cxdb_reply *r) {
             cxdb_stat_entry *e = cxdb_stat_transfer_get_handle(r);
             // An empty name, not "none", is expected: the transfer decoder still returns an
             // entry, only without a name.
             std::string s = e ? e->name : "none";
             cxdb_stat_transfer_get_free(e);
             return s;
         }},
    };
    for (const auto &rec : records)
        for (const auto &d : decoders) {
            SCOPED_TRACE(std::string(rec.name) + ", " + d.name);
            // A fresh reply for each pair, so one case's length and cursor never reach the next.
            Reply r(dbtest::make_reply(kData, body));
            cx_msg *m = cxdb_reply_msg(r.get());
            m->length = rec.length;
            m->cursor = rec.cursor;
            EXPECT_EQ(d.decode(r.get()), "");
        }
}

TEST_F(OlderForms, ConnectionSearchAddsHitsBehindEarlierMessagesAndKeepsThemOnOtherReplies) {
    // One whole hit. Each later call appends behind the hits already held.
    Body hit = Body().u32(1).u8(0).u8(6).u32(1).u32(2).u16(3).u16(4).str("s").str("h");
    cx_list *l = cxdb_connsearch_search_handle(data(hit).get(), nullptr);
    l = cxdb_connsearch_search_handle(data(join({hit, hit})).get(), l);
    EXPECT_EQ(cxdb_connsearch_search_handle(ok().get(), l), l);
    // The third hit breaks off after its protocol.
    l = cxdb_connsearch_search_handle(data(join({hit, hit}).cut(hit.b.size() + 6)).get(), l);
    EXPECT_EQ(cx_list_length(l), 4u);
    cxdb_connsearch_free(l);
}

}  // namespace
