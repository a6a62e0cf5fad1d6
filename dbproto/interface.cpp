// Interface list messages (feature group 0x1a0).
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb_interface.h"
#include "rule_family.h"

namespace {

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

cx_list *cxdb_monitoriface_list_handle(cxdb_reply *r, cx_list *list) {
    auto read = [](cxdb::Reader &in, cxdb_monitoriface &i) {
        uint8_t media;
        if (!cxdb::rules::fields(in, i.id, i.description, i.iface, media)) return false;
        i.media = media;
        return true;
    };
    return cxdb::add_records<cxdb_monitoriface>(r, list, CXDB_ID_MONITORIFACE, CXDB_NODE_MONITORIFACE,
                                                cxdb::Order::arrival, cx_free, read);
}

cx_list *cxdb_divertiface_list_handle(cxdb_reply *r, cx_list *list) {
    auto read = [](cxdb::Reader &in, cxdb_divertiface &i) { return cxdb::rules::fields(in, i.id, i.description); };
    return cxdb::add_records<cxdb_divertiface>(r, list, CXDB_ID_DIVERTIFACE, CXDB_NODE_DIVERTIFACE,
                                               cxdb::Order::arrival, cx_free, read);
}

void cxdb_monitoriface_list_free(cx_list *list) { cx_list_free_full(list); }
void cxdb_divertiface_list_free(cx_list *list) { cx_list_free_full(list); }
