/*
 * Tests the message record cx_msg: writers that append big-endian fields to the body only when the
 * whole field fits in CX_MSG_BODY_MAX, readers bounded by both the length and the body, and
 * cx_msg_unpack, which walks a list of field codes and destinations. Frames travel over a
 * cx_ringbuf as a 4-byte type and a 2-byte length, both big-endian, followed by the body. Frame
 * tests check that incomplete frames stay buffered, that oversize frames are dropped whole and
 * logged once, how the record pool hands out and takes back records, and that released records and
 * emptied ring chunks hold only zero bytes. The record's fixed memory layout is checked through
 * raw memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_log.h"
#include "cx_msg.h"
#include "cx_ringbuf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr hand records back through cx_msg_free rather than delete.
struct MsgDeleter {
    void operator()(cx_msg *m) const { cx_msg_free(m); }
};
using MsgPtr = std::unique_ptr<cx_msg, MsgDeleter>;

// 0x20001 is only a default type for records whose type no test looks at.
MsgPtr new_msg(uint32_t type = 0x20001) { return MsgPtr(cx_msg_new(type)); }

// A message whose body is exactly the given bytes.
MsgPtr msg_of(const Bytes &body) {
    // The cursor stays where cx_msg_new put it; the reader tests expect it at 0.
    MsgPtr m = new_msg();
    memcpy(m->body, body.data(), body.size());
    m->length = (uint16_t)body.size();
    return m;
}

// Only bytes below length count as the body; bytes past it are left over and ignored.
Bytes body_of(const cx_msg *m) { return Bytes(m->body, m->body + m->length); }

Bytes be32(uint32_t v) {
    Bytes b(4);
    cx::put_be32(b.data(), v);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// declared_length is cut to 16 bits and written as given, independent of body.size(), so a header
// can claim more than CX_MSG_BODY_MAX, as the broken-frame tests need.
Bytes frame(uint32_t code, uint32_t declared_length, const Bytes &body) {
    Bytes h(6);
    cx::put_be32(h.data(), code);
    cx::put_be16(h.data() + 4, (uint16_t)declared_length);
    return cat({h, body});
}

// ---- field writers ----

TEST(MsgWriters, EachFieldIsWrittenOnlyWhenItFits) {
    // size is the field's whole encoding: the 10-character string takes 15 bytes (a 4-byte length
    // word, 10 characters and a NUL), a null string 4 bytes (a length word of 0, as FieldEncoding
    // shows).
    struct Case {
        const char *name;
        uint32_t size;  // bytes the field takes
        std::function<int(cx_msg *)> put;
    };
    std::string ten(10, 'a');
    const Case cases[] = {
        {"u8", 1, [](cx_msg *m) { return cx_msg_put_u8(m, 0xAB); }},
        {"u16", 2, [](cx_msg *m) { return cx_msg_put_u16(m, 0xABCD); }},
        {"u32", 4, [](cx_msg *m) { return cx_msg_put_u32(m, 7); }},
        {"u64", 8, [](cx_msg *m) { return cx_msg_put_u64(m, 7); }},
        {"string", 15, [&](cx_msg *m) { return cx_msg_put_string(m, ten.c_str()); }},
        {"null string", 4, [](cx_msg *m) { return cx_msg_put_string(m, nullptr); }},
        {"bytes", 100, [](cx_msg *m) { static const uint8_t b[100] = {}; return cx_msg_put_bytes(m, b, 100); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MsgPtr m = new_msg();
        // With exactly size bytes free the field fills the body to CX_MSG_BODY_MAX; with one byte
        // fewer it is refused and length does not move.
        m->length = (uint16_t)(CX_MSG_BODY_MAX - c.size);
        EXPECT_EQ(c.put(m.get()), 1);
        EXPECT_EQ(m->length, CX_MSG_BODY_MAX);
        m->length = (uint16_t)(CX_MSG_BODY_MAX - c.size + 1);
        EXPECT_EQ(c.put(m.get()), 0);
        EXPECT_EQ(m->length, CX_MSG_BODY_MAX - c.size + 1);
        EXPECT_EQ(c.put(nullptr), 0);
    }
}

TEST(MsgWriters, FieldEncoding) {
    MsgPtr m = new_msg();
    cx_msg_put_u8(m.get(), 0x01);
    cx_msg_put_u16(m.get(), 0x0203);
    cx_msg_put_u32(m.get(), 0x04050607);
    cx_msg_put_u64(m.get(), 1);
    cx_msg_put_string(m.get(), nullptr);
    cx_msg_put_string(m.get(), "");
    cx_msg_put_string(m.get(), "ab");
    const uint8_t raw[] = {0xEE, 0xFF};
    cx_msg_put_bytes(m.get(), raw, 2);
    // Traced: u8 01, u16 02 03, u32 04..07, u64 1 in eight bytes, a null string as length 0, "" as
    // length 1 and its NUL, "ab" as length 3, the two letters and a NUL, then the raw bytes with
    // no length word.
    EXPECT_EQ(body_of(m.get()), (Bytes{1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                       0, 0, 0, 3, 'a', 'b', 0, 0xEE, 0xFF}));
}

TEST(MsgWriters, LeftOutFieldDoesNotStopALaterSmallerOne) {
    MsgPtr m = new_msg();
    m->length = 32754;
    EXPECT_EQ(cx_msg_put_string(m.get(), "0123456789"), 0);  // 32754 + 10 + 5 > 32768
    EXPECT_EQ(m->length, 32754);
    // A refused field leaves the room it did not use: 32754 + 4 fits, so the u32 is written.
    EXPECT_EQ(cx_msg_put_u32(m.get(), 9), 1);
    m->length = 32753;
    // At 32753 the 15-byte string ends exactly at 32768.
    EXPECT_EQ(cx_msg_put_string(m.get(), "0123456789"), 1);
    EXPECT_EQ(m->length, CX_MSG_BODY_MAX);
}

// ---- field readers ----

TEST(MsgReaders, IntegersAreBoundedByLength) {
    MsgPtr m = msg_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    m->length = 7;  // bytes behind length must never be read
    uint64_t v64 = 0;
    // A u64 needs 8 bytes and only 7 lie below length, so it fails and the cursor stays at 0.
    EXPECT_EQ(cx_msg_get_u64(m.get(), &v64), 0);
    EXPECT_EQ(m->cursor, 0);
    uint8_t v8;
    uint16_t v16;
    uint32_t v32;
    // u8, u16 and u32 together take exactly the 7 bytes, leaving the cursor at length.
    EXPECT_EQ(cx_msg_get_u8(m.get(), &v8), 1);
    EXPECT_EQ(cx_msg_get_u16(m.get(), &v16), 1);
    EXPECT_EQ(cx_msg_get_u32(m.get(), &v32), 1);
    EXPECT_EQ(v8, 1);
    EXPECT_EQ(v16, 0x0203);
    EXPECT_EQ(v32, 0x04050607u);
    // With the cursor at length there is no byte left, so even a one-byte read fails and the
    // cursor stays at 7.
    EXPECT_EQ(cx_msg_get_u8(m.get(), nullptr), 0);
    EXPECT_EQ(m->cursor, 7);
    EXPECT_EQ(cx_msg_get_u32(nullptr, &v32), 0);
    // A cursor beyond length, or a length beyond the body, reads nothing past the body.
    m->cursor = 9;
    EXPECT_EQ(cx_msg_get_u8(m.get(), &v8), 0);
    // A length of 0xFFFF with the cursor on the body's last byte: a u16 would need a byte past the
    // body and fails, a 1-byte skip with no destination succeeds, and the next one fails at the
    // body's end.
    m->length = 0xFFFF;
    m->cursor = CX_MSG_BODY_MAX - 1;
    EXPECT_EQ(cx_msg_get_u16(m.get(), &v16), 0);
    EXPECT_EQ(cx_msg_get_bytes(m.get(), nullptr, 1), 1);
    EXPECT_EQ(cx_msg_get_bytes(m.get(), nullptr, 1), 0);
}

// The length word counts the NUL and the capacity includes room for it: an over-long string is cut
// to capacity - 1 characters and the rest skipped when present; when the rest is not all there
// only the copied bytes are consumed (4 + 255 = 259). When the claimed bytes are not all there the
// call fails and the cursor stays just past the length word (4); with no length word it stays at
// 0. A capacity of 0 fails only when a destination is given.
TEST(MsgReaders, StringField) {
    const Bytes s300(300, 's');
    struct Case {
        const char *name;
        Bytes body;
        uint32_t capacity;
        bool with_dst;
        int result;
        std::string text;
        uint16_t cursor;
    };
    const Case cases[] = {
        {"fits", cat({be32(3), {'a', 'b', 0}}), 16, true, 1, "ab", 7},
        {"empty string", cat({be32(1), {0}}), 16, true, 1, "", 5},
        {"length 0", be32(0), 16, true, 1, "", 4},
        {"cut to capacity, rest skipped", cat({be32(300), s300}), 256, true, 1, std::string(255, 's'), 304},
        {"cut, rest not all there", cat({be32(300), Bytes(280, 's')}), 256, true, 1, std::string(255, 's'), 259},
        {"capacity 1", cat({be32(3), {'a', 'b', 0}}), 1, true, 1, "", 7},
        {"bytes missing", cat({be32(10), {'a', 'b'}}), 16, true, 0, "", 4},
        {"length word missing", {0, 0, 1}, 16, true, 0, "", 0},
        {"capacity 0 with destination", cat({be32(1), {0}}), 0, true, 0, "", 0},
        {"skip without destination", cat({be32(300), s300}), 256, false, 1, "", 304},
        {"skip, capacity 0", cat({be32(3), {'a', 'b', 0}}), 0, false, 1, "", 7},
        {"skip, bytes missing", cat({be32(300), Bytes(10, 's')}), 256, false, 0, "", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MsgPtr m = msg_of(c.body);
        std::vector<char> dst(300, 'X');  // stale bytes must never show
        EXPECT_EQ(cx_msg_get_string(m.get(), c.with_dst ? dst.data() : nullptr, c.capacity), c.result);
        EXPECT_EQ(m->cursor, c.cursor);
        if (c.with_dst && c.capacity > 0) {
            EXPECT_EQ(std::string(dst.data()), c.text);
            // The terminating NUL sits at capacity - 1 even when the text is shorter ("ab" with
            // capacity 16 still leaves dst[15] zero), so the whole capacity is cleared and no 'X'
            // remains.
            EXPECT_EQ(dst[c.capacity - 1], '\0');
            EXPECT_EQ(dst[c.capacity], 'X');  // nothing written past the capacity
        }
    }
}

TEST(MsgReaders, ShortStringOverLongerOneLeavesNoStaleBytes) {
    // The first string replaces "longer" and its NUL; the second has length 3 and no NUL of its
    // own.
    MsgPtr m = msg_of(cat({be32(7), {'l', 'o', 'n', 'g', 'e', 'r', 0}, be32(3), {'a', 'b', 'c'}}));
    char dst[32];
    ASSERT_EQ(cx_msg_get_string(m.get(), dst, sizeof dst), 1);
    EXPECT_STREQ(dst, "longer");
    // A string that arrives without its NUL still ends right behind its bytes.
    ASSERT_EQ(cx_msg_get_string(m.get(), dst, sizeof dst), 1);
    EXPECT_STREQ(dst, "abc");
}

// ---- cx_msg_unpack ----

TEST(MsgUnpack, DecodesEveryFieldCode) {
    // Body for codes 1 to 11 in order: two u8 (1, 2), two u16 (3, 4), two u32, two u64, the string
    // "hi", two raw bytes and a final u32 of 9.
    MsgPtr m = msg_of(cat({{1, 2, 0, 3, 0, 4}, be32(5), be32(6), {0, 0, 0, 0, 0, 0, 0, 7},
                           {0, 0, 0, 0, 0, 0, 0, 8}, be32(3), {'h', 'i', 0}, {0xA, 0xB}, be32(9)}));
    uint8_t a, b;
    uint16_t c, d;
    uint32_t e, f, last;
    uint64_t g, h;
    char s[8];
    uint8_t raw[2];
    // Code 9 takes a capacity before its buffer, code 10 a byte count before its buffer, code 11
    // an extra argument (5) before its u32 destination; 0 ends the list.
    EXPECT_EQ(cx_msg_unpack(m.get(), 1, &a, 2, &b, 3, &c, 4, &d, 5, &e, 6, &f, 7, &g, 8, &h, 9, (uint32_t)sizeof s,
                            s, 10, (uint32_t)2, raw, 11, 5, &last, 0),
              1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(d, 4);
    EXPECT_EQ(e, 5u);
    EXPECT_EQ(f, 6u);
    EXPECT_EQ(g, 7u);
    EXPECT_EQ(h, 8u);
    EXPECT_STREQ(s, "hi");
    EXPECT_EQ(raw[0], 0xA);
    EXPECT_EQ(raw[1], 0xB);
    EXPECT_EQ(last, 9u);
    // Every field was read, so the cursor ends at length.
    EXPECT_EQ(m->cursor, m->length);
}

TEST(MsgUnpack, StopsAtFirstFieldThatIsNotThere) {
    MsgPtr m = msg_of(cat({be32(1), {0, 0}}));
    uint32_t first = 0, second = 0xFFFF;
    uint16_t third = 0;
    // The first u32 takes 4 bytes, the second needs 4 but only 2 remain, so decoding stops: second
    // keeps 0xFFFF and the u16 that would have fit is never read.
    EXPECT_EQ(cx_msg_unpack(m.get(), CX_MSG_U32, &first, CX_MSG_U32, &second, CX_MSG_U16, &third, CX_MSG_END), 0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 0xFFFFu);
    EXPECT_EQ(third, 0);
    EXPECT_EQ(m->cursor, 4);
    // A NULL destination skips its field.
    m->cursor = 0;
    EXPECT_EQ(cx_msg_unpack(m.get(), CX_MSG_U32, nullptr, CX_MSG_U16, &third, CX_MSG_END), 1);
    EXPECT_EQ(third, 0);
    // The skipped u32 still advances the cursor, so the u16 reads bytes 4 and 5 (zero), ending at
    // 6.
    EXPECT_EQ(m->cursor, 6);
    EXPECT_EQ(cx_msg_unpack(nullptr, CX_MSG_U32, &first, CX_MSG_END), 0);
}

// ---- frames ----

struct FrameFixture : ::testing::Test {
    // Each test gets a fresh ring of 1 MiB on a freshly set-up chunk pool, and TearDown releases
    // both in reverse order.
    cx_ringbuf *rb = nullptr;
    void SetUp() override {
        cx_ringbuf_pool_init(0);
        rb = cx_ringbuf_new(1 << 20);
    }
    void TearDown() override {
        cx_ringbuf_free(rb);
        cx_ringbuf_pool_cleanup();
    }
    // A short write would leave frames half-buffered, so it fails the test at once.
    void put(const Bytes &b) { ASSERT_EQ(cx_ringbuf_write(rb, b.data(), (uint32_t)b.size()), b.size()); }
};

// Body length 13 = a 4-byte u32 plus "name" as a 4-byte length word, 4 letters and a NUL; the
// header carries the type 0x1a404 and 13, both big-endian.
TEST_F(FrameFixture, WriteThenReadGivesTheSameMessage) {
    MsgPtr out = new_msg(0x1a404);
    cx_msg_put_u32(out.get(), 0xDEADBEEF);
    cx_msg_put_string(out.get(), "name");
    ASSERT_EQ(cx_msg_write_msg(rb, out.get()), 1);
    EXPECT_EQ(cx_ringbuf_used(rb), 6u + out->length);
    Bytes head(6);
    cx_ringbuf_peek(rb, head.data(), 6);
    EXPECT_EQ(head, (Bytes{0, 1, 0xa4, 0x04, 0, 13}));
    MsgPtr in(cx_msg_read_msg(rb));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->magic, CX_MSG_MAGIC);
    EXPECT_EQ(in->type, 0x1a404u);
    EXPECT_EQ(in->cursor, 0);
    EXPECT_EQ(body_of(in.get()), body_of(out.get()));
    EXPECT_EQ(cx_ringbuf_used(rb), 0u);
}

TEST_F(FrameFixture, WriteNeedsRoomForTheWholeFrame) {
    MsgPtr m = new_msg(1);
    m->length = CX_MSG_BODY_MAX;
    cx_ringbuf *small = cx_ringbuf_new(64 * 1024);
    // The fill leaves 32773 bytes free, one fewer than the 32774 a full frame (6 + 32768) needs.
    Bytes fill(cx_ringbuf_capacity(small) - (CX_MSG_BODY_MAX + 6) + 1);
    cx_ringbuf_write(small, fill.data(), (uint32_t)fill.size());  // 32773 bytes free
    EXPECT_EQ(cx_msg_write_msg(small, m.get()), 0);
    // A refused frame writes nothing, not even its header.
    EXPECT_EQ(cx_ringbuf_used(small), fill.size());
    cx_ringbuf_skip(small, 1);  // 32774 free
    EXPECT_EQ(cx_msg_write_msg(small, m.get()), 1);
    EXPECT_EQ(cx_ringbuf_space(small), 0u);
    cx_ringbuf_free(small);
    // A record length over CX_MSG_BODY_MAX is refused before any body byte is copied.
    m->length = CX_MSG_BODY_MAX + 1;  // corrupt length: refused, not over-read
    EXPECT_EQ(cx_msg_write_msg(rb, m.get()), 0);
    EXPECT_EQ(cx_msg_write_msg(rb, nullptr), 0);
}

TEST_F(FrameFixture, IncompleteFramesStayBuffered) {
    // Five bytes are less than a header, so nothing can be read and cx_msg_available reports no
    // frame.
    put({0, 0, 0, 1, 0});  // 5 bytes
    EXPECT_EQ(cx_msg_read_msg(rb), nullptr);
    EXPECT_EQ(cx_msg_available(rb), 0);
    // The header is now complete and claims 3 body bytes with 2 present, so all 8 bytes stay
    // buffered.
    put({3, 1, 2});  // header says 3 bytes, 2 there
    EXPECT_EQ(cx_msg_read_msg(rb), nullptr);
    EXPECT_EQ(cx_ringbuf_used(rb), 8u);
    put({3});
    EXPECT_EQ(cx_msg_available(rb), 1);
    MsgPtr m(cx_msg_read_msg(rb));
    ASSERT_TRUE(m);
    EXPECT_EQ(body_of(m.get()), (Bytes{1, 2, 3}));
}

TEST_F(FrameFixture, EmptyAndLargestBodies) {
    put(frame(7, 0, {}));
    // Bodies of 0 and of CX_MSG_BODY_MAX bytes are both accepted; after the first read the ring
    // holds exactly the second frame.
    put(frame(8, CX_MSG_BODY_MAX, Bytes(CX_MSG_BODY_MAX, 0x5A)));
    MsgPtr empty(cx_msg_read_msg(rb));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, 7u);
    EXPECT_TRUE(cx_msg_is_empty(empty.get()));
    EXPECT_EQ(cx_ringbuf_used(rb), 6u + CX_MSG_BODY_MAX);
    MsgPtr full(cx_msg_read_msg(rb));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->length, CX_MSG_BODY_MAX);
    EXPECT_EQ(full->body[CX_MSG_BODY_MAX - 1], 0x5A);
}

TEST_F(FrameFixture, BrokenFrameIsDroppedOnlyWhenWholeAndTheNextFrameFollows) {
    // L is one byte over the largest body, so the outer frame is broken and must be dropped.
    const uint32_t L = CX_MSG_BODY_MAX + 1;
    // The broken body looks like a valid frame header: it must never be taken for one.
    Bytes broken = frame(0x666, L, cat({frame(0x777, 2, {9, 9}), Bytes(L - 8, 0)}));
    // Until all L body bytes are there, the reader neither drops the frame nor looks inside it.
    put(Bytes(broken.begin(), broken.end() - 1));
    EXPECT_EQ(cx_msg_read_msg(rb), nullptr);
    EXPECT_EQ(cx_ringbuf_used(rb), 6u + L - 1);  // nothing discarded yet
    put({broken.back()});
    put(frame(0x20001, 2, {0xC, 0xD}));
    MsgPtr m(cx_msg_read_msg(rb));  // same call: broken frame dropped, next one returned
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, 0x20001u);
    EXPECT_EQ(body_of(m.get()), (Bytes{0xC, 0xD}));
    EXPECT_EQ(cx_ringbuf_used(rb), 0u);
}

TEST_F(FrameFixture, BrokenFramesAloneGiveNullAndAreConsumed) {
    // Two oversize frames, 65535 and 32769 bytes, are both dropped in one call, which then returns
    // nullptr with the ring empty.
    put(frame(1, 0xFFFF, Bytes(0xFFFF, 1)));
    put(frame(2, CX_MSG_BODY_MAX + 1, Bytes(CX_MSG_BODY_MAX + 1, 2)));
    // The output level is raised so the warnings reach stderr, and set to 1 again afterwards.
    cx_log_set_output_level(7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx_msg_read_msg(rb), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    cx_log_set_output_level(1);
    EXPECT_NE(log.find("[General:Warning] Totally broken message - size = 65535"), std::string::npos);
    EXPECT_NE(log.find("Totally broken message - size = 32769"), std::string::npos);
    EXPECT_EQ(cx_ringbuf_used(rb), 0u);
}

// A broken frame that arrives a byte at a time is logged once, when it is
// dropped, not on every read that finds it incomplete.
TEST_F(FrameFixture, BrokenFrameArrivingSlowlyIsLoggedOnce) {
    const uint32_t L = CX_MSG_BODY_MAX + 1;
    Bytes broken = frame(0x666, L, Bytes(L, 3));
    cx_log_set_output_level(7);
    testing::internal::CaptureStderr();
    put(Bytes(broken.begin(), broken.begin() + 6));
    // The body arrives in 64-byte pieces; every read in between finds the frame incomplete,
    // returns nullptr and logs nothing.
    for (size_t i = 6; i < broken.size(); i += 64) {
        EXPECT_EQ(cx_msg_read_msg(rb), nullptr);
        EXPECT_EQ(cx_msg_available(rb), 0);
        put(Bytes(broken.begin() + (long)i, broken.begin() + (long)std::min(i + 64, broken.size())));
    }
    EXPECT_EQ(cx_msg_read_msg(rb), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    cx_log_set_output_level(1);
    EXPECT_EQ(log, "[General:Warning] Totally broken message - size = 32769\n");
    EXPECT_EQ(cx_ringbuf_used(rb), 0u);
}

TEST_F(FrameFixture, ReadIntoAndSlimmedTakeTheSameFrames) {
    put(frame(0x21000, 3, {1, 2, 3}));
    put(frame(0x20002, 0, {}));
    put(frame(0x20003, 1, {4}));
    // read_into overwrites the type and resets the stale cursor of 5 to 0.
    MsgPtr into = new_msg(0);
    into->cursor = 5;
    ASSERT_EQ(cx_msg_read_into(rb, into.get()), 1);
    EXPECT_EQ(into->type, 0x21000u);
    EXPECT_EQ(into->cursor, 0);
    EXPECT_EQ(body_of(into.get()), (Bytes{1, 2, 3}));
    for (Bytes want : {Bytes{}, Bytes{4}}) {
        // Slimmed records hold exactly their body: the sanitizers catch any access beyond it.
        MsgPtr slim(cx_msg_read_msg_slimmed(rb));
        ASSERT_TRUE(slim);
        EXPECT_EQ(slim->magic, CX_MSG_MAGIC);
        EXPECT_EQ(body_of(slim.get()), want);
        uint8_t v;
        // An empty slimmed body has no byte to read, so the u8 read fails there.
        EXPECT_EQ(cx_msg_get_u8(slim.get(), &v), want.empty() ? 0 : 1);
    }
    // With the ring empty every reader gives nothing, and read_into refuses a null record.
    EXPECT_EQ(cx_msg_read_into(rb, into.get()), 0);
    EXPECT_EQ(cx_msg_read_msg_slimmed(rb), nullptr);
    EXPECT_EQ(cx_msg_read_into(rb, nullptr), 0);
}

// ---- message pool ----

TEST_F(FrameFixture, PoolHandsOutItsRecordsAndRefusesWhenEmpty) {
    // cx_msg_pool_init(1) switches the pool on; after CX_MSG_POOL_SIZE records cx_msg_new returns
    // nullptr.
    ASSERT_EQ(cx_msg_use_pool, 0);  // off unless asked for
    ASSERT_EQ(cx_msg_pool_init(1), 1);
    std::vector<cx_msg *> taken;
    for (uint32_t i = 0; i < CX_MSG_POOL_SIZE; i++) {
        cx_msg *m = cx_msg_new(i);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->magic, CX_MSG_MAGIC);
        taken.push_back(m);
    }
    EXPECT_EQ(cx_msg_new(1), nullptr);
    put(frame(5, 1, {1}));
    // A read that finds no record free does not consume the frame: all 7 bytes stay.
    EXPECT_EQ(cx_msg_read_msg(rb), nullptr);  // no record: nothing consumed
    EXPECT_EQ(cx_ringbuf_used(rb), 7u);
    cx_msg_free(taken.back());
    // A freed pooled record stays readable with CX_MSG_MAGIC_POOLED, and it is what lets the next
    // read succeed.
    EXPECT_EQ(taken.back()->magic, CX_MSG_MAGIC_POOLED);
    taken.pop_back();
    cx_msg *m = cx_msg_read_msg(rb);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 5u);
    taken.push_back(m);
    for (cx_msg *t : taken) cx_msg_free(t);
    cx_msg_pool_cleanup();
    EXPECT_EQ(cx_msg_use_pool, 0);
}

// A released record of the pool stays readable, so what a release or reuse
// leaves in the body shows: every byte written is zero afterwards, a password
// that ends the body included.
TEST_F(FrameFixture, EveryWrittenBodyByteIsWipedWhenItsRecordIsReleasedOrReused) {
    ASSERT_EQ(cx_msg_pool_init(1), 1);
    const char password[] = "Pool-Secret-4711";
    struct Way {
        const char *name;
        std::function<void(cx_msg *)> leave;
        Bytes body_after;  // what the record's body starts with afterwards
    };
    const Way ways[] = {
        {"free", [](cx_msg *m) { cx_msg_free(m); }, {}},
        {"reset", [](cx_msg *m) { cx_msg_reset(m, 2); }, {}},
        {"read_into", [&](cx_msg *m) { ASSERT_EQ(cx_msg_read_into(rb, m), 1); }, {9}},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        put(frame(7, 1, {9}));
        cx_msg *m = cx_msg_new(1);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(cx_msg_put_string(m, "admin"), 1);
        ASSERT_EQ(cx_msg_put_bytes(m, password, sizeof password - 1), 1);
        const uint32_t written = m->length;
        // 10 = "admin" as a 4-byte length word, 5 letters and a NUL; the 16 password bytes follow
        // without a NUL, so they are the body's last bytes.
        ASSERT_EQ(written, 10u + 16u);
        ASSERT_EQ(memcmp(m->body + written - 16, password, 16), 0);  // the body's last bytes
        way.leave(m);
        Bytes left(m->body, m->body + written);
        Bytes want(written, 0);
        std::copy(way.body_after.begin(), way.body_after.end(), want.begin());
        EXPECT_EQ(left, want);
        // The "free" way has already released its record.
        if (std::string(way.name) != "free") cx_msg_free(m);
        // free and reset never read the frame, so it is cleared before the next way puts its own.
        cx_ringbuf_clear(rb);
    }
    cx_msg_pool_cleanup();
}

// With no complete frame buffered, a record read into keeps what it holds.
TEST_F(FrameFixture, ReadIntoWithoutAFrameKeepsTheBody) {
    MsgPtr m = new_msg(1);
    cx_msg_put_u32(m.get(), 0x01020304);
    put({0, 0, 0, 7, 0, 2, 1});  // one of two body bytes
    // The frame has one of its two body bytes, so the read fails, the record keeps its 4 bytes and
    // all 7 ring bytes stay.
    EXPECT_EQ(cx_msg_read_into(rb, m.get()), 0);
    EXPECT_EQ(body_of(m.get()), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(cx_ringbuf_used(rb), 7u);
}

// Frames leave no byte in the ring's chunks once taken (by every reader) or
// dropped as broken: the chunks were zero when new, so all of them, those the
// ring still holds and those gone back to the free-chunk list, are zero again.
TEST_F(FrameFixture, TakenAndDroppedFramesLeaveNoBytesInTheRing) {
    // A full body whose last 8 bytes hold the secret, so any leftover would sit at the end of a
    // chunk's data.
    Bytes body(CX_MSG_BODY_MAX, 'b');
    const char secret[] = "Proxy-pw";
    std::copy(secret, secret + 8, body.end() - 8);
    // The broken frame is buffered first and is dropped by the first read; stderr is captured so
    // its warning stays out of the test output.
    Bytes broken = frame(1, CX_MSG_BODY_MAX + 1, cat({body, {'x'}}));
    testing::internal::CaptureStderr();
    put(broken);
    // More bytes than one chunk of any level holds (the largest is 256 KiB).
    const int frames = 10;
    for (int i = 0; i < frames; i++) put(frame(0x21000 + i, CX_MSG_BODY_MAX, body));
    // Eight frames go through cx_msg_read_msg, one through read_into and the last through the
    // slimmed reader, so each reader empties some of the ring.
    for (int i = 0; i < frames - 2; i++) {
        MsgPtr m(cx_msg_read_msg(rb));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, 0x21000u + i);
    }
    testing::internal::GetCapturedStderr();
    MsgPtr into = new_msg(0);
    ASSERT_EQ(cx_msg_read_into(rb, into.get()), 1);
    MsgPtr slim(cx_msg_read_msg_slimmed(rb));
    ASSERT_TRUE(slim);
    EXPECT_EQ(body_of(slim.get()), body);
    ASSERT_EQ(cx_ringbuf_used(rb), 0u);
    int chunks = 0;
    // Walks a chunk list and counts the chunks; every byte of each chunk's data must be zero.
    auto check = [&](const cx_ringbuf_chunk *c) {
        for (; c; c = c->next, chunks++)
            ASSERT_TRUE(std::all_of(c->data, c->data + CX_RINGBUF_CHUNK_SIZE, [](uint8_t b) { return b == 0; }))
                << "chunk " << chunks;
    };
    check(rb->head);
    check(cx_ringbuf_pool.head);
    // Counted over the ring's chunks and the pool's free list together.
    EXPECT_GE(chunks, 2);
}

// The record's layout, written out: other modules and scripts' own
// extensions read and write messages at these offsets.
TEST(MsgRecord, FieldsSitAtTheirFixedOffsets) {
    // Header fields are native integers at fixed offsets, while the body holds big-endian fields;
    // sizeof is 12 header bytes plus CX_MSG_BODY_MAX.
    EXPECT_EQ(offsetof(cx_msg, magic), 0u);
    EXPECT_EQ(offsetof(cx_msg, type), 4u);
    EXPECT_EQ(offsetof(cx_msg, cursor), 8u);
    EXPECT_EQ(offsetof(cx_msg, length), 10u);
    EXPECT_EQ(offsetof(cx_msg, body), 12u);
    EXPECT_EQ(sizeof(cx_msg), 32780u);

    MsgPtr m = new_msg(0x2044c);
    auto *raw = reinterpret_cast<uint8_t *>(m.get());
    auto u16_at = [&](size_t o) { uint16_t v; memcpy(&v, raw + o, 2); return v; };
    auto u32_at = [&](size_t o) { uint32_t v; memcpy(&v, raw + o, 4); return v; };
    // Written by the library, read through raw memory.
    ASSERT_EQ(cx_msg_put_u32(m.get(), 0x01020304), 1);
    ASSERT_EQ(cx_msg_put_string(m.get(), "ab"), 1);
    EXPECT_EQ(u32_at(0), 0x12345u);
    EXPECT_EQ(u32_at(4), 0x2044cu);
    // Length 11 = the u32 (4) plus "ab" as a 4-byte length word, 2 letters and a NUL.
    EXPECT_EQ(u16_at(10), 11);
    EXPECT_EQ(Bytes(raw + 12, raw + 23), (Bytes{1, 2, 3, 4, 0, 0, 0, 3, 'a', 'b', 0}));
    // Written through raw memory, read by the library.
    const uint8_t body[] = {0, 0, 0, 42, 0, 0, 0, 2, 'z', 0};
    // The same body encoding written by hand: u32 42, then "z" with length word 2; length 10 and
    // cursor 0 are stored natively.
    memcpy(raw + 12, body, sizeof body);
    const uint16_t len = sizeof body, cur = 0;
    memcpy(raw + 10, &len, 2);
    memcpy(raw + 8, &cur, 2);
    uint32_t v = 0;
    char text[8];
    EXPECT_EQ(cx_msg_unpack(m.get(), CX_MSG_U32, &v, CX_MSG_STRING, (uint32_t)sizeof text, text, CX_MSG_END), 1);
    EXPECT_EQ(v, 42u);
    EXPECT_STREQ(text, "z");
    // The cursor, read back from offset 8, has advanced over all 10 bytes.
    EXPECT_EQ(u16_at(8), 10);
}

// A slimmed record is the 12-byte header and exactly L body bytes.
TEST_F(FrameFixture, SlimmedRecordHoldsTheHeaderAndItsBody) {
    put(frame(9, 3, {1, 2, 3}));
    MsgPtr slim(cx_msg_read_msg_slimmed(rb));
    ASSERT_TRUE(slim);
    uint32_t block;  // the allocator's size word sits just before the block
    memcpy(&block, reinterpret_cast<uint8_t *>(slim.get()) - 4, 4);
    // 15 = the 12-byte header plus the 3 body bytes, with nothing added for the rest of
    // CX_MSG_BODY_MAX.
    EXPECT_EQ(block, 15u);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(slim.get()) + 12, reinterpret_cast<uint8_t *>(slim.get()) + 15),
              (Bytes{1, 2, 3}));
}

TEST(Lib, StartUpTurnsThePoolOnOnlyWhenAsked) {
    // cx_lib_init's argument alone decides whether the pool is on; the test ends with the library
    // initialised and the pool off.
    ASSERT_EQ(cx_lib_init(0), 1);
    EXPECT_EQ(cx_msg_use_pool, 0);
    ASSERT_EQ(cx_lib_init(1), 1);
    EXPECT_EQ(cx_msg_use_pool, 1);
    cx_msg_free(cx_msg_new(1));
    cx_lib_cleanup();  // releases the pool
    EXPECT_EQ(cx_msg_use_pool, 0);
    ASSERT_EQ(cx_lib_init(0), 1);
}

TEST(MsgDeathTest, SlimmedReadWithThePoolOnIsFatal) {
    // The slimmed reader hits CX_BUG_ON when the pool is on, even on an empty ring; the death
    // test's child process keeps the pool and log level from changing in the parent.
    EXPECT_DEATH(
        {
            cx_msg_pool_init(1);
            cx_log_set_output_level(7);
            cx_ringbuf *rb = cx_ringbuf_new(0);
            cx_msg_read_msg_slimmed(rb);
        },
        "CX-BUG at msg:[0-9]+/cx_msg_read_msg_slimmed\\(\\): ");
}

}  // namespace
