// Configuration, services and object decoders on worked replies cut after and
// inside each field, the object list across messages, every item kind both
// ways, and the services command's messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_config.h"
#include "cxdb_object.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;

// Only replies with the kData code are decoded; kError stands for a reply of another kind, and
// every test here expects such a reply to leave the result as if nothing had arrived.
constexpr uint32_t kData = 0x21000, kError = 0x20004;

// A data reply (sid 5, cid 9) whose fields are the given ones.
cxdb_reply *data_reply(const bytes &fields, uint32_t code = kData) {
    // The two header words come before the fields, so the cut tests below only ever shorten the
    // fields and never the header.
    return dbtest::make_reply(code, Body().u32(5).u32(9).raw(fields));
}

// Each helper encodes a single field on its own, so a CutCase can list its fields separately and
// cut each of them apart from the rest.
bytes str(const std::string &s) { return Body().str(s); }
bytes u8(uint8_t v) { return Body().u8(v); }
bytes u32(uint32_t v) { return Body().u32(v); }

// A null pointer shows as "NULL", so a missing timestamp is told apart from an empty one; building
// a std::string from a null pointer would be undefined.
std::string text(const char *s) { return s ? s : "NULL"; }
std::string num(uint64_t v) { return std::to_string(v); }

// ---- decoders cut after and inside each field

// One worked reply as its fields, the decoder run as a summary of what it
// returns, and the summary expected when the reply ends after k fields
// (k = 0 .. fields). A reply that ends inside field k + 1 must give the same
// as one that ends after field k: nothing is read from a cut field or after it.
struct CutCase {
    // fields joined in order make the whole worked reply; run must release whatever the decoder
    // returns, because the test itself frees only the reply.
    const char *name;
    std::vector<bytes> fields;
    std::function<std::string(cxdb_reply *)> run;
    std::function<std::string(size_t k)> expected;
};

// Summarises each config record as its twelve fields joined by '|' and ended by ';'. It checks
// that every node value is 48 and then frees the list, so the caller must not touch l afterwards.
// It is unused when CXDB_HAS_CONFIG_VISIBLE is off.
[[maybe_unused]] std::string configs(cx_list *l) {
    std::string out;
    for (cx_list *n = l; n; n = n->next) {
        auto *c = static_cast<const cxdb_config *>(n->data);
        EXPECT_EQ(n->value, 48);
        out += std::string(c->key) + "|" + c->value + "|" + num(c->type) + "|" + c->maxvalue + "|" + c->minvalue +
               "|" + c->defvalue + "|" + c->description + "|" + num(c->visible) + "|" + c->text1 + "|" + c->text2 +
               "|" + num(c->number1) + "|" + num(c->number2) + ";";
    }
    cxdb_config_list_free(l);
    return out;
}

// Summarises the header of each object, then its items in brackets. Each item is read through
// v.net whatever its kind, which fits the cut case, where the only item has kind 0. The list is
// freed here.
std::string objects(cx_list *l) {
    std::string out;
    for (cx_list *n = l; n; n = n->next) {
        auto *o = static_cast<const cxdb_object *>(n->data);
        out += num(o->id) + "/" + num(o->is_global) + "/" + o->systemid + "/" + o->name + "/" + num(o->parent) + "/" +
               o->creator + "/" + o->creation_date + "/" + o->modified_by + "/" + o->modification_date + "/" +
               num(o->visible) + "[";
        for (cx_list *i = o->items; i; i = i->next) {
            auto *it = static_cast<const cxdb_object_item *>(i->data);
            // The items in an object's inner list carry node value 30. The object nodes themselves
            // are not checked.
            EXPECT_EQ(i->value, 30);
            out += num(it->kind) + " " + num(it->id) + " " + num(it->v.net.type) + " " + it->v.net.value1 + " " +
                   it->v.net.value2 + " " + num(it->v.net.exclude) + " " + it->creator + " " + it->creation_date +
                   " " + it->modified_by + " " + it->modification_date + ",";
        }
        out += "];";
    }
    cxdb_object_list_free(l);
    return out;
}

// "a|b|c" with the first k of the given values kept and the others empty.
std::string first_k(size_t k, std::vector<std::string> present, std::vector<std::string> missing,
                    const char *sep) {
    std::string out;
    for (size_t i = 0; i < present.size(); ++i) out += (i ? sep : "") + (i < k ? present[i] : missing[i]);
    return out;
}

// The full values are what the twelve config fields of the case below decode to. The empty ones
// are what a record holds for fields the reply lacks: 0 for numbers, "" for strings.
const std::vector<std::string> kConfigFull = {"k", "v", "2", "9", "0", "1", "d", "1", "t", "u", "3", "4"};
const std::vector<std::string> kConfigEmpty = {"", "", "0", "", "", "", "", "0", "", "", "0", "0"};

// The object case starts with a u8 marker that the summary does not show, so header field i is
// fields[i + 1]. The item's own fields come after a second marker at fields[11].
const std::vector<std::string> kHeaderFull = {"7", "1", "sys", "name", "3", "cr", "cd", "mb", "md", "1"};
const std::vector<std::string> kHeaderEmpty = {"0", "0", "", "", "0", "", "", "", "", "0"};
const std::vector<std::string> kItemFull = {"0", "11", "2", "a", "b", "1", "c", "d", "m", "e"};
const std::vector<std::string> kItemEmpty = {"0", "0", "0", "", "", "0", "", "", "", ""};

// Each case covers one decoder. A config_list case exists only when the config record has its
// visible byte.
const CutCase kCutCases[] = {
#if CXDB_HAS_CONFIG_VISIBLE
    {"config_list",
     {str("k"), str("v"), u8(2), str("9"), str("0"), str("1"), str("d"), u8(1), str("t"), str("u"), u32(3), u32(4),
      str("k2")},
     [](cxdb_reply *r) { return configs(cxdb_config_list_handle(r, nullptr)); },
     [](size_t k) {
         // With no bytes of the key there is no record at all.
         if (k == 0) return std::string();
         // Fields past the twelfth belong to the second record, so the first record never shows
         // more than twelve.
         std::string one = first_k(std::min<size_t>(k, 12), kConfigFull, kConfigEmpty, "|") + ";";
         std::vector<std::string> second = kConfigEmpty;
         // The second record needs only its key "k2" to be kept; all its other fields stay empty.
         second[0] = "k2";
         return k < 13 ? one : one + first_k(0, kConfigEmpty, second, "|") + ";";
     }},
#endif
    {"config_pairs", {str("a"), u8(1), str("b"), u8(0)},
     [](cxdb_reply *r) {
         // A pair is kept only once its value byte is there, so k = 1 ("a" alone) still gives
         // nothing.
         cx_list *l = cxdb_config_op03_list_handle(r, nullptr);
         std::string out;
         for (cx_list *n = l; n; n = n->next) {
             auto *p = static_cast<const cxdb_config_pair *>(n->data);
             out += std::string(p->text) + "=" + num(p->value) + ";";
         }
         cxdb_config_op03_list_free(l);
         return out;
     },
     [](size_t k) { return std::string(k < 2 ? "" : "a=1;") + (k < 4 ? "" : "b=0;"); }},
    {"object_list",
     {u8(0), u32(7), u8(1), str("sys"), str("name"), u32(3), str("cr"), str("cd"), str("mb"), str("md"), u8(1), u8(1),
      u8(0), u32(11), u8(2), str("a"), str("b"), u8(1), str("c"), str("d"), str("m"), str("e")},
     [](cxdb_reply *r) { return objects(cxdb_object_list_handle(r, nullptr)); },
     [](size_t k) {
         // The object is kept once its is_global byte is there, an item once its kind byte is.
         if (k < 3) return std::string();
         // k - 1 skips the marker field. For example, k = 5 gives "7/1/sys/name/0/////0[];".
         std::string out = first_k(k - 1, kHeaderFull, kHeaderEmpty, "/") + "[";
         // The eleven header fields and the item marker take 12 fields, so k = 13 shows only the
         // item's kind "0".
         if (k >= 13) out += first_k(k - 12, kItemFull, kItemEmpty, " ") + ",";
         return out + "];";
     }},
    {"object_add", {u32(0x01020304), str("2026-12-14 08:00:00")},
     [](cxdb_reply *r) {
         // The pointer is preset, so the test sees whether the decoder writes it. Expected "NULL"
         // means it is cleared whenever the stamp is missing.
         char *ts = (char *)"untouched";
         uint32_t id = cxdb_object_add_handle(r, &ts);
         std::string out = num(id) + " " + text(ts);
         cx_free(ts);
         return out;
     },
     [](size_t k) { return std::string(k ? "16909060 " : "0 ") + (k == 2 ? "2026-12-14 08:00:00" : "NULL"); }},
    {"object_op14", {u32(7), str("stamp")},
     [](cxdb_reply *r) {
         // Preset to 99; the expected "0" when the reply is empty shows the decoder writes 0 when
         // the value is missing.
         uint32_t v = 99;
         char *ts = cxdb_object_op14_handle(r, &v);
         std::string out = num(v) + " " + text(ts);
         cx_free(ts);
         return out;
     },
     [](size_t k) { return std::string(k ? "7 " : "0 ") + (k == 2 ? "stamp" : "NULL"); }},
    {"object_op07", {str("text"), str("stamp"), u8(1), u32(2), u32(3), u32(4), u8(5)},
     [](cxdb_reply *r) {
         // Null until both text and stamp are present. Each entry is a u8 t followed by three u32
         // values.
         cxdb_object_op07_result *res = cxdb_object_op07_handle(r, nullptr);
         if (!res) return std::string("NULL");
         std::string out = std::string(res->text) + " " + text(res->stamp);
         for (cx_list *n = res->entries; n; n = n->next) {
             auto *e = static_cast<const cxdb_object_op07_entry *>(n->data);
             out += " " + num(e->t) + ":" + num(e->a) + "," + num(e->b) + "," + num(e->c);
         }
         cxdb_object_op07_free(res);
         return out;
     },
     [](size_t k) {
         if (k < 2) return std::string("NULL");
         std::string out = "text stamp";
         // An entry is kept once its t byte is there, and the numbers it lacks stay 0. For
         // example, k = 4 appends " 1:2,0,0".
         if (k >= 3) out += " 1:" + std::string(k > 3 ? "2" : "0") + "," + (k > 4 ? "3" : "0") + "," + (k > 5 ? "4" : "0");
         // The seventh field starts a second entry with t 5 and nothing else.
         if (k >= 7) out += " 5:0,0,0";
         return out;
     }},
    {"services_list", {str("a"), str(std::string(300, 'b')), str("")},
     [](cxdb_reply *r) {
         // The 300-character string comes back as 254 characters, and an empty string still makes
         // an entry of its own.
         cx_list *l = cxdb_services_list_handle(r, nullptr);
         std::string out;
         for (cx_list *n = l; n; n = n->next) out += std::string(static_cast<const char *>(n->data)) + ";";
         cxdb_services_list_free(l);
         return out;
     },
     [](size_t k) { return std::string(k > 0 ? "a;" : "") + (k > 1 ? std::string(254, 'b') + ";" : "") + (k > 2 ? ";" : ""); }},
};

TEST(DbCut, EveryDecoderAfterAndInsideEachField) {
    cx_list_nodes_init();
    for (const CutCase &c : kCutCases) {
        bytes body;
        // Each step checks the reply cut after field k. It then checks the reply cut inside field
        // k + 1, which must give the same summary.
        for (size_t k = 0; k <= c.fields.size(); ++k) {
            SCOPED_TRACE(std::string(c.name) + " after field " + std::to_string(k));
            cxdb_reply *r = data_reply(body);
            EXPECT_EQ(c.run(r), c.expected(k));
            cxdb_reply_free(r);
            if (k == c.fields.size()) break;
            const bytes &next = c.fields[k];
            // A one-byte field has no inside: dropping its only byte leaves the prefix that was
            // just checked.
            if (next.size() > 1) {
                // Inside the next field: its last byte missing.
                bytes cut = body;
                cut.insert(cut.end(), next.begin(), next.end() - 1);
                r = data_reply(cut);
                EXPECT_EQ(c.run(r), c.expected(k)) << "inside field " << k + 1;
                cxdb_reply_free(r);
            }
            body.insert(body.end(), next.begin(), next.end());
        }
        // A reply of another kind reads nothing.
        cxdb_reply *r = dbtest::make_reply(kError, Body().u32(5).u32(9).str("no").raw(body));
        EXPECT_EQ(c.run(r), c.expected(0)) << c.name << " on an error reply";
        cxdb_reply_free(r);
    }
}

// ---- the object list across messages

struct DbObjects : ::testing::Test {
    // The list lives across the add calls of one test and is freed once, in TearDown.
    cx_list *list = nullptr;
    void SetUp() override { cx_list_nodes_init(); }
    void TearDown() override { cxdb_object_list_free(list); }
    // The current list is passed back in, so every message extends the same list.
    void add(const bytes &fields, uint32_t code = kData) {
        cxdb_reply *r = data_reply(fields, code);
        list = cxdb_object_list_handle(r, list);
        cxdb_reply_free(r);
    }
    // "id:item ids" per object.
    std::string shape() const {
        std::string out;
        for (cx_list *n = list; n; n = n->next) {
            auto *o = static_cast<const cxdb_object *>(n->data);
            out += num(o->id) + ":";
            for (cx_list *i = o->items; i; i = i->next) out += num(static_cast<const cxdb_object_item *>(i->data)->id) + ",";
            out += " ";
        }
        return out;
    }
};

// A leading 0 byte starts an object and a leading 1 byte starts an item. The default item is kind
// 4 with protocol 6.
bytes header(uint32_t id) {
    return Body().u8(0).u32(id).u8(0).str("s").str("n").u32(0).str("c").str("d").str("m").str("e").u8(1);
}
bytes item(uint32_t id, uint8_t kind = 4) {
    return Body().u8(1).u8(kind).u32(id).u8(6).str("c").str("d").str("m").str("e");  // a protocol item
}
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Item 22 lands in object 2, which came from the previous message. The stray byte 7 does not keep
// object 3 from being read. The empty data reply and the error reply add nothing.
TEST_F(DbObjects, ItemsLandInTheObjectBeforeThemAcrossMessages) {
    add(cat({header(1), item(11), item(12), header(2), item(21)}));
    add(cat({item(22), u8(7), header(3)}));
    add({});
    add(cat({header(9), item(91)}), kError);  // another kind: nothing
    EXPECT_EQ(shape(), "1:11,12, 2:21,22, 3: ");
}

TEST_F(DbObjects, UnknownItemKindEndsTheMessageAndKeepsWhatCameBefore) {
    // Kind 14 ends the first message, so header 2 is never read and item 13 joins object 1. Kind
    // 255 drops item 31 but keeps object 3.
    add(cat({header(1), item(11), item(12, 14), header(2)}));
    add(cat({item(13), header(3), item(31, 255)}));
    EXPECT_EQ(shape(), "1:11,13, 3: ");
}

// With no object yet in the list, the leading item ends the message, and header 1 behind it is not
// read.
TEST_F(DbObjects, AnItemWithNoObjectAnywhereEndsTheMessage) {
    add(cat({item(11), header(1)}));
    EXPECT_EQ(list, nullptr);
}

struct KindCase {
    uint32_t kind;
    std::function<void(cxdb_item_variant &)> fill;
    const char *body;  // the item body the request carries
};

const KindCase kKinds[] = {
    {0, [](cxdb_item_variant &v) { v.net = {0x102, "1.2.3.4", "", 1}; }, "02 00000008 312e322e332e3400 00000001 00 01"},
    {1, [](cxdb_item_variant &v) { v.port = {2, 1000, 2000, 1}; }, "02 03e8 07d0 01"},
    {2, [](cxdb_item_variant &v) { v.service = {"http"}; }, "00000005 6874747000"},
    {3, [](cxdb_item_variant &v) { v.vlan = {1, 10, 20, 0}; }, "01 000a 0014 00"},
    {4, [](cxdb_item_variant &v) { v.protocol = {17}; }, "11"},
    {5, [](cxdb_item_variant &v) { v.time = {2, 0xffffffff, 5, 127, 1}; }, "02 ffffffff 00000005 007f 01"},
    {6, [](cxdb_item_variant &v) { v.aspath = {-1, 65535}; }, "ffff ffff"},
    {7, [](cxdb_item_variant &v) { v.system = {"s"}; }, "00000002 7300"},
    {8, [](cxdb_item_variant &v) { v.property = {"p", "v"}; }, "00000002 7000 00000002 7600"},
    {9, [](cxdb_item_variant &v) { v.rewrite = {0xfffffffe, "w"}; }, "fffffffe 00000002 7700"},
    {10, [](cxdb_item_variant &v) { v.flag = {"f", 1}; }, "00000002 6600 01"},
    {11, [](cxdb_item_variant &v) { v.mpls = {2, 16, 32, 0}; }, "02 00000010 00000020 00"},
#if CXDB_HAS_DSCP_CHANNEL_OBJECTS
    {12, [](cxdb_item_variant &v) { v.dscp = {2, 1, 63, 0}; }, "02 01 3f 00"},
    {13, [](cxdb_item_variant &v) { v.channel = {1, 0xffffffff, 1}; }, "01 ffffffff 01"},
#else
    // No DSCP or channel objects at the level: their items have no body.
    {12, [](cxdb_item_variant &v) { v.dscp = {2, 1, 63, 0}; }, ""},
    {13, [](cxdb_item_variant &v) { v.channel = {1, 0xffffffff, 1}; }, ""},
#endif
    {14, [](cxdb_item_variant &) {}, ""},  // no body for a kind above the last
};

TEST(DbItems, EveryKindGoesOutAsItsBodyAndComesBackTheSame) {
    cx_list_nodes_init();
    for (const KindCase &c : kKinds) {
        SCOPED_TRACE("kind " + num(c.kind));
        cxdb_object_item sent{};
        c.fill(sent.v);
        cxdb_handle *h = cxdb_handle_new();
        // A return of 1 means the request was queued. The expected frame body is the two u32
        // words, the kind byte, the item id and the item body.
        ASSERT_EQ(cxdb_object_item_add(h, 7, (int32_t)c.kind, 5, &sent), 1u);
        bytes body = cat({u32(7), u32(1), u8((uint8_t)c.kind), u32(5), dbtest::hex(c.body)});
        EXPECT_EQ(dbtest::drain(h->output), dbtest::frame(CXDB_REQ_OBJECT_ITEM_ADD, body));
        cxdb_handle_free(h);
        // Kinds at or above CXDB_OBJ_KINDS have no list body that could be decoded.
        if (c.kind >= CXDB_OBJ_KINDS) continue;
        // The same body in a list reply decodes to an item of that kind.
        cxdb_reply *r = data_reply(cat({header(1), u8(1), u8((uint8_t)c.kind), u32(3), dbtest::hex(c.body)}));
        cx_list *l = cxdb_object_list_handle(r, nullptr);
        cxdb_reply_free(r);
        ASSERT_NE(l, nullptr);
        auto *o = static_cast<const cxdb_object *>(l->data);
        ASSERT_NE(o->items, nullptr);
        auto *got = static_cast<const cxdb_object_item *>(o->items->data);
        EXPECT_EQ(got->kind, c.kind);
        // Sent again, the decoded item gives the same body.
        h = cxdb_handle_new();
        // The id 5 is passed again, so only the decoded variant decides whether the body matches
        // the first request.
        ASSERT_EQ(cxdb_object_item_add(h, 7, (int32_t)c.kind, 5, got), 1u);
        EXPECT_EQ(dbtest::drain(h->output), dbtest::frame(CXDB_REQ_OBJECT_ITEM_ADD, body));
        cxdb_handle_free(h);
        cxdb_object_list_free(l);
    }
}

// ---- services command

struct ServicesCmd : ::testing::Test {
    // The handle is made at construction, and the destructor frees it with the list nodes. The
    // records belong to items.
    cxdb_handle *h = cxdb_handle_new();
    std::vector<cxdb_service_item> items;
    cx_list *list = nullptr;
    void SetUp() override { cx_list_nodes_init(); }
    ~ServicesCmd() override {
        cx_list_free(list);
        cxdb_handle_free(h);
    }
    // Each text is 300 characters or more, so cx_strlcpy cuts it to the field. Prepending from the
    // back leaves the list in items order.
    void make(size_t n) {
        items.resize(n);
        for (size_t i = 0; i < n; ++i) {
            items[i].kind = 1;
            std::string t = std::to_string(i) + std::string(300, 's');
            cx_strlcpy(items[i].text, t.c_str(), sizeof items[i].text);
        }
        for (size_t i = n; i-- > 0;) list = cx_list_prepend(0, list, &items[i]);
    }
    // The node data carries cid numbers as integers, not pointers. The list is freed here.
    std::vector<uint32_t> cids(cx_list *l) {
        std::vector<uint32_t> out;
        for (cx_list *n = l; n; n = n->next) out.push_back((uint32_t)(uintptr_t)n->data);
        cx_list_free(l);
        return out;
    }
};

#if CXDB_HAS_SERVICES_CMD_MORE
TEST_F(ServicesCmd, SpansMessagesEachBelowTheLimitNewestCidFirst) {
    make(250);  // 250 items of 264 bytes
    // Three cids, newest first, mean three messages.
    EXPECT_EQ(cids(cxdb_services_cmd(h, 7, list)), (std::vector<uint32_t>{3, 2, 1}));
    bytes out = dbtest::drain(h->output);
    std::vector<uint32_t> codes;
    size_t items_seen = 0;
    for (size_t at = 0; at + 6 <= out.size();) {
        // Each frame is a big-endian 4-byte code and a 2-byte length, followed by that many bytes:
        // 8 fixed bytes and then whole 264-byte items.
        uint32_t code = (uint32_t)out[at] << 24 | out[at + 1] << 16 | out[at + 2] << 8 | out[at + 3];
        size_t len = (size_t)out[at + 4] << 8 | out[at + 5];
        EXPECT_LE(len, 0x7e00u + 264u);
        EXPECT_EQ((len - 8) % 264, 0u);
        items_seen += (len - 8) / 264;
        codes.push_back(code);
        at += 6 + len;
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{CXDB_REQ_SERVICES_CMD, CXDB_SERVICES_CMD_MORE, CXDB_SERVICES_CMD_MORE}));
    EXPECT_EQ(items_seen, 250u);
}

TEST_F(ServicesCmd, QueuesNothingWhenTheMessagesDoNotAllFit) {
    make(130);  // two messages: 32 264 + 2 064 body bytes
    cx_ringbuf_free(h->output);
    h->output = cx_ringbuf_new(1 << 20);  // room for the largest frames at every chunk size
    // This leaves room for the first frame and the header of the next frame, but not for any of
    // its items. The command must then write nothing at all.
    uint32_t room = 6 + 8 + 123 * 264 + 6 + 8;  // the first frame and the second's header only
    bytes fill(cx_ringbuf_space(h->output) - room);
    cx_ringbuf_write(h->output, fill.data(), (uint32_t)fill.size());
    EXPECT_EQ(cxdb_services_cmd(h, 7, list), nullptr);
    // The used bytes are still exactly the fill, so no partial frame was left behind.
    EXPECT_EQ(cx_ringbuf_used(h->output), fill.size());
    // The cids were used up; a command that fits goes out whole.
    cx_list_free(list);
    list = nullptr;
    make(1);
    // The failed command still took cids 1 and 2, so this one gets 3.
    EXPECT_EQ(cids(cxdb_services_cmd(h, 7, list)), (std::vector<uint32_t>{3}));
    // A null handle queues nothing and gives null.
    EXPECT_EQ(cxdb_services_cmd(nullptr, 7, list), nullptr);
}
#else
// One message: the items go in whole (124 items of 264 bytes fill the body
// up to 32744 bytes) or the command is not queued at all.
TEST_F(ServicesCmd, OneMessageTakesEveryItemOrNothingIsQueued) {
    // The 125-item case goes past the one-message limit, and the last two cases are an exact fit
    // for one item and a fit short by one byte.
    struct Case {
        size_t items;
        uint32_t room;  // free bytes in the output buffer; 0: all
        bool queued;
    } cases[] = {
        {0, 0, true}, {1, 0, true}, {124, 0, true}, {125, 0, false},
        {1, 6 + 8 + 264, true}, {1, 6 + 8 + 264 - 1, false},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty buffer. The fill then shrinks its free space to exactly
        // room.
        cx_ringbuf_clear(h->output);
        if (c.room) {
            bytes fill(cx_ringbuf_space(h->output) - c.room);
            cx_ringbuf_write(h->output, fill.data(), (uint32_t)fill.size());
        }
        uint32_t before = cx_ringbuf_used(h->output);
        cx_list_free(list);
        list = nullptr;
        make(c.items);
        cx_list *got = cxdb_services_cmd(h, 7, list);
        EXPECT_EQ(got != nullptr, c.queued) << c.items << "/" << c.room;
        if (!got) {
            EXPECT_EQ(cx_ringbuf_used(h->output), before);
            continue;
        }
        EXPECT_EQ(got->next, nullptr);  // one cid
        cx_list_free(got);
        // The fill bytes are skipped, so only the frame the command wrote is read.
        cx_ringbuf_skip(h->output, before);
        bytes out = dbtest::drain(h->output);
        ASSERT_EQ(out.size(), 6 + 8 + 264 * c.items);
        // The frame must begin with this fixed 4-byte code word.
        EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{0, 1, 0x96, 0x00}));
    }
}
#endif

}  // namespace
