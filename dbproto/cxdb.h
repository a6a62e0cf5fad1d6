// Ruleset database protocol: the connection handle with its pumps and the
// reply record. Each feature group declares its request codes, encoders and
// reply decoders in its own header (cxdb_session.h, cxdb_system.h ...); the
// request builder they share is in cxdb_codec.h.
//
// Request encoders return the cid of the queued request (a u32, never 0), or
// 0 when nothing was queued. Reply decoders test the reply kind themselves
// and read only what the message holds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cx_config.h"

struct cx_msg;
struct cx_ringbuf;
struct cx_sock;
struct cx_list;

// Allocation ids of this library's records.
enum : uint16_t {
    CXDB_ID_TEXT = 8,     // texts handed to the caller (restart/reload reason, string lists)
    CXDB_ID_REPLY = 78,   // cxdb_reply
    CXDB_ID_HANDLE = 79,  // cxdb_handle
    CXDB_ID_STAMP = 170,  // change timestamps handed to the caller
};

// Ring-buffer size arguments of a handle.
#define CXDB_INPUT_SIZE 0x20000u     // one chunk
#define CXDB_OUTPUT_SIZE CX_DB_OUTPUT_SIZE
// Largest piece one socket call of the pumps moves.
#define CXDB_IO_PIECE 4096u

// io_status values.
enum : int32_t {
    CXDB_IO_NONE = 0,
    CXDB_IO_CLOSED = 1,
    CXDB_IO_ERROR = 2,
};

// Reply kinds, as cxdb_reply_type gives them (0 to 7 are the MSG_TYPE_
// constants of the Python layer). The two kinds without a constant carry a
// session id and a text but no cid; no decoder reads them, a script sees only
// their kind. They are named after their message codes.
enum : uint32_t {
    CXDB_KIND_AUTH = 0,
    CXDB_KIND_COMMIT = 1,
    CXDB_KIND_OK = 2,
    CXDB_KIND_ERROR = 3,
    CXDB_KIND_CRITICAL = 4,
    CXDB_KIND_LOCK = 5,
    CXDB_KIND_DATA = 6,
    CXDB_KIND_VERSION = 7,
    CXDB_KIND_SESSION_TEXT_20008 = 8,
    CXDB_KIND_RESTART = 9,
    CXDB_KIND_RELOAD = 10,
    CXDB_KIND_SESSION_TEXT_20012 = 11,
};

#define CXDB_USER_SIZE 32u    // login user name: 31 characters and a NUL
#define CXDB_ERROR_SIZE 512u  // reply error text: 511 characters and a NUL
#define CXDB_REASON_SIZE 512u // restart/reload reason buffer
#define CXDB_STAMP_SIZE 23u   // change timestamp: 22 characters and a NUL
#define CXDB_LONG_TEXT_SIZE 1024u  // texts of the answers to requests no module sends

// One database connection.
struct cxdb_handle {
    cx_sock *socket;     // not owned
    cx_ringbuf *input;   // received, decrypted bytes not yet taken as messages
    cx_ringbuf *output;  // framed requests not yet sent
    uint32_t next_cid;   // cid of the next request; 1 in a new handle, never 0
    int32_t io_status;   // CXDB_IO_*: result of the last pump run that reached the socket
    int32_t saved_errno; // errno saved with CXDB_IO_ERROR, else 0
    char user[CXDB_USER_SIZE];
};

// One received database message.
struct cxdb_reply {
    uint32_t kind;  // CXDB_KIND_*
    uint32_t sid;   // 0 when the kind carries none
    uint32_t cid;   // 0 when the kind carries none
    char error[CXDB_ERROR_SIZE];
    cx_msg *msg;    // owned; read cursor after the reply header
};

// ---- handle

cxdb_handle *cxdb_handle_new();
void cxdb_handle_init(cxdb_handle *h);
void cxdb_handle_set_socket(cxdb_handle *h, cx_sock *sock);
void cxdb_handle_release(cxdb_handle *h);
void cxdb_handle_free(cxdb_handle *h);
void cxdb_handle_set_user(cxdb_handle *h, const char *user);
const char *cxdb_handle_user(const cxdb_handle *h);
int32_t cxdb_handle_status(const cxdb_handle *h);
int32_t cxdb_handle_errno(const cxdb_handle *h);

// 1 while the output buffer holds bytes.
int cxdb_want_write(const cxdb_handle *h);
// Write pump: 1 when everything was sent or the socket would block; 0 when
// the peer closed or the socket failed (see cxdb_handle_status/errno).
int cxdb_write(cxdb_handle *h);
// Read pump: the next complete reply, or NULL when none is there (the reason
// is in cxdb_handle_status: 0 nothing yet, 1 peer closed, 2 socket error).
// Frames that are no replies are dropped on the way.
cxdb_reply *cxdb_readmsg(cxdb_handle *h);

// ---- replies

// Turns msg into a reply record that owns it, or NULL (msg released) for an
// unknown code or a header that the message does not hold.
cxdb_reply *cxdb_reply_parse(cx_msg *msg);
uint32_t cxdb_reply_type(const cxdb_reply *r);  // the kind; CXDB_KIND_CRITICAL for NULL
uint32_t cxdb_reply_sid(const cxdb_reply *r);
uint32_t cxdb_reply_cid(const cxdb_reply *r);
const char *cxdb_reply_error(const cxdb_reply *r);  // "" for NULL
cx_msg *cxdb_reply_msg(const cxdb_reply *r);
int cxdb_reply_free(cxdb_reply *r);
// The change timestamp of a data reply: a new CXDB_STAMP_SIZE block
// (allocation id CXDB_ID_STAMP; release with cx_free), or NULL.
char *cxdb_change_reply_parse(cxdb_reply *r);
