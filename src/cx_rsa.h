// Textbook RSA on GMP (no padding) and conversions between big integers
// and big-endian byte strings.
#pragma once
#include <cstdint>
#include <gmp.h>

struct cx_rsa_key {
    int32_t keylen;   // key length in bits
    mpz_t exponent;   // public exponent in a public key, private in a private key
    mpz_t N;          // modulus
};

// keylen = 1024, exponent and N set to 0.
void cx_rsa_key_init(cx_rsa_key *key);
// Wipes and releases the two numbers.
void cx_rsa_key_clear(cx_rsa_key *key);

// in: len bytes (len <= keylen/8, their number below N); out: keylen/8 bytes.
void cx_rsa_encrypt(uint8_t *out, const uint8_t *in, int32_t len, const cx_rsa_key *key);
// in: keylen/8 bytes (their number below N); out: the low len bytes of the result.
void cx_rsa_decrypt(uint8_t *out, const uint8_t *in, int32_t len, const cx_rsa_key *key);
// 1 when the big-endian number of the len bytes is below key->N. Callers
// check input from the peer with it before they encrypt or decrypt.
int cx_rsa_below_modulus(const uint8_t *in, uint32_t len, const cx_rsa_key *key);

// Generates a key pair of bits bits with a public exponent of ebits bits;
// initialises both records. Returns 1, or 0 when the random source fails
// (the records are then initialised and hold no key).
int cx_rsa_keygen(cx_rsa_key *pub, cx_rsa_key *priv, uint32_t bits, uint32_t ebits);

// out receives the low bits of x as bits/8 big-endian bytes (bits % 8 == 0).
void cx_mpz_to_bytes(uint8_t *out, const mpz_t x, uint32_t bits);
// x = the unsigned big-endian number of bits/8 bytes of in (bits % 8 == 0).
void cx_mpz_from_bytes(mpz_t x, const uint8_t *in, uint32_t bits);
// x = a random number of at most bits bits. Returns 1, or 0 when the
// random source fails.
int cx_random_mpz(mpz_t x, uint32_t bits);
// Wipes the limbs of x, then releases it.
void cx_mpz_wipe_clear(mpz_t x);
