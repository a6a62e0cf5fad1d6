// Instance layouts that cross module boundaries: each is the object header
// and one pointer, which is what the imported-type checks verify.
#pragma once
#include "cx_sock_share.h"
#include "cxpy.h"

struct cx_msg;

// CXMsg: owns one message record, NULL when it holds none.
struct CXMsgObject {
    PyObject_HEAD
    cx_msg *msg;
};

// CXRingbuf: a pointer that nothing sets or reads.
struct CXRingbufObject {
    PyObject_HEAD
    void *rb;
};

// Full name of the one Flicka type: CXflickav12_3 defines it, the modules of
// the other levels export the same type object.
inline constexpr char kFlickaTypeName[] = "CXflickav12_3.Flicka";

// Flicka: one share of a secure-socket record, NULL until a CXIO sets it.
struct FlickaObject {
    PyObject_HEAD
    cx_sock_share *share;
};

static_assert(sizeof(CXMsgObject) == cxpy::kPointerObjectSize);
static_assert(sizeof(CXRingbufObject) == cxpy::kPointerObjectSize);
static_assert(sizeof(FlickaObject) == cxpy::kPointerObjectSize);
