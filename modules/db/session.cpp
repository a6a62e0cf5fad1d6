// Session: the database session with its internal method table and the
// request and reply methods of ping, restart, reload and features.
#include "methods.h"

#include "cxdb_session.h"
#include "cxdb_system.h"

#ifdef CX_DB_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace cxdbmod {

namespace {

void release(SessionObject *self) { conn_drop(std::exchange(self->conn, nullptr)); }

// Converts a Python object item into the item record of its object type.
// Built with the object messages.
int setup_item(SessionObject *, int32_t, PyObject *, void *) {
    PyErr_SetString(PyExc_NotImplementedError, "object items are not supported yet");
    return -1;
}

PyObject *fix_timestamp(SessionObject *, char *ts) {
    PyObject *r = take_text(ts);
    if (!r) cxpy::add_traceback(CX_MODULE_NAME ".Session.fix_timestamp");
    return r;
}

// Converts the Python description of a user into the user record. Built with
// the user messages.
int user_setup_user(SessionObject *, void *, PyObject *const *) {
    PyErr_SetString(PyExc_NotImplementedError, "user records are not supported yet");
    return -1;
}

// The answered text, at most 63 characters.
PyObject *ping_handle(PyObject *, const MsgArg &msg) {
    char buf[64];
    return as_text(cxdb_ping_handle(msg.get(), buf, sizeof buf));
}

PyMethodDef methods[] = {
    CXDB_METHOD("Session", ping, encode<cxdb_ping, A<Str, "string">>),
    CXDB_METHOD("Session", ping_handle, ping_handle),
    CXDB_METHOD("Session", restart, encode_nosid<cxdb_restart, A<Str, "reason">>),
    CXDB_METHOD("Session", restarting_handle, decoded<cxdb_restarting_handle, take_text>),
    CXDB_METHOD("Session", reload, encode_nosid<cxdb_reload, A<Str, "reason">>),
    CXDB_METHOD("Session", reloading_handle, decoded<cxdb_reloading_handle, take_text>),
    CXDB_METHOD("Session", features_get, encode<cxdb_features_get>),
    CXDB_METHOD("Session", features_get_handle, decoded<cxdb_features_get_handle, as_u64>),
#ifdef CX_DB_TEST_HOOKS
    CXDB_SESSION_TEST_HOOKS
#endif
    {},
};

}  // namespace

const SessionMethods session_methods = {setup_item, fix_timestamp, user_setup_user};

int add_session_type(PyObject *module) {
    return cxpy::add_type(module, "Session", types[T_Session],
                          {CX_MODULE_NAME ".Session", sizeof(SessionObject), dealloc<SessionObject, release>, methods});
}

}  // namespace cxdbmod
