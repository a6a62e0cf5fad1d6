// Logging with named facilities and per-facility thresholds, and the fatal
// invariant checks of the support library.
#pragma once
#include <cstdint>
#include "cx_config.h"

enum cx_log_level : int {
    CX_LOG_EMERG = 0, CX_LOG_ALERT = 1, CX_LOG_CRIT = 2, CX_LOG_ERR = 3,
    CX_LOG_WARNING = 4, CX_LOG_NOTICE = 5, CX_LOG_INFO = 6, CX_LOG_DEBUG = 7,
};

// Facility indexes that the library uses or tests refer to.
enum cx_log_facility : int {
    CX_FAC_INTERFACE = 0, CX_FAC_MEMORY = 1, CX_FAC_GENERAL = 14, CX_FAC_CONNLOG = 15,
#if CX_HAS_AUDIT_VIEW
    CX_FAC_AUDIT_MODIFY = 37, CX_FAC_AUDIT_VIEW = 39,
#elif CX_LOG_FACILITY_COUNT > 37
    CX_FAC_AUDIT = 37,
#endif
};

#define CX_LOG_LEVEL_COUNT 8
#define CX_LOG_BUFSIZE 4096

extern const char *const cx_log_levels[CX_LOG_LEVEL_COUNT];
extern const char *const cx_log_facilities[CX_LOG_FACILITY_COUNT];
extern int cx_log_thresholds[CX_LOG_FACILITY_COUNT];
extern int cx_log_output_level;

// Formats the line (cut to 4095 characters) and writes "[facility:level] text"
// to standard error when level is within the output level. Returns 1 when written.
int cx_log(int facility, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
int cx_log_set_level(int facility, int level);
#if CX_HAS_LOG_SET_ALL_LEVELS
int cx_log_set_all_levels(int level);
#endif
int cx_log_set_output_level(int level);
void cx_log_start();

// Logging site with the threshold test every caller makes first.
#define CX_LOG_ON(fac, lvl) ((lvl) <= cx_log_thresholds[(fac)])
#define CX_LOG(fac, lvl, ...)                                  \
    do {                                                       \
        if (CX_LOG_ON((fac), (lvl))) cx_log((fac), (lvl), __VA_ARGS__); \
    } while (0)

// Fatal report "CX-BUG at source:line/function(): condition  " and abort.
// cond may be NULL (bare prefix). The source name is the file's base name.
[[noreturn]] void cx_bug(const char *file, int line, const char *func, const char *cond);

#if CX_BUG_WITH_TEXT
#define CX_BUG_TEXT(c) #c
#else
#define CX_BUG_TEXT(c) nullptr
#endif

#define CX_BUG_ON(c)                                                   \
    do {                                                               \
        if (__builtin_expect(!!(c), 0)) cx_bug(__FILE__, __LINE__, __func__, CX_BUG_TEXT(c)); \
    } while (0)

// Always-on assertion of the secure transport (active whatever NDEBUG says):
// prints the expression, source path and line, then aborts.
[[noreturn]] void cx_assert_fail(const char *expr, const char *file, int line);
#define CX_ASSERT(e) \
    do { if (__builtin_expect(!(e), 0)) cx_assert_fail(#e, __FILE__, __LINE__); } while (0)
