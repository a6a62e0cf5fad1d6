// Channel messages: requests and the list decoder.
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_channel.h"
#include "cxdb_codec.h"

namespace {

cxdb::Take read_channel(cxdb::Reader &in, cxdb_channel &c) {
    cxdb::RecordReader f(in);
    if (!f.read(c.id)) return cxdb::Take::drop;
    uint8_t internal_media = 0, external_media = 0;
    f.read(c.active, c.description, c.internal, internal_media, c.external, external_media, c.tail_value);
    c.internal_media = internal_media;
    c.external_media = external_media;
    return f.ok() ? cxdb::Take::go_on : cxdb::Take::last;
}

}  // namespace

uint32_t cxdb_channel_list(cxdb_handle *h, uint32_t sid) {
    return h && sid ? cxdb::request(h, CXDB_REQ_CHANNEL_LIST, sid) : 0;
}

cx_list *cxdb_channel_list_handle(cxdb_reply *r, cx_list *list) {
    return cxdb::add_records<cxdb_channel>(r, list, CXDB_ID_CHANNEL, CXDB_NODE_CHANNEL, cxdb::Order::newest_first,
                                           cx_free, read_channel);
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
