/*
 * Exercises the tracked allocator, its string and size helpers, and the in-place field splitter.
 * Tests read the block header directly: a 2-byte id at p-8, a 2-byte magic at p-6, a 4-byte size
 * at p-4, and a guard byte at p[size]. Death tests open the log before running, so the fault line
 * printed before the abort reaches the output their regex is matched against. Splitter tests use
 * writable char arrays because splitting cuts the text in place, and cx_split_restore puts it
 * back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_config.h"
#include "cx_log.h"

namespace {

// Reads the 4-byte size stored just before the user pointer; memcpy avoids an unaligned load.
uint32_t header_size(const void *p) {
    uint32_t size;
    memcpy(&size, static_cast<const uint8_t *>(p) - 4, sizeof size);
    return size;
}

// ---------------------------------------------------------------------------
// Allocator

TEST(Alloc, BlockCarriesHeaderAndGuard) {
    // Each size, including 0, must carry the same 8-byte header in front of the pointer.
    for (uint32_t size : {0u, 1u, 100u}) {
        auto *p = static_cast<uint8_t *>(cx_malloc(42, size));
        uint16_t id, magic;
        memcpy(&id, p - 8, 2);
        memcpy(&magic, p - 6, 2);
        EXPECT_EQ(id, 42);
        EXPECT_EQ(magic, CX_MALLOC_MAGIC);
        EXPECT_EQ(header_size(p), size);
        EXPECT_EQ(p[size], CX_MALLOC_GUARD) << size;  // size 0: the guard sits at the pointer
        cx_free(p);
    }
    // Freeing null must return quietly rather than reach the fault report.
    cx_free(nullptr);
}

TEST(Alloc, CopiesAndZeroes) {
    auto *z = static_cast<uint8_t *>(cx_zalloc(7, 64));
    EXPECT_EQ(std::vector<uint8_t>(z, z + 64), std::vector<uint8_t>(64, 0));
    cx_free(z);

    char *s = cx_strdup(8, "hello");
    EXPECT_STREQ(s, "hello");
    // The recorded size counts the terminating NUL: five letters plus one gives 6.
    EXPECT_EQ(header_size(s), 6u);
    cx_free(s);
    EXPECT_EQ(cx_strdup(8, nullptr), nullptr);

    const uint8_t bytes[] = {1, 0, 2};
    auto *d = static_cast<uint8_t *>(cx_memdup(9, bytes, 3));
    EXPECT_EQ(memcmp(d, bytes, 3), 0);
    cx_free(d);
    EXPECT_EQ(cx_memdup(9, nullptr, 3), nullptr);
}

TEST(Alloc, StrlcpyCutsAndTerminates) {
    char dst[8];
    memset(dst, 'x', sizeof dst);
    // Returns the full source length, 6, even when cutting: size 4 leaves room for three
    // characters and the NUL.
    EXPECT_EQ(cx_strlcpy(dst, "abcdef", 4), 6u);
    EXPECT_STREQ(dst, "abc");
    memset(dst, 'x', sizeof dst);
    // Size 0 writes nothing, not even a terminator, so dst keeps its 'x'.
    EXPECT_EQ(cx_strlcpy(dst, "abcdef", 0), 6u);
    EXPECT_EQ(dst[0], 'x');
    EXPECT_EQ(cx_strlcpy(dst, "abc", sizeof dst), 3u);
    EXPECT_STREQ(dst, "abc");
}

TEST(Alloc, SizeHelpersReturnRepresentableSizes) {
    // Results that still fit in 32 bits pass through: UINT32_MAX - 1 + 1 is UINT32_MAX, and 3 * 16
    // + 32 is 80.
    EXPECT_EQ(cx_size_add(UINT32_MAX - 1, 1), UINT32_MAX);
    EXPECT_EQ(cx_size_mul_add(3, 16, 32), 80u);
}

// Release faults report at Error on General, then abort.
struct AllocDeathTest : ::testing::Test {
    // Opening the log to every level lets the Error line be printed for the death regex; TearDown
    // quiets it again.
    void SetUp() override { cx_log_set_output_level(CX_LOG_DEBUG); }
    void TearDown() override { cx_log_set_output_level(CX_LOG_ALERT); }
};

TEST_F(AllocDeathTest, OverwrittenGuardAborts) {
    EXPECT_DEATH(
        {
            auto *p = static_cast<char *>(cx_malloc(5, 10));
            p[10] = 'x';
            cx_free(p);
        },
        "\\[General:Error\\] Free pointer 0x[0-9a-f]+ has been overwritten \\(id: 5, size: 10\\)");
}

TEST_F(AllocDeathTest, DoubleFreeAborts) {
    // The platform allocator reuses a released block's first bytes (our
    // header) at once, so the state "released, memory not reused" is made
    // by hand: the magic that cx_free leaves behind.
    EXPECT_DEATH(
        {
            auto *p = static_cast<uint8_t *>(cx_malloc(5, 10));
            const uint16_t dead = CX_MALLOC_DEAD;
            memcpy(p - 6, &dead, sizeof dead);
            cx_free(p);
        },
        "FREE: pointer 0x[0-9a-f]+ is already freed");
}

TEST_F(AllocDeathTest, ForeignPointerAborts) {
    // The buffer is zeroed, so the header read before fake + 8 holds no known magic; alignas keeps
    // that header read aligned.
    EXPECT_DEATH(
        {
            alignas(8) uint8_t fake[16] = {};
            cx_free(fake + 8);
        },
        "FREE: pointer 0x[0-9a-f]+ is not allocated");
}

TEST_F(AllocDeathTest, IdAboveTheLevelsHighestAborts) {
#if CX_MAX_ALLOC_ID < 209
    // Id 209 is checked only on levels whose highest id is lower; the level's highest id plus one
    // aborts on every level, and the highest id itself is freed normally.
    EXPECT_DEATH(cx_free(cx_malloc(209, 4)), "FREE: Freeing pointer 0x[0-9a-f]+ has invalid id: 209");
#endif
    EXPECT_DEATH(cx_free(cx_malloc(CX_MAX_ALLOC_ID + 1, 4)), "has invalid id: " + std::to_string(CX_MAX_ALLOC_ID + 1));
    cx_free(cx_malloc(CX_MAX_ALLOC_ID, 4));
}

TEST_F(AllocDeathTest, UnrepresentableSizeIsExhaustion) {
    // An overflowing size is reported as running out of memory, through the same report and abort
    // as a failed cx_malloc.
    EXPECT_DEATH(cx_size_mul_add(UINT32_MAX, 2, 0),
                 "Failed to allocate .*\n.*CX-BUG at malloc_posix:[0-9]+/cx_malloc\\(\\): Out of Memory");
    EXPECT_DEATH(cx_size_add(UINT32_MAX, 1), "Out of Memory");
}

// ---------------------------------------------------------------------------
// String utilities

TEST(StrUtil, Count) {
    // Counts separator characters, not fields: four fields, three commas.
    EXPECT_EQ(cx_str_count("a,b,,c", ','), 3u);
    EXPECT_EQ(cx_str_count("abc", ','), 0u);
    EXPECT_EQ(cx_str_count("", ','), 0u);
}

TEST(StrUtil, NibbleEncodeAndDecode) {
    // Each byte becomes two characters, low nibble first, each nibble added to '0': 'A' (0x41)
    // gives "14", and encode_str also encodes the NUL, giving "00".
    char *t = cx_nibble_encode_str(11, "AB");
    EXPECT_STREQ(t, "142400");
    auto *d = cx_nibble_decode(12, t);
    ASSERT_NE(d, nullptr);
    // Decoding yields half as many bytes as characters, and that count is the block's recorded
    // size.
    EXPECT_EQ(header_size(d), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d), 3), std::string("AB\0", 3));
    cx_free(d);
    cx_free(t);

    t = cx_nibble_encode_str(11, nullptr);
    EXPECT_STREQ(t, "00");
    cx_free(t);

    // Nibbles 10 to 15 land past '9', so 0x0f encodes as "?0" and 0x5a as ":5".
    const uint8_t all[] = {0x00, 0x0f, 0xf0, 0xff, 0x5a};
    t = cx_nibble_encode(11, all, sizeof all);
    EXPECT_STREQ(t, "00?00???:5");
    d = cx_nibble_decode(12, t);
    EXPECT_EQ(memcmp(d, all, sizeof all), 0);
    cx_free(d);
    cx_free(t);
}

TEST(StrUtil, NibbleDecodeRefusesOddLengthAndHighCharacters) {
    // '@' is '0' plus 16, one past the largest nibble; 0x80 is a high byte; an odd length leaves
    // half a byte.
    for (const char *bad : {"142", "1@", "@1", "0\x80"}) EXPECT_EQ(cx_nibble_decode(12, bad), nullptr) << bad;
    // An empty string decodes to a zero-size block, not to null.
    auto *empty = cx_nibble_decode(12, "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(header_size(empty), 0u);
    cx_free(empty);
}

TEST(StrUtil, Strcasecmp) {
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"abc", "ABC", 0}, {"abc", "ABD", -1}, {"ab", "ABC", -67}, {"abc", "ab", 99},
        {"", "", 0},       {"[", "a", '[' - 'a'},  // '[' lies between 'Z' and 'a': not folded
        {"a\xe9", "A", -23},                        // bytes are signed: 0xe9 is -23
    };
    // The exact values are pinned: when one string ends first, the result is the other's next byte
    // unfolded, so 0 - 'C' gives -67 and 'c' - 0 gives 99.
    for (const auto &c : cases) EXPECT_EQ(cx_strcasecmp(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(StrUtil, PercentEscape) {
    const std::string set = " !?#$%&'()*+-./:;<=>@[\\]^_`{|}";
    // Room for every input byte to triple, plus the NUL.
    char dst[3 * 40 + 1];
    for (char c : set) {
        char want[4];
        snprintf(want, sizeof want, "%%%02X", (unsigned)(uint8_t)c);
        // The return counts input bytes consumed, not the three characters written.
        EXPECT_EQ(cx_percent_escape(dst, &c, 1), 1u);
        EXPECT_STREQ(dst, want) << c;
    }
    // Letters, digits, the comma, '"', '~', high bytes and NUL pass unchanged.
    const char plain[] = "aZ9,\"~\xe9\0x";
    EXPECT_EQ(cx_percent_escape(dst, plain, 9), 9u);
    // The NUL inside plain is copied like any other byte, and the output is terminated after all
    // 9.
    EXPECT_EQ(std::string(dst, 10), std::string(plain, 9) + '\0');
    cx_percent_escape(dst, "a b", 3);
    EXPECT_STREQ(dst, "a%20b");
}

// ---------------------------------------------------------------------------
// Field splitter

std::string numbered_fields(int n) {
    std::string s;
    // Builds "0,1,...,n-1", so field i reads as the decimal form of i.
    for (int i = 0; i < n; i++) s += (i ? "," : "") + std::to_string(i);
    return s;
}

TEST(Split, FieldsIncludingEmptyOnes) {
    char text[] = "a,b,,c";
    cx_split sp;
    // Splitting writes NULs into the text, so it must be a writable array.
    EXPECT_EQ(cx_split_init(text, &sp, ',', 0), 1);
    const char *want[] = {"a", "b", "", "c"};
    for (uint32_t i = 0; i < 4; i++) EXPECT_STREQ(cx_split_get(&sp, i), want[i]) << i;
    EXPECT_EQ(cx_split_get(&sp, 4), nullptr);

    char empty[] = "";
    EXPECT_EQ(cx_split_init(empty, &sp, ',', 0), 1);
    EXPECT_STREQ(cx_split_get(&sp, 0), "");
    EXPECT_EQ(cx_split_get(&sp, 1), nullptr);

    // A failed init leaves sp so that get returns null.
    EXPECT_EQ(cx_split_init(nullptr, &sp, ',', 0), 0);
    EXPECT_EQ(cx_split_get(&sp, 0), nullptr);
}

TEST(Split, FieldLimitKeepsTheRestInTheLastField) {
    char text[] = "a,b,c,d";
    cx_split sp;
    // With a limit of 2, the second field keeps its remaining separators.
    cx_split_init(text, &sp, ',', 2);
    EXPECT_STREQ(cx_split_get(&sp, 0), "a");
    EXPECT_STREQ(cx_split_get(&sp, 1), "b,c,d");
    EXPECT_EQ(cx_split_get(&sp, 2), nullptr);
}

TEST(Split, SequentialAccessAcrossWindows) {
    std::string orig = numbered_fields(130);
    std::vector<char> text(orig.begin(), orig.end());
    text.push_back('\0');
    cx_split sp;
    cx_split_init(text.data(), &sp, ',', 0);
    // The 50th slot of a window holds the start of a field not yet cut.
    EXPECT_EQ(sp.last, 48u);
    // Reading in order moves from the first window into later ones without any explicit fill.
    for (uint32_t i = 0; i < 130; i++) ASSERT_STREQ(cx_split_get(&sp, i), std::to_string(i).c_str()) << i;
    EXPECT_EQ(cx_split_get(&sp, 130), nullptr);
    // restore writes the cut separators back, so the text matches the original again.
    cx_split_restore(&sp);
    EXPECT_EQ(std::string(text.data()), orig);
}

TEST(Split, SkipsForwardButNotBehindTheWindow) {
    std::string orig = numbered_fields(200);
    std::vector<char> text(orig.begin(), orig.end());
    text.push_back('\0');
    cx_split sp;
    cx_split_init(text.data(), &sp, ',', 0);
    EXPECT_STREQ(cx_split_get(&sp, 3), "3");
    EXPECT_STREQ(cx_split_get(&sp, 120), "120");
    EXPECT_STREQ(cx_split_get(&sp, 121), "121");
    EXPECT_STREQ(cx_split_get(&sp, 199), "199");
    // Once the window has moved past field 3, get does not go back for it; only an explicit fill
    // does.
    EXPECT_EQ(cx_split_get(&sp, 3), nullptr);
    // A fill may go back explicitly.
    EXPECT_EQ(cx_split_fill(&sp, 10), 1);
    EXPECT_STREQ(cx_split_get(&sp, 10), "10");
    EXPECT_STREQ(cx_split_get(&sp, 11), "11");
}

}  // namespace
