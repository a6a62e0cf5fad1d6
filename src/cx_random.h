// Random source, RC4 stream cipher and wiping of secrets.
#pragma once
#include <cstddef>
#include <cstdint>

// Opens the random source (checks that the kernel supplies random bytes).
// Until it has succeeded, cx_random_bytes fails. Returns 1 or 0.
int cx_random_init();
// Fills buf with n random bytes. Returns n, or 0 on failure.
uint32_t cx_random_bytes(void *buf, uint32_t n);

// RC4 state: 258 bytes, x, y and the permutation S.
struct cx_rc4_state {
    uint8_t x;
    uint8_t y;
    uint8_t S[256];
};
static_assert(sizeof(cx_rc4_state) == 258);

// Key schedule of a key of keylen bytes (keylen > 0) into state.
void cx_rc4_init(const uint8_t *key, uint32_t keylen, cx_rc4_state *state);
// XORs len bytes of buf in place with the next len keystream bytes; the
// state advances, so successive calls continue one keystream.
void cx_rc4_crypt(void *buf, size_t len, cx_rc4_state *state);

// Overwrites n bytes with zeros in a way the compiler cannot drop.
void cx_wipe(void *p, size_t n);

namespace cx {

// A value that is wiped when it goes out of scope (keys, saved cipher states).
template <class T>
struct wiped {
    T v{};
    wiped() = default;
    wiped(const wiped &) = delete;
    wiped &operator=(const wiped &) = delete;
    ~wiped() { cx_wipe(&v, sizeof v); }
};

}  // namespace cx
