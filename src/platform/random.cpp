// The kernel's random source in place of the original provider API.
#include <cerrno>
#include <sys/random.h>

#include "platform/cx_net.h"

int cx_platform_random(void *buf, size_t n) {
    auto *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        ssize_t r = getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        p += r;
        n -= (size_t)r;
    }
    return 1;
}
