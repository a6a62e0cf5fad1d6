// Interface list messages (feature group 0x1a0).
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb_interface.h"
#include "cxdb_codec.h"

namespace {

// A session id of 0 queues nothing and returns 0; any other sid queues the bare request and
// returns what cxdb::request returns.
uint32_t interface_list(cxdb_handle *h, uint32_t code, uint32_t sid) {
    return sid ? cxdb::request(h, code, sid) : 0;
}

}  // namespace

uint32_t cxdb_monitorinterface_list(cxdb_handle *h, uint32_t sid) {
    return interface_list(h, CXDB_REQ_MONITORINTERFACE_LIST, sid);
}
uint32_t cxdb_divertinterface_list(cxdb_handle *h, uint32_t sid) {
    return interface_list(h, CXDB_REQ_DIVERTINTERFACE_LIST, sid);
}

// Appends decoded monitor interfaces to list and returns the head; an interface is kept only when
// id, description, iface and media were all read.
cx_list *cxdb_monitoriface_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_monitoriface>(in, list, CXDB_ID_MONITORIFACE, CXDB_NODE_MONITORIFACE,
                                                [](cxdb::Reader &in, cxdb_monitoriface &i) {
                                                    // media is read as one byte into this local and then
                                                    // copied into the record, so the wire width stays u8
                                                    // whatever type the field has; on a failed read the
                                                    // record is dropped anyway.
                                                    uint8_t media = 0;
                                                    bool ok = in.read(i.id, i.description, i.iface, media);
                                                    i.media = media;
                                                    return ok ? cxdb::Entry::keep : cxdb::Entry::drop;
                                                });
}

cx_list *cxdb_divertiface_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_divertiface>(in, list, CXDB_ID_DIVERTIFACE, CXDB_NODE_DIVERTIFACE,
                                               [](cxdb::Reader &in, cxdb_divertiface &i) {
                                                   // A divert interface needs both its id and its
                                                   // description, or it is dropped.
                                                   return in.read(i.id, i.description) ? cxdb::Entry::keep
                                                                                       : cxdb::Entry::drop;
                                               });
}

// The lists own their records, so nodes and records are freed together.
void cxdb_monitoriface_list_free(cx_list *list) { cx_list_free_full(list); }
void cxdb_divertiface_list_free(cx_list *list) { cx_list_free_full(list); }
