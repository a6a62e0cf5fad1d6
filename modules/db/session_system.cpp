// Session methods of the system messages: restart, reload and features.
#include "methods.h"

#include "cxdb_system.h"

namespace cxdbmod {

namespace {

// Restart and reload are encoded without the session id and take a reason text. Their replies
// decode to text, and the features reply decodes to an unsigned 64-bit value.
const PyMethodDef rows[] = {
    CXPY_METHOD("Session", restart, encode_nosid<cxdb_restart, A<Str, "reason">>),
    CXPY_METHOD("Session", restarting_handle, decoded<cxdb_restarting_handle, take_text>),
    CXPY_METHOD("Session", reload, encode_nosid<cxdb_reload, A<Str, "reason">>),
    CXPY_METHOD("Session", reloading_handle, decoded<cxdb_reloading_handle, take_text>),
    CXPY_METHOD("Session", features_get, encode<cxdb_features_get>),
    CXPY_METHOD("Session", features_get_handle, decoded<cxdb_features_get_handle, as_u64>),
};

}  // namespace

const MethodRows session_rows::system = rows;

}  // namespace cxdbmod
