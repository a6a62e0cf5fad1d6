// Session methods of the login, session and version messages.
#include "methods.h"

#include "cxdb_session.h"

namespace cxdbmod {

namespace {

// The answered text, at most 63 characters.
PyObject *ping_handle(PyObject *, const MsgArg &msg) {
    char buf[64];
    return as_text(cxdb_ping_handle(msg.get(), buf, sizeof buf));
}

const PyMethodDef rows[] = {
    CXPY_METHOD("Session", ping, encode<cxdb_ping, A<Str, "string">>),
    CXPY_METHOD("Session", ping_handle, ping_handle),
};

}  // namespace

const MethodRows session_rows::session = rows;

}  // namespace cxdbmod
