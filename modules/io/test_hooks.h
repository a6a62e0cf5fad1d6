// Hooks of the I/O module's test build (CXIOTest<level>): module functions
// that read the chunks of a CXIO's input buffer and of the module's
// free-chunk list, which only this copy of the library sees.
#pragma once
#include "cxpy_method.h"

namespace cxio_hooks {
extern PyMethodDef functions[];  // _input_chunks, _free_chunks
}
