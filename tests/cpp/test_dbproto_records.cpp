// List decoders of shaping objects, statistics objects, channels and users,
// and the add, change and credential replies of their groups: worked replies
// and the same replies cut at every field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_channel.h"
#include "cxdb_shaping_object.h"
#include "cxdb_statistics_object.h"
#include "cxdb_user.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;
using dbtest::hex;

// Reply codes used here: kData carries records, while kError and kOk are the other kinds that the
// list and value decoders must ignore or treat as no result.
constexpr uint32_t kData = 0x21000, kError = 0x20004, kOk = 0x20003;

struct ReplyDeleter {
    void operator()(cxdb_reply *r) const { cxdb_reply_free(r); }
};
using Reply = std::unique_ptr<cxdb_reply, ReplyDeleter>;
// A reply of the given code: session id 1, cid 2, then the fields.
Reply reply(const bytes &fields, uint32_t code = kData) {
    // Each test reply puts session id 1 and cid 2 ahead of the fields, so a decoder has to step
    // over both words before the first record.
    return Reply(dbtest::make_reply(code, Body().u32(1).u32(2).raw(fields)));
}

// ---- records as text, so that a whole list compares at once

std::string limits_text(const cx_list *l) {
    std::string s = "[";
    // Each limit is written as its six numbers in struct order, value0, value1, value2, then word3
    // to word5, with ';' closing every entry.
    for (; l; l = l->next) {
        auto *v = static_cast<const cxdb_shaping_limit *>(l->data);
        s += std::to_string(v->value0) + "," + std::to_string(v->value1) + "," + std::to_string(v->value2) + "," +
             std::to_string(v->word3) + "," + std::to_string(v->word4) + "," + std::to_string(v->word5) + ";";
    }
    return s + "]";
}

// Every field and all three direction lists go into one string, so a whole object, including the
// limits filled in for an empty direction, compares in one EXPECT.
std::string text(const cxdb_shaping_object &o) {
    return std::to_string(o.id) + " g" + std::to_string(o.is_global) + " " + o.systemid + " " + o.name + " s" +
           std::to_string(o.split) + " " + std::to_string(o.vbs_hours) + " " + std::to_string(o.max_connections) +
           " f" + std::to_string(o.flags) + " " + o.creator + " " + o.creation_date + " " + o.modified_by + " " +
           o.modification_date + " in" + limits_text(o.inbound) + " out" + limits_text(o.outbound) + " bi" +
           limits_text(o.bidir);
}

// Used only under CXDB_HAS_STATOBJ_WIDE_MASKS, hence maybe_unused for builds without it.
[[maybe_unused]] std::string text(const cxdb_statistics_object &o) {
    return std::to_string(o.id) + " g" + std::to_string(o.is_global) + " " + o.systemid + " " + o.name + " o" +
           std::to_string(o.option_flag) + " roots " + std::to_string(o.no_root) + "," + std::to_string(o.so_root) +
           " masks " + std::to_string(o.total_fields) + "," + std::to_string(o.graph_fields) + " freq " +
           std::to_string(o.graph_freq) + "," + std::to_string(o.graph_freq2) + " min " +
           std::to_string(o.min_bytes_in) + "," + std::to_string(o.min_bytes_out) + " " + o.split + "|" +
           o.extra_text + " " + o.creator + " " + o.creation_date + " " + o.modified_by + " " + o.modification_date;
}

std::string text(const cxdb_channel &c) {
    return std::to_string(c.id) + " a" + std::to_string(c.active) + " " + c.description + " " + c.internal + ":" +
           std::to_string(c.internal_media) + " " + c.external + ":" + std::to_string(c.external_media) + " t" +
           std::to_string(c.tail_value);
}

std::string text(const cxdb_user &u) {
    // The password is wrapped in brackets so that an empty one still shows, as "[]". Hosts follow
    // in list order.
    std::string s = std::to_string(u.id) + " " + u.name + " [" + u.password + "] f" + std::to_string(u.flags) +
                    " " + std::to_string(u.readbm) + "," + std::to_string(u.writebm) + "," +
                    std::to_string(u.survbm) + " hosts";
    for (const cx_list *h = u.hosts; h; h = h->next) s += std::string(" ") + static_cast<const char *>(h->data);
    return s;
}

// A decoded list of records R, released by Free, as texts in list order;
// each node carries the node value Value.
template <class R, void (*Free)(cx_list *), int32_t Value>
struct Records {
    // Owns the decoded list and frees it with Free when the test scope ends. The constructor
    // prepares the list nodes before any decoder runs, and copying is deleted so the list is freed
    // only once.
    cx_list *list = nullptr;
    Records() { cx_list_nodes_init(); }
    Records(const Records &) = delete;
    ~Records() { Free(list); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const cx_list *n = list; n; n = n->next) {
            // Every node must carry the tag Value, which shows that the decoder built the node for
            // this record kind.
            EXPECT_EQ(n->value, Value);
            out.push_back(text(*static_cast<const R *>(n->data)));
        }
        return out;
    }
};
using ShapingObjects = Records<cxdb_shaping_object, cxdb_shaping_object_list_free, CXDB_NODE_SHAPING_OBJECT>;
using StatisticsObjects =
    Records<cxdb_statistics_object, cxdb_statistics_object_list_free, CXDB_NODE_STATISTICS_OBJECT>;
using Channels = Records<cxdb_channel, cxdb_channel_list_free, CXDB_NODE_CHANNEL>;
using Users = Records<cxdb_user, cxdb_user_list_free, CXDB_NODE_USER>;

// A limit on the wire: direction, value0, value2, value1, word3..word5.
Body &limit(Body &b, uint8_t direction, uint32_t v0, uint32_t v2, uint32_t v1, uint32_t w3 = 0, uint32_t w4 = 0,
            uint32_t w5 = 0) {
    // The wire order swaps the second and third words: limit(b, dir, 1, 2, 3) decodes as value0 1,
    // value1 3, value2 2, which is the "1,3,2" in kTen.
    return b.u8(direction).u32(v0).u32(v2).u32(v1).u32(w3).u32(w4).u32(w5);
}

Body &shaping_header(Body &b, uint32_t id, const std::string &name, uint32_t limits) {
    // A header is 13 fields: id, is_global 1, systemid, name, split 5, vbs_hours 6,
    // max_connections 7, flags 8, two name and date pairs, and the limit count that follows it.
    return b.u32(id).u8(1).str("sys").str(name).u8(5).u32(6).u32(7).u32(8).str("cr").str("2026-01-01").str("mo")
        .str("2026-01-02").u32(limits);
}

// Object 10 with two inbound limits and one outbound; object 11 with none.
Body two_shaping_objects() {
    Body b;
    shaping_header(b, 10, "ten", 3);
    limit(b, CXDB_LIMIT_INBOUND, 1, 2, 3, 4, 5, 6);
    limit(b, CXDB_LIMIT_OUTBOUND, 7, 8, 9);
    limit(b, CXDB_LIMIT_INBOUND, 10, 11, 12);
    shaping_header(b, 11, "eleven", 0);
    return b;
}

// Limits of one direction keep their wire order. A direction with no limits on the wire, such as
// bidir here or all three in object 11, decodes as one all-zero limit.
const std::string kTen = "10 g1 sys ten s5 6 7 f8 cr 2026-01-01 mo 2026-01-02 in[1,3,2,4,5,6;10,12,11,0,0,0;]"
                         " out[7,9,8,0,0,0;] bi[0,0,0,0,0,0;]";
const std::string kEleven = "11 g1 sys eleven s5 6 7 f8 cr 2026-01-01 mo 2026-01-02 in[0,0,0,0,0,0;]"
                            " out[0,0,0,0,0,0;] bi[0,0,0,0,0,0;]";

TEST(DbShapingObjects, ListReplyKeepsWireOrderAndDefaultsEmptyDirections) {
    ShapingObjects l;
    l.list = cxdb_shaping_object_list_handle(reply(two_shaping_objects()).get(), l.list);
    EXPECT_EQ(l.texts(), (std::vector<std::string>{kTen, kEleven}));
    // Limit nodes are tagged CXDB_NODE_SHAPING_LIMIT, not with the object's tag.
    for (const cx_list *lim = static_cast<cxdb_shaping_object *>(l.list->data)->inbound; lim; lim = lim->next)
        EXPECT_EQ(lim->value, CXDB_NODE_SHAPING_LIMIT);
    // A second message appends; an empty one and another kind change nothing.
    l.list = cxdb_shaping_object_list_handle(reply(two_shaping_objects()).get(), l.list);
    // An empty body, an error reply and a null reply each leave the list as it was. The second
    // full message was appended at the end, which gives ten, eleven, ten, eleven.
    l.list = cxdb_shaping_object_list_handle(reply({}).get(), l.list);
    l.list = cxdb_shaping_object_list_handle(reply(two_shaping_objects(), kError).get(), l.list);
    l.list = cxdb_shaping_object_list_handle(nullptr, l.list);
    EXPECT_EQ(l.texts(), (std::vector<std::string>{kTen, kEleven, kTen, kEleven}));
}

TEST(DbShapingObjects, CutAtEveryByteKeepsTheWholeObjectsBeforeTheCut) {
    Body full = two_shaping_objects();
    // Object 10 spans 34 fields: its 13 header fields plus 3 limits of 7 fields each, a direction
    // byte and six words.
    const size_t first = 13 + 3 * 7;  // fields of object 10
    // n goes up to the full size, so the uncut body is checked too.
    for (size_t n = 0; n <= full.b.size(); ++n) {
        SCOPED_TRACE(n);
        ShapingObjects earlier;
        // A list decoded beforehand must survive the cut decode untouched, with whatever the cut
        // message yields appended after it.
        earlier.list = cxdb_shaping_object_list_handle(reply(full).get(), nullptr);
        earlier.list = cxdb_shaping_object_list_handle(reply(full.cut(n)).get(), earlier.list);
        std::vector<std::string> expected{kTen, kEleven};
        size_t fields = full.fields_in(n);
        // Objects are all or nothing: object 10 is added once all 34 of its fields are inside the
        // cut, and object 11 only when every field of the body is.
        if (fields >= first) expected.push_back(kTen);
        if (fields == full.ends.size()) expected.push_back(kEleven);
        EXPECT_EQ(earlier.texts(), expected);
    }
}

// Each case puts a broken object 11 between a good object 10 and a good object 12. The expected
// list holds only object 10, so neither the broken object nor anything after it is decoded.
TEST(DbShapingObjects, MalformedLimitsDropOnlyTheirObject) {
    struct {
        const char *why;
        Body second;
    } cases[] = {
        {"unknown direction", [] {
             Body b;
             shaping_header(b, 11, "x", 1);
             return limit(b, 3, 1, 2, 3);
         }()},
        {"count above the limits there", [] {
             Body b;
             // The count announces about four billion limits while only one follows.
             shaping_header(b, 11, "x", 4000000000u);
             return limit(b, CXDB_LIMIT_BIDIR, 1, 2, 3);
         }()},
        {"name longer than the message", [] {
             Body b;
             // The name's length word claims far more bytes than the one that follows.
             b.u32(11).u8(0).str("sys").raw(hex("0000ffff 41"));
             return b;
         }()},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.why);
        Body b;
        shaping_header(b, 10, "ten", 3);
        limit(b, CXDB_LIMIT_INBOUND, 1, 2, 3, 4, 5, 6);
        limit(b, CXDB_LIMIT_OUTBOUND, 7, 8, 9);
        limit(b, CXDB_LIMIT_INBOUND, 10, 11, 12);
        b.raw(c.second);
        shaping_header(b, 12, "after", 0);
        ShapingObjects l;
        l.list = cxdb_shaping_object_list_handle(reply(b).get(), l.list);
        EXPECT_EQ(l.texts(), std::vector<std::string>{kTen});
    }
}

#if CXDB_HAS_STATOBJ_WIDE_MASKS
// ---- statistics objects

Body &statistics_object(Body &b, uint32_t id, const std::string &name) {
    // A statistics object is 19 fields, with values chosen so that statistics_text can spell every
    // one of them out.
    return b.u32(id).u8(1).str("sys").str(name).u8(2).u32(3).u32(4).u32(5).u32(6).u16(7).u16(8).u32(9).u32(10)
        .str("split").str("extra").str("cr").str("cd").str("mo").str("md");
}
std::string statistics_text(uint32_t id, const std::string &name) {
    return std::to_string(id) + " g1 sys " + name + " o2 roots 3,4 masks 5,6 freq 7,8 min 9,10 split|extra cr cd mo md";
}

TEST(DbStatisticsObjects, ListReplyCutAtEveryByteKeepsTheWholeObjects) {
    Body full;
    statistics_object(full, 1, "one");
    // Taken from the fields that one object adds, so the count follows any change to
    // statistics_object.
    const size_t per_object = full.ends.size();
    statistics_object(full, 2, "two");
    for (size_t n = 0; n <= full.b.size(); ++n) {
        SCOPED_TRACE(n);
        StatisticsObjects l;
        l.list = cxdb_statistics_object_list_handle(reply(full.cut(n)).get(), l.list);
        std::vector<std::string> expected;
        // Only whole objects are kept: the number expected is the count of complete objects inside
        // the cut.
        for (size_t k = 1; k <= full.fields_in(n) / per_object; ++k)
            expected.push_back(statistics_text((uint32_t)k, k == 1 ? "one" : "two"));
        EXPECT_EQ(l.texts(), expected);
    }
    StatisticsObjects l;
    l.list = cxdb_statistics_object_list_handle(reply(full).get(), l.list);
    // A kOk reply adds nothing, so the two objects from the data reply stay the only ones.
    l.list = cxdb_statistics_object_list_handle(reply(full, kOk).get(), l.list);
    EXPECT_EQ(l.texts().size(), 2u);
}

TEST(DbStatisticsObjects, LongTextsAreCutToTheirFields) {
    Body b;
    b.u32(1).u8(0).str(std::string(30, 'y')).str(std::string(100, 'n')).u8(0).u32(0).u32(0).u32(0).u32(0).u16(0)
        .u16(0).u32(0).u32(0).str(std::string(300, 's')).str("").str("").str(std::string(40, 'd')).str("").str("");
    StatisticsObjects l;
    l.list = cxdb_statistics_object_list_handle(reply(b).get(), l.list);
    ASSERT_EQ(l.texts().size(), 1u);
    auto *o = static_cast<const cxdb_statistics_object *>(l.list->data);
    // Texts longer than their fields are cut, not rejected: 30 bytes of systemid keep 19, a
    // 100-byte name keeps 63, 300 bytes of split keep 255, and a 40-byte creation date keeps 22.
    EXPECT_EQ(std::string(o->systemid), std::string(19, 'y'));
    EXPECT_EQ(std::string(o->name), std::string(63, 'n'));
    EXPECT_EQ(std::string(o->split), std::string(255, 's'));
    EXPECT_EQ(std::string(o->creation_date), std::string(22, 'd'));
}
#endif

// ---- statistics object field catalogues

// A decoded catalogue written out, one row of cells per record in wire order.
using Cells = std::vector<std::vector<std::string>>;

// Used only under CXDB_HAS_STATREADER.
[[maybe_unused]] Cells field_set_cells(const bytes &fields) {
    Reply r = reply(fields);
    cxdb_field_set *set = cxdb_statistics_object_fields_handle(r.get());
    Cells out;
    if (!set) return out;
    // The first row holds the totals and graphs counts, and each entry after it becomes one row of
    // id, type and description.
    out.push_back({std::to_string(set->totals), std::to_string(set->graphs)});
    for (const cx_list *n = set->entries; n; n = n->next) {
        auto *f = static_cast<const cxdb_field *>(n->data);
        out.push_back({std::to_string(f->id), std::to_string(f->type), f->desc});
    }
    cxdb_statistics_object_fields_free(set);
    return out;
}

Cells field_info_cells(const bytes &fields) {
    Reply r = reply(fields);
    // Each node becomes a row of id, type, description and text, and the list is freed after the
    // strings are copied out.
    cx_list *list = cxdb_statistics_object_field_info_handle(r.get());
    Cells out;
    for (const cx_list *n = list; n; n = n->next) {
        auto *f = static_cast<const cxdb_field_info *>(n->data);
        out.push_back({std::to_string(f->id), std::to_string(f->type), f->desc, f->text});
    }
    cx_list_free_full(list);
    return out;
}

// The cells of a full decode with every field from the k-th on as a cut
// reply leaves it: numbers 0, texts "".
Cells blank_from(Cells cells, size_t k) {
    // i counts cells row by row, matching the field order on the wire. From cell k on, a cell made
    // only of digits becomes "0" and any other cell becomes "". With k = 1,
    // {"258","4","bytes","B"} turns into {"258","0","",""}.
    size_t i = 0;
    for (auto &row : cells)
        for (std::string &c : row)
            if (i++ >= k) c = !c.empty() && std::all_of(c.begin(), c.end(), ::isdigit) ? "0" : "";
    return cells;
}

// One catalogue decoder under test: its body, the full decode expected from it, and a rule for how
// many rows a cut body still produces.
struct Catalogue {
    const char *name;
    Cells (*decode)(const bytes &);
    Body body;
    Cells full;
    // How many rows of the blanked cells a reply cut behind k fields decodes.
    size_t (*rows)(const Cells &blanked, size_t k);
};

// Field list: 2 total fields and 1 graph field, a text longer than its
// field, one sent with length 0. Field info: a text and a short text cut to their fields.
const Catalogue kCatalogues[] = {
#if CXDB_HAS_STATREADER  // field ids in their u32 form
    {"fields", field_set_cells,
     Body().u8(2).u8(1).u32(7).u8(1).str("in").u32(0x80000000).u8(2).str(std::string(300, 'd')).u32(9).u8(3).u32(0),
     {{"2", "1"}, {"7", "1", "in"}, {"2147483648", "2", std::string(255, 'd')}, {"9", "3", ""}},
     // The counts that were read make every entry they announce.
     [](const Cells &c, size_t) { return 1 + std::stoul(c[0][0]) + std::stoul(c[0][1]); }},
#endif
    {"field_info", field_info_cells,
     Body().u16(0x102).u8(4).str("bytes").str("B").u16(3).u8(5).str(std::string(40, 'x')).str("long"),
     {{"258", "4", "bytes", "B"}, {"3", "5", std::string(31, 'x'), "lon"}},
     // An entry is made once its id is there: ids are fields 0 and 4.
     [](const Cells &, size_t k) { return k > 4 ? 2ul : k > 0 ? 1ul : 0ul; }},
};

TEST(DbStatisticsObjectFields, RepliesCutAtEveryByteKeepTheFieldsBeforeTheCut) {
    cx_list_nodes_init();
    for (const Catalogue &c : kCatalogues) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(c.body), c.full);
        // Strictly below the size here, because the uncut body was already compared on the line
        // above.
        for (size_t n = 0; n < c.body.b.size(); ++n) {
            SCOPED_TRACE(n);
            const size_t k = c.body.fields_in(n);
            Cells expected = blank_from(c.full, k);
            // Rows the decoder would not make are dropped. For the field list, a cut inside the
            // counts blanks them to "0", so with k = 1 the rule gives 1 + 2 + 0 = 3 rows.
            expected.resize(c.rows(expected, k));
            EXPECT_EQ(c.decode(c.body.cut(n)), expected);
        }
    }
}

// Error replies give null from both catalogue decoders, and freeing a null field set is accepted.
TEST(DbStatisticsObjectFields, OtherReplyKindsGiveNothing) {
    cx_list_nodes_init();
    Reply error = reply(Body().str("no"), kError);
    EXPECT_EQ(cxdb_statistics_object_fields_handle(error.get()), nullptr);
    EXPECT_EQ(cxdb_statistics_object_field_info_handle(error.get()), nullptr);
    cxdb_statistics_object_fields_free(nullptr);
}

// ---- channels

constexpr size_t kChannelFields = CXDB_HAS_CHANNEL_TAIL ? 8 : 7;
Body &channel(Body &b, uint32_t id) {
    // Seven fields, plus the 0xabc tail word when CXDB_HAS_CHANNEL_TAIL is set, which prints as
    // t2748; without it the text shows t0.
    b.u32(id).u8(2).str("desc" + std::to_string(id)).str("eth0").u8(4).str("eth1").u8(6);
    return CXDB_HAS_CHANNEL_TAIL ? b.u32(0xabc) : b;
}
std::string channel_text(uint32_t id) {
    return std::to_string(id) + " a2 desc" + std::to_string(id) + " eth0:4 eth1:6 t" +
           (CXDB_HAS_CHANNEL_TAIL ? "2748" : "0");
}

// Each message's channels go to the front, newest first: channels 1, 2, 3 come out as 3, 2, 1, and
// then the message with channel 4 puts 4 ahead of them.
TEST(DbChannels, EachMessagePutsItsChannelsInFrontNewestFirst) {
    Channels l;
    Body three;
    for (uint32_t id : {1, 2, 3}) channel(three, id);
    l.list = cxdb_channel_list_handle(reply(three).get(), l.list);
    Body four;
    l.list = cxdb_channel_list_handle(reply(channel(four, 4)).get(), l.list);
    // An error reply and a null reply leave the list unchanged.
    l.list = cxdb_channel_list_handle(reply(three, kError).get(), l.list);
    l.list = cxdb_channel_list_handle(nullptr, l.list);
    EXPECT_EQ(l.texts(), (std::vector<std::string>{channel_text(4), channel_text(3), channel_text(2), channel_text(1)}));
}

TEST(DbChannels, CutAtEveryByteKeepsTheFieldsBeforeTheCut) {
    Body full;
    channel(full, 1);
    channel(full, 2);
    for (size_t n = 0; n <= full.b.size(); ++n) {
        SCOPED_TRACE(n);
        Channels l;
        l.list = cxdb_channel_list_handle(reply(full.cut(n)).get(), l.list);
        size_t fields = full.fields_in(n);
        std::vector<std::string> expected;
        for (uint32_t id = 1; id <= 2; ++id) {
            size_t before = (id - 1) * kChannelFields;
            // before counts the fields of the earlier channels, and have is how many of this
            // channel's fields fall inside the cut, capped at one whole channel.
            size_t have = fields > before ? std::min(fields - before, kChannelFields) : 0;
            // No field of this channel is inside the cut, so neither it nor any later channel
            // appears.
            if (have == 0) break;
            if (have == kChannelFields) {
                expected.insert(expected.begin(), channel_text(id));
                continue;
            }
            // A cut channel keeps the fields before the cut, the rest zero or empty.
            cxdb_channel c{};
            c.id = id;
            if (have > 1) c.active = 2;
            if (have > 2) snprintf(c.description, sizeof c.description, "desc%u", id);
            if (have > 3) strcpy(c.internal, "eth0");
            if (have > 4) c.internal_media = 4;
            if (have > 5) strcpy(c.external, "eth1");
            if (have > 6) c.external_media = 6;
            // Inserted at the front to match the newest-first order of the decoded list.
            expected.insert(expected.begin(), text(c));
        }
        EXPECT_EQ(l.texts(), expected);
    }
}

// ---- users

Body &user(Body &b, uint32_t id, std::initializer_list<const char *> hosts, uint32_t count) {
    // A user header is 7 fields: id, name, flags, three 64-bit masks and the host count, followed
    // by one string per host. No password is sent, so the text shows [].
    b.u32(id).str("user" + std::to_string(id)).u32(0x80000001u).u64(~0ull).u64(2).u64(3).u32(count);
    for (const char *h : hosts) b.str(h);
    return b;
}
std::string user_text(uint32_t id, const std::string &hosts) {
    return std::to_string(id) + " user" + std::to_string(id) + " [] f2147483649 18446744073709551615,2,3 hosts" +
           hosts;
}

TEST(DbUsers, HostsComeInReverseWireOrder) {
    Body b;
    user(b, 1, {"a", "b", "c"}, 3);
    user(b, 2, {}, 0);
    Users l;
    l.list = cxdb_user_list_handle(reply(b).get(), l.list);
    l.list = cxdb_user_list_handle(reply(b, kError).get(), l.list);
    // Users keep wire order while each user's hosts come out reversed, and the error reply adds no
    // user.
    EXPECT_EQ(l.texts(), (std::vector<std::string>{user_text(1, " c b a"), user_text(2, "")}));
    auto *first = static_cast<const cxdb_user *>(l.list->data);
    // Host nodes carry the user tag CXDB_NODE_USER.
    for (const cx_list *h = first->hosts; h; h = h->next) EXPECT_EQ(h->value, CXDB_NODE_USER);
}

TEST(DbUsers, HostCountBeyondTheMessageEndsWithTheLastHostThere) {
    Body b;
    // The count announces about four billion hosts, but the decoder stops after the three that are
    // there.
    user(b, 1, {"a", "b", "c"}, 4000000000u);
    Users l;
    l.list = cxdb_user_list_handle(reply(b).get(), l.list);
    EXPECT_EQ(l.texts(), std::vector<std::string>{user_text(1, " c b a")});
}

TEST(DbUsers, CutAtEveryByteKeepsUsersWhoseHeaderIsThere) {
    Body full;
    user(full, 1, {"a", "b"}, 2);
    user(full, 2, {"c"}, 1);
    for (size_t n = 0; n <= full.b.size(); ++n) {
        SCOPED_TRACE(n);
        Users l;
        l.list = cxdb_user_list_handle(reply(full.cut(n)).get(), l.list);
        size_t fields = full.fields_in(n);
        std::vector<std::string> expected;
        // User 1 needs its 7 header fields; fields 7 and 8 are its hosts. User 2's header ends at
        // field 15, so it appears from 16 fields on and gets its host "c" at 17.
        if (fields >= 7) expected.push_back(user_text(1, fields >= 9 ? " b a" : fields == 8 ? " a" : ""));
        if (fields >= 16) expected.push_back(user_text(2, fields == 17 ? " c" : ""));
        EXPECT_EQ(l.texts(), expected);
    }
}

TEST(DbUsers, LongNamesAndHostsAreCut) {
    Body b;
    std::string long_text(300, 'h');
    // A 300-byte name and a 300-byte host are both cut to 255 characters.
    b.u32(1).str(long_text).u32(0).u64(0).u64(0).u64(0).u32(1).str(long_text);
    Users l;
    l.list = cxdb_user_list_handle(reply(b).get(), l.list);
    auto *u = static_cast<const cxdb_user *>(l.list->data);
    EXPECT_EQ(std::string(u->name), std::string(255, 'h'));
    ASSERT_TRUE(u->hosts);
    EXPECT_EQ(std::string(static_cast<const char *>(u->hosts->data)), std::string(255, 'h'));
}

// ---- single-value replies

TEST(DbObjectReplies, AddRepliesGiveTheIdAndTheTimestamp) {
    // Add replies give the new id and optionally a timestamp, which is returned as a string the
    // caller frees with cx_free.
    struct {
        uint32_t (*decode)(cxdb_reply *, char **);
        uint32_t code;
        bytes fields;
        uint32_t id;
        const char *ts;  // nullptr: none
    } cases[] = {
        {cxdb_shaping_object_add_handle, kData, Body().u32(0xffffffff).str("2026-12-14 08:00:00"), 0xffffffff,
         "2026-12-14 08:00:00"},
        {cxdb_statistics_object_add_handle, kData, Body().u32(5).str(std::string(30, 't')), 5,
         "tttttttttttttttttttttt"},
        {cxdb_statistics_object_add_handle, kData, Body().u32(5), 5, nullptr},
        {cxdb_shaping_object_add_handle, kData, Body().u32(5).raw(hex("00000009 41")), 5, nullptr},
        {cxdb_shaping_object_add_handle, kData, hex("0000"), 0, nullptr},
        {cxdb_shaping_object_add_handle, kError, Body().u32(0).u32(5).str("x"), 0, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fields));
        char stale[] = "stale";
        char *ts = stale;  // never left in place: NULL when no timestamp was read
        EXPECT_EQ(c.decode(reply(c.fields, c.code).get(), &ts), c.id);
        if (c.ts) {
            ASSERT_TRUE(ts);
            EXPECT_STREQ(ts, c.ts);
        } else {
            EXPECT_EQ(ts, nullptr);
        }
        cx_free(ts);
        // A null timestamp pointer is accepted and yields the same id.
        EXPECT_EQ(c.decode(reply(c.fields, c.code).get(), nullptr), c.id);
    }
}

TEST(DbObjectReplies, ChangeRepliesAndTexts) {
    char *(*stamps[])(cxdb_reply *) = {cxdb_shaping_object_remove_handle, cxdb_shaping_object_rename_handle,
                                       cxdb_shaping_object_modify_handle, cxdb_statistics_object_remove_handle,
                                       cxdb_statistics_object_rename_handle, cxdb_statistics_object_modify_handle};
    for (auto stamp : stamps) {
        // Each change decoder returns the timestamp text, or null for a kOk reply and for a text
        // whose length word claims more bytes than follow.
        char *ts = stamp(reply(Body().str("2026")).get());
        ASSERT_TRUE(ts);
        EXPECT_STREQ(ts, "2026");
        cx_free(ts);
        EXPECT_EQ(stamp(reply(Body().str("2026"), kOk).get()), nullptr);
        EXPECT_EQ(stamp(reply(hex("00000005 41")).get()), nullptr);
    }
    for (auto op09 : {cxdb_shaping_object_op09_handle, cxdb_statistics_object_op09_handle}) {
        // op09 texts are cut to 1023 characters, and an error reply gives null.
        char *t = op09(reply(Body().str(std::string(2000, 'o'))).get());
        ASSERT_TRUE(t);
        EXPECT_EQ(std::string(t), std::string(1023, 'o'));
        cx_free(t);
        EXPECT_EQ(op09(reply(Body().str("x"), kError).get()), nullptr);
    }
}

TEST(DbUserReplies, AddAndCredentialCheck) {
    // user add returns the id, or 0 for an error reply or a body too short for the id.
    EXPECT_EQ(cxdb_user_add_handle(reply(Body().u32(0xfffffffe)).get()), 0xfffffffeu);
    EXPECT_EQ(cxdb_user_add_handle(reply(Body().u32(7), kError).get()), 0u);
    EXPECT_EQ(cxdb_user_add_handle(reply(hex("00")).get()), 0u);

    struct {
        uint32_t code;
        bytes fields;
        int ok;
        uint64_t a, b, c;  // 9 where the decoder leaves the caller's value
    } cases[] = {
        {kData, Body().u64(1).u64(~0ull).u64(3), 1, 1, ~0ull, 3},
        {kData, Body().u64(1), 1, 1, 9, 9},
        {kData, Body().u64(1).u64(2).raw(hex("0000")), 1, 1, 2, 9},
        {kData, hex("00000000 01"), 0, 9, 9, 9},
        {kError, Body().u32(0).u64(1).u64(2).u64(3), 0, 9, 9, 9},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fields));
        uint64_t a = 9, b = 9, m = 9;
        EXPECT_EQ(cxdb_user_auth_handle(reply(c.fields, c.code).get(), &a, &b, &m), c.ok);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(m, c.c);
    }
}

}  // namespace

// ---- encoder guards

TEST(DbGuards, ChannelRequestsWithoutSessionOrRecordQueueNothing) {
    // A fresh handle with no session. Each case checks both the return value and whether any bytes
    // reached the output queue.
    cxdb_handle *h = cxdb_handle_new();
    cxdb_channel c{};
    struct {
        const char *what;
        uint32_t (*send)(cxdb_handle *, cxdb_channel *);
        bool queued;
    } cases[] = {
        {"list, session 0", [](cxdb_handle *h, cxdb_channel *) { return cxdb_channel_list(h, 0); }, false},
        {"set active, session 0", [](cxdb_handle *h, cxdb_channel *) { return cxdb_channel_set_active(h, 0, 1, 1); },
         false},
        {"update, session 0", [](cxdb_handle *h, cxdb_channel *c) { return cxdb_channel_update(h, 0, c); }, true},
        {"update, no record", [](cxdb_handle *h, cxdb_channel *) { return cxdb_channel_update(h, 1, nullptr); },
         false},
        {"shaping add, no record",
         [](cxdb_handle *h, cxdb_channel *) { return cxdb_shaping_object_add(h, 1, nullptr); }, false},
        {"statistics modify, no record",
         [](cxdb_handle *h, cxdb_channel *) { return cxdb_statistics_object_modify(h, 1, nullptr, 0); }, false},
        {"user add, no record", [](cxdb_handle *h, cxdb_channel *) { return cxdb_user_add(h, 1, nullptr); }, false},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.send(h, &c) != 0, k.queued);
        EXPECT_EQ(cx_ringbuf_used(h->output) != 0, k.queued);
        // Emptying the output between cases means each check sees only the bytes of its own
        // request.
        dbtest::drain(h->output);
        // A null handle gives 0 for every request.
        EXPECT_EQ(k.send(nullptr, &c), 0u);
    }
    cxdb_handle_free(h);
}
