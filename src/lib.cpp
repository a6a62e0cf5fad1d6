// Library start-up and tear-down.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cx_ringbuf.h"

// Any failure runs cx_lib_cleanup, so all four tear-downs run, including those whose init was
// never reached.
int cx_lib_init(uint8_t use_msg_pool) {
    if (cx_malloc_init() && cx_list_nodes_init() && cx_ringbuf_pool_init(0) && cx_msg_pool_init(use_msg_pool))
        return 1;
    cx_lib_cleanup();
    return 0;
}

// Tears down in the reverse order of cx_lib_init.
void cx_lib_cleanup() {
    cx_msg_pool_cleanup();
    cx_ringbuf_pool_cleanup();
    cx_list_nodes_cleanup();
    cx_malloc_cleanup();
}
