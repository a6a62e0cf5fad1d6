// The rule families and the interface lists: condition sets at their
// message boundaries, the streamed rule list decoder on worked streams and
// on streams cut at every byte, the add and change replies, the deep copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_list.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_fwrule.h"
#include "cxdb_interface.h"
#include "cxdb_shapingrule.h"
#include "cxdb_statisticsrule.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;
using dbtest::hex;

// Codes for building replies; a kCommit body here carries one u32 before its fields, not the sid
// and cid pair of a data reply.
constexpr uint32_t kData = 0x21000, kCommit = 0x20002, kError = 0x20004;

// Frees a parsed reply through cxdb_reply_free; a temporary Reply passed with .get() lives until
// the end of the full expression, so the decoder reads valid memory.
struct ReplyDeleter {
    void operator()(cxdb_reply *r) const { cxdb_reply_free(r); }
};
using Reply = std::unique_ptr<cxdb_reply, ReplyDeleter>;
// Puts fields behind the sid 1, cid 2 header of a kData reply and parses it.
Reply data(const bytes &fields) { return Reply(dbtest::make_reply(kData, Body().u32(1).u32(2).raw(fields))); }

struct TextDeleter {
    void operator()(char *t) const { cx_free(t); }
};
using Text = std::unique_ptr<char, TextDeleter>;

// A list of n consecutive ids starting at first, each stored in the data pointer as an integer
// with value tag 0; the destructor hands the nodes to cx_list_free, and no data are pointers.
struct Ids {
    cx_list *head = nullptr;
    explicit Ids(uint32_t n, uint32_t first = 1) {
        // The node pool is set up before the first append.
        cx_list_nodes_init();
        for (uint32_t i = 0; i < n; ++i) head = cx_list_append(0, head, (void *)(uintptr_t)(first + i));
    }
    ~Ids() { cx_list_free(head); }
};

// Casts each node's data to the family's rule type and keeps the list order, so index 0 is the
// head.
template <class R>
std::vector<const R *> records(const cx_list *l) {
    std::vector<const R *> out;
    for (; l; l = l->next) out.push_back(static_cast<const R *>(l->data));
    return out;
}

// ---- the three families as traits of one test

struct FwFamily {
    using Rule = cxdb_fwrule;
    // The typed tests reach each family's decoder, release, copy and condition-set calls only
    // through these traits, so one test body checks all three families.
    static constexpr auto decode = cxdb_fwrule_list_handle;
    static constexpr auto release = cxdb_fwrule_list_free;
    static constexpr auto dup = cxdb_fwrule_dup;
    static constexpr auto free_rule = cxdb_fwrule_free;
    static constexpr auto condition_set = cxdb_fwrule_condition_set;
    // Value tags of rule and condition nodes; rules() and conditions() assert them on every node.
    static constexpr int32_t rule_node = 38, condition_node = 37;
    // The rule header after its item byte; each entry of `ends` is the
    // offset where a field ends.
    static void header(Body &b, uint32_t id, const std::string &name, std::vector<size_t> *ends = nullptr) {
        // Pushes the body size after each field, so ends lists each point where a field is
        // complete.
        auto mark = [&] {
            if (ends) ends->push_back(b.b.size());
        };
        // The comma operator runs each write and its mark left to right, keeping the ends in field
        // order.
        b.u32(id), mark(), b.u8(1), mark(), b.str("sys"), mark(), b.u8(1), mark(), b.str(name), mark();
        b.u8(1), mark(), b.u32(4), mark(), b.u8(6), mark(), b.u32(10), mark(), b.u32(11), mark();
        b.u32(12), mark(), b.u32(13), mark();
#if CXDB_HAS_DIVERT_IFACE
        b.u32(14), mark();
#endif
#if CXDB_HAS_FWRULE_INJECT
        b.str("inject"), mark();
#endif
        b.str("trig"), mark();
        b.str("ann"), mark(), b.str("2026-01-01 10:00:00"), mark(), b.str("bob"), mark();
        b.str("2026-01-02 11:00:00"), mark();
    }
    // The name is compared with its first 255 characters, the part the decoder keeps.
    static void check(const Rule &r, uint32_t id, const std::string &name) {
        EXPECT_EQ(r.id, id);
        EXPECT_STREQ(r.systemid, "sys");
        EXPECT_EQ(r.is_global, 1);
        EXPECT_EQ(r.active, 1);
        EXPECT_EQ(std::string(r.name), name.substr(0, 255));
        EXPECT_EQ(r.quick, 1);
        EXPECT_EQ(r.action, 4u);
        EXPECT_EQ(r.log_level, 6);
        EXPECT_EQ(r.position, 10u);
        EXPECT_EQ(r.orderby, 11u);
        EXPECT_EQ(r.rewriteobject, 12u);
        EXPECT_EQ(r.monitor_iface, 13u);
        EXPECT_EQ(r.divert_iface, CXDB_HAS_DIVERT_IFACE ? 14u : 0u);
        EXPECT_STREQ(r.inject_data, CXDB_HAS_FWRULE_INJECT ? "inject" : "");
        EXPECT_STREQ(r.trigger, "trig");
        EXPECT_STREQ(r.creator, "ann");
        EXPECT_STREQ(r.creation_date, "2026-01-01 10:00:00");
        EXPECT_STREQ(r.modified_by, "bob");
        EXPECT_STREQ(r.modification_date, "2026-01-02 11:00:00");
    }
};

struct ShapingFamily {
    using Rule = cxdb_shapingrule;
    static constexpr auto decode = cxdb_shapingrule_list_handle;
    static constexpr auto release = cxdb_shapingrule_list_free;
    static constexpr auto dup = cxdb_shapingrule_dup;
    static constexpr auto free_rule = cxdb_shapingrule_free;
    static constexpr auto condition_set = cxdb_shapingrule_condition_set;
    static constexpr int32_t rule_node = 38, condition_node = 37;
    static void header(Body &b, uint32_t id, const std::string &name, std::vector<size_t> *ends = nullptr) {
        auto mark = [&] {
            if (ends) ends->push_back(b.b.size());
        };
        // Shaping header: is_global 0, flags 0x43, then the name and a one-byte priority.
        b.u32(id), mark(), b.u8(0), mark(), b.str("sys"), mark(), b.u32(0x43), mark(), b.str(name), mark();
        b.u8(5), mark(), b.str("ann"), mark(), b.str("c-date"), mark(), b.str("bob"), mark(), b.str("m-date"), mark();
        // Object count 3, then ids 7, 5 and 9; the count decides how many ids follow, as the
        // ShapingRuleList test shows with counts larger than the message.
        b.u32(3), mark(), b.u32(7), mark(), b.u32(5), mark(), b.u32(9), mark();
    }
    static void check(const Rule &r, uint32_t id, const std::string &name) {
        EXPECT_EQ(r.id, id);
        EXPECT_STREQ(r.systemid, "sys");
        EXPECT_EQ(r.is_global, 0);
        EXPECT_EQ(r.flags, 0x43u);
        EXPECT_EQ(std::string(r.name), name.substr(0, 255));
        EXPECT_EQ(r.priority, 5);
        EXPECT_STREQ(r.creator, "ann");
        EXPECT_STREQ(r.creation_date, "c-date");
        EXPECT_STREQ(r.modified_by, "bob");
        EXPECT_STREQ(r.modification_date, "m-date");
        // Object nodes carry tag 36 and keep the order sent, unlike conditions, which come newest
        // first.
        std::vector<uint32_t> objects;
        for (cx_list *n = r.objects; n; n = n->next) {
            EXPECT_EQ(n->value, 36);
            objects.push_back((uint32_t)(uintptr_t)n->data);
        }
        EXPECT_EQ(objects, (std::vector<uint32_t>{7, 5, 9}));  // wire order
    }
};

struct StatisticsFamily {
    using Rule = cxdb_statisticsrule;
    static constexpr auto decode = cxdb_statisticsrule_list_handle;
    static constexpr auto release = cxdb_statisticsrule_list_free;
    static constexpr auto dup = cxdb_statisticsrule_dup;
    static constexpr auto free_rule = cxdb_statisticsrule_free;
    static constexpr auto condition_set = cxdb_statisticsrule_condition_set;
    static constexpr int32_t rule_node = 41, condition_node = 40;
    static void header(Body &b, uint32_t id, const std::string &name, std::vector<size_t> *ends = nullptr) {
        auto mark = [&] {
            if (ends) ends->push_back(b.b.size());
        };
        // Statistics header: is_global 1, flags 5, object id 12, then name and the four audit
        // strings.
        b.u32(id), mark(), b.u8(1), mark(), b.str("sys"), mark(), b.u8(5), mark(), b.u32(12), mark();
        b.str(name), mark(), b.str("ann"), mark(), b.str("c-date"), mark(), b.str("bob"), mark();
        b.str("m-date"), mark();
    }
    static void check(const Rule &r, uint32_t id, const std::string &name) {
        EXPECT_EQ(r.id, id);
        EXPECT_STREQ(r.systemid, "sys");
        EXPECT_EQ(r.is_global, 1);
        EXPECT_EQ(r.flags, 5);  // active and connlog
        EXPECT_EQ(r.objectid, 12u);
        EXPECT_EQ(std::string(r.name), name.substr(0, 255));
        EXPECT_STREQ(r.creator, "ann");
        EXPECT_STREQ(r.modification_date, "m-date");
    }
};

// A stream of items and the offsets where each item ends.
struct Stream {
    // The raw bytes of all items, kind byte included.
    Body b;
    // Offset just after each whole item; the cut test counts how many of them lie inside a prefix.
    std::vector<size_t> ends;
    template <class F>
    Stream &rule(uint32_t id, const std::string &name = "rule") {
        // Kind byte 0 opens a rule, which becomes the rule later conditions belong to.
        b.u8(0);
        F::header(b, id, name);
        ends.push_back(b.b.size());
        return *this;
    }
    Stream &condition(uint32_t type, uint32_t op) {
        // Kind byte 1 starts a condition with its type and op.
        b.u8(1).u32(type).u32(op);
        ends.push_back(b.b.size());
        return *this;
    }
    Stream &object(uint32_t id, const std::string &machine) {
        // Kind byte 3 starts an object with its id and machine id string.
        b.u8(3).u32(id).str(machine);
        ends.push_back(b.b.size());
        return *this;
    }
};

// (condition type, op, [(object id, machine id)...]) of a rule, newest first.
using CondView = std::tuple<uint32_t, uint32_t, std::vector<std::pair<uint32_t, std::string>>>;
// Condition nodes must carry the family's tag and object nodes tag 46; the expectations show both
// lists newest first.
template <class Rule>
std::vector<CondView> conditions(const Rule &r, int32_t node) {
    std::vector<CondView> out;
    for (cx_list *n = r.conditions; n; n = n->next) {
        EXPECT_EQ(n->value, node);
        auto *c = static_cast<const cxdb_condition *>(n->data);
        std::vector<std::pair<uint32_t, std::string>> objects;
        for (cx_list *o = c->objects; o; o = o->next) {
            EXPECT_EQ(o->value, 46);
            auto *obj = static_cast<const cxdb_condition_object *>(o->data);
            objects.emplace_back(obj->id, obj->machineid);
        }
        out.emplace_back(c->type, c->op, objects);
    }
    return out;
}

template <class F>
struct RuleList : ::testing::Test {
    using Rule = typename F::Rule;
    cx_list *list = nullptr;
    void SetUp() override { cx_list_nodes_init(); }
    void TearDown() override { F::release(list); }
    // Each reply is decoded onto the current list, and an object at the start of a reply joins the
    // newest condition of the newest rule already in it.
    void feed(const bytes &body) { list = F::decode(data(body).get(), list); }
    std::vector<const Rule *> rules() const {
        // Every rule node must carry the family's rule tag before the records are returned.
        for (cx_list *n = list; n; n = n->next) EXPECT_EQ(n->value, F::rule_node);
        return records<Rule>(list);
    }
};

using Families = ::testing::Types<FwFamily, ShapingFamily, StatisticsFamily>;
TYPED_TEST_SUITE(RuleList, Families);

TYPED_TEST(RuleList, WorkedStreamOverSeveralRepliesNewestFirst) {
    using F = TypeParam;
    // A name of 300 characters keeps 255; the fields behind it are read.
    this->feed(Stream().template rule<F>(1, std::string(300, 'n')).condition(5, 0).object(20, "m1").object(21, "m2").b);
    // The next reply goes on with rule 1's condition, then a new condition and rule 2.
    this->feed(Stream().object(22, std::string(25, 'x')).condition(8, 1).template rule<F>(2).b);
    // A reply of a single condition lands on rule 2, the newest rule.
    this->feed(Stream().condition(0, 0).b);
    auto rules = this->rules();
    ASSERT_EQ(rules.size(), 2u);
    F::check(*rules[0], 2, "rule");
    F::check(*rules[1], 1, std::string(300, 'n'));
    EXPECT_EQ(conditions(*rules[0], F::condition_node), (std::vector<CondView>{{0, 0, {}}}));
    // Rule 1's conditions newest first, 8 then 5, and condition 5's objects newest first, with 22
    // from the second reply ahead of 21 and 20.
    std::vector<CondView> first = {{8, 1, {}}, {5, 0, {{22, std::string(19, 'x')}, {21, "m2"}, {20, "m1"}}}};
    EXPECT_EQ(conditions(*rules[1], F::condition_node), first);
}

TYPED_TEST(RuleList, ItemsWithNothingToBelongToAreReadAndDropped) {
    using F = TypeParam;
    // Stderr is captured over both replies; only the first holds an unknown kind, so one line is
    // expected in all.
    testing::internal::CaptureStderr();
    // An object before any condition, a condition before any rule, an unknown kind.
    this->feed(Stream().object(1, "a").condition(2, 0).object(3, "b").b.u8(7).b);
    // Object 5 comes after rule 4 but before any condition of it, so it is dropped; condition 6 is
    // kept.
    this->feed(Stream().template rule<F>(4).object(5, "c").condition(6, 1).b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad fwrule condition item!\n");
    auto rules = this->rules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->id, 4u);
    EXPECT_EQ(conditions(*rules[0], F::condition_node), (std::vector<CondView>{{6, 1, {}}}));
}

TYPED_TEST(RuleList, UnknownItemKindIsReportedAndTheNextByteReadAsAKind) {
    using F = TypeParam;
    testing::internal::CaptureStderr();
    Stream s;
    s.template rule<F>(1);
    // A lone byte 2 between two rules is reported, and the byte after it is read as kind 0, so
    // rule 2 still decodes.
    s.b.u8(2);
    s.template rule<F>(2);
    this->feed(s.b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad fwrule condition item!\n");
    EXPECT_EQ(this->rules().size(), 2u);
}

// A reply full of unknown kinds writes one line, not one per byte: a peer
// must not be able to block a script whose stderr nobody reads. Each reply
// is reported on its own.
TYPED_TEST(RuleList, UnknownItemKindsAreReportedOncePerReply) {
    using F = TypeParam;
    Stream first;
    first.template rule<F>(1);
    // 32000 unknown kinds in one reply, alternating 2 and 7, with rules 1 and 2 around them.
    for (int i = 0; i < 32000; ++i) first.b.u8(2 + (i % 2) * 5);  // kinds 2 and 7
    first.template rule<F>(2);
    // A last unknown byte after rule 2, in the same reply, adds no second line.
    first.b.u8(0xFF);
    Stream second;
    // Three unknown bytes make up the second reply, which gets its own single line.
    second.b.u8(9).u8(200).u8(4);
    testing::internal::CaptureStderr();
    this->feed(first.b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad fwrule condition item!\n");
    testing::internal::CaptureStderr();
    this->feed(second.b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad fwrule condition item!\n");
    EXPECT_EQ(this->rules().size(), 2u);
}

// A stream cut at every byte keeps exactly the items wholly inside the cut,
// also the rules of an earlier reply; nothing is released twice (ASan).
TYPED_TEST(RuleList, StreamCutAtEveryByteKeepsTheItemsBeforeTheCut) {
    using F = TypeParam;
    Stream s;
    // Items end in this order: rule 2, condition 5, object 20, condition 6, rule 3, object 30, so
    // items counts whole items from 1 to 6.
    s.template rule<F>(2).condition(5, 0).object(20, "m1").condition(6, 1).template rule<F>(3).object(30, "m3");
    const bytes whole = s.b;
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Each cut starts from a list holding only rule 1, built from a separate reply, so a cut
        // stream must not disturb that earlier rule.
        F::release(this->list);
        this->list = nullptr;
        this->feed(Stream().template rule<F>(1).b);
        this->feed(bytes(whole.begin(), whole.begin() + (long)cut));
        size_t items = 0;
        while (items < s.ends.size() && s.ends[items] <= cut) ++items;
        auto rules = this->rules();
        // For example, a cut inside condition 6 gives items 3: rules 1 and 2, with rule 2 holding
        // condition 5 and its object 20.
        ASSERT_EQ(rules.size(), 1u + (items >= 1) + (items >= 5));
        EXPECT_EQ(rules.back()->id, 1u);
        if (items >= 1) {
            const auto &r2 = *rules[rules.size() - 2];
            F::check(r2, 2, "rule");
            // Condition 5 counts once its item is whole (items 2), condition 6 once items reaches
            // 4.
            size_t conds = (items >= 2) + (items >= 4);
            ASSERT_EQ(conditions(r2, F::condition_node).size(), conds);
            if (items >= 3) {
                // back() is the oldest condition, 5, because the list is newest first.
                auto c = conditions(r2, F::condition_node).back();
                EXPECT_EQ(std::get<2>(c), (std::vector<std::pair<uint32_t, std::string>>{{20, "m1"}}));
            }
        }
        if (items >= 5) {
            EXPECT_TRUE(conditions(*rules[0], F::condition_node).empty());  // object 30 has no condition
        }
    }
}

// A rule header cut anywhere is dropped, also inside its long name after the
// bytes that would be kept: no field is read from inside a cut one.
TYPED_TEST(RuleList, RuleHeaderCutAnywhereIsDropped) {
    using F = TypeParam;
    Body b;
    b.u8(0);
    // A 300-character name, so some cuts fall inside the name after the 255 bytes that would be
    // kept.
    F::header(b, 9, std::string(300, 'n'));
    // Cuts run from 1, only the kind byte, to one byte short of the whole item; each must decode
    // to nothing onto an empty list.
    for (size_t cut = 1; cut < b.b.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(F::decode(data(bytes(b.b.begin(), b.b.begin() + (long)cut)).get(), nullptr), nullptr);
    }
    cx_list *whole = F::decode(data(b).get(), nullptr);
    ASSERT_NE(whole, nullptr);
    // Uncut, the same bytes decode to one rule whose name keeps 255 characters.
    F::check(*static_cast<typename F::Rule *>(whole->data), 9, std::string(300, 'n'));
    F::release(whole);
}

TYPED_TEST(RuleList, OtherRepliesLeaveTheListAsItIs) {
    using F = TypeParam;
    this->feed(Stream().template rule<F>(1).b);
    cx_list *before = this->list;
    // An error reply carrying text, to show that its body is not read as rule items.
    Reply err(dbtest::make_reply(kError, Body().u32(1).u32(2).str("no").u8(0)));
    EXPECT_EQ(F::decode(err.get(), this->list), before);
    EXPECT_EQ(F::decode(nullptr, this->list), before);
    // A data reply with no items leaves the head pointer unchanged.
    this->feed({});
    EXPECT_EQ(this->list, before);
    // With no items and an empty list, the result stays null.
    EXPECT_EQ(F::decode(data({}).get(), nullptr), nullptr);
}

TYPED_TEST(RuleList, DeepCopyOwnsItsConditionsAndObjects) {
    using F = TypeParam;
    // Rule 1 with conditions (5, 0) and (6, 1); the head condition is 6, the newest.
    this->feed(Stream().template rule<F>(1).condition(5, 0).object(20, "m1").object(21, "m2").condition(6, 1).b);
    auto *rule = const_cast<typename F::Rule *>(this->rules()[0]);
    auto *cond = static_cast<cxdb_condition *>(rule->conditions->data);
    // An ids list is attached by hand so the copy's handling of it is checked as well.
    cond->ids = cx_list_append(0, nullptr, (void *)(uintptr_t)77);
    auto *copy = F::dup(rule);
    ASSERT_NE(copy, nullptr);
    auto expected = conditions(*rule, F::condition_node);
    F::release(this->list);  // the copy must not share anything with the original
    this->list = nullptr;
    // The copy is checked only after the original is released, so any memory it shared would
    // already be freed.
    F::check(*copy, 1, "rule");
    std::vector<CondView> got;
    for (cx_list *n = copy->conditions; n; n = n->next) {
        auto *c = static_cast<const cxdb_condition *>(n->data);
        std::vector<std::pair<uint32_t, std::string>> objects;
        for (cx_list *o = c->objects; o; o = o->next) {
            auto *obj = static_cast<const cxdb_condition_object *>(o->data);
            objects.emplace_back(obj->id, obj->machineid);
        }
        got.emplace_back(c->type, c->op, objects);
    }
    EXPECT_EQ(got, expected);
    // The copy's first condition has an ids list of its own, still holding 77.
    auto *c = static_cast<const cxdb_condition *>(copy->conditions->data);
    ASSERT_NE(c->ids, nullptr);
    EXPECT_EQ((uintptr_t)c->ids->data, 77u);
    F::free_rule(copy);
    // Copying null gives null.
    EXPECT_EQ(F::dup(nullptr), nullptr);
}

TEST(ShapingRuleList, ObjectCountBeyondTheMessageDropsTheRule) {
    cx_list_nodes_init();
    // A count of 0xffffffff or 4 with only three ids behind it drops the whole rule.
    for (uint32_t count : {0xffffffffu, 4u}) {
        Body b;
        // Kind 0, id, is_global 0, system id, flags, name, priority, four strings, then the object
        // count.
        b.u8(0).u32(1).u8(0).str("s").u32(0).str("n").u8(5).str("a").str("b").str("c").str("d").u32(count);
        b.u32(1).u32(2).u32(3);
        EXPECT_EQ(cxdb_shapingrule_list_handle(data(b).get(), nullptr), nullptr);
    }
    Body empty;
    // A count of 0 keeps the rule, with a null object list.
    empty.u8(0).u32(1).u8(0).str("s").u32(0).str("n").u8(5).str("a").str("b").str("c").str("d").u32(0);
    cx_list *l = cxdb_shapingrule_list_handle(data(empty).get(), nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(static_cast<cxdb_shapingrule *>(l->data)->objects, nullptr);
    cxdb_shapingrule_list_free(l);
}

// ---- condition sets at their message boundaries

struct ConditionSet : ::testing::Test {
    // Each test gets a fresh handle, whose next_cid starts at 1 as the interface request test
    // shows.
    cxdb_handle *h = cxdb_handle_new();
    ~ConditionSet() override { cxdb_handle_free(h); }
    // Each queued frame: (code, cid, first-message flag, rule, type, op, ids).
    struct Frame {
        uint32_t code, cid;
        uint8_t first;
        uint32_t rule, type, op;
        std::vector<uint32_t> ids;
    };
    std::vector<Frame> frames() {
        bytes out = dbtest::drain(h->output);
        std::vector<Frame> fs;
        for (size_t at = 0; at < out.size();) {
            // Each frame is a 4-byte code, then a 16-bit big-endian body length, then the body.
            uint32_t len = (uint32_t)out[at + 4] << 8 | out[at + 5];
            const uint8_t *b = out.data() + at + 6;
            // Body offsets: cid at 4, the first-message flag at 8, then rule, type and op at 9, 13
            // and 17; the first four body bytes are not checked.
            Frame f{cx::get_be32(out.data() + at), cx::get_be32(b + 4), b[8], cx::get_be32(b + 9),
                    cx::get_be32(b + 13), cx::get_be32(b + 17), {}};
            // Ids are read in 4-byte steps from offset 21 while a whole id fits in the body.
            for (uint32_t i = 21; i + 4 <= len; i += 4) f.ids.push_back(cx::get_be32(b + i));
            fs.push_back(f);
            // The next frame begins 6 + len bytes on.
            at += 6 + len;
        }
        return fs;
    }
    void limit_output(uint32_t room) {
        // The output ring is replaced by one of 1 MiB, large enough for every frame these tests
        // queue.
        cx_ringbuf_free(h->output);
        h->output = cx_ringbuf_new(1 << 20);  // room for the largest frames at every chunk size
        // Filler is written so exactly room bytes of space remain.
        bytes fill(cx_ringbuf_space(h->output) - room);
        cx_ringbuf_write(h->output, fill.data(), (uint32_t)fill.size());
    }
};

using SetFn = uint32_t (*)(cxdb_handle *, uint32_t, uint32_t, uint32_t, uint32_t, const cx_list *);

TEST_F(ConditionSet, ContinuedFamiliesSplitAfter5001And5002Ids) {
    struct {
        uint32_t ids;
        std::vector<size_t> per_message;
    } cases[] = {
        {0, {0}}, {5000, {5000}}, {5001, {5001}}, {5002, {5001, 1}}, {10003, {5001, 5002}}, {10004, {5001, 5002, 1}},
    };
    for (auto [code, set] : {std::pair<uint32_t, SetFn>{0x17012, cxdb_shapingrule_condition_set},
                             std::pair<uint32_t, SetFn>{0x18012, cxdb_statisticsrule_condition_set}}) {
        for (auto &c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " " << c.ids);
            Ids ids(c.ids);
            uint32_t before = h->next_cid;
            // In set(h, 7, 5, 2, 1, ids), the values 5, 2 and 1 show up as rule, type and op in
            // every frame.
            uint32_t cid = set(h, 7, 5, 2, 1, ids.head);
            auto fs = frames();
            ASSERT_EQ(fs.size(), c.per_message.size());
            // The returned cid is the cid of the last frame queued.
            EXPECT_EQ(cid, fs.back().cid);
            uint32_t next = 1;
            for (size_t i = 0; i < fs.size(); ++i) {
                EXPECT_EQ(fs[i].code, code);
                // Frames take consecutive cids starting at next_cid, and only the first one
                // carries the first-message flag.
                EXPECT_EQ(fs[i].cid, before + i);
                EXPECT_EQ(fs[i].first, i == 0);
                EXPECT_EQ(std::tie(fs[i].rule, fs[i].type, fs[i].op), std::make_tuple(5u, 2u, 1u));
                ASSERT_EQ(fs[i].ids.size(), c.per_message[i]);
                // Ids run on from one frame to the next, none repeated or skipped.
                for (uint32_t id : fs[i].ids) EXPECT_EQ(id, next++);
            }
        }
    }
}

TEST_F(ConditionSet, FirewallSetIsOneMessageOfAtMost8186Ids) {
    Ids fits(CXDB_FWRULE_CONDITION_SET_MAX);
    EXPECT_EQ(cxdb_fwrule_condition_set(h, 7, 5, 2, 1, fits.head), 1u);
    // The body is 21 + 8186 × 4 = 32765 bytes, plus the 6-byte frame header; the fresh handle's
    // cid 1 is returned.
    EXPECT_EQ(cx_ringbuf_used(h->output), 6u + 32765u);
    auto fs = frames();
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].first, 1);
    EXPECT_EQ(fs[0].ids.size(), 8186u);
    EXPECT_EQ(fs[0].ids.back(), 8186u);
    Ids over(CXDB_FWRULE_CONDITION_SET_MAX + 1);
    // One id over the limit returns 0 and queues nothing; this family is never split.
    EXPECT_EQ(cxdb_fwrule_condition_set(h, 7, 5, 2, 1, over.head), 0u);
    EXPECT_EQ(cx_ringbuf_used(h->output), 0u);
}

TEST_F(ConditionSet, SetObjectsIsOneMessageOfAtMost8189Ids) {
    Ids fits(CXDB_SHAPINGRULE_SET_OBJECTS_MAX);
    EXPECT_EQ(cxdb_shapingrule_set_objects(h, 7, 5, fits.head), 1u);
    // 8189 ids take 32756 bytes; with a 12-byte body header that is 32768, plus the 6-byte frame
    // header.
    EXPECT_EQ(cx_ringbuf_used(h->output), 6u + 32768u);
    dbtest::drain(h->output);
    Ids over(CXDB_SHAPINGRULE_SET_OBJECTS_MAX + 1);
    EXPECT_EQ(cxdb_shapingrule_set_objects(h, 7, 5, over.head), 0u);
    EXPECT_EQ(cx_ringbuf_used(h->output), 0u);
}

TEST_F(ConditionSet, SeveralMessagesAreQueuedAllOrNothing) {
    Ids ids(10004);
    // Three frames: 6 + 21 + 5001 * 4, 6 + 21 + 5002 * 4, 6 + 21 + 4 bytes.
    const uint32_t need = 27 + 20004 + 27 + 20008 + 31;
    // One byte short of all three frames: the call returns 0, and the used count stays at the
    // filler alone, so no frame was queued.
    limit_output(need - 1);
    EXPECT_EQ(cxdb_statisticsrule_condition_set(h, 7, 5, 2, 1, ids.head), 0u);
    EXPECT_EQ(cx_ringbuf_used(h->output), cx_ringbuf_capacity(h->output) - (need - 1));
    // With exactly the room needed, all three frames fit and the space drops to 0.
    limit_output(need);
    uint32_t cid = cxdb_shapingrule_condition_set(h, 7, 5, 2, 1, ids.head);
    EXPECT_NE(cid, 0u);
    EXPECT_EQ(cx_ringbuf_space(h->output), 0u);
    EXPECT_EQ(cxdb_shapingrule_condition_set(nullptr, 7, 5, 2, 1, ids.head), 0u);
}

// ---- add, change and other replies

TEST(RuleReplies, AddRepliesLeaveNoStaleValues) {
    struct {
        uint32_t code;
        bytes fields;
        uint32_t id, second;
        const char *stamp;  // nullptr: none
    } cases[] = {
        {kData, Body().u32(7).u32(8).str("2026-01-01 00:00:00"), 7, 8, "2026-01-01 00:00:00"},
        {kData, Body().u32(7).u32(8).str(std::string(30, 't')), 7, 8, "tttttttttttttttttttttt"},
        {kData, Body().u32(7), 7, 0, nullptr},
        {kData, Body().u32(7).u32(8).raw(hex("00000009 41")), 7, 8, nullptr},
        {kData, Body().u32(7).u32(8).str(""), 7, 8, ""},
        {kData, {}, 0, 0, nullptr},
        {kCommit, Body().str("no"), 0, 0, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fields));
        // A non-data reply here carries one u32 before the fields, not the sid and cid pair.
        bytes body = c.code == kData ? Body().u32(1).u32(2).raw(c.fields).b : Body().u32(1).raw(c.fields).b;
        Reply r(dbtest::make_reply(c.code, body));
        uint32_t second = 99;
        // second starts at 99 and stamp at a pointer to a literal, so each row shows the decoder
        // overwriting both, setting stamp to null when no stamp is read.
        char *stamp = (char *)"stale";
        // The id is returned first; a 30-character stamp, for example, comes back as its first 22
        // characters.
        EXPECT_EQ(cxdb_fwrule_add_handle(r.get(), &second, &stamp), c.id);
        // Text takes over the allocated stamp, or a null one, and frees it at the end of the
        // iteration.
        Text owned(stamp);
        EXPECT_EQ(second, c.second);
        if (c.stamp) {
            ASSERT_NE(stamp, nullptr);
            EXPECT_STREQ(stamp, c.stamp);
        } else {
            EXPECT_EQ(stamp, nullptr);
        }
    }
    // The other families' add replies carry no second value.
    for (auto add : {cxdb_shapingrule_add_handle, cxdb_statisticsrule_add_handle}) {
        char *stamp = (char *)"stale";
        // The shaping and statistics add replies carry the id and then the stamp.
        EXPECT_EQ(add(data(Body().u32(3).str("ts")).get(), &stamp), 3u);
        Text owned(stamp);
        ASSERT_NE(stamp, nullptr);
        EXPECT_STREQ(stamp, "ts");
        stamp = (char *)"stale";
        // A commit reply returns 0 and still sets stamp to null.
        EXPECT_EQ(add(Reply(dbtest::make_reply(kCommit, Body().u32(1).str("x"))).get(), &stamp), 0u);
        EXPECT_EQ(stamp, nullptr);
    }
}

TEST(RuleReplies, ChangeTimestamp) {
    // An empty string comes back as allocated "", not null.
    Text t(cxdb_change_reply_parse(data(Body().str("")).get()));
    ASSERT_TRUE(t);
    EXPECT_STREQ(t.get(), "");
    // A commit reply, a string shorter than its length, an empty data body and a null record each
    // give null.
    EXPECT_EQ(cxdb_change_reply_parse(Reply(dbtest::make_reply(kCommit, Body().u32(1).str("x"))).get()), nullptr);
    EXPECT_EQ(cxdb_change_reply_parse(data(hex("00000005 6162")).get()), nullptr);
    EXPECT_EQ(cxdb_change_reply_parse(data({}).get()), nullptr);
    EXPECT_EQ(cxdb_change_reply_parse(nullptr), nullptr);
}

TEST(RuleReplies, OperationsWithoutACaller) {
    char *name = (char *)"stale", *stamp = (char *)"stale";
    uint32_t value = 99;
    // The fw op08 reply carries id, name, value and stamp; the name keeps 63 of its 70 characters,
    // and both texts come back allocated.
    EXPECT_EQ(cxdb_fwrule_op08_handle(data(Body().u32(4).str(std::string(70, 'n')).u32(5).str("ts")).get(), &name,
                                      &value, &stamp),
              4u);
    Text n(name), s(stamp);
    EXPECT_EQ(std::string(name), std::string(63, 'n'));
    EXPECT_EQ(value, 5u);
    EXPECT_STREQ(stamp, "ts");
    // Without a place for the text, it is passed over.
    EXPECT_EQ(cxdb_shapingrule_op08_handle(data(Body().u32(6).str("t").str("ts")).get(), nullptr, &stamp), 6u);
    Text s2(stamp);
    EXPECT_STREQ(stamp, "ts");
    // The text is cut short: the id 6 is still returned, but both places are set to null.
    EXPECT_EQ(cxdb_statisticsrule_op07_handle(data(Body().u32(6).raw(hex("00000009 41"))).get(), &name, &stamp), 6u);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(stamp, nullptr);
    // 2000 characters of text keep 1023.
    Text long_text(cxdb_fwrule_op0a_handle(data(Body().str(std::string(2000, 'l'))).get()));
    ASSERT_TRUE(long_text);
    EXPECT_EQ(std::string(long_text.get()), std::string(1023, 'l'));
    EXPECT_EQ(cxdb_statisticsrule_op09_handle(Reply(dbtest::make_reply(kCommit, Body().u32(1).str("x"))).get()),
              nullptr);
}

// ---- interface lists

struct InterfaceList : ::testing::Test {
    cx_list *monitors = nullptr, *diverts = nullptr;
    void SetUp() override { cx_list_nodes_init(); }
    void TearDown() override {
        // Each list is released by its own family's free call.
        cxdb_monitoriface_list_free(monitors);
        cxdb_divertiface_list_free(diverts);
    }
};

TEST_F(InterfaceList, RepliesAddInArrivalOrderAndACutItemIsDropped) {
    // A monitor item is id, description, interface name and a one-byte media value; "twelve-chars"
    // keeps its first 9 characters.
    monitors = cxdb_monitoriface_list_handle(
        data(Body().u32(1).str("first").str("eth0").u8(3).u32(2).str("second").str("twelve-chars").u8(4)).get(),
        monitors);
    // Item 4 ends after its description, so it is dropped while item 3 of the same reply is kept.
    monitors = cxdb_monitoriface_list_handle(data(Body().u32(3).str("third").str("eth2").u8(5).u32(4).str("cut")).get(),
                                             monitors);
    // A data reply with no items adds nothing.
    monitors = cxdb_monitoriface_list_handle(data({}).get(), monitors);
    // An error reply leaves the list as it was.
    monitors = cxdb_monitoriface_list_handle(Reply(dbtest::make_reply(kError, Body().u32(1).u32(2).str("e"))).get(),
                                             monitors);
    std::vector<std::tuple<uint32_t, std::string, std::string, uint32_t>> got;
    for (cx_list *n = monitors; n; n = n->next) {
        // Nodes carry tag 55 and stay in arrival order, with item 1 at the head.
        EXPECT_EQ(n->value, 55);
        auto *m = static_cast<const cxdb_monitoriface *>(n->data);
        got.emplace_back(m->id, m->description, m->iface, m->media);
    }
    EXPECT_EQ(got, (decltype(got){{1, "first", "eth0", 3}, {2, "second", "twelve-ch", 4}, {3, "third", "eth2", 5}}));

    // A divert item is id and description; item 2's description announces 4 bytes with two
    // present, so only item 1 is kept.
    diverts = cxdb_divertiface_list_handle(data(Body().u32(1).str("d1").u32(2).raw(hex("00000004 6162"))).get(), diverts);
    diverts = cxdb_divertiface_list_handle(data(Body().u32(3).str(std::string(300, 'd'))).get(), diverts);
    ASSERT_EQ(cx_list_length(diverts), 2u);
    // Item 3 from the second reply is appended behind item 1; it carries tag 56, and its
    // 300-character description keeps 255.
    auto *d = static_cast<const cxdb_divertiface *>(diverts->next->data);
    EXPECT_EQ(diverts->next->value, 56);
    EXPECT_EQ(d->id, 3u);
    EXPECT_EQ(std::string(d->description), std::string(255, 'd'));
}

TEST(InterfaceRequests, SessionIdZeroQueuesNothing) {
    cxdb_handle *h = cxdb_handle_new();
    // Session id 0 returns 0, queues no bytes and uses no cid, so next_cid stays 1.
    EXPECT_EQ(cxdb_monitorinterface_list(h, 0), 0u);
    EXPECT_EQ(cxdb_divertinterface_list(h, 0), 0u);
    EXPECT_EQ(cx_ringbuf_used(h->output), 0u);
    EXPECT_EQ(h->next_cid, 1u);
    // A null handle also returns 0.
    EXPECT_EQ(cxdb_monitorinterface_list(nullptr, 1), 0u);
    cxdb_handle_free(h);
}

}  // namespace
