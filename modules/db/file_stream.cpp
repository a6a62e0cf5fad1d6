/*
 * Adapts a script's Python file object to the library's byte-stream callbacks. file_source and
 * file_sink pair the file object, held as ctx without a reference of their own, with read_file or
 * write_file, which the library then calls during a transfer. read_file fills the whole buffer
 * through repeated read(n) calls, so a short count means only the end of the file. binary_file is
 * the check made on a file before it is used: the method must exist and be callable, and the
 * object must not be a text stream.
 */
#include "file_stream.h"

#include <cstring>

namespace cxdbmod {

using cxpy::Ref;

namespace {

// Returns the number of bytes read, fewer than n only at the end. Example: with n = 100, reads of
// 60 and then 40 bytes give 100, while 60 followed by b"" gives 60.
int64_t read_file(void *ctx, uint8_t *buf, uint32_t n) {
    if (PyErr_Occurred()) return -1;
    // read() may run any code, even code that drops the caller's reference.
    cxpy::Ref file = cxpy::Ref::borrow(static_cast<PyObject *>(ctx));
    uint32_t got = 0;
    while (got < n) {
        uint32_t want = n - got;
        cxpy::Ref data(PyObject_CallMethod(file.get(), "read", "I", (unsigned int)want));
        if (!data) return -1;
        if (!PyBytes_Check(data.get())) {
            PyErr_Format(PyExc_TypeError, "read() should return bytes, not %.100s", Py_TYPE(data.get())->tp_name);
            return -1;
        }
        Py_ssize_t k = PyBytes_GET_SIZE(data.get());
        // More than want bytes would overrun buf.
        if (k > (Py_ssize_t)want) {
            PyErr_Format(PyExc_OSError, "read(%u) returned %zd bytes", want, k);
            return -1;
        }
        if (k == 0) break;
        memcpy(buf + got, PyBytes_AS_STRING(data.get()), (size_t)k);
        got += (uint32_t)k;
    }
    return got;
}

int write_file(void *ctx, const uint8_t *buf, uint32_t n) {
    if (PyErr_Occurred()) return -1;
    cxpy::Ref file = cxpy::Ref::borrow(static_cast<PyObject *>(ctx));
    // Only whether write() raised counts; its return value is discarded.
    cxpy::Ref data(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(buf), n));
    if (!data) return -1;
    cxpy::Ref r(PyObject_CallMethod(file.get(), "write", "(O)", data.get()));
    return r ? 0 : -1;
}

}  // namespace

bool binary_file(PyObject *file, const char *method, const char *argname) {
    Ref fn(PyObject_GetAttrString(file, method));
    // A missing attribute is reported as TypeError, not as the AttributeError it raised.
    if (!fn || !PyCallable_Check(fn.get())) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be a binary file object with a %s() method, not %.100s", argname,
                     method, Py_TYPE(file)->tp_name);
        return false;
    }
    Ref io(PyImport_ImportModule("io"));
    Ref text(io ? PyObject_GetAttrString(io.get(), "TextIOBase") : nullptr);
    int is_text = text ? PyObject_IsInstance(file, text.get()) : -1;
    // A failure to import io or in the isinstance check returns false with that exception set.
    if (is_text < 0) return false;
    if (is_text) {
        PyErr_Format(PyExc_TypeError, "%s is opened in text mode: file transfers take bytes only (open it with 'b')",
                     argname);
        return false;
    }
    return true;
}

cxdb_source file_source(PyObject *file) { return {file, read_file}; }
cxdb_sink file_sink(PyObject *file) { return {file, write_file}; }

}  // namespace cxdbmod
