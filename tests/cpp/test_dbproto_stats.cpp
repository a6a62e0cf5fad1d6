// Decoders of the statistics queries, field catalogues, connection log and
// system overview: worked replies, and every reply cut at each byte, where a
// decoder must keep what came before the cut and read nothing from the cut
// field or behind it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_hash.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_connlog.h"
#include "cxdb_overview.h"
#include "cxdb_stat.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;
using dbtest::hex;

// Reply kinds given to make_reply: kData marks the replies the decoders read, and kError is the
// other kind, used to check that decoders leave their results alone.
constexpr uint32_t kData = 0x21000, kError = 0x20004;

// Lets Reply release its reply through cxdb_reply_free when the unique_ptr goes out of scope.
struct ReplyDeleter {
    void operator()(cxdb_reply *r) const { cxdb_reply_free(r); }
};
using Reply = std::unique_ptr<cxdb_reply, ReplyDeleter>;
// Each data reply puts the two words 1 and 2 ahead of the fields under test, so a decoder sees the
// header first and then the given fields; error() carries the text "no" instead.
Reply data(const bytes &fields) { return Reply(dbtest::make_reply(kData, Body().u32(1).u32(2).raw(fields))); }
Reply error() { return Reply(dbtest::make_reply(kError, Body().u32(1).u32(2).str("no"))); }

// Big-endian 16-bit value: u16(0x102) gives {0x01, 0x02}, which the field-info decoder reads back
// as 258.
bytes u16(uint16_t v) { return {(uint8_t)(v >> 8), (uint8_t)v}; }
// b without its last n bytes.
bytes cut(bytes b, size_t n) {
    // The caller must keep n within the size. The faults test uses cut(entry_item(2, {3, 4}), 4)
    // to drop the last id, so the entry announces two ids but carries one.
    b.resize(b.size() - n);
    return b;
}

// A decoded result written out: one row of field texts per record.
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
// Every field is written as decimal text so that decoded rows and expected rows compare as plain
// string vectors.
std::string s(uint64_t v) { return std::to_string(v); }

template <class R, class Fn>
void rows_of(Rows &out, const cx_list *list, Fn &&fn) {
    // Walks the list from its head through next, reads each node's data as an R, and appends fn's
    // row; a null list adds nothing.
    for (const cx_list *n = list; n; n = n->next) out.push_back(fn(*static_cast<const R *>(n->data)));
}

// The records a list decoder adds over the replies, written out by fn, then released.
template <class R, auto Dec, auto Free, class Fn>
Rows list_rows(const std::vector<cxdb_reply *> &rs, Fn &&fn) {
    // Each reply gets the list returned for the replies before it, starting from null, so records
    // from later replies join the same list, which is freed once at the end.
    cx_list *list = nullptr;
    for (cxdb_reply *r : rs) list = Dec(r, list);
    Rows out;
    rows_of<R>(out, list, fn);
    Free(list);
    return out;
}

// Takes the row by value and appends the first n values as decimal, so the caller's fixed fields
// stay in front.
Row values_row(Row row, const uint32_t *v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) row.push_back(s(v[i]));
    return row;
}

// Field order is name, total and sub-item counts, type, flags, total mask, top mask, sub-item
// mask, top-mask sub-item, then the values. Values are compared as raw 32-bit words, so k10 shows
// up as s(0x41200000).
Row stat_row(const cxdb_stat_entry &e) {
    return values_row({e.name, s(e.total_count), s(e.subitem_count), s(e.type), s(e.flags), s(e.total_mask),
                       s(e.topmask), s(e.subitem_mask), s(e.topmask_subitem)},
                      e.values, e.value_count);
}

// Each decoder over the replies of one request, written out.
using Decode = std::function<Rows(const std::vector<cxdb_reply *> &)>;

Rows field_list(const std::vector<cxdb_reply *> &rs) {
    // Only the first reply is decoded. The first row holds totals and graphs, then each entry
    // gives id, type and description; a null set gives no rows.
    cxdb_field_set *set = cxdb_stat_list_fields_handle(rs[0]);
    Rows out;
    if (!set) return out;
    out.push_back({s(set->totals), s(set->graphs)});
    rows_of<cxdb_field>(out, set->entries, [](auto &f) { return Row{s(f.id), s(f.type), f.desc}; });
    cxdb_stat_list_fields_free(set);
    return out;
}

Rows field_info(const std::vector<cxdb_reply *> &rs) {
    // Unlike the field list, this output has no head row, only id, type, description and text per
    // entry.
    cx_list *list = cxdb_stat_field_info_handle(rs[0]);
    Rows out;
    rows_of<cxdb_field_info>(out, list, [](auto &f) { return Row{s(f.id), s(f.type), f.desc, f.text}; });
    cx_list_free_full(list);
    return out;
}

Rows date_list(const std::vector<cxdb_reply *> &rs) {
    cx_list *list = cxdb_stat_date_list_handle(rs[0]);
    Rows out;
    // Each node's data is a NUL-terminated text, so Row{&d} copies the whole text starting from
    // its first character.
    rows_of<char>(out, list, [](const char &d) { return Row{&d}; });
    cxdb_stat_date_list_free(list);
    return out;
}

// One writer serves both the list and the top list, with the decoder given as a template argument.
// Replies are chained like list_rows, but the result is a struct rather than a bare list.
template <cxdb_stat_result *(*Dec)(cxdb_reply *, cxdb_stat_result *)>
Rows stat_list(const std::vector<cxdb_reply *> &rs) {
    cxdb_stat_result *result = nullptr;
    for (cxdb_reply *r : rs) result = Dec(r, result);
    Rows out;
    if (!result) return out;
    // Head row: the word, the pair count, then each pair flattened; one pair (6, 7) gives {"5",
    // "1", "6", "7"}.
    Row head{s(result->word), s(result->pair_count)};
    for (uint32_t i = 0; i < result->pair_count; ++i) head.insert(head.end(), {s(result->pairs[i][0]), s(result->pairs[i][1])});
    out.push_back(head);
    rows_of<cxdb_stat_entry>(out, result->entries, stat_row);
    cxdb_stat_list_free(result);
    return out;
}

Rows graph(const std::vector<cxdb_reply *> &rs) {
    cxdb_graph_result *result = nullptr;
    for (cxdb_reply *r : rs) result = cxdb_stat_graph_handle(r, result);
    Rows out;
    if (!result) return out;
    // The head row holds only the word. Each point row gives word, graph mask, sub-item mask, then
    // its values.
    out.push_back({s(result->word)});
    rows_of<cxdb_graph_point>(out, result->points, [](auto &p) {
        return values_row({s(p.word), s(p.graph_mask), s(p.subitem_mask)}, p.values, p.value_count);
    });
    cxdb_stat_graph_free(result);
    return out;
}

Rows transfer(const std::vector<cxdb_reply *> &rs) {
    // A transfer reply holds a single stat entry, written with the same row layout as list rows; a
    // null entry gives no rows.
    cxdb_stat_entry *e = cxdb_stat_transfer_get_handle(rs[0]);
    Rows out;
    if (e) out.push_back(stat_row(*e));
    cxdb_stat_transfer_get_free(e);
    return out;
}

Rows op0a(const std::vector<cxdb_reply *> &rs) {
    cx_list *list = cxdb_stat_op0a_handle(rs[0]);
    Rows out;
    rows_of<cxdb_stat_op0a_entry>(out, list, [](auto &e) { return Row{e.name, s(e.first), s(e.second)}; });
    cx_list_free_full(list);
    return out;
}

// Entries, then the string table by id, then the metadata.
Rows connlog(const std::vector<cxdb_reply *> &rs, std::vector<int> *results = nullptr) {
    // The result starts zeroed and every reply decodes into it. The optional results vector
    // collects each call's return value in order.
    cxdb_connlog_result result{};
    for (cxdb_reply *r : rs) {
        int ok = cxdb_connlog_search_handle(r, &result);
        if (results) results->push_back(ok);
    }
    Rows out;
    rows_of<cxdb_connlog_entry>(out, result.entries, [](auto &e) {
        Row row{s(e.starttime), s(e.endtime),  s(e.protocol), s(e.client),  s(e.server),
                s(e.client_port), s(e.server_port), s(e.bytein), s(e.byteout), s(e.flags),
                s(e.service), s(e.serverhostname), s(e.netobject_count)};
        // Netobject ids are stored in the list's data pointers and cast back here. The worked case
        // sends ids 7 and 9 and expects them written as 9 then 7.
        for (cx_list *n = e.netobjects; n; n = n->next) row.push_back(s((uint32_t)(uintptr_t)n->data));
        return row;
    });
    // The string table is a hash table with no set order, so it is copied into a std::map to write
    // the text rows sorted by id.
    std::map<uint32_t, std::string> texts;
    cx_hashtable_foreach(
        result.strings,
        [](void *k, void *v, void *m) {
            (*static_cast<std::map<uint32_t, std::string> *>(m))[(uint32_t)(uintptr_t)k] = static_cast<char *>(v);
        },
        &texts);
    for (auto &[id, text] : texts) out.push_back({"text", s(id), text});
    Row meta{"meta", s(result.meta_a), s(result.meta_b), s(result.meta_c), s(result.meta_d), s(result.cond_count)};
    // Every slot of cond_matches is written, not just cond_count of them. The worked case expects
    // two matches (10 and 11) followed by six zero slots.
    for (uint64_t m : result.cond_matches) meta.push_back(s(m));
    out.push_back(meta);
    cxdb_connlog_search_free(&result);
    return out;
}

Rows servicelist(const std::vector<cxdb_reply *> &rs) {
    // Texts from all replies build one list. In the worked case a 2000-character service text is
    // expected back as 1023 characters.
    return list_rows<char, cxdb_connlog_servicelist_handle, cx_list_free_full>(rs, [](const char &t) { return Row{&t}; });
}

Rows templates(const std::vector<cxdb_reply *> &rs) {
    return list_rows<cxdb_system_overview_template, cxdb_system_overview_template_list_handle,
                     cxdb_system_overview_template_list_free>(rs, [](auto &t) {
        // The eight fields are written in the order they are sent: templateid, name, type, flags,
        // vtype, zone, id, ttype.
        return Row{s(t.templateid), t.name, s(t.type), s(t.flags), s(t.vtype), s(t.zone), s(t.id), s(t.ttype)};
    });
}

// Systems with their values oldest first (they are kept newest first).
Rows systems(const std::vector<cxdb_reply *> &rs) {
    // Values are turned into "name=value" and inserted at the front of the vector, which undoes
    // the newest-first order kept in each system.
    cxdb_system_overview_systems result{};
    for (cxdb_reply *r : rs) cxdb_system_overview_list_handle(r, &result);
    Rows out;
    rows_of<cxdb_system_overview_system>(out, result.systems, [](auto &y) {
        Row row{y.systemid, y.name, y.host, y.lastupdate, y.firstupdate, y.distversion, y.qsmxrevision};
        std::vector<std::string> values;
        for (cx_list *n = y.values; n; n = n->next) {
            auto *v = static_cast<cxdb_system_overview_value *>(n->data);
            values.insert(values.begin(), std::string(v->name) + "=" + s(v->value));
        }
        row.insert(row.end(), values.begin(), values.end());
        return row;
    });
    cxdb_system_overview_list_free(&result);
    return out;
}

Rows overview_graph(const std::vector<cxdb_reply *> &rs) {
    // Each point is a pair of texts. In the worked case the second reply holds a lone "300", which
    // is expected to give no point.
    return list_rows<cxdb_system_overview_graph_point, cxdb_system_overview_system_graph_handle,
                     cxdb_system_overview_system_graph_free>(rs, [](auto &p) { return Row{p.first, p.second}; });
}

Rows decode(const Decode &dec, std::initializer_list<bytes> bodies) {
    // owned keeps every reply alive until dec returns. Moving a unique_ptr inside the vector does
    // not move the reply, so the raw pointers in rs stay valid.
    std::vector<Reply> owned;
    std::vector<cxdb_reply *> rs;
    for (const bytes &b : bodies) {
        owned.push_back(data(b));
        rs.push_back(owned.back().get());
    }
    return dec(rs);
}

// ---- worked replies

const uint32_t k1_5 = 0x3fc00000, k10 = 0x41200000, k20 = 0x41a00000;

// The two leading bytes announce 2 totals and 1 graph, so three entries follow. Worked floats
// k1_5, k10 and k20 are the single-precision bit patterns of 1.5, 10 and 20. The 300-character
// description is expected back as 255 characters.
const bytes kFieldList = Body().u8(2).u8(1).u32(7).u8(1).str("in").u32(0x80000000).u8(2).str(std::string(300, 'd'))
                             .u32(9).u8(3).str("");
// The id is 16-bit (0x102 reads as 258). The 40-character description is expected back at 31
// characters and the text "long" at 3.
const bytes kFieldInfo = Body().raw(u16(0x102)).u8(4).str("bytes").str("B").raw(u16(3)).u8(5).str(std::string(40, 'x'))
                             .str("long");
// The second text is expected back as only its first 11 characters.
const bytes kDates = Body().str("2024-01-02").str("2024-01-03-and-more");
// Word 5, one pair (6, 7); a row with 2 totals and 1 sub-item value.
const bytes kRowsFirst = Body().u32(5).u8(1).u32(6).u32(7).str(std::string(100, 'r')).u8(2).u8(1).raw(u16(512))
                             .u32(0x5).raw(u16(3)).u32(0x2).u32(k10).u32(k20).u32(k1_5);
// This reply continues kRowsFirst's list. It has no word or pair header, so it starts with a row;
// 0 totals and 0 sub-items mean no values. A row is sent as name, counts, type, total mask, flags,
// sub-item mask, then values.
const bytes kRowsNext = Body().str("b").u8(0).u8(0).raw(u16(1)).u32(0).raw(u16(0)).u32(0);
// Word 0 and no pairs. A top-list row carries two more words after the sub-item mask, 0xffffffff
// and 8, which land in topmask and topmask_subitem.
const bytes kTopRows = Body().u32(0).u8(0).str("t").u8(1).u8(0).raw(u16(2)).u32(1).raw(u16(4)).u32(0)
                           .u32(0xffffffff).u32(8).u32(k10);
// Word 3, then points sent as graph mask, value count, sub-item mask, value count, word, values.
// The value count is the sum of the two counts: 2 + 0 for the first point and 1 + 2 for the
// second.
const bytes kGraphFirst = Body().u32(3).u32(0x3).u8(2).u32(0).u8(0).u32(11).u32(k10).u32(k20)
                              .u32(0x1).u8(1).u32(0x5).u8(2).u32(12).u32(k1_5).u32(1).u32(2);
// A later reply holds points only: mask 0x2000 announces 14 values, and the 56 zero bytes are 14
// words.
const bytes kGraphNext = Body().u32(0x2000).u8(14).u32(0).u8(0).u32(13).raw(bytes(56, 0));
// Same row layout as list rows, but the 100-character name is expected back at 62 characters, not
// 63.
const bytes kTransfer = Body().str(std::string(100, 'n')).u8(2).u8(1).raw(u16(7)).u32(0x1c00).raw(u16(9)).u32(1)
                            .u32(k10).u32(k20).u32(k1_5);
// Each record is a text, a 16-bit first value and a 32-bit second value.
const bytes kOp0a = Body().str("a").raw(u16(1)).u32(2).str("b").raw(u16(3)).u32(4);

// One connection entry item (kind byte 1): start, end = start + 10, and a byte 0xee that appears
// in no written field. Then protocol 6, client, server, ports, byte counts, flags, service, server
// hostname, and the netobject count followed by the ids.
bytes entry_item(uint32_t start, std::initializer_list<uint32_t> ids) {
    Body b;
    b.u8(1).u32(start).u32(start + 10).u8(0xee).u8(6).u32(0xc0a80001).u32(0x0a000001).raw(u16(1025)).raw(u16(80))
        .u64(1ull << 40).u64(5).u32(0x11).u32(3).u32(0xffffffff).u32((uint32_t)ids.size());
    for (uint32_t id : ids) b.u32(id);
    return b;
}
// Item 2 starts a table of size 4, item 3 stores text id 3 twice ("http", then "https"), and item
// 4 is metadata with two condition matches. Only "https" is expected, because the later text for
// an id replaces the earlier one.
const bytes kConnlog = Body().u8(2).u32(4).u8(3).u32(3).str("http").raw(entry_item(100, {7, 9})).u8(3).u32(3)
                           .str("https").raw(entry_item(200, {})).u8(4).u32(1).u32(2).u64(3).u64(4).u8(2).u8(0)
                           .u64(10).u8(0).u64(11);
// The second reply adds "ntp" after these three texts.
const bytes kServices = Body().str("http").str(std::string(2000, 's')).str("dns");
// Two templates are sent back to back with no count; the empty second reply adds none.
const bytes kTemplates = Body().u32(1).str("cpu").u32(1).u32(2).u32(3).u32(4).u32(5).u32(0xffffffff)
                             .u32(2).str("mem").u32(0).u32(0).u32(0).u32(0).u32(0).u32(1);
// The count of 2 announces two systems of seven texts each; the 300-character name is expected
// back as 254. Then values follow as system id, number, name, so "a" gets x=5 and z=9 and "b" gets
// y=7.
const bytes kSystems = Body().u32(2).str("a").str(std::string(300, 'n')).str("h").str("l").str("f").str("d").str("q")
                           .str("b").str("").str("").str("").str("").str("").str("")
                           .str("a").u32(5).str("x").str("b").u32(7).str("y").str("a").u32(9).str("z");
// A count of 0 announces no new systems. The value for "a" joins the system from the earlier
// reply, and the value for "nobody" matches no system and is dropped.
const bytes kSystemsNext = Body().u32(0).str("a").u32(11).str("w").str("nobody").u32(1).str("v");
const bytes kOverviewGraph = Body().str("100").str("12.5").str("200").str("13");

// A named case: the decoder, the bodies fed in order as one request's replies, and the rows the
// full decode must give.
struct Worked {
    const char *name;
    Decode dec;
    std::vector<bytes> bodies;
    Rows expected;
};

Row stat_values(Row head, std::initializer_list<uint32_t> v) {
    for (uint32_t x : v) head.push_back(s(x));
    return head;
}

// The cases are built once in a function-local static and shared by the worked test and the cut
// test.
const std::vector<Worked> &worked() {
    static const std::vector<Worked> cases = {
        {"field_list", field_list, {kFieldList},
         {{"2", "1"}, {"7", "1", "in"}, {s(0x80000000), "2", std::string(255, 'd')}, {"9", "3", ""}}},
        {"field_info", field_info, {kFieldInfo}, {{"258", "4", "bytes", "B"}, {"3", "5", std::string(31, 'x'), "lon"}}},
        {"date_list", date_list, {kDates}, {{"2024-01-02"}, {"2024-01-03-"}}},
        {"stat_list", stat_list<cxdb_stat_list_handle>, {kRowsFirst, kRowsNext},
         {{"5", "1", "6", "7"},
          stat_values({std::string(63, 'r'), "2", "1", "512", "3", "5", "0", "2", "0"}, {k10, k20, k1_5}),
          {"b", "0", "0", "1", "0", "0", "0", "0", "0"}}},
        {"stat_top_list", stat_list<cxdb_stat_top_list_handle>, {kTopRows},
         {{"0", "0"}, stat_values({"t", "1", "0", "2", "4", "1", s(0xffffffff), "0", "8"}, {k10})}},
        {"graph", graph, {kGraphFirst, kGraphNext},
         {{"3"},
          stat_values({"11", "3", "0"}, {k10, k20}),
          stat_values({"12", "1", "5"}, {k1_5, 1, 2}),
          stat_values({"13", s(0x2000), "0"}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}},
        {"transfer", transfer, {kTransfer},
         {stat_values({std::string(62, 'n'), "2", "1", "7", "9", s(0x1c00), "0", "1", "0"}, {k10, k20, k1_5})}},
        {"op0a", op0a, {kOp0a}, {{"a", "1", "2"}, {"b", "3", "4"}}},
        {"connlog", [](auto &rs) { return connlog(rs); }, {kConnlog},
         {{"100", "110", "6", s(0xc0a80001), s(0x0a000001), "1025", "80", s(1ull << 40), "5", "17", "3", s(0xffffffff), "2", "9", "7"},
          {"200", "210", "6", s(0xc0a80001), s(0x0a000001), "1025", "80", s(1ull << 40), "5", "17", "3", s(0xffffffff), "0"},
          {"text", "3", "https"},
          {"meta", "1", "2", "3", "4", "2", "10", "11", "0", "0", "0", "0", "0", "0"}}},
        {"servicelist", servicelist, {kServices, Body().str("ntp")},
         {{"http"}, {std::string(1023, 's')}, {"dns"}, {"ntp"}}},
        {"templates", templates, {kTemplates, Body()},
         {{"1", "cpu", "1", "2", "3", "4", "5", s(0xffffffff)}, {"2", "mem", "0", "0", "0", "0", "0", "1"}}},
        {"systems", systems, {kSystems, kSystemsNext},
         {{"a", std::string(254, 'n'), "h", "l", "f", "d", "q", "x=5", "z=9", "w=11"}, {"b", "", "", "", "", "", "", "y=7"}}},
        {"overview_graph", overview_graph, {kOverviewGraph, Body().str("300")},
         {{"100", "12.5"}, {"200", "13"}}},
    };
    return cases;
}

TEST(DbStats, WorkedReplies) {
    // Each test calls cx_list_nodes_init before any decoder builds a list.
    cx_list_nodes_init();
    for (const Worked &w : worked()) {
        SCOPED_TRACE(w.name);
        std::vector<Reply> owned;
        std::vector<cxdb_reply *> rs;
        for (const bytes &b : w.bodies) {
            owned.push_back(data(b));
            rs.push_back(owned.back().get());
        }
        EXPECT_EQ(w.dec(rs), w.expected);
    }
}

// A field of a reply cut short reads as missing: 0, "", or for a text the
// characters that were there.
bool partial_of(const std::string &cut, const std::string &full) {
    // A cut field may equal the full one, read as "" or "0", or be a prefix of it; "12" passes for
    // "12.5". A number cut to a shorter prefix, such as "1" for "17", also passes.
    return cut == full || cut.empty() || cut == "0" || full.compare(0, cut.size(), cut) == 0;
}

TEST(DbStats, RepliesCutAtEachByteKeepWhatCameBefore) {
    cx_list_nodes_init();
    for (const Worked &w : worked()) {
        const bytes &last = w.bodies.back();
        // n runs from 0 to size - 1, so every strict prefix of the last body is tried, down to the
        // empty one.
        for (size_t n = 0; n < last.size(); ++n) {
            SCOPED_TRACE(testing::Message() << w.name << " cut at " << n);
            std::vector<Reply> owned;
            std::vector<cxdb_reply *> rs;
            // Only the last reply is cut; the earlier ones are kept whole, so their records must
            // come through in full.
            for (size_t i = 0; i + 1 < w.bodies.size(); ++i) owned.push_back(data(w.bodies[i]));
            owned.push_back(data(bytes(last.begin(), last.begin() + n)));
            for (auto &r : owned) rs.push_back(r.get());
            Rows got = w.dec(rs);
            ASSERT_LE(got.size(), w.expected.size());
            // Records keep their order: each decoded record is one of the full
            // decode, in order, with missing fields 0 or "" (the connection log's
            // string table and metadata rows are matched by their tag).
            size_t j = 0;
            for (const Row &row : got) {
                // Skips expected rows until one whose first field equals or extends the decoded
                // first field. A decoded row may skip expected rows but never match one twice,
                // which keeps the order.
                while (j < w.expected.size() && !(row.empty() || w.expected[j].empty() || row[0] == w.expected[j][0] ||
                                                  partial_of(row[0], w.expected[j][0])))
                    ++j;
                ASSERT_LT(j, w.expected.size()) << testing::PrintToString(row);
                const Row &full = w.expected[j++];
                ASSERT_LE(row.size(), full.size()) << testing::PrintToString(row);
                for (size_t k = 0; k < row.size(); ++k)
                    EXPECT_TRUE(partial_of(row[k], full[k])) << k << ": " << row[k] << " vs " << full[k];
            }
        }
    }
}

TEST(DbStats, OtherReplyKindsLeaveResultsAsTheyWere) {
    cx_list_nodes_init();
    // On an error reply, decoders that build a fresh result give null or 0. Decoders that take an
    // earlier result hand it back unchanged; for the connection log the call returns 1 with no
    // entries and error "No error".
    Reply bad = error();
    EXPECT_EQ(cxdb_stat_list_fields_handle(bad.get()), nullptr);
    EXPECT_EQ(cxdb_stat_field_info_handle(bad.get()), nullptr);
    EXPECT_EQ(cxdb_stat_date_list_handle(bad.get()), nullptr);
    EXPECT_EQ(cxdb_stat_list_handle(bad.get(), nullptr), nullptr);
    EXPECT_EQ(cxdb_stat_graph_handle(bad.get(), nullptr), nullptr);
    EXPECT_EQ(cxdb_stat_transfer_get_handle(bad.get()), nullptr);
    EXPECT_EQ(cxdb_stat_is_expandable_handle(bad.get()), 0u);
    EXPECT_EQ(cxdb_stat_op0a_handle(bad.get()), nullptr);
    cx_list *before = cxdb_connlog_servicelist_handle(data(Body().str("x")).get(), nullptr);
    EXPECT_EQ(cxdb_connlog_servicelist_handle(bad.get(), before), before);
    cx_list_free_full(before);

    Reply first = data(kRowsFirst);
    cxdb_stat_result *rows = cxdb_stat_list_handle(first.get(), nullptr);
    EXPECT_EQ(cxdb_stat_list_handle(bad.get(), rows), rows);
    EXPECT_EQ(cx_list_length(rows->entries), 1u);
    cxdb_stat_list_free(rows);

    cxdb_connlog_result result{};
    EXPECT_EQ(cxdb_connlog_search_handle(bad.get(), &result), 1);
    EXPECT_STREQ(result.error, "No error");
    EXPECT_EQ(result.entries, nullptr);
    cxdb_connlog_info_record info;
    EXPECT_EQ(cxdb_connlog_info_handle(bad.get(), &info), 0);  // not the kind
    EXPECT_EQ(cxdb_connlog_info_handle(data(Body().u32(1).u32(2).u32(3).u64(4).u64(5)).get(), &info), 1);
    EXPECT_EQ(info.e, 5u);
    EXPECT_EQ(cxdb_connlog_info_handle(data(Body().u32(1).u32(2).u32(3).u64(4)).get(), &info), 0);

    // The expandable reply's single byte is returned as is; an empty body gives 0.
    EXPECT_EQ(cxdb_stat_is_expandable_handle(data(Body().u8(200)).get()), 200u);
    EXPECT_EQ(cxdb_stat_is_expandable_handle(data(Body()).get()), 0u);
}

TEST(DbStats, FieldListMakesEveryAnnouncedEntry) {
    // The entry count is the sum of the two leading bytes, 200 + 100 = 300, plus one head row.
    // Entries the reply does not carry are filled as zero and empty. A one-byte field-info body
    // yields no entry.
    cx_list_nodes_init();
    // 300 announced, 1 sent: the other 299 are empty.
    Rows got = decode(field_list, {Body().u8(200).u8(100).u32(1).u8(1).str("one")});
    ASSERT_EQ(got.size(), 301u);
    EXPECT_EQ(got[1], (Row{"1", "1", "one"}));
    EXPECT_EQ(got[300], (Row{"0", "0", ""}));
    // One byte is no entry of the short catalogue.
    EXPECT_EQ(decode(field_info, {Body().u8(1)}), Rows{});
}

TEST(DbStats, RowAndPointValuesAreTheOnesTheReplyHeld) {
    cx_list_nodes_init();
    // A row announcing 3 values with 1 there keeps 1 value; the next row is not read.
    Rows rows = decode(stat_list<cxdb_stat_list_handle>,
                       {Body().u32(0).u8(0).str("r").u8(3).u8(0).raw(u16(0)).u32(0x7).raw(u16(0)).u32(0).u32(k10)});
    // The row announces 3 totals but carries one value, so it keeps only k10 and reading stops
    // there.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], stat_values({"r", "3", "0", "0", "0", "7", "0", "0", "0"}, {k10}));
    // A graph point keeps its own masks: the first keeps 0x3 after a 0x1 point.
    Rows points = decode(graph, {kGraphFirst});
    EXPECT_EQ(points[1][1], "3");
    EXPECT_EQ(points[2][1], "1");
    // A point whose values are cut short is dropped and ends the message.
    cxdb_graph_result *cut = cxdb_stat_graph_handle(
        data(Body().u32(0).u32(0x4).u8(0).u32(0).u8(0).u32(1).u32(1).u8(2).u32(0).u8(0).u32(2).u32(k10)).get(), nullptr);
    // Point 1 has mask 0x4 and no values. Point 2 (mask 0x1) announces 2 values but carries one,
    // so it is dropped and the result's graph mask stays at 0x4.
    ASSERT_TRUE(cut);
    EXPECT_EQ(cx_list_length(cut->points), 1u);
    EXPECT_EQ(cut->graph_mask, 0x4u);  // the masks of the last point kept
    cxdb_stat_graph_free(cut);
    // A transfer name cut short reads as missing, and nothing is read from its bytes.
    Rows named = decode(transfer, {Body().u32(100).raw(bytes(70, 'a'))});
    // The name announces 100 bytes but 70 follow, so the whole entry reads as missing.
    EXPECT_EQ(named, (Rows{{"", "0", "0", "0", "0", "0", "0", "0", "0"}}));
    // An empty transfer body gives an empty row.
    EXPECT_EQ(decode(transfer, {Body()}), (Rows{{"", "0", "0", "0", "0", "0", "0", "0", "0"}}));
}

// ---- connection log: the string table, condition matches, faults

struct Connlog : ::testing::Test {
    // One result is shared by every feed in a test and released in TearDown, so later feeds add to
    // what earlier ones decoded.
    cxdb_connlog_result result{};
    void SetUp() override { cx_list_nodes_init(); }
    void TearDown() override { cxdb_connlog_search_free(&result); }
    // The reply lives only until the end of the expression; the return value is the decoder's
    // success flag.
    int feed(const bytes &b) { return cxdb_connlog_search_handle(data(b).get(), &result); }
    std::string text(uint32_t id) {
        // Ids are stored as pointer-sized keys; "(none)" marks an id with no text.
        auto *t = static_cast<const char *>(cx_hashtable_get(result.strings, (void *)(uintptr_t)id));
        return t ? t : "(none)";
    }
};

TEST_F(Connlog, TableSizeFromTheNetworkAllocatesNothingAhead) {
    // A table size of 4000000000 is announced, but the table is expected to start at 64 slots or
    // fewer.
    ASSERT_EQ(feed(Body().u8(2).u32(4000000000u)), 1);
    ASSERT_TRUE(result.strings);
    EXPECT_LE(result.strings->size, 64u);
    // It grows as texts arrive; a text sent twice keeps the second.
    Body many;
    // 1000 distinct ids, then id 5 again: the count stays 1000 and id 5 holds "again".
    for (uint32_t id = 0; id < 1000; ++id) many.u8(3).u32(id).str("t" + s(id));
    many.u8(3).u32(5).str("again");
    ASSERT_EQ(feed(many), 1);
    EXPECT_EQ(cx_hashtable_count(result.strings), 1000u);
    EXPECT_EQ(text(999), "t999");
    EXPECT_EQ(text(5), "again");
    // A new init releases the old table with its texts (the leak checker sees it).
    ASSERT_EQ(feed(Body().u8(2).u32(0).u8(3).u32(0xffffffff).str(std::string(2000, 'x')).u8(3).u32(1).str("y")), 1);
    EXPECT_EQ(cx_hashtable_count(result.strings), 2u);
    EXPECT_EQ(text(0xffffffff), std::string(1023, 'x'));
    EXPECT_EQ(text(5), "(none)");
}

TEST_F(Connlog, TextsWithoutATableAreNotStored) {
    // A text sent before any table init is dropped, yet the call still succeeds.
    ASSERT_EQ(feed(Body().u8(3).u32(1).str("x")), 1);
    EXPECT_EQ(result.strings, nullptr);
}

TEST_F(Connlog, ConditionMatchesBeyondTheSlotsAreReadPast) {
    Body b;
    // Twelve matches are announced; the slots hold eight (indexes 0 to 7). Slot 7 gets 100 + 7,
    // the rest are read past, and the following entry still decodes.
    b.u8(4).u32(1).u32(2).u64(3).u64(4).u8(12);
    for (uint64_t i = 0; i < 12; ++i) b.u8(0).u64(100 + i);
    b.raw(entry_item(1, {}));
    ASSERT_EQ(feed(b), 1);
    EXPECT_EQ(result.cond_count, 12);
    EXPECT_EQ(result.cond_matches[7], 107u);
    EXPECT_EQ(cx_list_length(result.entries), 1u);
}

TEST_F(Connlog, FaultsNameTheirItemAndKeepTheEntriesBefore) {
    struct {
        bytes body;
        const char *error;
    } cases[] = {
        {Body().raw(entry_item(1, {})).u8(1).u32(5), "Error parsing entry"},
        {Body().raw(entry_item(1, {})).raw(cut(entry_item(2, {3, 4}), 4)), "Error reading vno"},
        {Body().raw(entry_item(1, {})).u8(2).raw(hex("0000")), "Error reading strings from stringtable init"},
        {Body().raw(entry_item(1, {})).u8(3).raw(hex("00")), "Error reading id from stringtable"},
        {Body().raw(entry_item(1, {})).u8(3).u32(1).raw(hex("00000009 6162")), "Error reading string from stringtable"},
        {Body().raw(entry_item(1, {})).u8(4).u32(1), "Error parsing metadata"},
        {Body().raw(entry_item(1, {})).u8(4).u32(1).u32(2).u64(3).u64(4).u8(2).u8(0).u64(1).u8(0), "Error parsing per cond match"},
        {Body().raw(entry_item(1, {})).u8(9).raw(entry_item(2, {})), "Unknown reply type"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.error);
        // Each case starts from an empty result, then one good entry. The case body adds a second
        // entry before its fault, so two entries must survive, and any entry after the fault is
        // not read.
        cxdb_connlog_search_free(&result);
        result = {};
        ASSERT_EQ(feed(Body().raw(entry_item(0, {}))), 1);
        EXPECT_EQ(feed(c.body), 0);
        EXPECT_STREQ(result.error, c.error);
        EXPECT_EQ(cx_list_length(result.entries), 2u);
    }
}

// ---- system overview: many systems over many replies

TEST(DbOverview, ValuesFindTheirSystemAcrossManyReplies) {
    cx_list_nodes_init();
    cxdb_system_overview_systems result{};
    // 50 replies of 100 systems each, 5000 in all. Each reply also adds one value for "s0", which
    // is sent in the first reply only, so "s0" must collect 50 values.
    const uint32_t kSystems = 5000, kPerReply = 100;
    for (uint32_t first = 0; first < kSystems; first += kPerReply) {
        Body b;
        b.u32(kPerReply);
        for (uint32_t i = first; i < first + kPerReply; ++i) b.str("s" + s(i)).str("").str("").str("").str("").str("").str("");
        b.str("s0").u32(first).str("v");  // a value for a system of the first reply
        ASSERT_EQ(cxdb_system_overview_list_handle(data(b).get(), &result), 1);
    }
    EXPECT_EQ(cx_list_length(result.systems), kSystems);
    // Systems are appended in arrival order, so the head of the list is the "s0" sent first.
    auto *s0 = static_cast<cxdb_system_overview_system *>(result.systems->data);
    EXPECT_EQ(cx_list_length(s0->values), kSystems / kPerReply);  // none dropped by a cap
    // A later system of the same id takes the values from then on.
    ASSERT_EQ(cxdb_system_overview_list_handle(
                  data(Body().u32(1).str("s0").str("new").str("").str("").str("").str("").str("").str("s0").u32(1).str("w"))
                      .get(),
                  &result),
              1);
    // The new "s0" is last in the list. Its value goes to it alone, and the older "s0" keeps its
    // 50.
    auto *latest = static_cast<cxdb_system_overview_system *>(cx_list_last(result.systems)->data);
    EXPECT_STREQ(latest->name, "new");
    EXPECT_EQ(cx_list_length(latest->values), 1u);
    EXPECT_EQ(cx_list_length(s0->values), kSystems / kPerReply);
    cxdb_system_overview_list_free(&result);
}

}  // namespace

// ---- requests beyond the message table's samples

struct StatsRequests : ::testing::Test {
    // A fresh handle per test, freed by the destructor; queued() drains the bytes the requests
    // wrote to its output.
    cxdb_handle *h = cxdb_handle_new();
    void SetUp() override { cx_list_nodes_init(); }
    ~StatsRequests() override { cxdb_handle_free(h); }
    bytes queued() { return dbtest::drain(h->output); }
};

TEST_F(StatsRequests, FilterGoesOutAsItsWordAndPairs) {
    const uint32_t first[] = {1, 3}, second[] = {2, 4};
    cxdb_stat_filter filter{2, 9, first, second}, off{2, 0, first, second};
    // 70000 % 65536 = 4464, sent as the 16-bit 1170. The header is a 4-byte kind and a 16-bit
    // length of what follows: 0x2d = 45 bytes here. A filter word of 9 goes out followed by its
    // pairs interleaved (1, 2, 3, 4).
    EXPECT_EQ(cxdb_stat_list(h, 5, nullptr, "", "/", 70000 % 65536, &filter), 1u);
    EXPECT_EQ(queued(), hex("00019a02 002d 00000005 00000001 00000000 00000001 00 00000002 2f00 1170"
                            " 00000009 00000001 00000002 00000003 00000004"));
    // A filter word of 0 sends only the word, with no pairs. The word after 5 matches each call's
    // return value, 1 and then 2.
    EXPECT_EQ(cxdb_stat_top_list(h, 5, "a", "b", "/", 3, 1, 7, &off), 2u);
    EXPECT_EQ(queued(), hex("00019a06 0028 00000005 00000002 00000002 6100 00000002 6200 00000002 2f00 0001 00000003"
                            " 00000007 00000000"));
}

TEST_F(StatsRequests, EveryConditionTypeHasItsFields) {
    // Each condition goes out as its type byte and then fields that depend on the type. The client
    // port 0x10050 goes out as its low 16 bits 0050, the protocol 0x1106 as the byte 06, and texts
    // as a length counting the NUL.
    std::vector<cxdb_connlog_cond> conds = {
        {"", 1, 2, 1, CXDB_CONNLOG_SERVER},      {"", 1, 2, 3, CXDB_CONNLOG_CLIENT},
        {"", 0x10050, 0x10051, 2, CXDB_CONNLOG_CLIENTPORT}, {"", 443, 9, 1, CXDB_CONNLOG_SERVERPORT},
        {"", 0x1106, 0, 0, CXDB_CONNLOG_PROTOCOL}, {"", 100, 200, 1, CXDB_CONNLOG_STARTTIME},
        {"", 100, 200, 2, CXDB_CONNLOG_ENDTIME},  {"dns", 0, 0, 0, CXDB_CONNLOG_SERVICE},
        {"h", 0, 0, 0, CXDB_CONNLOG_SERVERHOSTNAME}, {"", 5, 6, 2, CXDB_CONNLOG_TYPE_9},
        {"", 0, 0, 0, CXDB_CONNLOG_NETOBJECT},
    };
    cx_list *list = nullptr;
    for (auto &c : conds) list = cx_list_append(0, list, &c);
    EXPECT_EQ(cxdb_connlog_search(h, 5, list, 10, 0xffffffff, 1), 1u);
    EXPECT_EQ(queued(), hex("00019b01 0061 00000005 00000001 0000000a 00000001ffffffff 0b"
                            " 00 01 00000001 00000002  01 03 00000001  02 02 0050 0051  03 01 01bb  04 06"
                            " 05 01 00000064 000000c8  06 02 00000064  07 00000004 646e7300  08 00000002 6800"
                            " 09 02 00000005 00000006  0a 00000001 00"));
    // A condition of an unknown type queues nothing.
    cxdb_connlog_cond unknown{"", 0, 0, 0, 11};
    cx_list *bad = cx_list_append(0, nullptr, &unknown);
    // One condition of an unknown type makes the whole search return 0 and queue nothing.
    EXPECT_EQ(cxdb_connlog_search(h, 5, bad, 10, 0, 0), 0u);
    EXPECT_EQ(queued(), bytes{});
    cx_list_free(bad);
    cx_list_free(list);
}

TEST_F(StatsRequests, TransferItemsSpreadOverRequests) {
    // Three strings of 16000 characters: two requests, then the state moves on.
    std::string big(16000, 'x');
    cxdb_connlog_transfer_string strings[] = {{1, big.c_str()}, {2, big.c_str()}, {3, big.c_str()}};
    cxdb_connlog_transfer t{0, "n", 0, strings, 3, 0, nullptr};
    uint32_t state = CXDB_CONNLOG_STATE_INIT_SENT, cid = 0;
    std::vector<size_t> sizes;
    // The loop stops when the state reaches entries; the ASSERT_LT guards against a loop that
    // never ends.
    while (state != CXDB_CONNLOG_STATE_ENTRIES) {
        ASSERT_EQ(cxdb_connlog_transfer_strings(h, 5, &t, &state, &cid), 1);
        sizes.push_back(queued().size());
        ASSERT_LT(sizes.size(), 5u);
    }
    // Each 16000-character item costs 16009 bytes. Two fit in the first request with its 6 + 27
    // bytes of framing, and the third needs a second request.
    EXPECT_EQ(sizes, (std::vector<size_t>{6 + 27 + 2 * 16009, 6 + 27 + 16009}));
    EXPECT_EQ(cid, 2u);
    // Nothing is left: the state moves on without a request.
    state = 0;
    EXPECT_EQ(cxdb_connlog_transfer_strings(h, 5, &t, &state, &cid), 1);
    EXPECT_EQ(state, CXDB_CONNLOG_STATE_ENTRIES);
    EXPECT_EQ(queued(), bytes{});
    // An item that fits into no request fails.
    std::string huge(40000, 'x');
    cxdb_connlog_transfer_string one[] = {{1, huge.c_str()}};
    cxdb_connlog_transfer t2{0, "n", 0, one, 1, 0, nullptr};
    // A 40000-character item fits no request, so the call returns 0 and queues nothing.
    EXPECT_EQ(cxdb_connlog_transfer_strings(h, 5, &t2, &state, &cid), 0);
    EXPECT_EQ(queued(), bytes{});
    EXPECT_EQ(cxdb_connlog_transfer_entries(nullptr, 5, &t2, &state, &cid), 0);
    EXPECT_STREQ(cxdb_connlog_state_names[CXDB_CONNLOG_STATE_DONE_SENT], "STATE_DONE_SENT");
}

TEST_F(StatsRequests, SystemPutSendsTheMinuteOfTheDay) {
    cxdb_system_overview_system s{"s", "", "", "", "", "", "", nullptr};
    // Three days plus 1439 minutes and 59 seconds: the seconds drop and the days wrap, so minute
    // 1439 (0x059f) is sent.
    cxdb_overview_clock = [] { return (int64_t)1440 * 60 * 3 + 60 * 1439 + 59; };
    EXPECT_EQ(cxdb_system_overview_system_put(h, 5, &s), 1u);
    bytes out = queued();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(bytes(out.end() - 2, out.end()), hex("059f"));  // minute 1439
    // The clock stays replaced after this test; a clock of 0 sends minute 0.
    cxdb_overview_clock = [] { return (int64_t)0; };
    EXPECT_EQ(cxdb_system_overview_system_put(h, 5, &s), 2u);
    out = queued();
    EXPECT_EQ(bytes(out.end() - 2, out.end()), hex("0000"));
}
