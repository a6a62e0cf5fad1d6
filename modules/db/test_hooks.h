// Hooks of the test build: Session methods that run the shared reply
// patterns over decoders no Session method uses yet, and module functions
// that fill and read a result list's string records.
#pragma once
#include "methods.h"

namespace cxdbmod::hooks {

PyObject *string_list_handle(PyObject *, const MsgArg &msg, const A<ListOf<T_CXServicesList>, "l"> &l);
PyObject *timestamp_handle(SessionObject &s, const MsgArg &msg);
PyObject *added_handle(SessionObject &s, const MsgArg &msg);

}  // namespace cxdbmod::hooks

#define CXDB_SESSION_TEST_HOOKS                                               \
    CXDB_METHOD("Session", _string_list_handle, hooks::string_list_handle), \
        CXDB_METHOD("Session", _timestamp_handle, hooks::timestamp_handle), \
        CXDB_METHOD("Session", _added_handle, hooks::added_handle),

namespace cxdbmod::hooks {
extern PyMethodDef functions[];  // _records, _fill
}
