// The live daemon modules' field reader (modules/live/wire.h) on records as
// another module may leave them: a length field claiming more than the
// 32768-byte body, a cursor past the length. Reads end where the body or the
// length ends, whichever is first. A number that finds its bytes missing
// leaves the cursor where it was; a string whose bytes are missing has
// consumed its length word when that was there, so the cursor stays past it
// (the sanitizer runs check that nothing past the body is touched).
#include <gtest/gtest.h>

#include <string>

#include "cx_msg.h"
#include "test_dbproto_util.h"
#include "wire.h"

namespace {

using dbtest::Body;
using dbtest::bytes;

struct ReaderCase {
    const char *name;
    uint16_t length, cursor;
    // What a u8, a u32 and a string (cap 254) read at the cursor give:
    // the value, or "missing"; then where the string read left the cursor.
    const char *u8, *u32, *text;
    uint16_t after_text;
};

// Body: the string "abc" at 0, 'x' up to 32760, then a string whose length
// word (100) claims bytes past the body, of which "abcd" is there.
const ReaderCase kReaderCases[] = {
    {"length within the body", 8, 0, "0", "4", "abc", 8},
    {"string running past the body", 65535, 32760, "0", "100", "missing", 32764},
    {"u32 running past the body", 65535, 32766, "99", "missing", "missing", 32766},
    {"length past the body, cursor at its end", 65535, 32768, "missing", "missing", "missing", 32768},
    {"cursor past the length", 8, 12, "missing", "missing", "missing", 12},
    {"cursor past the length at the body's last byte", 8, 32767, "missing", "missing", "missing", 32767},
    {"cursor and length past the body", 65535, 65000, "missing", "missing", "missing", 65000},
};

TEST(LiveReader, ReadsEndAtTheBodyOrTheLength) {
    Body body = Body().str("abc");
    body.raw(bytes(32760 - body.b.size(), 'x')).u32(100).raw({'a', 'b', 'c', 'd'});
    ASSERT_EQ(body.b.size(), CX_MSG_BODY_MAX);
    dbtest::Msg m(dbtest::make_msg(0x10000, body));
    for (const ReaderCase &c : kReaderCases) {
        SCOPED_TRACE(c.name);
        auto reader = [&] { return live::Reader(dbtest::left_as(m.get(), c.length, c.cursor)); };
        // A number read, and the cursor left where it was when it is missing.
        auto number = [&](auto v) {
            live::Reader r = reader();
            if (r.uint(v)) return std::to_string(v);
            EXPECT_EQ(m->cursor, c.cursor);
            return std::string("missing");
        };
        EXPECT_EQ(number(uint8_t{}), c.u8);
        EXPECT_EQ(number(uint32_t{}), c.u32);
        live::Reader r = reader();
        live::Text t;
        EXPECT_EQ(r.text(t, 254) ? std::string(t.s, t.n) : std::string("missing"), c.text);
        EXPECT_EQ(m->cursor, c.after_text);
    }
}

}  // namespace
