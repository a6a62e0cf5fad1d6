// Secure socket: the client and server handshake state machines and the
// RC4-encrypted stream.
#include <cerrno>
#include <cstring>

#include "cx_alloc.h"
#include "cx_log.h"
#include "cx_sock.h"
#include "platform/cx_net.h"

const uint8_t cx_sock_server_greeting[CX_SOCK_GREETING_LEN] = {0x43, 0x58, 0x53, 0x01};
const uint8_t cx_sock_client_greeting[CX_SOCK_GREETING_LEN] = {0x43, 0x58, 0x43, 0x01};

namespace {

constexpr int32_t kPubKeyBytes = 2 * CX_SOCK_KEY_BYTES;  // exponent and modulus on the wire

// Handshake buffer size: the public key on the client, keylen bytes on the server.
size_t hs_size(const cx_sock *s) { return s->server ? (size_t)s->keylen : (size_t)kPubKeyBytes; }

template <class T>
T *zalloc_n(size_t n = 1) {
    return static_cast<T *>(cx_plain_zalloc(n * sizeof(T)));
}

void wipe_free(void *p, size_t n) {
    if (!p) return;
    cx_wipe(p, n);
    cx_plain_free(p);
}

// Outcome of one step on a handshake piece: 1 complete, 0 call again, -1 failed.
// A piece is gathered or sent across calls; fill counts its bytes so far
// and is 0 again when the piece is complete.

// Receives the rest of a piece of want bytes into hs_buf. With decrypt the
// bytes are deciphered with the receive stream as they arrive; with expect
// they must match it (a wrong prefix fails at once).
int gather(cx_sock *s, int32_t want, bool decrypt, const uint8_t *expect = nullptr) {
    uint8_t *at = s->hs_buf + s->fill;
    int32_t r = cx_net_recv(s->fd, at, (uint32_t)(want - s->fill));
    if (r < 0) return cx_net_would_block() ? 0 : -1;
    if (r == 0) return -1;  // the peer closed
    if (decrypt) cx_rc4_crypt(at, (size_t)r, s->recv_stream);
    s->fill += r;
    if (expect && memcmp(s->hs_buf, expect, (size_t)s->fill) != 0) return -1;
    if (s->fill < want) return 0;
    s->fill = 0;
    return 1;
}

// Sends the rest of a piece of len bytes at data.
int put(cx_sock *s, const uint8_t *data, int32_t len) {
    int32_t r = cx_net_send(s->fd, data + s->fill, (uint32_t)(len - s->fill));
    if (r < 0) return cx_net_would_block() ? 0 : -1;
    s->fill += r;
    if (s->fill < len) return 0;
    s->fill = 0;
    return 1;
}

// Result of a step that did not complete: 0 to call again, or -1 and the
// record is marked useless.
int stalled(cx_sock *s, int step) {
    if (step < 0) {
        s->failed = 1;
        return -1;
    }
    return 0;
}

// The server's key as gathered in hs_buf, taken into rsa_pubkey and checked:
// an exponent of at least 3, a modulus of exactly keylen bits that is
// greater than our key K1, and the expected key when one was given.
bool accept_server_key(cx_sock *s) {
    cx_rsa_key *k = s->rsa_pubkey;
    cx_mpz_from_bytes(k->exponent, s->hs_buf, CX_SOCK_KEYLEN);
    cx_mpz_from_bytes(k->N, s->hs_buf + CX_SOCK_KEY_BYTES, CX_SOCK_KEYLEN);
    if (mpz_cmp_ui(k->exponent, 3) < 0) return false;
    if (mpz_sizeinbase(k->N, 2) != (size_t)s->keylen) return false;
    if (!cx_rsa_below_modulus(s->own_key, CX_SOCK_SESSION_KEY, k)) return false;
    if (s->expect_key && memcmp(s->hs_buf, s->expected_key, kPubKeyBytes) != 0) return false;
    return true;
}

// Allocates the buffers both sides hold and draws the own key; the receive
// stream is keyed with it. False when an allocation or the random source failed.
bool setup_common(cx_sock *s) {
    s->own_key = zalloc_n<uint8_t>(CX_SOCK_SESSION_KEY);
    s->recv_stream = zalloc_n<cx_rc4_state>();
    s->send_stream = zalloc_n<cx_rc4_state>();
    s->hs_buf = zalloc_n<uint8_t>(hs_size(s));
    if (!s->own_key || !s->recv_stream || !s->send_stream || !s->hs_buf) return false;
    if (cx_random_bytes(s->own_key, CX_SOCK_SESSION_KEY) != CX_SOCK_SESSION_KEY) return false;
    cx_rc4_init(s->own_key, CX_SOCK_SESSION_KEY, s->recv_stream);
    s->state = 0;
    return true;
}

}  // namespace

cx_sock *cx_sock_init_client(cx_sock *sock, int fd) {
    memset(sock, 0, sizeof *sock);
    sock->fd = fd;
    sock->keylen = CX_SOCK_KEYLEN;
    sock->rsa_pubkey = zalloc_n<cx_rsa_key>();
    if (sock->rsa_pubkey) cx_rsa_key_init(sock->rsa_pubkey);
    if (!sock->rsa_pubkey || !setup_common(sock)) {
        cx_sock_free(sock);
        return nullptr;
    }
    CX_ASSERT(sock->keylen == 1024);
    return sock;
}

cx_sock *cx_sock_init_server(cx_sock *sock, int fd, cx_rsa_key *pubkey, cx_rsa_key *privkey) {
    memset(sock, 0, sizeof *sock);
    sock->server = 1;
    sock->rsa_pubkey = pubkey;
    sock->privkey = privkey;
    sock->fd = fd;
    sock->keylen = pubkey->keylen;
    CX_ASSERT(sock->keylen == 1024);
    CX_ASSERT(privkey != nullptr);
    if (!setup_common(sock)) {
        cx_sock_free(sock);
        return nullptr;
    }
    return sock;
}

void cx_sock_free(cx_sock *sock) {
    if (!sock) return;
    wipe_free(sock->own_key, CX_SOCK_SESSION_KEY);
    wipe_free(sock->hs_buf, hs_size(sock));
    wipe_free(sock->recv_stream, sizeof(cx_rc4_state));
    wipe_free(sock->send_stream, sizeof(cx_rc4_state));
    // The client owns the key record it filled from the wire; the server's
    // keys belong to its caller.
    if (!sock->server && sock->rsa_pubkey) {
        cx_rsa_key_clear(sock->rsa_pubkey);
        cx_plain_free(sock->rsa_pubkey);
    }
    cx_wipe(sock, sizeof *sock);
}

namespace {
bool in_handshake(const cx_sock *s) {
    return s->hs_buf && !s->failed && s->state >= 0 && s->state < CX_SOCK_STATE_DONE;
}
}  // namespace

// The client reads in the even states, the server in the odd ones.
int cx_sock_want_read(const cx_sock *sock) {
    return in_handshake(sock) && (sock->state % 2 == 0) != (sock->server != 0);
}

int cx_sock_want_write(const cx_sock *sock) {
    return in_handshake(sock) && (sock->state % 2 == 1) != (sock->server != 0);
}

int cx_sock_negotiate_client(int mayread, int maywrite, cx_sock *s) {
    if (s->failed || !s->hs_buf || s->server) return -1;
    for (;;) {
        int r;
        switch (s->state) {
        case 0:  // server greeting
            if (!mayread) return 0;
            r = gather(s, CX_SOCK_GREETING_LEN, false, cx_sock_server_greeting);
            if (r != 1) return stalled(s, r);
            s->state = 1;
            continue;
        case 1:  // client greeting
            if (!maywrite) return 0;
            r = put(s, cx_sock_client_greeting, CX_SOCK_GREETING_LEN);
            if (r != 1) return stalled(s, r);
            s->state = 2;
            return 0;
        case 2:  // the server's exponent and modulus
            if (!mayread) return 0;
            r = gather(s, kPubKeyBytes, false);
            if (r != 1) return stalled(s, r);
            if (!accept_server_key(s)) return stalled(s, -1);
            // K1 under the server's key, kept until it is all sent.
            cx_rsa_encrypt(s->hs_buf, s->own_key, CX_SOCK_SESSION_KEY, s->rsa_pubkey);
            s->state = 3;
            continue;
        case 3:  // encrypted K1
            if (!maywrite) return 0;
            r = put(s, s->hs_buf, CX_SOCK_KEY_BYTES);
            if (r != 1) return stalled(s, r);
            s->state = 4;
            return 0;
        case 4:  // K2 under RC4(K1)
            if (!mayread) return 0;
            r = gather(s, CX_SOCK_SESSION_KEY, true);
            if (r != 1) return stalled(s, r);
            cx_rc4_init(s->hs_buf, CX_SOCK_SESSION_KEY, s->send_stream);
            cx_wipe(s->hs_buf, hs_size(s));
            s->state = CX_SOCK_STATE_DONE;
            return 1;
        case CX_SOCK_STATE_DONE:
            return 1;
        default:
            return 0;
        }
    }
}

int cx_sock_negotiate_server(int mayread, int maywrite, cx_sock *s) {
    if (s->failed || !s->hs_buf || !s->server) return -1;
    for (;;) {
        int r;
        switch (s->state) {
        case 0:  // server greeting
            if (!maywrite) return 0;
            r = put(s, cx_sock_server_greeting, CX_SOCK_GREETING_LEN);
            if (r != 1) return stalled(s, r);
            s->state = 1;
            return 0;
        case 1:  // client greeting
            if (!mayread) return 0;
            r = gather(s, CX_SOCK_GREETING_LEN, false, cx_sock_client_greeting);
            if (r != 1) return stalled(s, r);
            cx_mpz_to_bytes(s->hs_buf, s->rsa_pubkey->exponent, CX_SOCK_KEYLEN);
            cx_mpz_to_bytes(s->hs_buf + CX_SOCK_KEY_BYTES, s->rsa_pubkey->N, CX_SOCK_KEYLEN);
            s->state = 2;
            continue;
        case 2:  // exponent and modulus
            if (!maywrite) return 0;
            r = put(s, s->hs_buf, kPubKeyBytes);
            if (r != 1) return stalled(s, r);
            s->state = 3;
            return 0;
        case 3: {  // encrypted K1
            if (!mayread) return 0;
            CX_ASSERT(s->rsa_pubkey->keylen / 8 <= 128);
            r = gather(s, CX_SOCK_KEY_BYTES, false);
            if (r != 1) return stalled(s, r);
            // A number not below the modulus is the client's fault, not ours.
            if (!cx_rsa_below_modulus(s->hs_buf, CX_SOCK_KEY_BYTES, s->privkey)) return stalled(s, -1);
            cx::wiped<uint8_t[CX_SOCK_SESSION_KEY]> k1;
            cx_rsa_decrypt(k1.v, s->hs_buf, CX_SOCK_SESSION_KEY, s->privkey);
            cx_rc4_init(k1.v, CX_SOCK_SESSION_KEY, s->send_stream);
            // K2 under RC4(K1), kept until it is all sent.
            cx_wipe(s->hs_buf, hs_size(s));
            memcpy(s->hs_buf, s->own_key, CX_SOCK_SESSION_KEY);
            cx_rc4_crypt(s->hs_buf, CX_SOCK_SESSION_KEY, s->send_stream);
            s->state = 4;
            continue;
        }
        case 4:  // K2
            if (!maywrite) return 0;
            r = put(s, s->hs_buf, CX_SOCK_SESSION_KEY);
            if (r != 1) return stalled(s, r);
            cx_wipe(s->hs_buf, hs_size(s));
            s->state = CX_SOCK_STATE_DONE;
            return 1;
        case CX_SOCK_STATE_DONE:
            return 1;
        default:
            return 0;
        }
    }
}

int cx_sock_expect_server_key(cx_sock *sock, const uint8_t *exp, const uint8_t *mod) {
    // Taken only while it can still take effect: the key is checked against
    // it when its last byte arrives (the end of state 2). A record that holds
    // no handshake (failed, finished, released, or a server) refuses it.
    if (!in_handshake(sock) || sock->server || sock->state > 2) return 0;
    memcpy(sock->expected_key, exp, CX_SOCK_KEY_BYTES);
    memcpy(sock->expected_key + CX_SOCK_KEY_BYTES, mod, CX_SOCK_KEY_BYTES);
    sock->expect_key = 1;
    return 1;
}

int cx_sock_server_key(const cx_sock *sock, uint8_t *exp_out, uint8_t *mod_out) {
    if (sock->state != CX_SOCK_STATE_DONE || sock->failed || !sock->rsa_pubkey) return 0;
    cx_mpz_to_bytes(exp_out, sock->rsa_pubkey->exponent, CX_SOCK_KEYLEN);
    cx_mpz_to_bytes(mod_out, sock->rsa_pubkey->N, CX_SOCK_KEYLEN);
    return 1;
}

int32_t cx_sock_send(void *buf, uint32_t len, cx_sock *sock, bool more) {
    if (sock->state != CX_SOCK_STATE_DONE) return cx_net_fail(ENOTCONN);
    if (len > INT32_MAX) len = INT32_MAX;
    cx::wiped<cx_rc4_state> saved;
    saved.v = *sock->send_stream;
    cx_rc4_crypt(buf, len, sock->send_stream);
    int32_t r = cx_net_send(sock->fd, buf, len, more);
    if (r == (int32_t)len) return r;
    // Not all accepted: buf back to plaintext, then the stream advanced
    // over exactly the accepted bytes (which stay ciphertext).
    *sock->send_stream = saved.v;
    cx_rc4_crypt(buf, len, sock->send_stream);
    *sock->send_stream = saved.v;
    if (r > 0) cx_rc4_crypt(buf, (size_t)r, sock->send_stream);
    return r;
}

int32_t cx_sock_recv(void *buf, uint32_t len, cx_sock *sock) {
    if (sock->state != CX_SOCK_STATE_DONE) return cx_net_fail(ENOTCONN);
    int32_t r = cx_net_recv(sock->fd, buf, len);
    if (r > 0) cx_rc4_crypt(buf, (size_t)r, sock->recv_stream);
    return r;
}
