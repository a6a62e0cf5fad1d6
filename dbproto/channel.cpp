// Channel messages: requests and the list decoder.
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_channel.h"
#include "cxdb_codec.h"

namespace {

// A channel is taken once its id is read; a later field that is not there
// ends the message. Where the record has no tail, tail_value stays 0.
cxdb::Entry read_channel(cxdb::Reader &in, cxdb_channel &c) {
    if (!in.read(c.id)) return cxdb::Entry::drop;
    uint8_t internal_media = 0, external_media = 0;
    in.read(c.active, c.description, c.internal, internal_media, c.external, external_media CX_WHEN(CXDB_HAS_CHANNEL_TAIL, , c.tail_value));
    c.internal_media = internal_media;
    c.external_media = external_media;
    return in.ok() ? cxdb::Entry::keep : cxdb::Entry::last;
}

}  // namespace

uint32_t cxdb_channel_list(cxdb_handle *h, uint32_t sid) {
    return h && sid ? cxdb::request(h, CXDB_REQ_CHANNEL_LIST, sid) : 0;
}

cx_list *cxdb_channel_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_channel>(in, list, CXDB_ID_CHANNEL, CXDB_NODE_CHANNEL, read_channel,
                                           cxdb::Order::newest_first);
}

void cxdb_channel_list_free(cx_list *list) { cx_list_free_full(list); }

uint32_t cxdb_channel_update(cxdb_handle *h, uint32_t sid, const cxdb_channel *c) {
    if (!h || !c) return 0;
    return cxdb::request(h, CXDB_REQ_CHANNEL_UPDATE, sid, c->id, c->active, c->description,
                         (uint8_t)c->internal_media, (uint8_t)c->external_media);
}

uint32_t cxdb_channel_set_active(cxdb_handle *h, uint32_t sid, uint32_t id, uint8_t active) {
    return h && sid ? cxdb::request(h, CXDB_REQ_CHANNEL_SET_ACTIVE, sid, id, active) : 0;
}
