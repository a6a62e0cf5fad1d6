// Login, session (feature group 0x101) and version messages.
#pragma once
#include <cstdint>

#include "cxdb.h"

// Request codes. The three session requests without a caller are named
// after their encoders.
enum : uint32_t {
    CXDB_REQ_AUTH = 0x10001,
    CXDB_REQ_SESSION_NEW = 0x10101,
    CXDB_REQ_SESSION_OP02 = 0x10102,
    CXDB_REQ_PING = 0x10103,
    CXDB_REQ_SESSION_OP04 = 0x10104,
    CXDB_REQ_SESSION_OP05 = 0x10105,
};

// Login request: no header, no cid. 1 when queued, else 0. The message that
// carried the password is wiped before release.
int cxdb_auth(cxdb_handle *h, const char *user, const char *password);
uint32_t cxdb_session_new(cxdb_handle *h);
uint32_t cxdb_session_new_flag1(cxdb_handle *h);
uint32_t cxdb_session_op02(cxdb_handle *h, uint32_t value);
uint32_t cxdb_ping(cxdb_handle *h, uint32_t sid, const char *text);
uint32_t cxdb_session_op04(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_session_op05(cxdb_handle *h, uint32_t sid);

// Greeting: the protocol version (0 when r is no greeting or lacks it); both
// strings cut to size - 1 characters; a missing string reads as empty.
uint32_t cxdb_version_handle(cxdb_reply *r, char *first, char *second, uint32_t size);
// Login answer: the result byte (0 when r is no login answer or lacks it);
// the two values when given (0 when the answer ends early).
uint8_t cxdb_auth_handle(cxdb_reply *r, uint64_t *first, uint64_t *second);
uint32_t cxdb_session_new_handle(cxdb_reply *r);
// buf holding the answered text (cut to size - 1), or NULL.
char *cxdb_ping_handle(cxdb_reply *r, char *buf, uint32_t size);
// Appends the strings of a data reply (each cut to 254 characters) to list.
cx_list *cxdb_session_string_list_handle(cxdb_reply *r, cx_list *list);
