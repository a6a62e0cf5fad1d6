// CXDBAPIHandle: one database connection bound to the secure socket of an
// I/O object, and the connection state it shares with its sessions.
#include "methods.h"

#include "cx_config.h"
#include "cxdb_session.h"

namespace cxdbmod {

// The state is zeroed at allocation. It starts with one share, owned by the caller, and binds a
// new library handle to the share's socket. It also takes its own share of the socket record, so
// the socket stays alive as long as this state does.
Conn *conn_new(cx_sock_share *sock) {
    auto *c = static_cast<Conn *>(PyMem_Calloc(1, sizeof(Conn)));
    if (!c) {
        PyErr_NoMemory();
        return nullptr;
    }
    c->shares = 1;
    c->handle = cxdb_handle_new();
    cxdb_handle_set_socket(c->handle, sock->sock);
    cx_sock_share_take(sock);
    c->sock = sock;
    return c;
}

// Example: a handle and two of its sessions hold 3 shares; only the third drop frees. The library
// handle is freed before the socket share is given up.
void conn_drop(Conn *c) {
    if (!c || --c->shares) return;
    cxdb_handle_free(c->handle);
    cx_sock_share_drop(c->sock);
    PyMem_Free(c);
}

namespace {

// Clears self->conn before dropping, so releasing twice drops nothing more and nothing can reach a
// freed state through self.
void release(HandleObject *self) { conn_drop(std::exchange(self->conn, nullptr)); }

// Binds the handle to the secure socket of io.get_flicka(). Shares held from
// an earlier __init__ are given up first, so a failed __init__ leaves the
// handle holding nothing. get_flicka may run this __init__ again: what that
// bound is given up as well.
PyObject *bind(HandleObject &self, const A<Obj, "io"> &io) {
    release(&self);
    Ref flicka(PyObject_CallMethod(io.get(), "get_flicka", nullptr));
    release(&self);
    // The result's type is checked against the imported Flicka type before its layout is read as a
    // FlickaObject.
    if (!flicka || !cxpy::result_type_ok(flicka.get(), flicka_type)) return nullptr;
    cx_sock_share *share = reinterpret_cast<FlickaObject *>(flicka.get())->share;
    // A Flicka that no CXIO has set yet holds no share, and the handle then stays unbound.
    if (!share) return cxpy::raise_uninitialised(flicka.get());
    self.conn = conn_new(share);
    return self.conn ? none() : nullptr;
}

// False for an unbound handle.
PyObject *want_write(HandleObject &self) {
    return PyBool_FromLong(self.conn && cxdb_want_write(self.conn->handle));
}

// Without a connection this does nothing and returns None; only a bound handle whose write fails
// raises.
PyObject *write(HandleObject &self) {
    if (self.conn && !cxdb_write(self.conn->handle)) {
        PyErr_SetString(PyExc_OSError, "Couldn't write to server");
        return nullptr;
    }
    return none();
}

// Returns a CXMessage when a reply is complete, or None when nothing is ready (CXDB_IO_NONE). A
// closed connection, an I/O error carrying the library's error number, or any other status raises
// OSError.
PyObject *readmsg(HandleObject &self) {
    if (!self.conn) {
        PyErr_SetString(PyExc_OSError, "Disconnected");
        return nullptr;
    }
    cxdb_handle *h = self.conn->handle;
    if (cxdb_reply *r = cxdb_readmsg(h)) {
        auto *m = cxpy::new_instance_of<MessageObject>(type(T_CXMessage));
        if (!m) {
            cxpy::add_traceback(CX_MODULE_NAME ".readmsg");
            cxdb_reply_free(r);
            return nullptr;
        }
        // The new message takes over r, and whatever reply it held before is freed; if the
        // instance cannot be made, r is freed above instead.
        cxdb_reply_free(std::exchange(m->reply, r));
        return reinterpret_cast<PyObject *>(m);
    }
    switch (cxdb_handle_status(h)) {
    case CXDB_IO_NONE: return none();
    case CXDB_IO_CLOSED: PyErr_SetString(PyExc_OSError, "Disconnected"); break;
    case CXDB_IO_ERROR: PyErr_Format(PyExc_OSError, "%d", (int)cxdb_handle_errno(h)); break;
    default: PyErr_SetString(PyExc_OSError, "Unknown"); break;
    }
    return nullptr;
}

// The session takes a share of the handle's connection state, so deleting the handle leaves the
// library handle in use. For an unbound handle conn_take passes NULL through, and the session is
// left without a connection.
PyObject *session_new_handle(HandleObject &self, const MsgArg &msg) {
    auto *s = cxpy::new_instance_of<SessionObject>(type(T_Session));
    if (!s) return nullptr;
    s->sid = cxdb_session_new_handle(msg.get());
    conn_drop(std::exchange(s->conn, conn_take(self.conn)));
    return reinterpret_cast<PyObject *>(s);
}

PyObject *auth_handle(HandleObject &, const MsgArg &msg) {
    uint64_t first = 0, second = 0;
    // None when the library reports no authentication result; otherwise the two 64-bit values as a
    // tuple.
    if (!cxdb_auth_handle(msg.get(), &first, &second)) return none();
    return tuple(as_u64(first), as_u64(second));
}

PyObject *version_handle(HandleObject &, const MsgArg &msg) {
    char first[256] = "", second[256] = "";
    // Both text buffers are 256 bytes, and that size is passed as the limit. A reply whose version
    // differs from CX_DB_VERSION raises RuntimeError.
    uint32_t version = cxdb_version_handle(msg.get(), first, second, sizeof first);
    if (version != CX_DB_VERSION) return PyErr_Format(PyExc_RuntimeError, "Bad version %d", (int)version);
    return tuple(as_uint(version), cxpy::text_out(first), cxpy::text_out(second));
}

// session_new and auth encode through the handle's Link, whose session id is 0, and carry no
// session id of their own.
PyMethodDef methods[] = {
    CXPY_METHOD("CXDBAPIHandle", want_write, want_write),
    CXPY_METHOD("CXDBAPIHandle", write, write),
    CXPY_METHOD("CXDBAPIHandle", readmsg, readmsg),
    CXPY_METHOD("CXDBAPIHandle", session_new, encode_nosid<cxdb_session_new>),
    CXPY_METHOD("CXDBAPIHandle", session_new_handle, session_new_handle),
    CXPY_METHOD("CXDBAPIHandle", auth, encode_nosid<cxdb_auth, A<Str, "user">, A<Secret, "pwd">>),
    CXPY_METHOD("CXDBAPIHandle", auth_handle, auth_handle),
    CXPY_METHOD("CXDBAPIHandle", version_handle, version_handle),
    {},
};

}  // namespace

// The type's deallocator runs release, dropping the handle's share of the connection state, and
// __init__ runs bind.
int add_handle_type(PyObject *module) {
    return cxpy::add_type(module, "CXDBAPIHandle", types[T_CXDBAPIHandle],
                          {CX_MODULE_NAME ".CXDBAPIHandle", sizeof(HandleObject), dealloc<HandleObject, release>,
                           methods, CXPY_INIT("CXDBAPIHandle", bind)});
}

}  // namespace cxdbmod
