/*
 * Tests the GMP helpers and RSA routines. Numbers convert to and from fixed-width big-endian
 * bytes, and random numbers use exactly the requested bits. The RSA tests check a small
 * known-answer key, a round trip with a generated 1024-bit key, and an abort when the input is not
 * below the modulus.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cx_random.h"
#include "cx_rsa.h"

namespace {

// Wraps an mpz_t so it is cleared even when an ASSERT leaves the test early.
struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
};

TEST(MpzBytes, ConversionsAreBigEndianAndFixedWidth) {
    Mpz x;
    std::vector<uint8_t> in(128, 0), out(128, 0xee);
    in[0] = 0x80;
    in[127] = 0x05;
    // The width is given in bits: 1024 bits is 128 bytes. in[0] = 0x80 sets bit 1023, and in[127]
    // = 0x05 sets bits 2 and 0.
    cx_mpz_from_bytes(x.v, in.data(), 1024);
    EXPECT_EQ(mpz_sizeinbase(x.v, 2), 1024u);
    EXPECT_TRUE(mpz_tstbit(x.v, 1023) && mpz_tstbit(x.v, 2) && mpz_tstbit(x.v, 0));
    // out is prefilled with 0xee, so matching in shows that every byte was written.
    cx_mpz_to_bytes(out.data(), x.v, 1024);
    EXPECT_EQ(out, in);

    // Leading zero bytes are written.
    mpz_set_ui(x.v, 1);
    std::vector<uint8_t> one(64, 0xee), want(64, 0);
    want[63] = 1;
    cx_mpz_to_bytes(one.data(), x.v, 512);
    EXPECT_EQ(one, want);

    // Only the low bits of a wider number are written.
    mpz_set_str(x.v, "123456789abcdef", 16);
    uint8_t low[3];
    // 0x123456789abcdef at 24 bits keeps only the low three bytes: ab cd ef.
    cx_mpz_to_bytes(low, x.v, 24);
    EXPECT_EQ(low[0], 0xab);
    EXPECT_EQ(low[1], 0xcd);
    EXPECT_EQ(low[2], 0xef);
}

// Over 64 draws every one of the bits, the top one included, is set in some
// draw and clear in another (a fault-free source misses this with
// probability below 2^-50), and no draw has a bit above them.
TEST(MpzBytes, RandomNumberUsesAllOfItsBitsAndNoMore) {
    ASSERT_EQ(cx_random_init(), 1);
    // any collects the OR of the draws and every the AND. all_ones is 2^bits - 1, for 12 bits
    // 0xfff.
    Mpz x, any, every, all_ones;
    for (uint32_t bits : {1u, 12u, 17u, 512u}) {
        SCOPED_TRACE(bits);
        mpz_set_ui(all_ones.v, 0);
        mpz_setbit(all_ones.v, bits);
        mpz_sub_ui(all_ones.v, all_ones.v, 1);
        mpz_set_ui(any.v, 0);
        mpz_set(every.v, all_ones.v);
        for (int draw = 0; draw < 64; draw++) {
            ASSERT_EQ(cx_random_mpz(x.v, bits), 1);
            EXPECT_LE(mpz_sizeinbase(x.v, 2), bits);
            mpz_ior(any.v, any.v, x.v);
            mpz_and(every.v, every.v, x.v);
        }
        EXPECT_EQ(mpz_cmp(any.v, all_ones.v), 0);
        // every ending at zero means each bit was clear in at least one draw.
        EXPECT_EQ(mpz_sgn(every.v), 0);
    }
    // A width of 0 gives zero.
    ASSERT_EQ(cx_random_mpz(x.v, 0), 1);
    EXPECT_EQ(mpz_sgn(x.v), 0);
}

// Textbook example: N = 61 * 53, e = 17, d = 2753; 65^17 mod 3233 = 2790.
TEST(Rsa, TextbookKeyKnownAnswer) {
    cx_rsa_key pub, priv;
    cx_rsa_key_init(&pub);
    cx_rsa_key_init(&priv);
    // A 16-bit key gives 2-byte ciphertexts.
    pub.keylen = priv.keylen = 16;
    mpz_set_ui(pub.N, 3233);
    mpz_set_ui(priv.N, 3233);
    mpz_set_ui(pub.exponent, 17);
    mpz_set_ui(priv.exponent, 2753);
    const uint8_t m[1] = {65};
    uint8_t c[2], back[1];
    cx_rsa_encrypt(c, m, 1, &pub);
    // 2790 = 10 * 256 + 230, so the big-endian bytes are 0x0a and 0xe6.
    EXPECT_EQ(c[0], 2790 >> 8);
    EXPECT_EQ(c[1], 2790 & 0xff);
    // The length given to decrypt is the plaintext length, here 1 byte.
    cx_rsa_decrypt(back, c, 1, &priv);
    EXPECT_EQ(back[0], 65);
    // 2790 is below 3233 and so accepted; the modulus itself is not.
    EXPECT_EQ(cx_rsa_below_modulus(c, 2, &pub), 1);
    const uint8_t at_n[2] = {3233 >> 8, 3233 & 0xff};
    EXPECT_EQ(cx_rsa_below_modulus(at_n, 2, &pub), 0);
    cx_rsa_key_clear(&pub);
    cx_rsa_key_clear(&priv);
}

TEST(Rsa, GeneratedKeyRoundTrip) {
    ASSERT_EQ(cx_random_init(), 1);
    cx_rsa_key pub, priv;
    ASSERT_EQ(cx_rsa_keygen(&pub, &priv, 1024, 17), 1);
    EXPECT_EQ(pub.keylen, 1024);
    EXPECT_EQ(mpz_sizeinbase(pub.N, 2), 1024u);
    EXPECT_EQ(mpz_cmp(pub.N, priv.N), 0);
    // The 17 passed to keygen is seen here as the public exponent's bit length.
    EXPECT_EQ(mpz_sizeinbase(pub.exponent, 2), 17u);
    EXPECT_TRUE(mpz_odd_p(pub.exponent));

    uint8_t key[64], cipher[128], back[64];
    ASSERT_EQ(cx_random_bytes(key, sizeof key), sizeof key);
    key[0] |= 0x80;  // a full 512-bit number
    cx_rsa_encrypt(cipher, key, sizeof key, &pub);
    // The low 64 bytes of the 128-byte ciphertext differ from the key, so the message was not
    // passed through unchanged.
    EXPECT_NE(0, memcmp(cipher + 64, key, 64));
    cx_rsa_decrypt(back, cipher, sizeof back, &priv);
    EXPECT_EQ(0, memcmp(back, key, sizeof key));
    cx_rsa_key_clear(&pub);
    cx_rsa_key_clear(&priv);
}

// The library's own checks stay active whatever NDEBUG says.
TEST(RsaDeathTest, NumberNotBelowModulusAborts) {
    cx_rsa_key key;
    cx_rsa_key_init(&key);
    key.keylen = 16;
    mpz_set_ui(key.N, 3233);
    mpz_set_ui(key.exponent, 17);
    const uint8_t at_n[2] = {3233 >> 8, 3233 & 0xff};
    uint8_t out[2];
    // The pattern matches the text of the failed check, so each call must die on its own
    // comparison against N.
    EXPECT_DEATH(cx_rsa_encrypt(out, at_n, 2, &key), "mpz_cmp \\(msg, key->N\\) < 0");
    EXPECT_DEATH(cx_rsa_decrypt(out, at_n, 1, &key), "mpz_cmp \\(cipher, key->N\\) < 0");
    cx_rsa_key_clear(&key);
}

}  // namespace
