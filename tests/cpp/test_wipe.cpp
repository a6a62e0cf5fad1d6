// The wipe of secrets: it zeroes exactly the bytes it is given, and under
// AddressSanitizer a wipe that runs past its block is reported as any other
// write past a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cx_random.h"
#include "cx_wipe.h"

namespace {

struct WipeFn {
    const char *name;
    void (*wipe)(void *, size_t);
};
// cx_wipe of the support library and the header's wipe the method layer uses.
const WipeFn kWipes[] = {{"cx_wipe", cx_wipe}, {"cx::wipe", cx::wipe}};

TEST(Wipe, ZeroesExactlyTheBytesGiven) {
    for (const WipeFn &w : kWipes) {
        SCOPED_TRACE(w.name);
        std::vector<uint8_t> b(32, 0xaa);
        w.wipe(b.data() + 8, 16);
        w.wipe(nullptr, 16);
        w.wipe(b.data(), 0);
        std::vector<uint8_t> expected(32, 0xaa);
        std::fill(expected.begin() + 8, expected.begin() + 24, 0);
        EXPECT_EQ(b, expected);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Not a *DeathTest suite, so that the sanitizer run, which leaves those out,
// runs it: the report is what it checks.
TEST(CheckedWipe, WipePastAHeapBlockIsReported) {
    for (const WipeFn &w : kWipes) {
        SCOPED_TRACE(w.name);
        EXPECT_DEATH(
            {
                void *p = malloc(16);
                w.wipe(p, 64);
                free(p);
            },
            "heap-buffer-overflow");
    }
}
#endif

}  // namespace
