// Decoders of the level, resource and attribute list replies: worked
// replies, lists built across messages, and every record cut at each byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_attr.h"
#include "cxdb_levels.h"
#include "cxdb_resources.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;
using dbtest::hex;

constexpr uint32_t kData = 0x21000, kError = 0x20004;

// A reply whose body is the header (sid 1, cid 2) and the given fields.
struct Reply {
    cxdb_reply *r;
    Reply(uint32_t code, const bytes &fields) : r(dbtest::make_reply(code, Body().u32(1).u32(2).raw(fields))) {}
    ~Reply() { cxdb_reply_free(r); }
};

template <class R>
std::vector<const R *> records(const cx_list *l, int32_t value) {
    std::vector<const R *> out;
    for (; l; l = l->next) {
        EXPECT_EQ(l->value, value);
        out.push_back(static_cast<const R *>(l->data));
    }
    return out;
}

// One list decoder with its release function and node value.
struct ListDecoder {
    cx_list *(*decode)(cxdb_reply *, cx_list *);
    void (*release)(cx_list *);
    int32_t value;
};

// The list a decoder builds from the replies, released at the end.
struct Decoded {
    ListDecoder d;
    cx_list *list = nullptr;
    explicit Decoded(ListDecoder dec) : d(dec) { cx_list_nodes_init(); }
    ~Decoded() { d.release(list); }
    Decoded &add(uint32_t code, const bytes &fields) {
        Reply rep(code, fields);
        list = d.decode(rep.r, list);
        return *this;
    }
    uint32_t length() const { return cx_list_length(list); }
};

const ListDecoder kLevels{cxdb_level_list_handle, cxdb_level_list_free, CXDB_LIST_LEVEL};
const ListDecoder kResources{cxdb_resource_resource_list_handle, cxdb_resource_list_free, CXDB_LIST_RESOURCE};
const ListDecoder kAttrs{cxdb_attr_list_parse, cxdb_attr_list_free, CXDB_LIST_ATTR};

Body level(uint32_t zone, const std::string &comment) {
    return Body().u32(zone).u32(zone + 1).u64(~0ull).u64(0x0000000100000002).u64(3).u64(4).str(comment);
}

Body resource(uint32_t id, const std::string &name) {
    return Body().u32(id).str(name).str("10.0.0.1").str("proxyuser").str("hunter2").u8(2).u8(0).str("admin")
        .str("2024-01-01").u32(17).u64(~0ull).str("ok");
}

TEST(DbLevels, LevelsInArrivalOrderAcrossMessages) {
    Decoded d(kLevels);
    d.add(kData, Body().raw(level(1, "one")).raw(level(5, std::string(300, 'c'))));
    d.add(kError, Body().u32(3).raw(level(9, "no")));
    d.add(kData, level(7, ""));
    auto ls = records<cxdb_level>(d.list, CXDB_LIST_LEVEL);
    ASSERT_EQ(ls.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{ls[0]->zone, ls[1]->zone, ls[2]->zone}), (std::vector<uint32_t>{1, 5, 7}));
    EXPECT_EQ(ls[0]->id, 2u);
    EXPECT_EQ(ls[0]->minimum, ~0ull);
    EXPECT_EQ(ls[0]->maximum, 0x0000000100000002u);
    EXPECT_EQ(ls[0]->minimum_mom, 3u);
    EXPECT_EQ(ls[0]->maximum_mom, 4u);
    EXPECT_STREQ(ls[0]->comment, "one");
    EXPECT_EQ(std::string(ls[1]->comment), std::string(255, 'c'));
    EXPECT_STREQ(ls[2]->comment, "");
}

TEST(DbLevels, ResourcesInArrivalOrderAcrossMessages) {
    Decoded d(kResources);
    d.add(kData, Body().raw(resource(1, "r1")).raw(resource(2, std::string(100, 'n'))));
    d.add(kData, Body().raw(resource(3, "r3")).raw(hex("0000")));  // 2 bytes more
    auto rs = records<cxdb_resource>(d.list, CXDB_LIST_RESOURCE);
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{rs[0]->id, rs[1]->id, rs[2]->id}), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(std::string(rs[1]->name), std::string(63, 'n'));
    const cxdb_resource &r = *rs[0];
    EXPECT_STREQ(r.name, "r1");
    EXPECT_STREQ(r.proxyaddress, "10.0.0.1");
    EXPECT_STREQ(r.proxyuser, "proxyuser");
    EXPECT_STREQ(r.proxypassword, "hunter2");
    EXPECT_EQ(r.proxy, 2);
    EXPECT_EQ(r.enterprise, 0);
    EXPECT_STREQ(r.locker, "admin");
    EXPECT_STREQ(r.last_query, "2024-01-01");
    EXPECT_EQ(r.avg_query_time, 17u);
    EXPECT_EQ(r.queries, ~0ull);
    EXPECT_STREQ(r.status, "ok");
}

// A record cut at any byte is dropped, the one before stays, nothing after
// is read; only the whole record is added.
TEST(DbLevels, RecordCutAtEachByteIsDropped) {
    struct {
        const char *name;
        ListDecoder d;
        bytes first, second;
    } cases[] = {
        {"level", kLevels, level(1, "a"), level(2, "comment")},
        {"resource", kResources, resource(1, "a"), resource(2, "name")},
    };
    for (auto &c : cases) {
        for (size_t cut = 0; cut <= c.second.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << c.name << " cut at " << cut);
            Decoded d(c.d);
            d.add(kData, Body().raw(c.first).raw(bytes(c.second.begin(), c.second.begin() + cut)));
            EXPECT_EQ(d.length(), cut == c.second.size() ? 2u : 1u);
        }
    }
}

// A string whose length word claims more than the message holds ends the
// message: the bytes behind it, which look like a whole record, are not read.
TEST(DbLevels, NothingIsReadFromInsideACutString) {
    bytes inner = level(9, "x");
    Decoded levels(kLevels);
    levels.add(kData, Body().raw(level(1, "a")).u32(2).u32(3).u64(0).u64(0).u64(0).u64(0).u32(400).raw(inner));
    EXPECT_EQ(levels.length(), 1u);

    Decoded res(kResources);
    res.add(kData, Body().u32(1).u32(300).raw(bytes(70, 'n')).raw(resource(5, "inside")));
    EXPECT_EQ(res.length(), 0u);
}

TEST(DbLevels, OtherRepliesLeaveTheListAlone) {
    struct {
        ListDecoder d;
        bytes one;
    } cases[] = {{kLevels, level(1, "a")}, {kResources, resource(1, "a")}, {kAttrs, Body().str("k").str("v")}};
    for (auto &c : cases) {
        Decoded d(c.d);
        d.add(kData, c.one);
        cx_list *before = d.list;
        d.add(kError, Body().u32(3).str("no").raw(c.one));
        d.add(0x20003, c.one);
        d.add(kData, {});  // an empty data reply adds nothing
        EXPECT_EQ(d.list, before);
        EXPECT_EQ(d.d.decode(nullptr, before), before);
        EXPECT_EQ(d.length(), 1u);
    }
}

// The records of the unused resource-record list: the value is needed, a
// later field the message lacks stays 0.
TEST(DbLevels, ResourceRecordsKeepWhatWasThere) {
    Decoded d({cxdb_resource_record_list_handle, cxdb_resource_record_list_free, CXDB_LIST_RESOURCE});
    bytes whole = Body().u32(7).str("text").u8(1).u32(2).u32(3).u8(4);
    d.add(kData, Body().raw(whole).u32(8).str(std::string(300, 't')).u8(5).u32(6));
    d.add(kData, Body().u32(9).raw(hex("00000040 4142")).raw(whole));  // text cut: nothing after it is read
    auto rs = records<cxdb_resource_record>(d.list, CXDB_LIST_RESOURCE);
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{rs[0]->value, rs[0]->number1, rs[0]->number2}), (std::vector<uint32_t>{7, 2, 3}));
    EXPECT_EQ((std::vector<int>{rs[0]->flag1, rs[0]->flag2}), (std::vector<int>{1, 4}));
    EXPECT_STREQ(rs[0]->text, "text");
    EXPECT_EQ(std::string(rs[1]->text), std::string(255, 't'));
    EXPECT_EQ((std::vector<uint32_t>{rs[1]->flag1, rs[1]->number1, rs[1]->number2, rs[1]->flag2}),
              (std::vector<uint32_t>{5, 6, 0, 0}));
    EXPECT_EQ(rs[2]->value, 9u);
    EXPECT_STREQ(rs[2]->text, "");
    EXPECT_EQ(rs[2]->flag1, 0);
}

std::vector<std::pair<std::string, std::string>> pairs(const cx_list *l) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const cxdb_attr *a : records<cxdb_attr>(l, CXDB_LIST_ATTR)) {
        // Always terminated inside the record.
        EXPECT_NE(memchr(a->key, 0, sizeof a->key), nullptr);
        EXPECT_NE(memchr(a->value, 0, sizeof a->value), nullptr);
        out.emplace_back(a->key, a->value);
    }
    return out;
}
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DbAttributes, NewestFirstAndCutToCapacity) {
    Decoded d(kAttrs);
    d.add(kData, Body().str("a").str("1").str("b").str("2"));
    EXPECT_EQ(pairs(d.list), (Pairs{{"b", "2"}, {"a", "1"}}));
    d.add(kData, Body().str(std::string(300, 'k')).str("after").str("v").str(std::string(2000, 'v')));
    d.add(kData, Body().u32(0).str("empty key"));
    EXPECT_EQ(pairs(d.list), (Pairs{{"", "empty key"},
                                    {"v", std::string(1023, 'v')},
                                    {std::string(255, 'k'), "after"},
                                    {"b", "2"},
                                    {"a", "1"}}));
}

// The key is copied with its length: bytes behind its NUL or a key without
// one never reach past the field.
TEST(DbAttributes, KeyIsCopiedWithItsLength) {
    Decoded d(kAttrs);
    d.add(kData, Body().u32(4).raw(hex("6b 00 7a 00")).str("v").u32(3).raw(hex("4142 43")).str("w"));
    auto ps = pairs(d.list);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0], (std::pair<std::string, std::string>{"ABC", "w"}));
    EXPECT_EQ(ps[1], (std::pair<std::string, std::string>{"k", "v"}));
}

TEST(DbAttributes, SecondPairCutAtEachByte) {
    bytes first = Body().str("a").str("1"), second = Body().str("bb").str("value");
    const size_t key_end = 4 + 3;
    for (size_t cut = 0; cut <= second.size(); ++cut) {
        SCOPED_TRACE(cut);
        Decoded d(kAttrs);
        d.add(kData, Body().raw(first).raw(bytes(second.begin(), second.begin() + cut)));
        Pairs expected{{"a", "1"}};
        if (cut >= key_end) expected.insert(expected.begin(), {"bb", cut == second.size() ? "value" : ""});
        EXPECT_EQ(pairs(d.list), expected);
    }
}

// A key or value cut short by the end of the message reads as missing even
// when the characters to keep are there; what follows inside it is not read
// as pairs.
TEST(DbAttributes, NothingIsReadFromInsideACutKey) {
    Decoded d(kAttrs);
    bytes inside = Body().str("x").str("y");
    d.add(kData, Body().str("a").str("1").u32(400).raw(bytes(255, 'k')).raw(inside));
    EXPECT_EQ(pairs(d.list), (Pairs{{"a", "1"}}));

    Decoded v(kAttrs);
    v.add(kData, Body().str("key").u32(50).raw(hex("41")).raw(inside));
    v.add(kData, Body().str("long").u32(2000).raw(bytes(1500, 'v')).raw(inside));
    EXPECT_EQ(pairs(v.list), (Pairs{{"long", ""}, {"key", ""}}));
}

#if !defined(__SANITIZE_ADDRESS__)
// The proxy password does not stay in the memory of a released resource. The
// allocator hands the block of a record just released straight back to the
// next allocation of its size, contents and all.
TEST(DbLevels, ReleasedResourceLeavesNoProxyPassword) {
    const std::string secret = "proxy-secret-0123456789";
    Decoded d(kResources);
    d.add(kData, Body().u32(1).str("r").str("a").str("u").str(secret).u8(0).u8(0).str("").str("").u32(0).u64(0).str(""));
    ASSERT_EQ(d.length(), 1u);
    void *record = d.list->data;
    d.d.release(std::exchange(d.list, nullptr));
    auto *again = static_cast<char *>(cx_malloc(CXDB_ID_RESOURCE, sizeof(cxdb_resource)));
    ASSERT_EQ(again, record);  // else this allocator shows nothing here
    EXPECT_EQ(memmem(again, sizeof(cxdb_resource), secret.data(), secret.size()), nullptr);
    cx_free(again);
}
#endif

}  // namespace
