// Hooks of the test build: Session methods that run each method shape over
// stand-in encoders and decoders no Session method uses yet, and module
// functions that fill and read a result list's string records and give an
// upload object its file.
#pragma once
#include "methods.h"

namespace cxdbmod {

namespace session_rows {
extern const MethodRows test_hooks;  // appended to Session's methods
}

namespace hooks {
extern PyMethodDef functions[];  // _records, _fill, _hold_file
}

}  // namespace cxdbmod
