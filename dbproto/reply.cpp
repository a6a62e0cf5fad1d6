// Reply reader: maps a message code to its reply kind and reads the reply
// header the kind carries (session id, cid, error text).
#include <cstring>

#include "cx_alloc.h"
#include "cx_config.h"
#include "cx_msg.h"
#include "cxdb.h"

namespace {

enum Header : uint8_t {
    NONE = 0,
    SID = 1,
    CID = 2,
    ERR = 4,
};

struct ReplyCode {
    uint32_t code;
    uint32_t kind;
    uint8_t header;  // Header bits, read in the order sid, cid, error
};

constexpr ReplyCode kReplyCodes[] = {
    {0x20001, CXDB_KIND_AUTH, NONE},
    {0x20002, CXDB_KIND_COMMIT, SID | ERR},
    {0x20003, CXDB_KIND_OK, SID | CID},
    {0x20004, CXDB_KIND_ERROR, SID | CID | ERR},
    {0x20005, CXDB_KIND_CRITICAL, SID | CID | ERR},
    {0x20006, CXDB_KIND_LOCK, SID | CID | ERR},
    {0x21000, CXDB_KIND_DATA, SID | CID},
    {0x20007, CXDB_KIND_VERSION, NONE},
    {0x20008, CXDB_KIND_SESSION_TEXT_20008, SID | ERR},
    {0x20009, CXDB_KIND_RESTART, NONE},
    {0x20010, CXDB_KIND_RELOAD, NONE},
#if CXDB_HAS_REPLY_KIND_11
    {0x20012, CXDB_KIND_SESSION_TEXT_20012, SID | ERR},
#endif
};

const ReplyCode *find_code(uint32_t code) {
    for (const ReplyCode &c : kReplyCodes)
        if (c.code == code) return &c;
    return nullptr;
}

// Reads the header into r; false when the message is too short for its
// session id or cid. A missing or cut error text leaves the text empty.
bool read_header(cxdb_reply *r, cx_msg *m, uint8_t header) {
    if ((header & SID) && !cx_msg_get_u32(m, &r->sid)) return false;
    if ((header & CID) && !cx_msg_get_u32(m, &r->cid)) return false;
    if ((header & ERR) && !cx_msg_get_string(m, r->error, sizeof r->error)) r->error[0] = '\0';
    return true;
}

}  // namespace

cxdb_reply *cxdb_reply_parse(cx_msg *msg) {
    if (!msg) return nullptr;
    const ReplyCode *c = find_code(msg->type);  // the message code
    if (!c) {
        cx_msg_free(msg);
        return nullptr;
    }
    auto *r = static_cast<cxdb_reply *>(cx_zalloc(CXDB_ID_REPLY, sizeof(cxdb_reply)));
    r->kind = c->kind;
    if (!read_header(r, msg, c->header)) {
        cx_free(r);
        cx_msg_free(msg);
        return nullptr;
    }
    r->msg = msg;
    return r;
}

uint32_t cxdb_reply_type(const cxdb_reply *r) { return r ? r->kind : CXDB_KIND_CRITICAL; }
uint32_t cxdb_reply_sid(const cxdb_reply *r) { return r ? r->sid : 0; }
uint32_t cxdb_reply_cid(const cxdb_reply *r) { return r ? r->cid : 0; }
const char *cxdb_reply_error(const cxdb_reply *r) { return r ? r->error : ""; }
cx_msg *cxdb_reply_msg(const cxdb_reply *r) { return r ? r->msg : nullptr; }

int cxdb_reply_free(cxdb_reply *r) {
    if (r) {
        cx_msg_free(r->msg);
        cx_free(r);
    }
    return 0;
}
