// A connected pair of secure sockets over a non-blocking socketpair, with the
// handshake completed: the client side for the code under test, the
// library's own server side as the peer.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "cx_random.h"
#include "cx_rsa.h"
#include "cx_sock.h"
#include "platform/cx_net.h"

namespace socktest {

// One send call of the test program: bytes asked for, result, flags.
struct SendCall {
    uint32_t len;
    int32_t result;
    int flags;
};
inline std::vector<SendCall> *g_sends;  // set while a SendRecording lives

// Records the send calls made during its lifetime.
struct SendRecording {
    std::vector<SendCall> calls;
    SendRecording() { g_sends = &calls; }
    ~SendRecording() { g_sends = nullptr; }
    SendRecording(const SendRecording &) = delete;
    SendRecording &operator=(const SendRecording &) = delete;
};

// Called by the send that test_sock.cpp interposes for the whole program.
inline ssize_t record_send(size_t len, int flags, ssize_t result) {
    int saved = errno;
    if (g_sends) g_sends->push_back({(uint32_t)len, (int32_t)result, flags});
    errno = saved;
    return result;
}

// One server key pair for the whole test run (key generation is slow).
struct ServerKey {
    cx_rsa_key pub, priv;
    ServerKey() {
        cx_random_init();
        ok = cx_rsa_keygen(&pub, &priv, CX_SOCK_KEYLEN, 17) == 1;
    }
    bool ok = false;
    static ServerKey &get() {
        static ServerKey key;
        return key;
    }
};

struct SecurePair {
    int fd[2] = {-1, -1};  // client, server
    cx_sock client{}, server{};

    SecurePair() {
        ServerKey &key = ServerKey::get();
        if (!key.ok || socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) return;
        for (int f : fd) fcntl(f, F_SETFL, fcntl(f, F_GETFL) | O_NONBLOCK);
        if (!cx_sock_init_client(&client, fd[0]) || !cx_sock_init_server(&server, fd[1], &key.pub, &key.priv)) return;
        int rc = 0, rs = 0;
        for (int i = 0; i < 100 && (rc != 1 || rs != 1) && rc >= 0 && rs >= 0; ++i) {
            if (rs != 1) rs = cx_sock_negotiate_server(1, 1, &server);
            if (rc != 1) rc = cx_sock_negotiate_client(1, 1, &client);
        }
        connected = rc == 1 && rs == 1;
    }
    ~SecurePair() {
        cx_sock_free(&client);
        cx_sock_free(&server);
        for (int f : fd)
            if (f >= 0) close(f);
    }
    SecurePair(const SecurePair &) = delete;
    SecurePair &operator=(const SecurePair &) = delete;

    bool connected = false;

    // The server sends all of data (waiting while the socket is full).
    void server_send(std::vector<uint8_t> data) {
        size_t off = 0;
        while (off < data.size()) {
            int32_t r = cx_sock_send(data.data() + off, (uint32_t)(data.size() - off), &server);
            if (r > 0) off += (size_t)r;
            else if (r < 0 && cx_net_would_block()) wait(fd[1], POLLOUT);
            else break;
        }
        ASSERT_EQ(off, data.size());
    }
    // Everything the server can read now, decrypted.
    std::vector<uint8_t> server_recv() {
        std::vector<uint8_t> out;
        uint8_t buf[65536];
        for (;;) {
            int32_t r = cx_sock_recv(buf, sizeof buf, &server);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    void close_server() {
        close(fd[1]);
        fd[1] = -1;
    }
    static void wait(int f, short events) {
        pollfd p{f, events, 0};
        poll(&p, 1, 1000);
    }
};

}  // namespace socktest
