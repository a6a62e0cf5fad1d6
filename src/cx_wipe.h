// The wipe of secrets, header-only so that code linking no support library
// (the method layer) uses the same one.
#pragma once
#include <cstddef>
#include <cstring>

namespace cx {

// Overwrites n bytes at p with zeros in a way the compiler cannot drop. The
// sanitizer builds (CX_CHECKED_WIPE) zero with memset, whose range
// AddressSanitizer checks (it does not check explicit_bzero), and keep the
// stores with a compiler barrier that takes p and clobbers memory.
inline void wipe(void *p, size_t n) {
    if (!p || !n) return;
#ifdef CX_CHECKED_WIPE
    memset(p, 0, n);
    asm volatile("" : : "r"(p) : "memory");
#else
    explicit_bzero(p, n);
#endif
}

}  // namespace cx
