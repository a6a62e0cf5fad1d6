// Secure socket: RSA key exchange over a non-blocking TCP socket, then an
// RC4 stream in each direction.
//
// Handshake (numbers big-endian):
//   server -> client  4 bytes    server greeting
//   client -> server  4 bytes    client greeting
//   server -> client  128 + 128  public exponent, modulus N
//   client -> server  128 bytes  K1^e mod N (K1: the client's 64-byte key)
//   server -> client  64 bytes   K2 (the server's key) under RC4(K1)
// Afterwards server -> client continues RC4(K1); client -> server is RC4(K2).
#pragma once
#include <cstdint>

#include "cx_random.h"
#include "cx_rsa.h"

#define CX_SOCK_KEYLEN 1024                       // RSA key length in bits
#define CX_SOCK_KEY_BYTES (CX_SOCK_KEYLEN / 8)    // one key number on the wire
#define CX_SOCK_SESSION_KEY 64                    // own session key in bytes
#define CX_SOCK_GREETING_LEN 4
#define CX_SOCK_STATE_DONE 5

extern const uint8_t cx_sock_server_greeting[CX_SOCK_GREETING_LEN];  // 43 58 53 01
extern const uint8_t cx_sock_client_greeting[CX_SOCK_GREETING_LEN];  // 43 58 43 01

// The record belongs to its creator; the buffers it points to come from
// cx_plain_zalloc and are released by cx_sock_free.
struct cx_sock {
    int32_t fd;
    int32_t keylen;                  // RSA key length in bits (1024)
    uint8_t *own_key;                // this side's session key, 64 bytes
    uint8_t *hs_buf;                 // handshake buffer: 256 bytes (client), keylen bytes (server)
    int32_t fill;                    // bytes gathered in or sent from the current handshake piece
    int32_t state;                   // 0 .. 5 (5: done)
    cx_rc4_state *recv_stream;
    cx_rc4_state *send_stream;
    cx_rsa_key *rsa_pubkey;          // the server's public key (from the wire on the client)
    cx_rsa_key *privkey;             // the server's private key; NULL on the client
    int32_t server;                  // 1 on the server side
    int32_t failed;                  // 1 after a handshake step failed: the record is useless
    int32_t expect_key;              // 1 when expected_key holds the only acceptable server key
    uint8_t expected_key[2 * CX_SOCK_KEY_BYTES];  // exponent, modulus
};

// Sets up a client record in the caller's memory (zeroed first). Returns
// sock, or NULL (holding nothing) when the random source or an allocation fails.
cx_sock *cx_sock_init_client(cx_sock *sock, int fd);
// Sets up a server record; pubkey and privkey stay the caller's. Returns
// sock, or NULL (holding nothing) when the random source or an allocation fails.
cx_sock *cx_sock_init_server(cx_sock *sock, int fd, cx_rsa_key *pubkey, cx_rsa_key *privkey);
// Wipes and releases what the record holds and zeroes it; a zeroed record
// is fine, so a second call does nothing.
void cx_sock_free(cx_sock *sock);

// 1 when the handshake waits for input / has output to send.
int cx_sock_want_read(const cx_sock *sock);
int cx_sock_want_write(const cx_sock *sock);

// One step of the handshake as far as the socket allows; mayread/maywrite
// tell whether the socket is readable/writable now. Returns 1 (complete),
// 0 (call again; would-block is never a failure) or -1 (failed for good).
int cx_sock_negotiate_client(int mayread, int maywrite, cx_sock *sock);
int cx_sock_negotiate_server(int mayread, int maywrite, cx_sock *sock);

// Client, until the server's key is complete (also while its bytes are still
// arriving): only the key with this exponent and modulus (128 big-endian
// bytes each) is accepted; any other fails the handshake. Returns 1, or 0
// when the key was already checked, on a failed, finished or released
// record, and on a server record.
int cx_sock_expect_server_key(cx_sock *sock, const uint8_t *exp, const uint8_t *mod);
// After the handshake: the server's exponent and modulus as 128 big-endian
// bytes each. Returns 1, or 0 (outputs untouched) before it is complete.
int cx_sock_server_key(const cx_sock *sock, uint8_t *exp_out, uint8_t *mod_out);

// Encrypts and sends len bytes of buf in one call. Returns the bytes the
// socket accepted (the send stream advanced by exactly that many; those
// bytes of buf now hold ciphertext, the rest is plaintext again), or -1
// (cx_net_would_block() tells whether the socket would block). The caller
// resends the rest from its own plaintext. Before the handshake is
// complete: -1 with ENOTCONN, nothing sent. more: further bytes are queued
// behind these and go in the next call (see cx_net_send); the call that
// sends the last queued byte passes false.
int32_t cx_sock_send(void *buf, uint32_t len, cx_sock *sock, bool more = false);
// One receive into buf, decrypted in place. Returns the count, 0 when the
// peer closed, -1 on error (the receive stream untouched). Before the
// handshake is complete: -1 with ENOTCONN, nothing read.
int32_t cx_sock_recv(void *buf, uint32_t len, cx_sock *sock);
