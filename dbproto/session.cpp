// Login, session (feature group 0x101) and version messages.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_session.h"

namespace {

// Node value of the string list nodes built by cxdb_session_string_list_handle.
constexpr int32_t kStringListValue = 66;

void clear(char *buf, uint32_t size) {
    // Empties the caller's buffer so every early return leaves an empty string; a null buffer or
    // zero size is left alone.
    if (buf && size) buf[0] = '\0';
}

}  // namespace

int cxdb_auth(cxdb_handle *h, const char *user, const char *password) {
    if (!h) return 0;
    // The login has no request header and so no cid.
    cx_msg *m = cx_msg_new(CXDB_REQ_AUTH);
    if (!m) return 0;
    cxdb::Writer w(m);
    w.put(user, password);
    // The user name is recorded on the handle before the message is finished, whatever the
    // writer's state.
    cxdb_handle_set_user(h, user);
    // finish gets whether every field fit, so an overflowing login is not sent as if it were
    // whole.
    return cxdb::finish(h, m, w.ok());
}

// Both session requests carry sid 0 and differ only in the flag byte, 0 here and 1 below.
uint32_t cxdb_session_new(cxdb_handle *h) { return cxdb::request(h, CXDB_REQ_SESSION_NEW, 0, uint8_t{0}); }
uint32_t cxdb_session_new_flag1(cxdb_handle *h) { return cxdb::request(h, CXDB_REQ_SESSION_NEW, 0, uint8_t{1}); }
uint32_t cxdb_session_op02(cxdb_handle *h, uint32_t value) { return cxdb::request(h, CXDB_REQ_SESSION_OP02, 0, value); }
uint32_t cxdb_ping(cxdb_handle *h, uint32_t sid, const char *text) { return cxdb::request(h, CXDB_REQ_PING, sid, text); }
uint32_t cxdb_session_op04(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_SESSION_OP04, sid); }
uint32_t cxdb_session_op05(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_SESSION_OP05, sid); }

uint32_t cxdb_version_handle(cxdb_reply *r, char *first, char *second, uint32_t size) {
    clear(first, size);
    clear(second, size);
    cxdb::Reader in(r, CXDB_KIND_VERSION);
    uint32_t version = 0;
    if (!in || !in.get(version)) return 0;
    // The second string is read only when the first was whole; otherwise the second buffer stays
    // empty.
    if (in.get_string(first, size)) in.get_string(second, size);
    return version;
}

uint8_t cxdb_auth_handle(cxdb_reply *r, uint64_t *first, uint64_t *second) {
    if (first) *first = 0;
    if (second) *second = 0;
    cxdb::Reader in(r, CXDB_KIND_AUTH);
    uint8_t result = 0;
    if (!in || !in.get(result)) return 0;
    // The second number is read only when the first was asked for and read.
    if (first && in.get(*first) && second) in.get(*second);
    return result;
}

uint32_t cxdb_session_new_handle(cxdb_reply *r) { return cxdb::value<uint32_t>(r, CXDB_KIND_DATA); }

char *cxdb_ping_handle(cxdb_reply *r, char *buf, uint32_t size) {
    clear(buf, size);
    cxdb::Reader in(r, CXDB_KIND_DATA);
    // Returns the caller's buffer on success, NULL otherwise, with the buffer emptied either way.
    return in && in.get_string(buf, size) ? buf : nullptr;
}

cx_list *cxdb_session_string_list_handle(cxdb_reply *r, cx_list *list) {
    return cxdb::string_list(r, list, CXDB_ID_TEXT, kStringListValue);
}
