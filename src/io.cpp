// Random source, RC4 and wiping of secrets.
#include <cstring>

#include "cx_log.h"
#include "cx_random.h"
#include "cx_wipe.h"
#include "platform/cx_net.h"

namespace {
// Set once the random source has been opened; a module that never opens
// it cannot draw random bytes.
bool g_random_open;
}  // namespace

int cx_random_init() {
    if (g_random_open) return 1;
    cx::wiped<uint8_t[16]> probe;
    g_random_open = cx_platform_random(probe.v, sizeof probe.v) != 0;
    return g_random_open ? 1 : 0;
}

uint32_t cx_random_bytes(void *buf, uint32_t n) {
    if (!g_random_open || !cx_platform_random(buf, n)) return 0;
    return n;
}

void cx_wipe(void *p, size_t n) { cx::wipe(p, n); }

void cx_rc4_init(const uint8_t *key, uint32_t keylen, cx_rc4_state *state) {
    CX_ASSERT(keylen > 0);
    uint8_t *S = state->S;
    for (uint32_t i = 0; i < 256; i++) S[i] = (uint8_t)i;
    uint32_t j = 0, k = 0;
    for (uint32_t i = 0; i < 256; i++) {
        uint8_t t = S[i];
        j = (j + key[k] + t) & 0xff;
        S[i] = S[j];
        S[j] = t;
        if (++k == keylen) k = 0;
    }
    state->x = 0;
    state->y = 0;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cx_rc4_crypt gathers keystream little-endian");

void cx_rc4_crypt(void *buf, size_t len, cx_rc4_state *state) {
    uint8_t *__restrict p = static_cast<uint8_t *>(buf);
    uint8_t *__restrict S = state->S;
    uint32_t x = state->x, y = state->y;
    // S[x+1] is loaded before this step's stores, so the CPU never has to
    // order it behind them; when y hit x+1 the store just made is the value.
    uint32_t xn = (x + 1) & 0xff, sxn = S[xn];
    auto next = [&]() -> uint64_t {
        x = xn;
        uint32_t sx = sxn;
        y = (y + sx) & 0xff;
        xn = (x + 1) & 0xff;
        sxn = S[xn];
        uint32_t sy = S[y];
        S[y] = (uint8_t)sx;
        S[x] = (uint8_t)sy;
        if (y == xn) sxn = sx;
        return S[(sx + sy) & 0xff];
    };
    // Eight keystream bytes are gathered into one word and XORed with
    // eight bytes of buf (byte k of the word in memory is keystream byte k).
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t ks = next();
        ks |= next() << 8;
        ks |= next() << 16;
        ks |= next() << 24;
        ks |= next() << 32;
        ks |= next() << 40;
        ks |= next() << 48;
        ks |= next() << 56;
        uint64_t w;
        memcpy(&w, p + i, 8);
        w ^= ks;
        memcpy(p + i, &w, 8);
    }
    for (; i < len; i++) p[i] ^= (uint8_t)next();
    state->x = (uint8_t)x;
    state->y = (uint8_t)y;
}
