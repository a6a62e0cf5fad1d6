// Instance layout of CXv12_3.CXIO.
#pragma once
#include "cxpy_objects.h"

struct cx_ringbuf;

struct CXIOObject {
    PyObject_HEAD
    cx_sock_share *share;   // this object's share of the secure socket; NULL: not initialised
    cx_ringbuf *in;         // received plaintext, 1 MiB
    cx_ringbuf *out;        // queued frames, 1 MiB
};

#define CXIO_RINGBUF_SIZE 1048576u
#define CXIO_IO_CHUNK 4096u   // largest single receive or send
