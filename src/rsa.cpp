// Textbook RSA on GMP and the byte conversions of the key exchange.
#include <initializer_list>

#include "cx_log.h"
#include "cx_random.h"
#include "cx_rsa.h"

namespace {

// An mpz_t that is wiped and released when it goes out of scope.
struct mpz_owner {
    mpz_t v;
    mpz_owner() { mpz_init(v); }
    mpz_owner(const mpz_owner &) = delete;
    mpz_owner &operator=(const mpz_owner &) = delete;
    // Runs on every exit path, including early returns from the owning function.
    ~mpz_owner() { cx_mpz_wipe_clear(v); }
};

}  // namespace

void cx_mpz_wipe_clear(mpz_t x) {
    // Covers the whole allocated limb array, not just the current value's limbs, since a number
    // that shrank leaves old limbs beyond its size.
    cx_wipe(x->_mp_d, (size_t)x->_mp_alloc * sizeof(mp_limb_t));
    mpz_clear(x);
}

void cx_mpz_from_bytes(mpz_t x, const uint8_t *in, uint32_t bits) {
    const uint32_t len = bits;
    CX_ASSERT((len&7) == 0);
    // Big-endian, most significant byte first: bytes 01 02 give 258.
    mpz_import(x, bits / 8, 1, 1, 1, 0, in);
}

void cx_mpz_to_bytes(uint8_t *out, const mpz_t x, uint32_t bits) {
    const uint32_t len = bits;
    CX_ASSERT((len&7) == 0);
    // The output is exactly bits / 8 bytes. Smaller values get leading zeros, so 258 in 32 bits
    // gives 00 00 01 02; of a larger value only the low bytes are written.
    uint32_t n = bits / 8;
    // Byte i from the end is byte i % sizeof(limb) of limb i / sizeof(limb);
    // limbs beyond the number's size read as 0.
    for (uint32_t i = 0; i < n; i++) {
        mp_limb_t limb = mpz_getlimbn(x, (mp_size_t)(i / sizeof(mp_limb_t)));
        out[n - 1 - i] = (uint8_t)(limb >> (8 * (i % sizeof(mp_limb_t))));
    }
}

int cx_random_mpz(mpz_t x, uint32_t bits) {
    mpz_set_ui(x, 0);
    uint32_t n = (bits + 7) / 8;
    // x is 0 on the failure path; bits 0 succeeds with x = 0 and draws nothing.
    if (n == 0) return 1;
    uint8_t *buf = new uint8_t[n];
    int ok = cx_random_bytes(buf, n) == n;
    if (ok) {
        // The first bits bits of the drawn bytes, read big-endian.
        mpz_import(x, n, 1, 1, 1, 0, buf);
        // Drops the 8n - bits surplus low bits: for bits = 12, n = 2, the top 12 of the 16 drawn
        // bits remain.
        mpz_tdiv_q_2exp(x, x, 8 * n - bits);
    }
    cx_wipe(buf, n);
    delete[] buf;
    return ok;
}

void cx_rsa_key_init(cx_rsa_key *key) {
    key->keylen = 1024;
    mpz_init(key->exponent);
    mpz_init(key->N);
}

void cx_rsa_key_clear(cx_rsa_key *key) {
    cx_mpz_wipe_clear(key->exponent);
    cx_mpz_wipe_clear(key->N);
}

int cx_rsa_below_modulus(const uint8_t *in, uint32_t len, const cx_rsa_key *key) {
    mpz_owner m;
    cx_mpz_from_bytes(m.v, in, 8 * len);
    return mpz_cmp(m.v, key->N) < 0;
}

void cx_rsa_encrypt(uint8_t *out, const uint8_t *in, int32_t len, const cx_rsa_key *key) {
    CX_ASSERT(len >= 0);
    CX_ASSERT(len <= key->keylen/8);
    mpz_owner msg_owner, c;
    mpz_ptr msg = msg_owner.v;
    cx_mpz_from_bytes(msg, in, 8 * (uint32_t)len);
    CX_ASSERT(mpz_sgn (msg) >= 0);
    CX_ASSERT(mpz_cmp (msg, key->N) < 0);
    mpz_powm(c.v, msg, key->exponent, key->N);
    cx_mpz_to_bytes(out, c.v, (uint32_t)key->keylen);
}

void cx_rsa_decrypt(uint8_t *out, const uint8_t *in, int32_t len, const cx_rsa_key *key) {
    CX_ASSERT(len >= 0);
    mpz_owner cipher_owner, m;
    mpz_ptr cipher = cipher_owner.v;
    cx_mpz_from_bytes(cipher, in, (uint32_t)key->keylen);
    CX_ASSERT(mpz_sgn (cipher) >= 0);
    CX_ASSERT(mpz_cmp (cipher, key->N) < 0);
    mpz_powm(m.v, cipher, key->exponent, key->N);
    cx_mpz_to_bytes(out, m.v, 8 * (uint32_t)len);
}

int cx_rsa_keygen(cx_rsa_key *pub, cx_rsa_key *priv, uint32_t bits, uint32_t ebits) {
    CX_ASSERT(bits >= 16 && ebits >= 1);
    cx_rsa_key_init(pub);
    cx_rsa_key_init(priv);
    pub->keylen = priv->keylen = (int32_t)bits;
    mpz_owner p, q, phi, t;
    auto draw_prime = [&](mpz_t prime) {
        if (!cx_random_mpz(prime, bits / 2)) return false;
        // The set top bit makes each candidate exactly bits / 2 bits long before mpz_nextprime
        // moves it up.
        mpz_setbit(prime, bits / 2 - 1);
        mpz_nextprime(prime, prime);
        return true;
    };
    auto fail = [&] {
        for (cx_rsa_key *k : {pub, priv}) {
            mpz_set_ui(k->exponent, 0);
            mpz_set_ui(k->N, 0);
        }
        // Both keys are zeroed but stay initialized, so they still need clearing.
        return 0;
    };
    do {
        if (!draw_prime(p.v) || !draw_prime(q.v)) return fail();
        mpz_sub_ui(phi.v, p.v, 1);
        mpz_sub_ui(t.v, q.v, 1);
        mpz_mul(phi.v, phi.v, t.v);
        do {
            if (!cx_random_mpz(pub->exponent, ebits)) return fail();
            mpz_setbit(pub->exponent, 0);
            // The exponent is odd with its top bit set. It is redrawn until it has an inverse
            // modulo phi, which becomes the private exponent.
            mpz_setbit(pub->exponent, ebits - 1);
        } while (!mpz_invert(priv->exponent, pub->exponent, phi.v));
        mpz_mul(pub->N, p.v, q.v);
        mpz_set(priv->N, pub->N);
    } while (mpz_sizeinbase(pub->N, 2) != bits);
    return 1;
}
