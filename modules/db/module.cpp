// Start-up of the database module: its types, the secure-socket type it
// binds to, the support library, `select` and the protocol constants.
#include "convert.h"
#include "methods.h"

#include "cx_alloc.h"

#ifdef CX_DB_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace cxdbmod {

PyTypeObject types[T_COUNT];
PyTypeObject *flicka_type;

namespace {

int start_library() {
    static bool started = false;
    if (!started && !cx_lib_init(0)) {
        PyErr_NoMemory();
        return -1;
    }
    started = true;
    return 0;
}

int add_select(PyObject *module) {
    Ref mod(PyImport_ImportModule("select"));
    Ref fn(mod ? PyObject_GetAttrString(mod.get(), "select") : nullptr);
    return fn ? PyModule_AddObjectRef(module, "select", fn.get()) : -1;
}

int setup(PyObject *module) {
    if (add_message_type(module) < 0 || add_result_list_types(module) < 0 || add_upload_types(module) < 0 ||
        add_session_type(module) < 0 ||
        add_handle_type(module) < 0)
        return -1;
    PyTypeObject *flicka = cxpy::import_type(CX_FLICKA_MODULE, "Flicka", kFlickaTypeName);
    if (!flicka) return -1;
    Py_XSETREF(flicka_type, flicka);
    if (start_library() < 0 || add_select(module) < 0 || add_constants(module) < 0 || intern_keys() < 0)
        return -1;
    return 0;
}

}  // namespace

}  // namespace cxdbmod

#ifdef CX_DB_TEST_HOOKS
PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, cxdbmod::hooks::functions, cxdbmod::setup); }
#else
// The module has no functions.
PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, nullptr, cxdbmod::setup); }
#endif
