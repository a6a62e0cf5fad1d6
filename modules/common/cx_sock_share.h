// Shared ownership of one secure-socket record.
//
// A cx_sock is held by the CXIO that created it, by every Flicka made from
// that CXIO and by every database handle bound to such a Flicka; these live
// in different extension modules, each with its own copy of the library.
// The record therefore travels with this small header: a count of holders
// and the release function of the creating module, which frees the record
// exactly once, when the last holder drops its share. No library code is
// needed to take or drop a share.
#pragma once
#include <cstdint>

struct cx_sock;

struct cx_sock_share {
    cx_sock *sock;                              // the shared record
    uint64_t holders;                           // live shares
    void (*release)(cx_sock_share *share);      // frees sock and this header
};

inline void cx_sock_share_take(cx_sock_share *share) { ++share->holders; }

// Drops one share; NULL is ignored. The last share releases the record.
inline void cx_sock_share_drop(cx_sock_share *share) {
    if (share && --share->holders == 0) share->release(share);
}
