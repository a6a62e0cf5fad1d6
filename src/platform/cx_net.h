// Platform layer of the secure transport: socket I/O on a descriptor and
// the kernel's random source.
#pragma once
#include <cstddef>
#include <cstdint>

// One send (MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE) or one
// receive on fd; EINTR is retried. Returns the byte count (0 from recv: the
// peer closed) or -1. A length above INT32_MAX is cut to INT32_MAX.
// The error number is saved right after the call (0 after a success).
// more: the caller sends further bytes right behind these (MSG_MORE), so the
// kernel may hold a partly filled segment for them; the last send of what
// the caller has queued passes false, or its bytes wait in the kernel.
int32_t cx_net_send(int fd, const void *buf, uint32_t len, bool more = false);
int32_t cx_net_recv(int fd, void *buf, uint32_t len);

// The error number saved by the last call of this layer (0 after a success).
int cx_net_last_error();
// 1 when the last call failed only because the socket would block
// (EAGAIN/EWOULDBLOCK): not an error, call again when the socket is ready.
int cx_net_would_block();
// Reports a failure without a socket call: saves err, sets errno, returns -1.
int32_t cx_net_fail(int err);

// Fills buf with n bytes from getrandom(2), looping over short draws and
// EINTR. Returns 1 when all n bytes were drawn, 0 on failure.
int cx_platform_random(void *buf, size_t n);
