// Bytes of the process heap in use, for tests that show a leak as heap
// growth proportional to the number of rounds. Every copy of the library in
// the process allocates from this one heap, so the figure sees records that
// one module makes and another releases.
#pragma once
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
inline size_t cx_test_heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
inline size_t cx_test_heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
#endif
