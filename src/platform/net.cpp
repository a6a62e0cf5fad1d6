// POSIX sockets in place of the original socket API: one send or receive
// per call on the caller's non-blocking descriptor.
#include "platform/cx_net.h"

#include <cerrno>
#include <climits>
#include <sys/socket.h>

namespace {

int g_last_error;

inline size_t clamp_len(uint32_t len) { return len > INT32_MAX ? (size_t)INT32_MAX : len; }

// Runs one socket call, retrying EINTR, and saves the error number
// right after it.
template <class Call>
int32_t net_call(Call call) {
    ssize_t r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    g_last_error = r < 0 ? errno : 0;
    return r < 0 ? -1 : (int32_t)r;
}

}  // namespace

int32_t cx_net_send(int fd, const void *buf, uint32_t len, bool more) {
    int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    return net_call([&] { return ::send(fd, buf, clamp_len(len), flags); });
}

int32_t cx_net_recv(int fd, void *buf, uint32_t len) {
    return net_call([&] { return ::recv(fd, buf, clamp_len(len), 0); });
}

int cx_net_last_error() { return g_last_error; }

int cx_net_would_block() { return g_last_error == EAGAIN || g_last_error == EWOULDBLOCK; }

int32_t cx_net_fail(int err) {
    g_last_error = err;
    errno = err;
    return -1;
}
