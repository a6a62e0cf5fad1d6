// Database connection handle and the two pumps between its ring buffers and
// the secure socket (requests are built and queued in codec.cpp).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cx_alloc.h"
#include "cx_msg.h"
#include "cx_random.h"
#include "cx_ringbuf.h"
#include "cx_sock.h"
#include "platform/cx_net.h"
#include "cxdb.h"

namespace {

void set_status(cxdb_handle *h, int32_t status, int32_t err) {
    h->io_status = status;
    h->saved_errno = err;
}

// Records why a socket call gave r <= 0. Returns false when the socket
// only would block (no failure: the pump stops and is called again).
bool socket_stopped(cxdb_handle *h, int32_t r) {
    if (r < 0 && cx_net_would_block()) return false;
    if (r == 0) set_status(h, CXDB_IO_CLOSED, 0);
    else set_status(h, CXDB_IO_ERROR, cx_net_last_error());
    return true;
}

// The next complete reply in the input buffer. Frames that are no replies
// (unknown code, header too short) are dropped on the way, so a reply never
// waits behind them; broken frames are dropped by the frame reader.
cxdb_reply *next_reply(cx_ringbuf *input) {
    while (cx_msg *m = cx_msg_read_msg(input))
        if (cxdb_reply *r = cxdb_reply_parse(m)) return r;
    return nullptr;
}

}  // namespace

cxdb_handle *cxdb_handle_new() {
    auto *h = static_cast<cxdb_handle *>(cx_malloc(CXDB_ID_HANDLE, sizeof(cxdb_handle)));
    cxdb_handle_init(h);
    return h;
}

void cxdb_handle_init(cxdb_handle *h) {
    memset(h, 0, sizeof *h);
    h->input = cx_ringbuf_new(CXDB_INPUT_SIZE);
    h->output = cx_ringbuf_new(CXDB_OUTPUT_SIZE);
    h->next_cid = 1;
}

void cxdb_handle_set_socket(cxdb_handle *h, cx_sock *sock) { h->socket = sock; }

void cxdb_handle_release(cxdb_handle *h) {
    // Requests never sent may hold the login's password, replies not taken
    // a password the appliance sent.
    if (h->output) cx_ringbuf_free_wipe(h->output);
    if (h->input) cx_ringbuf_free_wipe(h->input);
    h->output = h->input = nullptr;
}

void cxdb_handle_free(cxdb_handle *h) {
    if (!h) return;
    cxdb_handle_release(h);
    cx_free(h);
}

void cxdb_handle_set_user(cxdb_handle *h, const char *user) {
    if (h && user) cx_strlcpy(h->user, user, sizeof h->user);
}

const char *cxdb_handle_user(const cxdb_handle *h) { return h ? h->user : nullptr; }
int32_t cxdb_handle_status(const cxdb_handle *h) { return h ? h->io_status : CXDB_IO_NONE; }
int32_t cxdb_handle_errno(const cxdb_handle *h) { return h ? h->saved_errno : 0; }

int cxdb_want_write(const cxdb_handle *h) { return h && h->output && cx_ringbuf_used(h->output) > 0; }

int cxdb_write(cxdb_handle *h) {
    set_status(h, CXDB_IO_NONE, 0);
    errno = 0;
    // Plaintext of queued requests (the login's password among them).
    cx::wiped<uint8_t[CXDB_IO_PIECE]> piece;
    for (;;) {
        uint32_t n = cx_ringbuf_peek(h->output, piece.v, sizeof piece.v);
        if (n == 0) return 1;
        int32_t r = cx_sock_send(piece.v, n, h->socket, cx_ringbuf_used(h->output) > n);
        if (r > 0) {
            cx_ringbuf_skip_wipe(h->output, (uint32_t)r);
            continue;
        }
        return socket_stopped(h, r) ? 0 : 1;
    }
}

cxdb_reply *cxdb_readmsg(cxdb_handle *h) {
    if (cxdb_reply *r = next_reply(h->input)) return r;
    set_status(h, CXDB_IO_NONE, 0);
    errno = 0;
    // Plaintext of received replies.
    cx::wiped<uint8_t[CXDB_IO_PIECE]> piece;
    // Read until the socket would block, the peer closed or the input is full.
    while (uint32_t space = cx_ringbuf_space(h->input)) {
        int32_t r = cx_sock_recv(piece.v, std::min<uint32_t>(space, sizeof piece.v), h->socket);
        if (r <= 0) {
            socket_stopped(h, r);
            break;
        }
        cx_ringbuf_write(h->input, piece.v, (uint32_t)r);
    }
    return next_reply(h->input);
}
