// Test-only hooks into the message and I/O modules of one level
// (CXTestv12_3, CXTestv12_2): build a CXMsg from raw bytes, look into a
// message record, a CXIO's buffers and a Flicka's share.
#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cx_sock.h"
#include "cxio.h"

#include <cstring>

static PyTypeObject *CXMsgType;
static PyTypeObject *CXIOType;
static PyTypeObject *FlickaType;

static const cx_msg *msg_of(PyObject *obj) {
    if (!cxpy::arg_type_ok(obj, CXMsgType, "msg")) return nullptr;
    const cx_msg *msg = reinterpret_cast<CXMsgObject *>(obj)->msg;
    if (!msg) PyErr_SetString(PyExc_ValueError, "CXMsg holds no message");
    return msg;
}

// make_msg(code, body): a CXMsg of this level holding code and the body bytes.
static PyObject *make_msg(PyObject *, PyObject *args) {
    uint32_t code;
    Py_buffer body;
    if (!PyArg_ParseTuple(args, "Iy*:make_msg", &code, &body)) return nullptr;
    PyObject *result = nullptr;
    if (body.len > (Py_ssize_t)CX_MSG_BODY_MAX) {
        PyErr_SetString(PyExc_ValueError, "body too long");
    } else if (auto *obj = cxpy::new_instance_of<CXMsgObject>(CXMsgType)) {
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
static PyObject *msg_body(PyObject *, PyObject *arg) {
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

static PyObject *rc4_new(PyObject *, PyObject *args) {
    Py_buffer key;
    if (!PyArg_ParseTuple(args, "y*:rc4_new", &key)) return nullptr;
    auto *stream = new rc4_stream;
    cx_rc4_init(static_cast<const uint8_t *>(key.buf), (uint32_t)key.len, &stream->v);
    PyBuffer_Release(&key);
    PyObject *capsule = PyCapsule_New(stream, kRc4Capsule, rc4_release);
    if (!capsule) delete stream;
    return capsule;
}

static PyObject *rc4_crypt(PyObject *, PyObject *args) {
    PyObject *capsule;
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "Oy*:rc4_crypt", &capsule, &data)) return nullptr;
    auto *stream = static_cast<rc4_stream *>(PyCapsule_GetPointer(capsule, kRc4Capsule));
    PyObject *out = stream ? PyBytes_FromStringAndSize(static_cast<const char *>(data.buf), data.len) : nullptr;
    if (out) cx_rc4_crypt(PyBytes_AS_STRING(out), (size_t)data.len, &stream->v);
    PyBuffer_Release(&data);
    return out;
}

// msg_record(msg): (magic, code, cursor, length), or None for an empty CXMsg.
static PyObject *msg_record(PyObject *, PyObject *arg) {
    if (!cxpy::arg_type_ok(arg, CXMsgType, "msg")) return nullptr;
    const cx_msg *msg = reinterpret_cast<CXMsgObject *>(arg)->msg;
    if (!msg) Py_RETURN_NONE;
    return Py_BuildValue("(kkHH)", (unsigned long)msg->magic, (unsigned long)msg->type, msg->cursor, msg->length);
}

// io_buffered(io): (bytes in the input buffer, bytes in the output buffer),
// or None for a CXIO that holds no connection.
static PyObject *io_buffered(PyObject *, PyObject *arg) {
    if (!cxpy::arg_type_ok(arg, CXIOType, "io")) return nullptr;
    auto *io = reinterpret_cast<CXIOObject *>(arg);
    if (!io->share) Py_RETURN_NONE;
    return Py_BuildValue("(II)", cx_ringbuf_used(io->in), cx_ringbuf_used(io->out));
}

// share_of(obj): (holders, descriptor, handshake state) of the secure-socket
// record behind a CXIO or a Flicka, or None when it holds none.
static PyObject *share_of(PyObject *, PyObject *arg) {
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

static PyMethodDef functions[] = {
    CXPY_FUNCTION(make_msg, METH_VARARGS, make_msg),
    CXPY_FUNCTION(msg_body, METH_O, msg_body),
    CXPY_FUNCTION(rc4_new, METH_VARARGS, rc4_new),
    CXPY_FUNCTION(rc4_crypt, METH_VARARGS, rc4_crypt),
    CXPY_FUNCTION(msg_record, METH_O, msg_record),
    CXPY_FUNCTION(io_buffered, METH_O, io_buffered),
    CXPY_FUNCTION(share_of, METH_O, share_of),
    {nullptr, nullptr, 0, nullptr},
};

static int setup(PyObject *) {
    CXMsgType = cxpy::import_type(CX_TEST_MSG_MODULE, "CXMsg");
    FlickaType = cxpy::import_type("CXflickav12_3", "Flicka");
    cxpy::Ref io_module(PyImport_ImportModule("CXv12_3"));
    if (!CXMsgType || !FlickaType || !io_module) return -1;
    cxpy::Ref io_type(PyObject_GetAttrString(io_module.get(), "CXIO"));
    if (!io_type || !PyType_Check(io_type.get())) return -1;
    CXIOType = reinterpret_cast<PyTypeObject *>(io_type.release());
    return 0;
}

PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, functions, setup); }
