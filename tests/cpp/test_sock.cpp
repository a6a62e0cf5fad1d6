#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cx_sock.h"
#include "platform/cx_net.h"
#include "sock_fixture.h"

// Every send and receive of this binary goes through these definitions,
// which pass the call on unchanged unless a test caps how many bytes one
// call may move: that makes the socket split every handshake piece the
// way TCP may.
namespace {
size_t g_io_cap;  // 0: no cap
// When set, the random source hands out these bytes (a client's K1) instead.
std::vector<uint8_t> g_fixed_random;
}  // namespace

extern "C" ssize_t send(int fd, const void *buf, size_t n, int flags) {
    if (g_io_cap && n > g_io_cap) n = g_io_cap;
    return socktest::record_send(n, flags, syscall(SYS_sendto, fd, buf, n, flags, nullptr, 0));
}

extern "C" ssize_t recv(int fd, void *buf, size_t n, int flags) {
    if (g_io_cap && n > g_io_cap) n = g_io_cap;
    return syscall(SYS_recvfrom, fd, buf, n, flags, nullptr, nullptr);
}

extern "C" ssize_t getrandom(void *buf, size_t n, unsigned flags) {
    if (g_fixed_random.empty()) return syscall(SYS_getrandom, buf, n, flags);
    if (n > g_fixed_random.size()) abort();
    memcpy(buf, g_fixed_random.data(), n);
    return (ssize_t)n;
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes to_bytes(const mpz_t x) {
    Bytes b(CX_SOCK_KEY_BYTES);
    cx_mpz_to_bytes(b.data(), x, CX_SOCK_KEYLEN);
    return b;
}

Bytes number(const char *hex) {
    mpz_t x;
    mpz_init_set_str(x, hex, 16);
    Bytes b = to_bytes(x);
    mpz_clear(x);
    return b;
}

const Bytes kServerGreeting(cx_sock_server_greeting, cx_sock_server_greeting + 4);
const Bytes kClientGreeting(cx_sock_client_greeting, cx_sock_client_greeting + 4);

// A non-blocking socketpair: fd[0] for the side under test, fd[1] for its peer.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd)); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

// Raw peer I/O (the tests write little enough to fit the socket buffer).
void peer_write(int fd, const Bytes &b) {
    ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size());
}

Bytes peer_read(int fd, size_t n) {
    Bytes b(n);
    ssize_t r = ::recv(fd, b.data(), n, 0);
    b.resize(r < 0 ? 0 : (size_t)r);
    return b;
}

// Releases a record that a test set up.
struct SockGuard {
    cx_sock s{};
    ~SockGuard() { cx_sock_free(&s); }
};

class Sock : public ::testing::Test {
protected:
    static cx_rsa_key pub, priv;

    static void SetUpTestSuite() {
        ASSERT_EQ(cx_random_init(), 1);
        ASSERT_EQ(cx_rsa_keygen(&pub, &priv, CX_SOCK_KEYLEN, 17), 1);
    }
    static void TearDownTestSuite() {
        cx_rsa_key_clear(&pub);
        cx_rsa_key_clear(&priv);
    }
    void TearDown() override {
        g_io_cap = 0;
        g_fixed_random.clear();
    }

    Bytes pub_exp() const { return to_bytes(pub.exponent); }
    Bytes pub_mod() const { return to_bytes(pub.N); }

    // Drives both handshakes as a select loop would, until neither returns 0.
    static void run_handshake(cx_sock *c, cx_sock *s, int &rc, int &rs) {
        rc = rs = 0;
        for (int round = 0; round < 100000 && (rc == 0 || rs == 0); round++) {
            if (rc == 0) rc = cx_sock_negotiate_client(cx_sock_want_read(c), cx_sock_want_write(c), c);
            if (rs == 0) rs = cx_sock_negotiate_server(cx_sock_want_read(s), cx_sock_want_write(s), s);
        }
    }

    // Moves msg from one record to the other through the encrypted stream,
    // resending what a send did not take, as the callers do. Returns what
    // the receiver decrypted.
    static std::string transfer(cx_sock *from, cx_sock *to, const std::string &msg) {
        Bytes work(msg.begin(), msg.end());
        size_t sent = 0;
        std::string got;
        for (int round = 0; round < 1000000 && got.size() < msg.size(); round++) {
            if (sent < work.size()) {
                int32_t r = cx_sock_send(work.data() + sent, (uint32_t)(work.size() - sent), from);
                if (r < 0) {
                    EXPECT_TRUE(cx_net_would_block()) << "send errno " << cx_net_last_error();
                    if (!cx_net_would_block()) break;
                } else {
                    sent += (size_t)r;
                }
                // What was not taken is plaintext again.
                size_t check = std::min<size_t>(64, work.size() - sent);
                EXPECT_EQ(0, memcmp(work.data() + sent, msg.data() + sent, check));
            }
            uint8_t buf[4096];
            int32_t r = cx_sock_recv(buf, sizeof buf, to);
            if (r > 0) {
                got.append(reinterpret_cast<char *>(buf), (size_t)r);
            } else {
                EXPECT_TRUE(r < 0 && cx_net_would_block()) << "recv " << r;
                if (!(r < 0 && cx_net_would_block())) break;
            }
        }
        return got;
    }

    static std::string pattern(size_t n, unsigned seed) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131 + seed) >> 3);
        return s;
    }
};
cx_rsa_key Sock::pub, Sock::priv;

// The library's client against the library's server, with every send and
// receive limited to cap bytes (0: unlimited): the handshake completes and
// both directions carry data exactly, under split reads and writes.
TEST_F(Sock, HandshakeAndStreamUnderSplitIo) {
    for (size_t cap : {size_t{0}, size_t{1}, size_t{3}, size_t{100}}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        Pair p;
        SockGuard c, s;
        ASSERT_TRUE(cx_sock_init_client(&c.s, p.fd[0]));
        ASSERT_TRUE(cx_sock_init_server(&s.s, p.fd[1], &pub, &priv));
        g_io_cap = cap;
        int rc, rs;
        run_handshake(&c.s, &s.s, rc, rs);
        ASSERT_EQ(rc, 1);
        ASSERT_EQ(rs, 1);
        EXPECT_FALSE(cx_sock_want_read(&c.s) || cx_sock_want_write(&c.s));
        EXPECT_EQ(cx_sock_negotiate_client(1, 1, &c.s), 1);

        Bytes exp(CX_SOCK_KEY_BYTES), mod(CX_SOCK_KEY_BYTES);
        ASSERT_EQ(cx_sock_server_key(&c.s, exp.data(), mod.data()), 1);
        EXPECT_EQ(exp, pub_exp());
        EXPECT_EQ(mod, pub_mod());

        std::string up = pattern(3000, 1), down = pattern(5000, 2);
        EXPECT_EQ(transfer(&c.s, &s.s, up), up);
        EXPECT_EQ(transfer(&s.s, &c.s, down), down);
        EXPECT_EQ(transfer(&c.s, &s.s, "tail"), "tail");
    }
}

// A send larger than the socket takes is accepted in part, then would
// block; the rest, sent later, continues the keystream exactly.
TEST_F(Sock, PartialSendsKeepTheStreamExact) {
    Pair p;
    SockGuard c, s;
    ASSERT_TRUE(cx_sock_init_client(&c.s, p.fd[0]));
    ASSERT_TRUE(cx_sock_init_server(&s.s, p.fd[1], &pub, &priv));
    int rc, rs;
    run_handshake(&c.s, &s.s, rc, rs);
    ASSERT_EQ(rc, 1);
    ASSERT_EQ(rs, 1);

    std::string big = pattern(1 << 20, 3);
    Bytes work(big.begin(), big.end());
    int32_t first = cx_sock_send(work.data(), (uint32_t)work.size(), &c.s);
    ASSERT_GT(first, 0);
    ASSERT_LT(first, (int32_t)work.size());
    EXPECT_EQ(cx_sock_send(work.data() + first, 100, &c.s), -1);
    EXPECT_TRUE(cx_net_would_block());
    EXPECT_EQ(0, memcmp(work.data() + first, big.data() + first, work.size() - first));

    std::string got;
    uint8_t buf[4096];
    for (int32_t r; (r = cx_sock_recv(buf, sizeof buf, &s.s)) > 0;) got.append((char *)buf, (size_t)r);
    EXPECT_TRUE(cx_net_would_block());  // a would-block receive leaves the stream as it was
    ASSERT_EQ(got.size(), (size_t)first);
    got += transfer(&c.s, &s.s, big.substr((size_t)first));
    EXPECT_TRUE(got == big);
}

// Big-endian bytes from hex text.
Bytes from_hex(const char *text) {
    Bytes out;
    for (const char *c = text; c[0] && c[1]; c += 2) out.push_back((uint8_t)std::stoi(std::string(c, 2), nullptr, 16));
    return out;
}

// Known answers of the key exchange, computed apart from this library (with
// Python's pow() and a plain RC4) for the server key below, the client's
// K1 = 01 02 .. 40 and the server's K2 = a5 ^ i (i = 0 .. 63).
const Bytes kKnownExp = from_hex(
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000010001");
const Bytes kKnownMod = from_hex(
    "beb3eac119aebefca34cb60eaaeaa592262d93fbb63c330f24b7e8b8a30358f3"
    "18d6d975cedf3652aff08839f81f50f78825ab0a2a390b2911a88dbb6c64203a"
    "6c078f20f4fd5a2782e8911aff92c5539c72bddd5da05689941eccd351c450d9"
    "f8fbf057eec381e9bff79087531bc14ef31acb423e8a9bcaeda5bbbf216f2d2d");
const Bytes kKnownEncryptedK1 = from_hex(  // K1^e mod N
    "002b161f4307cfbb2cf0dafcb7418c8aa13d09f87dd060b7a790c11a867feacc"
    "ecf8fddceb34ce1bf43e12ed784be74a9cf71af3cbb8f4a8dca0d623cca14cf2"
    "ca44a1936d699021c4929c8978e523b5398fee1e33e830def2e335b7709f2db6"
    "77ac91ba3b7bbad1b253d4a80c0d16c9b5ca1c9f6e7dd50d6e2fab2226b882a9");
const Bytes kKnownK2Wire = from_hex(  // K2 under RC4(K1), keystream bytes 0 .. 63
    "bad5a35ac8e51de18513399b47d30aca74a9804bdf25a699ea03ea65ba6fb8f0"
    "addf5ae4f15f0ffdb3cd47e587bdfb95c89b459beb06c0df89a72e570b06de63");
const Bytes kKnownPingWire = from_hex("11bb8bd1");  // "ping" under RC4(K1), bytes 64 .. 67
const Bytes kKnownPongWire = from_hex("2d431edc");  // "pong" under RC4(K2), bytes 0 .. 3

// A hand-written server that dribbles its bytes: the client's wire bytes
// and both keystreams are checked against the known answers.
TEST_F(Sock, ClientAgainstHandWrittenServer) {
    for (uint8_t i = 1; i <= CX_SOCK_SESSION_KEY; i++) g_fixed_random.push_back(i);
    Pair p;
    SockGuard c;
    ASSERT_TRUE(cx_sock_init_client(&c.s, p.fd[0]));
    g_fixed_random.clear();
    int peer = p.fd[1];
    cx_sock *cl = &c.s;

    EXPECT_EQ(cx_sock_want_read(cl), 1);
    EXPECT_EQ(cx_sock_negotiate_client(1, 1, cl), 0);  // nothing there yet
    for (uint8_t b : from_hex("43585301")) {
        EXPECT_EQ(peer_read(peer, 16).size(), 0u);
        peer_write(peer, {b});
        EXPECT_EQ(cx_sock_negotiate_client(1, 0, cl), 0);
    }
    // Greeting taken; the answer waits for maywrite.
    EXPECT_EQ(cx_sock_want_write(cl), 1);
    EXPECT_EQ(peer_read(peer, 16).size(), 0u);
    EXPECT_EQ(cx_sock_negotiate_client(0, 1, cl), 0);
    EXPECT_EQ(peer_read(peer, 16), from_hex("43584301"));

    // The key in pieces of 100, 100 and 56 bytes; the call that completes
    // it sends the encrypted K1 at once.
    Bytes key = cat({kKnownExp, kKnownMod});
    peer_write(peer, Bytes(key.begin(), key.begin() + 100));
    EXPECT_EQ(cx_sock_negotiate_client(1, 1, cl), 0);
    peer_write(peer, Bytes(key.begin() + 100, key.begin() + 200));
    EXPECT_EQ(cx_sock_negotiate_client(1, 1, cl), 0);
    EXPECT_EQ(peer_read(peer, 256).size(), 0u);
    peer_write(peer, Bytes(key.begin() + 200, key.end()));
    EXPECT_EQ(cx_sock_negotiate_client(1, 1, cl), 0);
    EXPECT_EQ(peer_read(peer, 256), kKnownEncryptedK1);

    // K2, ten bytes at a time.
    for (size_t at = 0; at < kKnownK2Wire.size(); at += 10) {
        size_t n = std::min<size_t>(10, kKnownK2Wire.size() - at);
        peer_write(peer, Bytes(kKnownK2Wire.begin() + (long)at, kKnownK2Wire.begin() + (long)(at + n)));
        EXPECT_EQ(cx_sock_negotiate_client(1, 1, cl), at + n == kKnownK2Wire.size() ? 1 : 0);
    }
    EXPECT_EQ(cx_sock_want_read(cl), 0);

    // Server to client continues RC4(K1); client to server is RC4(K2).
    peer_write(peer, kKnownPingWire);
    uint8_t buf[16];
    ASSERT_EQ(cx_sock_recv(buf, sizeof buf, cl), 4);
    EXPECT_EQ(0, memcmp(buf, "ping", 4));
    uint8_t pong[4] = {'p', 'o', 'n', 'g'};
    ASSERT_EQ(cx_sock_send(pong, 4, cl), 4);
    EXPECT_EQ(peer_read(peer, 16), kKnownPongWire);

    Bytes exp(CX_SOCK_KEY_BYTES), mod(CX_SOCK_KEY_BYTES);
    ASSERT_EQ(cx_sock_server_key(cl, exp.data(), mod.data()), 1);
    EXPECT_EQ(exp, kKnownExp);
    EXPECT_EQ(mod, kKnownMod);
}

// What the peer sends before it shuts its side, and each way the client
// must fail: -1, never an abort, and the record stays failed. A key that
// is refused is refused before anything is encrypted under it.
TEST_F(Sock, ClientFailures) {
    Bytes exp = pub_exp(), mod = pub_mod();
    Bytes other_mod = mod;
    other_mod[127] ^= 2;  // still odd, still 1024 bits
    Bytes short_mod = mod;
    short_mod[0] &= 0x7f;  // 1023 bits at most
    Bytes hello = kServerGreeting;
    struct Case {
        const char *name;
        Bytes sent;            // by the peer
        size_t client_sent;    // bytes the client sent before it failed
        bool pin = false;      // expect the fixture's key
    } cases[] = {
        {"closed at once", {}, 0},
        {"closed in the greeting", {0x43, 0x58}, 0},
        {"wrong greeting", {0x43, 0x58, 0x53, 0x02}, 0},
        {"closed before the key", hello, 4},
        {"closed in the key", cat({hello, exp, Bytes(mod.begin(), mod.begin() + 50)}), 4},
        {"closed before K2", cat({hello, exp, mod}), 4 + 128},
        {"closed in K2", cat({hello, exp, mod, Bytes(10, 0x11)}), 4 + 128},
        {"modulus 0", cat({hello, exp, number("0")}), 4},
        {"modulus 1", cat({hello, exp, number("1")}), 4},
        {"modulus of 1023 bits", cat({hello, exp, short_mod}), 4},
        {"exponent 0", cat({hello, number("0"), mod}), 4},
        {"exponent 1", cat({hello, number("1"), mod}), 4},
        {"exponent 2", cat({hello, number("2"), mod}), 4},
        {"another key than the expected one", cat({hello, exp, other_mod}), 4, true},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        Pair p;
        SockGuard c;
        ASSERT_TRUE(cx_sock_init_client(&c.s, p.fd[0]));
        if (tc.pin) {
            ASSERT_EQ(cx_sock_expect_server_key(&c.s, exp.data(), mod.data()), 1);
        }
        if (!tc.sent.empty()) peer_write(p.fd[1], tc.sent);
        shutdown(p.fd[1], SHUT_WR);
        int r = 0;
        for (int i = 0; i < 10 && r == 0; i++) r = cx_sock_negotiate_client(1, 1, &c.s);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(peer_read(p.fd[1], 1024).size(), tc.client_sent);
        EXPECT_EQ(cx_sock_negotiate_client(1, 1, &c.s), -1);
        EXPECT_FALSE(cx_sock_want_read(&c.s) || cx_sock_want_write(&c.s));
        uint8_t exp_out[128], mod_out[128];
        EXPECT_EQ(cx_sock_server_key(&c.s, exp_out, mod_out), 0);
    }
}

// The client is stopped after every number of handshake steps (both sides
// moving at most 60 bytes per call, so the key and K2 arrive in pieces) and
// given an expected key that is not the server's. It is taken exactly while
// the server's key is not yet checked (states 0 to 2, also with part of the
// key buffered), and then fails the handshake; once refused, it changes
// nothing. Failed, released and server records refuse it too.
TEST_F(Sock, ExpectedKeyTakesEffectInEveryStateThatAcceptsIt) {
    Bytes exp = pub_exp(), mod = pub_mod(), other_mod = mod;
    other_mod[127] ^= 2;
    std::set<std::pair<int32_t, bool>> probed;  // (state, part of a piece buffered or sent)
    for (int steps = 0;; steps++) {
        SCOPED_TRACE("after " + std::to_string(steps) + " steps");
        Pair p;
        SockGuard c, s;
        ASSERT_TRUE(cx_sock_init_client(&c.s, p.fd[0]));
        ASSERT_TRUE(cx_sock_init_server(&s.s, p.fd[1], &pub, &priv));
        g_io_cap = 60;
        int rc = 0, rs = 0;
        for (int i = 0; i < steps && rc == 0; i++) {
            rc = cx_sock_negotiate_client(cx_sock_want_read(&c.s), cx_sock_want_write(&c.s), &c.s);
            if (rs == 0) rs = cx_sock_negotiate_server(cx_sock_want_read(&s.s), cx_sock_want_write(&s.s), &s.s);
        }
        int32_t state = c.s.state;
        probed.insert({state, c.s.fill > 0});
        int taken = cx_sock_expect_server_key(&c.s, exp.data(), other_mod.data());
        EXPECT_EQ(taken, rc == 0 && state <= 2) << "state " << state << ", fill " << c.s.fill;
        run_handshake(&c.s, &s.s, rc, rs);
        EXPECT_EQ(rc, taken ? -1 : 1) << "state " << state;
        if (rc == 1) {
            Bytes got_exp(CX_SOCK_KEY_BYTES), got_mod(CX_SOCK_KEY_BYTES);
            ASSERT_EQ(cx_sock_server_key(&c.s, got_exp.data(), got_mod.data()), 1);
            EXPECT_EQ(got_mod, mod);
        }
        if (state == CX_SOCK_STATE_DONE) break;
        ASSERT_LT(steps, 100);
    }
    for (std::pair<int32_t, bool> seen : {std::pair{0, false}, {1, false}, {2, false}, {2, true}, {3, true},
                                          {4, false}, {4, true}})
        EXPECT_TRUE(probed.count(seen)) << "state " << seen.first << (seen.second ? " in a piece" : "");

    // The right key, given in time, lets the handshake through.
    {
        Pair p;
        SockGuard c, s;
        ASSERT_TRUE(cx_sock_init_client(&c.s, p.fd[0]));
        ASSERT_TRUE(cx_sock_init_server(&s.s, p.fd[1], &pub, &priv));
        EXPECT_EQ(cx_sock_expect_server_key(&s.s, exp.data(), mod.data()), 0);  // not on a server
        ASSERT_EQ(cx_sock_expect_server_key(&c.s, exp.data(), mod.data()), 1);
        int rc, rs;
        run_handshake(&c.s, &s.s, rc, rs);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(rs, 1);
    }
    // A failed record and a released one.
    {
        Pair p;
        SockGuard c;
        ASSERT_TRUE(cx_sock_init_client(&c.s, p.fd[0]));
        shutdown(p.fd[1], SHUT_WR);
        ASSERT_EQ(cx_sock_negotiate_client(1, 1, &c.s), -1);
        EXPECT_EQ(cx_sock_expect_server_key(&c.s, exp.data(), mod.data()), 0);
        cx_sock_free(&c.s);
        EXPECT_EQ(cx_sock_expect_server_key(&c.s, exp.data(), mod.data()), 0);
        EXPECT_EQ(c.s.expect_key, 0);
    }
}

// A hand-written client against the library's server.
TEST_F(Sock, ServerFailures) {
    struct Case {
        const char *name;
        Bytes sent;
        size_t server_sent;  // bytes the server sent before it failed
    } cases[] = {
        {"wrong greeting", {0x43, 0x58, 0x43, 0x00}, 4},
        {"closed in the encrypted key", cat({kClientGreeting, Bytes(100, 0x01)}), 4 + 256},
        {"key number not below the modulus", cat({kClientGreeting, Bytes(128, 0xff)}), 4 + 256},
        {"key number equal to the modulus", cat({kClientGreeting, to_bytes(pub.N)}), 4 + 256},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        Pair p;
        SockGuard s;
        ASSERT_TRUE(cx_sock_init_server(&s.s, p.fd[0], &pub, &priv));
        peer_write(p.fd[1], tc.sent);
        shutdown(p.fd[1], SHUT_WR);
        int r = 0;
        for (int i = 0; i < 10 && r == 0; i++) r = cx_sock_negotiate_server(1, 1, &s.s);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(peer_read(p.fd[1], 1024).size(), tc.server_sent);
        EXPECT_FALSE(cx_sock_want_read(&s.s) || cx_sock_want_write(&s.s));
    }
}

// Nothing goes out or comes in before the handshake is complete.
TEST_F(Sock, StreamRefusedBeforeHandshake) {
    Pair p;
    SockGuard c;
    ASSERT_TRUE(cx_sock_init_client(&c.s, p.fd[0]));
    peer_write(p.fd[1], kServerGreeting);
    uint8_t buf[8] = "secret";
    errno = 0;
    EXPECT_EQ(cx_sock_send(buf, 6, &c.s), -1);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_FALSE(cx_net_would_block());
    EXPECT_EQ(0, memcmp(buf, "secret", 6));
    EXPECT_EQ(cx_sock_recv(buf, sizeof buf, &c.s), -1);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(peer_read(p.fd[1], 16).size(), 0u);
    // The greeting is still there for the handshake.
    EXPECT_EQ(cx_sock_negotiate_client(1, 1, &c.s), 0);
    EXPECT_EQ(peer_read(p.fd[1], 16), kClientGreeting);
    EXPECT_EQ(cx_sock_send(buf, 6, &c.s), -1);
}

TEST_F(Sock, FreeIsIdempotent) {
    cx_sock s{};
    cx_sock_free(&s);  // a zeroed record
    ASSERT_TRUE(cx_sock_init_client(&s, -1));
    cx_sock_free(&s);
    cx_sock_free(&s);
    EXPECT_EQ(s.own_key, nullptr);
    EXPECT_EQ(cx_sock_negotiate_client(1, 1, &s), -1);
    EXPECT_EQ(cx_sock_want_read(&s), 0);
    uint8_t b[1];
    EXPECT_EQ(cx_sock_recv(b, 1, &s), -1);
}

// Runs in a fresh process, where the random source was never opened: the
// client record is refused rather than started with a key that is not random.
TEST(SockDeathTest, ClientWithoutRandomSourceIsRefused) {
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cx_sock s;
            memset(&s, 0x5a, sizeof s);
            bool refused = cx_sock_init_client(&s, -1) == nullptr && s.own_key == nullptr;
            _exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
