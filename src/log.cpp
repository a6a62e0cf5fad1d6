/*
 * Holds the name tables for log levels and facilities, a per-facility threshold array that a
 * static object fills with defaults at start-up, and one global output level. cx_log formats every
 * message into a fixed buffer and writes it to stderr only when its level passes the output level.
 * cx_bug and cx_assert_fail report a failure and then abort.
 */
#include "cx_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *const cx_log_levels[CX_LOG_LEVEL_COUNT] = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug",
};

const char *const cx_log_facilities[CX_LOG_FACILITY_COUNT] = {
    "Interface", "Memory", "Linklevel", "IPv4", "Host", "TCPv4", "Connections", "Services",
    "Ruleset", "Firewall", "Shaping", "List", "PPPoE", "QSMX", "General",
#if CX_HAS_CONNLOG
    "Connlog",
#else
    "Connsearch",
#endif
    "Proxy", "Backup", "Corvexd", "CXDB", "Client", "Stats", "Config", "Channel",
    "BGP", "Net", "Layer 4", "CXSD", "VBS", "Enterprise", "Dunmar", "Tarrow",
    "Locks", "Virt", "M3T", "Hexlane",
#if CX_LOG_FACILITY_COUNT > 36
    "Statistics",
#endif
#if CX_HAS_AUDIT_VIEW
    "Audit Modify", "Divert", "Audit View",
#elif CX_LOG_FACILITY_COUNT > 37
    "Audit",
#endif
#if CX_LOG_FACILITY_COUNT > 40
    "R9V",
#endif
};

// The unconditional names number 36. Adding Statistics gives 37, adding the three audit names
// gives 40, a lone Audit gives 38, and R9V gives 41. This check keeps the conditional entries in
// step with the array size.
static_assert(CX_HAS_AUDIT_VIEW ? CX_LOG_FACILITY_COUNT == 40 || CX_LOG_FACILITY_COUNT == 41
                                : CX_LOG_FACILITY_COUNT >= 36 && CX_LOG_FACILITY_COUNT <= 38);

namespace {
// Its constructor runs during static initialization and sets every facility to Info. With audit
// view, it then raises the two audit facilities to Warning.
struct DefaultThresholds {
    DefaultThresholds() {
        for (int &t : cx_log_thresholds) t = CX_LOG_INFO;
#if CX_HAS_AUDIT_VIEW
        cx_log_thresholds[CX_FAC_AUDIT_MODIFY] = CX_LOG_WARNING;
        cx_log_thresholds[CX_FAC_AUDIT_VIEW] = CX_LOG_WARNING;
#endif
    }
};
}  // namespace

int cx_log_thresholds[CX_LOG_FACILITY_COUNT];
static DefaultThresholds default_thresholds;
int cx_log_output_level = CX_LOG_ALERT;

// The message is formatted before the level check, so a filtered call still pays for formatting.
// Text beyond CX_LOG_BUFSIZE - 1 bytes is truncated. Returns 0 when level is above
// cx_log_output_level and 1 when a line was written.
int cx_log(int facility, int level, const char *format, ...) {
    char buf[CX_LOG_BUFSIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (level > cx_log_output_level) return 0;
    fprintf(stderr, "[%s:%s] %s\n", cx_log_facilities[facility], cx_log_levels[level], buf);
    return 1;
}

// Returns 0 only for a facility out of range. A level out of range is ignored, but the call still
// returns 1.
int cx_log_set_level(int facility, int level) {
    if (facility < 0 || facility >= CX_LOG_FACILITY_COUNT) return 0;
    if (level >= 0 && level < CX_LOG_LEVEL_COUNT) cx_log_thresholds[facility] = level;
    return 1;
}

#if CX_HAS_LOG_SET_ALL_LEVELS
int cx_log_set_all_levels(int level) {
    if (level < 0 || level >= CX_LOG_LEVEL_COUNT) return 0;
    for (int &t : cx_log_thresholds) t = level;
    return 1;
}
#endif

// Takes any value without a range check and returns it unchanged.
int cx_log_set_output_level(int level) {
    cx_log_output_level = level;
    return level;
}

void cx_log_start() { CX_LOG(CX_FAC_GENERAL, CX_LOG_INFO, "LOGFILE STARTED"); }

// Always aborts, whether or not the report is logged. For example, "src/hash.cpp" prints as
// "hash". The last dot is used, so "a.b.c" prints as "a.b".
void cx_bug(const char *file, int line, const char *func, const char *cond) {
    if (CX_LOG_ON(CX_FAC_GENERAL, CX_LOG_CRIT)) {
        // Source name: the file's base name without extension.
        const char *base = strrchr(file, '/');
        base = base ? base + 1 : file;
        const char *dot = strrchr(base, '.');
        int n = dot ? (int)(dot - base) : (int)strlen(base);
        if (cond)
            cx_log(CX_FAC_GENERAL, CX_LOG_CRIT, "CX-BUG at %.*s:%d/%s(): %s  ", n, base, line, func, cond);
        else
            cx_log(CX_FAC_GENERAL, CX_LOG_CRIT, "CX-BUG at %.*s:%d/%s(): ", n, base, line, func);
    }
    abort();
}

// Writes straight to stderr, so cx_log_output_level does not apply.
void cx_assert_fail(const char *expr, const char *file, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    abort();
}
