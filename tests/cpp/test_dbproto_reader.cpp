// The bounded reply reader and the decoders that look at a record's length
// and cursor themselves, on records as another module may leave them: a
// length field claiming more than the 32768-byte body, a cursor past the
// length. Reads end where the body or the length ends, whichever is first
// (the sanitizer runs check that nothing past the body is touched).
#include <gtest/gtest.h>

#include <string>

#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_fields.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::Body;
using dbtest::bytes;

constexpr uint32_t kData = 0x21000;

struct DbReader : ::testing::Test {
    DbReader() { cx_list_nodes_init(); }
};

struct ReaderCase {
    const char *name;
    uint16_t length, cursor;
    uint32_t left;
    bool at_end;
    // get_string and get_string_tail ('/') into 3 bytes: the text, or
    // "missing:" and what the destination holds then.
    const char *string, *tail;
};

// Body: "a/bc" at 0, "q/rs" at 12, 'x' up to 32760, then a string whose
// length word (100) claims bytes past the body, of which "ab/c" is there.
const ReaderCase kReaderCases[] = {
    {"length within the body", 21, 0, 21, false, "a/", "bc"},
    {"string running past the body", 65535, 32760, 8, false, "missing:", "missing:"},
    {"length past the body, cursor at its end", 65535, 32768, 0, true, "missing:", "missing:"},
    {"cursor past the length", 9, 12, 0, true, "missing:", "missing:"},
    {"cursor past the length at the body's last byte", 9, 32767, 0, true, "missing:", "missing:"},
    {"cursor and length past the body", 65535, 65000, 0, true, "missing:", "missing:"},
};

TEST_F(DbReader, ReadsEndAtTheBodyOrTheLength) {
    Body head = Body().str("a/bc").raw(bytes(3, 'x')).str("q/rs");
    head.raw(bytes(32760 - head.b.size(), 'x')).u32(100).raw({'a', 'b', '/', 'c'});
    ASSERT_EQ(head.b.size(), CX_MSG_BODY_MAX);
    dbtest::Msg m(dbtest::make_msg(kData, head));
    for (const ReaderCase &c : kReaderCases) {
        SCOPED_TRACE(c.name);
        auto reader = [&] { return cxdb::Reader(dbtest::left_as(m.get(), c.length, c.cursor)); };
        auto text = [](bool read, const char *dst) { return (read ? "" : "missing:") + std::string(dst); };
        EXPECT_EQ(reader().left(), c.left);
        EXPECT_EQ(reader().at_end(), c.at_end);
        char dst[3] = "?";
        cxdb::Reader in = reader();
        EXPECT_EQ(text(in.get_string(dst, sizeof dst), dst), c.string);
        in = reader();
        EXPECT_EQ(text(in.get_string_tail(dst, sizeof dst, '/'), dst), c.tail);
    }
}

// The short field catalogue stops where fewer than 2 bytes are left: an entry
// that ends at the body's end is the last, whatever the length field claims.
TEST_F(DbReader, FieldInfoListEndsAtTheBody) {
    const Body body = Body().u32(1).u32(2).u16(4).u8(3).str(std::string(32747, 'd')).str("");
    ASSERT_EQ(body.b.size(), CX_MSG_BODY_MAX);
    for (uint16_t length : {(uint16_t)CX_MSG_BODY_MAX, (uint16_t)65535}) {
        SCOPED_TRACE(length);
        dbtest::Reply r = dbtest::reply(kData, body);
        cxdb_reply_msg(r.get())->length = length;
        cx_list *l = cxdb_field_info_list_handle(r.get());
        ASSERT_EQ(cx_list_length(l), 1u);
        const auto *f = static_cast<const cxdb_field_info *>(l->data);
        EXPECT_EQ(f->type, 3);
        EXPECT_EQ(f->id, 4);
        cx_list_free_full(l);
    }
}

}  // namespace
