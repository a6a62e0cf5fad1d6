// The I/O module CXv12_3: the type CXIO, which runs the secure-socket
// handshake over the script's non-blocking socket and moves framed messages
// between the encrypted stream and two ring buffers.
#include "cxio.h"
#include "cxpy_method.h"

#include "cx_alloc.h"
#include "cx_msg.h"
#include "cx_random.h"
#include "cx_ringbuf.h"
#include "cx_sock.h"
#include "platform/cx_net.h"

#ifdef CX_IO_TEST_HOOKS
#include "test_hooks.h"
#endif

#include <algorithm>
#include <cstring>
#include <utility>

// CXIOType is filled by cxpy::add_type in setup; the three pointers below are set by setup's
// imports.
static PyTypeObject CXIOType;
// Imported at module start-up and kept for the life of the process.
static PyTypeObject *FlickaType;
// CXMsgType is the type readMsg creates and writeMsg requires of its argument; both it and
// CXRingbufType come from CXMsgv12_3.
static PyTypeObject *CXMsgType;
static PyTypeObject *CXRingbufType;

using cxpy::A;
using cxpy::Int;
using cxpy::Obj;

// The object of every method but __init__: a CXIO whose __init__ completed.
using Io = cxpy::Initialised<CXIOObject, &CXIOObject::share>;

// The secure-socket record and its share header in one platform block.
struct sock_holder {
    // share must stay the first member: holder_release casts the share pointer back to the whole
    // holder, and io_init points share at the sock beside it.
    cx_sock_share share;
    cx_sock sock;
};

// Release function stored in the share by io_init; it frees the socket, then wipes the whole block
// before handing it back to the platform allocator.
static void holder_release(cx_sock_share *share) {
    auto *holder = reinterpret_cast<sock_holder *>(share);
    cx_sock_free(&holder->sock);
    cx_wipe(holder, sizeof *holder);
    cx_plain_free(holder);
}

// Runs from dealloc and from io_init before a new connection; each pointer is exchanged to NULL
// first, so a second call does nothing and the object then counts as not initialised.
static void io_release(CXIOObject *self) {
    // Frames not yet taken or sent may carry a password.
    if (self->in) cx_ringbuf_free_wipe(std::exchange(self->in, nullptr));
    if (self->out) cx_ringbuf_free_wipe(std::exchange(self->out, nullptr));
    // Drops only this object's share; a Flicka made by get_flicka took a share of its own with
    // cx_sock_share_take.
    cx_sock_share_drop(std::exchange(self->share, nullptr));
}

// Only for an Io, whose share (and so its socket) is set.
static cx_sock *sock_of(Io io) { return io->share->sock; }

// server_key=(exponent, modulus): big-endian bytes of at most 128 each,
// widened to 128 bytes with leading zeros.
static bool parse_server_key(PyObject *key, uint8_t *exp, uint8_t *mod) {
    // The shape is checked before anything is written to exp or mod.
    if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2 || !PyBytes_Check(PyTuple_GET_ITEM(key, 0)) ||
        !PyBytes_Check(PyTuple_GET_ITEM(key, 1))) {
        PyErr_SetString(PyExc_TypeError, "server_key must be a tuple (exponent, modulus) of bytes");
        return false;
    }
    uint8_t *out[2] = {exp, mod};
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyObject *num = PyTuple_GET_ITEM(key, i);
        Py_ssize_t n = PyBytes_GET_SIZE(num);
        // Each number is checked on its own, so an oversized modulus raises after the exponent was
        // already copied; the caller then discards both.
        if (n > CX_SOCK_KEY_BYTES) {
            PyErr_Format(PyExc_ValueError, "server_key numbers have at most %d bytes", CX_SOCK_KEY_BYTES);
            return false;
        }
        // Right-aligned: a 3-byte exponent gets CX_SOCK_KEY_BYTES - 3 zero bytes, then its 3 bytes
        // at the end of exp.
        std::memset(out[i], 0, CX_SOCK_KEY_BYTES - n);
        std::memcpy(out[i] + CX_SOCK_KEY_BYTES - n, PyBytes_AS_STRING(num), (size_t)n);
    }
    return true;
}

// CXIO(socket, server_key=None). A second call replaces the connection.
static PyObject *io_init(CXIOObject &self, const A<Int, "socket"> &fd,
                         const A<Obj, "server_key", &cxpy::defaults::none> &server_key) {
    PyObject *key = server_key.get();
    uint8_t exp[CX_SOCK_KEY_BYTES], mod[CX_SOCK_KEY_BYTES];
    // The key is parsed before io_release, so a malformed key raises and leaves the current
    // connection and buffers in place.
    if (key != Py_None && !parse_server_key(key, exp, mod)) return nullptr;

    // From here a failure leaves share NULL, so every other method refuses the object until
    // __init__ succeeds.
    io_release(&self);
    auto *holder = static_cast<sock_holder *>(cx_plain_zalloc(sizeof(sock_holder)));
    if (!holder || !cx_sock_init_client(&holder->sock, fd.get())) {
        cx_plain_free(holder);
        PyErr_SetString(PyExc_RuntimeError, "Couldn't set up the secure socket");
        return nullptr;
    }
    // Count 1 is this CXIO's own share; the sock pointer is the holder's own socket.
    holder->share = {&holder->sock, 1, holder_release};
    if (key != Py_None) cx_sock_expect_server_key(&holder->sock, exp, mod);
    self.share = &holder->share;
    self.in = cx_ringbuf_new(CXIO_RINGBUF_SIZE);
    self.out = cx_ringbuf_new(CXIO_RINGBUF_SIZE);
    return cxpy::none();
}

// The Flicka gets a share of this object's socket: the count is raised before the pointer is
// stored, and any share the new Flicka held is dropped.
static PyObject *io_get_flicka(Io self) {
    auto *flicka = cxpy::new_instance_of<FlickaObject>(FlickaType);
    if (!flicka) return nullptr;
    cx_sock_share_take(self->share);
    cx_sock_share_drop(std::exchange(flicka->share, self->share));
    return reinterpret_cast<PyObject *>(flicka);
}

static PyObject *io_negotiate_want_read(Io self) { return PyLong_FromLong(cx_sock_want_read(sock_of(self))); }

static PyObject *io_negotiate_want_write(Io self) { return PyLong_FromLong(cx_sock_want_write(sock_of(self))); }

// mayread and maywrite are passed through as the script's socket readiness; the library's result
// is returned unchanged.
static PyObject *io_negotiate(Io self, const A<Int, "mayread"> &mayread, const A<Int, "maywrite"> &maywrite) {
    return PyLong_FromLong(cx_sock_negotiate_client(mayread.get(), maywrite.get(), sock_of(self)));
}

static PyObject *io_server_key(Io self) {
    uint8_t exp[CX_SOCK_KEY_BYTES], mod[CX_SOCK_KEY_BYTES];
    // None when cx_sock_server_key yields no key; otherwise two bytes objects of CX_SOCK_KEY_BYTES
    // each, the widened form __init__ builds.
    if (!cx_sock_server_key(sock_of(self), exp, mod)) Py_RETURN_NONE;
    return Py_BuildValue("(y#y#)", exp, (Py_ssize_t)sizeof exp, mod, (Py_ssize_t)sizeof mod);
}

// True while any queued byte is still in out, whether or not a whole frame.
static PyObject *io_want_write(Io self) { return PyLong_FromLong(cx_ringbuf_used(self->out) > 0); }

// Plaintext work buffer of one receive or send, wiped after use.
using work_buffer = cx::wiped<uint8_t[CXIO_IO_CHUNK]>;

// Receives at most the free space of in, capped at 4096: with 1000 bytes free only 1000 are asked
// for. A full buffer returns True without receiving, so readMsg must drain it.
static PyObject *io_do_read(Io self) {
    uint32_t n = std::min(cx_ringbuf_space(self->in), CXIO_IO_CHUNK);
    if (n == 0) Py_RETURN_TRUE;
    work_buffer buf;
    int32_t got = cx_sock_recv(buf.v, n, sock_of(self));
    if (got > 0) {
        cx_ringbuf_write(self->in, buf.v, (uint32_t)got);
        Py_RETURN_TRUE;
    }
    // A zero return, or an error other than would-block, gives False; would-block gives True.
    return PyBool_FromLong(got < 0 && cx_net_would_block());
}

static PyObject *io_read_msg(Io self) {
    cx_msg *msg = cx_msg_read_msg(self->in);
    if (!msg) Py_RETURN_NONE;
    auto *obj = cxpy::new_instance_of<CXMsgObject>(CXMsgType);
    if (!obj) {
        cx_msg_free(msg);
        return nullptr;
    }
    // The new object's own message, if any, is freed and replaced by the one read.
    cx_msg_free(std::exchange(obj->msg, msg));
    return reinterpret_cast<PyObject *>(obj);
}

static PyTypeObject *cxmsg_type() { return CXMsgType; }

static PyObject *io_write_msg(Io self, const A<cxpy::Instance<cxmsg_type>, "msg"> &arg) {
    const cx_msg *msg = reinterpret_cast<CXMsgObject *>(arg.get())->msg;
    if (!msg) {
        PyErr_SetString(PyExc_ValueError, "CXMsg holds no message");
        return nullptr;
    }
    return PyBool_FromLong(cx_msg_write_msg(self->out, msg));
}

// Bytes are peeked, not taken: only the count the socket accepted is skipped and wiped. With 10000
// queued, n is 4096 and the more-data flag is set; sending 1500 leaves 8500 for the next call.
static PyObject *io_do_write(Io self) {
    uint32_t queued = cx_ringbuf_used(self->out);
    uint32_t n = std::min(queued, CXIO_IO_CHUNK);
    if (n == 0) Py_RETURN_TRUE;
    work_buffer buf;
    cx_ringbuf_peek(self->out, buf.v, n);
    // More queued behind this piece: the kernel may join it with the next one.
    int32_t sent = cx_sock_send(buf.v, n, sock_of(self), queued > n);
    if (sent > 0) {
        cx_ringbuf_skip_wipe(self->out, (uint32_t)sent);
        Py_RETURN_TRUE;
    }
    return PyBool_FromLong(sent < 0 && cx_net_would_block());
}

static PyMethodDef io_methods[] = {
    CXPY_METHOD_NOARGS("CXIO", get_flicka, io_get_flicka),
    CXPY_METHOD_NOARGS("CXIO", negotiate_want_read, io_negotiate_want_read),
    CXPY_METHOD_NOARGS("CXIO", negotiate_want_write, io_negotiate_want_write),
    CXPY_METHOD("CXIO", negotiate, io_negotiate),
    CXPY_METHOD_NOARGS("CXIO", server_key, io_server_key),
    CXPY_METHOD_NOARGS("CXIO", wantWrite, io_want_write),
    CXPY_METHOD_NOARGS("CXIO", doRead, io_do_read),
    CXPY_METHOD_NOARGS("CXIO", readMsg, io_read_msg),
    CXPY_METHOD("CXIO", writeMsg, io_write_msg),
    CXPY_METHOD_NOARGS("CXIO", doWrite, io_do_write),
    {},
};

static int setup(PyObject *module) {
    if (cxpy::add_type(module, "CXIO", CXIOType,
                       {CX_MODULE_NAME ".CXIO", sizeof(CXIOObject), cxpy::dealloc<CXIOObject, io_release>,
                        io_methods, CXPY_INIT_NAMED("CXIO", io_init)}) < 0)
        return -1;
    // Each imported type is kept as a strong reference; Py_XSETREF releases one left by an earlier
    // start-up.
    auto import = [](PyTypeObject *&slot, const char *module_name, const char *type_name) {
        PyTypeObject *type = cxpy::import_type(module_name, type_name);
        if (!type) return false;
        Py_XSETREF(slot, type);   // a failed earlier start-up may have set it
        return true;
    };
    if (!import(FlickaType, "CXflickav12_3", "Flicka") || !import(CXMsgType, "CXMsgv12_3", "CXMsg") ||
        !import(CXRingbufType, "CXMsgv12_3", "CXRingbuf"))
        return -1;
    // A failure shows when a CXIO is created: its session key cannot be drawn.
    cx_random_init();
    // The module keeps CXMsgv12_3 as an attribute, next to the types imported from it.
    cxpy::Ref msg_module(PyImport_ImportModule("CXMsgv12_3"));
    if (!msg_module) return -1;
    return PyModule_AddObjectRef(module, "CXMsgv12_3", msg_module.get());
}

#ifdef CX_IO_TEST_HOOKS
// The test build adds the cxio_hooks module functions.
PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, cxio_hooks::functions, setup); }
#else
// The module has no functions.
PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, nullptr, setup); }
#endif
