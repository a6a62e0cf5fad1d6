// The chunks of a ring buffer's chain, or of a module's free-chunk list, as
// the test hooks of each module hand them to a test: every chunk's whole data,
// stale bytes behind the stored ones included, so a test sees what a chunk
// still holds when it is reused.
#pragma once
#include "cx_ringbuf.h"
#include "cxpy.h"

// A list of bytes, one per chunk from c on, following the next links. New reference or NULL.
inline PyObject *cx_test_chunk_data(const cx_ringbuf_chunk *c) {
    cxpy::Ref out(PyList_New(0));
    for (; out && c; c = c->next) {
        cxpy::Ref data(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(c->data), sizeof c->data));
        if (!data || PyList_Append(out.get(), data.get()) < 0) return nullptr;
    }
    return out.release();
}
