// Chunk runs of file data: what a byte source fills into a message under a
// budget, and what a message's chunks give to a byte sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "cx_msg.h"
#include "cxdb_codec.h"
#include "cxdb_stream.h"
#include "test_dbproto_util.h"

namespace {

using dbtest::bytes;
using dbtest::hex;

using dbtest::Msg;
using dbtest::MemorySink;
using dbtest::MemorySource;
using dbtest::pattern;

// The chunks of a body, checked against the source bytes they carry.
std::vector<uint32_t> chunk_sizes(const cx_msg *m, const bytes &data, size_t &pos) {
    std::vector<uint32_t> sizes;
    for (uint32_t at = 0; at < m->length;) {
        uint32_t n = (uint32_t)m->body[at] << 8 | m->body[at + 1];
        EXPECT_TRUE(std::equal(m->body + at + 2, m->body + at + 2 + n, data.begin() + pos));
        sizes.push_back(n);
        pos += n;
        at += 2 + n;
    }
    return sizes;
}

TEST(DbStream, SourceFillsChunksUpToTheBudget) {
    using V = std::vector<uint32_t>;
    struct {
        size_t size;
        uint32_t budget;
        std::vector<V> messages;  // chunk sizes per message
        std::vector<cxdb::Fill> results;
    } cases[] = {
        // 40000 bytes: a full budget of 31768 (seven chunks and the last 3096), then the rest meets the end.
        {40000, 31768, {{4096, 4096, 4096, 4096, 4096, 4096, 4096, 3096}, {4096, 4096, 40}},
         {cxdb::Fill::more, cxdb::Fill::end}},
        // A full read, then a read of 0 bytes ends the source without a chunk.
        {4096, 31768, {{4096}}, {cxdb::Fill::end}},
        {0, 31768, {{}}, {cxdb::Fill::end}},
        // The budget runs out exactly at the end: the next fill finds nothing.
        {100, 100, {{100}, {}}, {cxdb::Fill::more, cxdb::Fill::end}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        MemorySource src{pattern(c.size)};
        size_t pos = 0;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            Msg m(cx_msg_new(0x1ffff));
            cxdb::Writer w(m.get());
            EXPECT_EQ(cxdb::put_chunks(w, src.source(), c.budget), c.results[i]);
            EXPECT_TRUE(w.ok());
            EXPECT_EQ(chunk_sizes(m.get(), src.data, pos), c.messages[i]);
        }
        EXPECT_EQ(pos, c.size);
    }
}

TEST(DbStream, ReadsAskForTheRestOfTheBudget) {
    MemorySource src{pattern(10000)};
    Msg m(cx_msg_new(0x1ffff));
    cxdb::Writer w(m.get());
    EXPECT_EQ(cxdb::put_chunks(w, src.source(), 5000), cxdb::Fill::more);
    EXPECT_EQ(src.asked, (std::vector<uint32_t>{4096, 904}));
    EXPECT_EQ(cxdb::put_chunks(w, src.source(), 0), cxdb::Fill::more);
    EXPECT_EQ(src.asked.size(), 2u);
}

TEST(DbStream, FailingSourceStopsTheFill) {
    MemorySource src(pattern(10000), 4096);
    Msg m(cx_msg_new(0x1ffff));
    cxdb::Writer w(m.get());
    EXPECT_EQ(cxdb::put_chunks(w, src.source(), 31768), cxdb::Fill::failed);
    EXPECT_EQ(src.asked.size(), 2u);
}

TEST(DbStream, ChunksGoToTheSinkInOneWrite) {
    struct {
        const char *body;
        int result;
        std::vector<bytes> writes;
    } cases[] = {
        {"0003 616263 0000 0002 6465", 1, {hex("6162636465")}},
        {"0002 6162", 1, {hex("6162")}},
        {"", 1, {}},
        {"0001 61 00", 1, {hex("61")}},                // a lone last byte ends the run
        {"0001 61 0001 62 0005 6263", 0, {hex("6162")}},  // a chunk cut short: the ones before it
        {"0005 6263", 0, {}},
        {"0000 0000", 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        Msg m(dbtest::make_msg(0x21000, hex(c.body)));
        MemorySink sink;
        EXPECT_EQ(cxdb::get_chunks(m.get(), sink.sink()), c.result);
        EXPECT_EQ(sink.writes, c.writes);
    }
}

// A chunk is taken only when its bytes lie within both the length and the
// body: one claiming bytes past the body (the length field claims more than
// the body) or a cursor past the length ends the run with the chunks before.
TEST(DbStream, ChunksEndAtTheBodyOrTheLength) {
    const bytes body = dbtest::full_body(hex("0002 6162 9c40"), 'd');  // the second chunk claims 40000 bytes
    struct {
        const char *name;
        uint16_t length, cursor;
        int result;
        std::vector<bytes> writes;
    } cases[] = {
        {"chunk past the body", 65535, 0, 0, {hex("6162")}},
        {"cursor past the length", 2, 4, 1, {}},
        {"cursor past the body", 65535, 40000, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Msg m(dbtest::make_msg(0x21000, body));
        m->length = c.length;
        m->cursor = c.cursor;
        MemorySink sink;
        EXPECT_EQ(cxdb::get_chunks(m.get(), sink.sink()), c.result);
        EXPECT_EQ(sink.writes, c.writes);
    }
}

TEST(DbStream, FailingSinkFailsTheRun) {
    Msg m(dbtest::make_msg(0x21000, hex("0001 61 0001 62 0001 63")));
    MemorySink sink;
    sink.fail_at = 0;
    EXPECT_EQ(cxdb::get_chunks(m.get(), sink.sink()), -1);
    EXPECT_TRUE(sink.writes.empty());
}

TEST(DbStream, ChunksRoundTripThroughAMessage) {
    MemorySource src{pattern(70000)};
    MemorySink sink;
    cxdb::Fill f = cxdb::Fill::more;
    while (f == cxdb::Fill::more) {
        Msg m(cx_msg_new(0x1ffff));
        cxdb::Writer w(m.get());
        w.put(uint32_t{7});  // a field in front of the chunks
        f = cxdb::put_chunks(w, src.source(), 31768);
        ASSERT_TRUE(w.ok());
        uint32_t first = 0;
        ASSERT_TRUE(cx_msg_get_u32(m.get(), &first));
        EXPECT_EQ(cxdb::get_chunks(m.get(), sink.sink()), 1);
    }
    EXPECT_EQ(f, cxdb::Fill::end);
    bytes joined;
    for (const bytes &b : sink.writes) joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(joined, src.data);
}

}  // namespace
