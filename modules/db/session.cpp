// Session: the database session with its internal method table; its Python
// methods come from the feature groups' rows (session_<group>.cpp).
#include "methods.h"

#ifdef CX_DB_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace cxdbmod {

namespace {

// The release step of dealloc<SessionObject, release>: std::exchange clears conn before conn_drop
// gets the old pointer, so the object holds no connection once it is released.
void release(SessionObject *self) { conn_drop(std::exchange(self->conn, nullptr)); }

// Entry of the internal method table: the timestamp text goes through take_text, and on failure a
// traceback frame naming Session.fix_timestamp marks where the error arose.
PyObject *fix_timestamp(SessionObject *, char *ts) {
    PyObject *r = take_text(ts);
    if (!r) cxpy::add_traceback(CX_MODULE_NAME ".Session.fix_timestamp");
    return r;
}

// Backing store that join_rows fills; kept at namespace scope so the table pointer handed to
// add_type outlives this call.
std::vector<PyMethodDef> methods;

}  // namespace

const SessionMethods session_methods = {setup_item, fix_timestamp, user_setup_user};

int add_session_type(PyObject *module) {
    // Rows are joined in the listed order; the attribute and statistics-object groups are present
    // only when their build switches are set, and the test hooks only in test builds.
    PyMethodDef *table = join_rows(methods, {
        session_rows::session,
        session_rows::system,
        session_rows::config,
        session_rows::object,
        session_rows::levels,
        session_rows::fwrule,
#if CXDB_HAS_ATTRIBUTES
        session_rows::attr,
#endif
        session_rows::shapingrule,
#if CXDB_HAS_STATISTICS_OBJECTS
        session_rows::statisticsrule,
#endif
        session_rows::shaping_object,
#if CXDB_HAS_STATISTICS_OBJECTS
        session_rows::statistics_object,
#endif
        session_rows::channel,
        session_rows::user,
        session_rows::stat,
        session_rows::connlog,
        session_rows::overview,
        session_rows::fileserv,
        session_rows::backup,
#ifdef CX_DB_TEST_HOOKS
        session_rows::test_hooks,
#endif
    });
    return cxpy::add_type(module, "Session", types[T_Session],
                          {CX_MODULE_NAME ".Session", sizeof(SessionObject), dealloc<SessionObject, release>, table});
}

}  // namespace cxdbmod
