// Byte streams over a script's file object (uploads and downloads): a source
// over any object whose read(n) returns bytes, a sink over write(bytes).
#pragma once
#include "cxpy.h"

#include "cxdb_stream.h"

namespace cxdbmod {

// The stream keeps `file` as its ctx without a reference of its own: the
// caller holds one that nothing else can drop for as long as it uses the
// stream. Each callback holds a reference of its own while it runs.
//
// The source calls read(n) until n bytes came or read returns b"" (the end),
// so that a short read means the end as the library expects. A callback that
// fails returns -1 and leaves the exception set: one raised by the object,
// TypeError for a read result that is no bytes (a text-mode file), OSError for
// one longer than asked for. With an exception already set, a callback returns
// -1 at once without calling the object.
cxdb_source file_source(PyObject *file);
cxdb_sink file_sink(PyObject *file);

// true when file has a callable attribute `method` ("read" or "write") and
// is no text-mode file; else false with TypeError naming the argument.
bool binary_file(PyObject *file, const char *method, const char *argname);

}  // namespace cxdbmod
