// The secure-socket modules CXflickav12_3 ... CXflickav11: each exports the
// type Flicka, whose instance is one share of a secure-socket record. A
// Flicka links no library code: the CXIO that fills it sets the share and
// its release function.
#include "cxpy_objects.h"

#include <utility>

#ifndef CX_FLICKA_TYPE_MODULE

static PyTypeObject FlickaType;

static void flicka_release(FlickaObject *self) { cx_sock_share_drop(std::exchange(self->share, nullptr)); }

static int setup(PyObject *module) {
    return cxpy::add_shared_type(module, "Flicka", FlickaType,
                                 {kFlickaTypeName, sizeof(FlickaObject), cxpy::dealloc<FlickaObject, flicka_release>});
}

#else

// The other levels export the one Flicka type of CX_FLICKA_TYPE_MODULE, so that
// a Flicka made by a CXIO passes the type check of every level's database module.
static int setup(PyObject *module) {
    cxpy::Ref type(reinterpret_cast<PyObject *>(cxpy::import_type(CX_FLICKA_TYPE_MODULE, "Flicka")));
    if (!type) return -1;
    return PyModule_AddObjectRef(module, "Flicka", type.get());
}

#endif

PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, nullptr, setup); }
