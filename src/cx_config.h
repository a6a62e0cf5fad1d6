// Protocol-level settings. Each build of the library is compiled with one
// level's definitions (see cmake/CxLevels.cmake); the defaults are level 12.3.
#pragma once

#ifndef CX_LEVEL
#define CX_LEVEL 123
#endif
// Highest allocation id the release check accepts.
#ifndef CX_MAX_ALLOC_ID
#define CX_MAX_ALLOC_ID 208
#endif
// Number of log facilities (the 12.2 builds lack the last one).
#ifndef CX_LOG_FACILITY_COUNT
#define CX_LOG_FACILITY_COUNT 41
#endif
// 1: fatal reports carry the text of the failed condition.
#ifndef CX_BUG_WITH_TEXT
#define CX_BUG_WITH_TEXT 1
#endif
// Largest single read() of cx_ringbuf_read_fd.
#ifndef CX_FD_READ_MAX
#define CX_FD_READ_MAX 262144
#endif
