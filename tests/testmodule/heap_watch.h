// Watch over the blocks the extension modules release (heap_watch.cpp).
#pragma once
#include "cxpy_method.h"

// heap_watch(needle): from now on, every block a loaded CX* module (other
// than this one) releases through free() or PyMem_Free() is searched for the
// bytes of needle before it is released. Starts a new watch.
PyObject *heap_watch(PyObject *, const cxpy::A<cxpy::Obj, "needle"> &needle);
// heap_seen(): ends the watch: {"free": blocks released through free(),
// "PyMem_Free": through PyMem_Free(), "held": [(allocator, size) of each
// released block that held the needle], "records": message records released,
// "unwiped": [body length of each of them released with a non-zero byte in
// the body it had written]}.
PyObject *heap_seen(PyObject *);
