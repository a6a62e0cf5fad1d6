#include "test_hooks.h"

#include "cx_test_chunks.h"
#include "cxio.h"

namespace cxio_hooks {

namespace {

using cxpy::A;
using cxpy::Obj;

// _input_chunks(io): the chunks of a CXIO's input buffer, whole. The type is
// the module's own CXIO.
PyObject *input_chunks(PyObject *module, const A<Obj, "io"> &a) {
    PyObject *io = a.get();
    cxpy::Ref type(PyObject_GetAttrString(module, "CXIO"));
    if (!type || !cxpy::arg_type_ok(io, reinterpret_cast<PyTypeObject *>(type.get()), "io")) return nullptr;
    const auto *self = reinterpret_cast<CXIOObject *>(io);
    if (!self->share) return cxpy::raise_uninitialised(io);
    return cx_test_chunk_data(self->in->head);
}

// _free_chunks(): the chunks on the module's free-chunk list, whole.
PyObject *free_chunks(PyObject *) { return cx_test_chunk_data(cx_ringbuf_pool.head); }

}  // namespace

PyMethodDef functions[] = {
    CXPY_FUNCTION(_input_chunks, input_chunks),
    CXPY_FUNCTION(_free_chunks, free_chunks),
    {},
};

}  // namespace cxio_hooks
