// Test-only hooks into the message and I/O modules of one level
// (CXTestv12_3, CXTestv12_2): build a CXMsg from raw bytes, look into a
// message record, a CXIO's buffers and their chunks and a Flicka's share,
// read how much of the heap is in use, and watch the blocks the modules
// release for a secret (heap_watch.cpp).
#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cx_sock.h"
#include "cx_test_chunks.h"
#include "cx_test_heap.h"
#include "cxio.h"
#include "cxpy_method.h"
#include "heap_watch.h"

#include <cstring>
#include <string>

static PyTypeObject *CXMsgType;
static PyTypeObject *CXIOType;
static PyTypeObject *FlickaType;

using cxpy::A;
using cxpy::Obj;

static const cx_msg *msg_of(PyObject *obj) {
    if (!cxpy::arg_type_ok(obj, CXMsgType, "msg")) return nullptr;
    const cx_msg *msg = reinterpret_cast<CXMsgObject *>(obj)->msg;
    if (!msg) PyErr_SetString(PyExc_ValueError, "CXMsg holds no message");
    return msg;
}

// make_msg(code, body, type=CXMsg): a CXMsg of this level (or of the
// subtype given) holding code and the body bytes.
static PyObject *make_msg(PyObject *, const A<cxpy::UInt, "code"> &code_arg, const A<Obj, "body"> &body_arg,
                          const A<Obj, "type", &cxpy::defaults::none> &type_arg) {
    uint32_t code = code_arg.get();
    auto *type = type_arg.get() == Py_None ? CXMsgType : reinterpret_cast<PyTypeObject *>(type_arg.get());
    if (!PyType_Check(type) || !PyType_IsSubtype(type, CXMsgType)) {
        PyErr_SetString(PyExc_TypeError, "type must be CXMsg or a subtype");
        return nullptr;
    }
    Py_buffer body;
    if (PyObject_GetBuffer(body_arg.get(), &body, PyBUF_SIMPLE) < 0) return nullptr;
    PyObject *result = nullptr;
    if (body.len > (Py_ssize_t)CX_MSG_BODY_MAX) {
        PyErr_SetString(PyExc_ValueError, "body too long");
    } else if (auto *obj = cxpy::new_instance_of<CXMsgObject>(type)) {
        cx_msg *msg = cx_msg_new(code);
        std::memcpy(msg->body, body.buf, (size_t)body.len);
        msg->length = (uint16_t)body.len;
        cx_msg_free(obj->msg);
        obj->msg = msg;
        result = reinterpret_cast<PyObject *>(obj);
    }
    PyBuffer_Release(&body);
    return result;
}

// msg_body(msg): the body bytes.
static PyObject *msg_body(PyObject *, const A<Obj, "msg"> &a) {
    PyObject *arg = a.get();
    const cx_msg *msg = msg_of(arg);
    return msg ? PyBytes_FromStringAndSize(reinterpret_cast<const char *>(msg->body), msg->length) : nullptr;
}

// rc4_new(key): the library's RC4 keystream for key, held by a capsule;
// rc4_crypt(stream, data): data crypted with the stream's next bytes. The
// benchmarks' floor for the encrypted transport uses them.
using rc4_stream = cx::wiped<cx_rc4_state>;
static const char kRc4Capsule[] = "CXTest.rc4";

static void rc4_release(PyObject *capsule) {
    delete static_cast<rc4_stream *>(PyCapsule_GetPointer(capsule, kRc4Capsule));
}

static PyObject *rc4_new(PyObject *, const A<Obj, "key"> &key_arg) {
    Py_buffer key;
    if (PyObject_GetBuffer(key_arg.get(), &key, PyBUF_SIMPLE) < 0) return nullptr;
    auto *stream = new rc4_stream;
    cx_rc4_init(static_cast<const uint8_t *>(key.buf), (uint32_t)key.len, &stream->v);
    PyBuffer_Release(&key);
    PyObject *capsule = PyCapsule_New(stream, kRc4Capsule, rc4_release);
    if (!capsule) delete stream;
    return capsule;
}

static PyObject *rc4_crypt(PyObject *, const A<Obj, "stream"> &stream_arg, const A<Obj, "data"> &data_arg) {
    auto *stream = static_cast<rc4_stream *>(PyCapsule_GetPointer(stream_arg.get(), kRc4Capsule));
    Py_buffer data;
    if (!stream || PyObject_GetBuffer(data_arg.get(), &data, PyBUF_SIMPLE) < 0) return nullptr;
    // Crypted in a buffer of our own: a new bytes object of one byte may be
    // one CPython shares.
    std::string buf(static_cast<const char *>(data.buf), (size_t)data.len);
    PyBuffer_Release(&data);
    cx_rc4_crypt(buf.data(), buf.size(), &stream->v);
    return PyBytes_FromStringAndSize(buf.data(), (Py_ssize_t)buf.size());
}

// msg_record(msg): (magic, code, cursor, length), or None for an empty CXMsg.
static PyObject *msg_record(PyObject *, const A<Obj, "msg"> &a) {
    PyObject *arg = a.get();
    if (!cxpy::arg_type_ok(arg, CXMsgType, "msg")) return nullptr;
    const cx_msg *msg = reinterpret_cast<CXMsgObject *>(arg)->msg;
    if (!msg) Py_RETURN_NONE;
    return Py_BuildValue("(kkHH)", (unsigned long)msg->magic, (unsigned long)msg->type, msg->cursor, msg->length);
}

// io_buffered(io): (bytes in the input buffer, bytes in the output buffer),
// or None for a CXIO that holds no connection.
static PyObject *io_buffered(PyObject *, const A<Obj, "io"> &a) {
    PyObject *arg = a.get();
    if (!cxpy::arg_type_ok(arg, CXIOType, "io")) return nullptr;
    auto *io = reinterpret_cast<CXIOObject *>(arg);
    if (!io->share) Py_RETURN_NONE;
    return Py_BuildValue("(II)", cx_ringbuf_used(io->in), cx_ringbuf_used(io->out));
}

// io_out_chunks(io): the chunks of a CXIO's output buffer, whole, or None for
// a CXIO that holds no connection.
static PyObject *io_out_chunks(PyObject *, const A<Obj, "io"> &a) {
    PyObject *arg = a.get();
    if (!cxpy::arg_type_ok(arg, CXIOType, "io")) return nullptr;
    auto *io = reinterpret_cast<CXIOObject *>(arg);
    if (!io->share) Py_RETURN_NONE;
    return cx_test_chunk_data(io->out->head);
}

// share_of(obj): (holders, descriptor, handshake state) of the secure-socket
// record behind a CXIO or a Flicka, or None when it holds none.
static PyObject *share_of(PyObject *, const A<Obj, "obj"> &a) {
    PyObject *arg = a.get();
    cx_sock_share *share;
    if (PyObject_TypeCheck(arg, CXIOType)) {
        share = reinterpret_cast<CXIOObject *>(arg)->share;
    } else if (cxpy::arg_type_ok(arg, FlickaType, "obj")) {
        share = reinterpret_cast<FlickaObject *>(arg)->share;
    } else {
        return nullptr;
    }
    if (!share) Py_RETURN_NONE;
    return Py_BuildValue("(Kii)", (unsigned long long)share->holders, share->sock->fd, share->sock->state);
}

// heap_in_use(): bytes of the process heap in use. Message records cross
// modules (made by one copy of the library, released by another), so a
// leak shows in the heap every copy shares, not in one copy's counters.
static PyObject *heap_in_use(PyObject *) { return PyLong_FromSize_t(cx_test_heap_in_use()); }

static PyMethodDef functions[] = {
    CXPY_FUNCTION(make_msg, make_msg),
    CXPY_FUNCTION(msg_body, msg_body),
    CXPY_FUNCTION(rc4_new, rc4_new),
    CXPY_FUNCTION(rc4_crypt, rc4_crypt),
    CXPY_FUNCTION(msg_record, msg_record),
    CXPY_FUNCTION(io_buffered, io_buffered),
    CXPY_FUNCTION(io_out_chunks, io_out_chunks),
    CXPY_FUNCTION(share_of, share_of),
    CXPY_FUNCTION(heap_in_use, heap_in_use),
    CXPY_FUNCTION(heap_watch, heap_watch),
    CXPY_FUNCTION(heap_seen, heap_seen),
    {},
};

static int setup(PyObject *) {
    // Stops at the first failure: no import may run with an exception set.
    if (!(CXMsgType = cxpy::import_type(CX_TEST_MSG_MODULE, "CXMsg")) ||
        !(FlickaType = cxpy::import_type("CXflickav12_3", "Flicka")))
        return -1;
    cxpy::Ref io_module(PyImport_ImportModule("CXv12_3"));
    if (!io_module) return -1;
    cxpy::Ref io_type(PyObject_GetAttrString(io_module.get(), "CXIO"));
    if (!io_type || !PyType_Check(io_type.get())) return -1;
    CXIOType = reinterpret_cast<PyTypeObject *>(io_type.release());
    return 0;
}

PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, functions, setup); }
