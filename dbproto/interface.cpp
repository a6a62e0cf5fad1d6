// Interface list messages (feature group 0x1a0).
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb_codec.h"
#include "cxdb_interface.h"
#include "rule_family.h"

namespace {

uint32_t interface_list(cxdb_handle *h, uint32_t code, uint32_t sid) {
    return sid ? cxdb::request(h, code, sid) : 0;
}

// The records of one reply, each read by read(in, record), behind list.
template <class R, class Read>
cx_list *add_interfaces(cxdb_reply *r, cx_list *list, uint16_t alloc, int32_t node, Read &&read) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    if (!in) return list;
    for (R rec{}; read(in, rec); rec = R{}) {
        void *copy = cx_memdup(alloc, &rec, sizeof rec);
        cx_list *linked = cx_list_append(node, list, copy);
        if (!linked) {
            cx_free(copy);
            break;
        }
        list = linked;
    }
    return list;
}

}  // namespace

uint32_t cxdb_monitorinterface_list(cxdb_handle *h, uint32_t sid) {
    return interface_list(h, CXDB_REQ_MONITORINTERFACE_LIST, sid);
}
uint32_t cxdb_divertinterface_list(cxdb_handle *h, uint32_t sid) {
    return interface_list(h, CXDB_REQ_DIVERTINTERFACE_LIST, sid);
}

cx_list *cxdb_monitoriface_list_handle(cxdb_reply *r, cx_list *list) {
    return add_interfaces<cxdb_monitoriface>(r, list, CXDB_ID_MONITORIFACE, CXDB_NODE_MONITORIFACE,
                                             [](cxdb::Reader &in, cxdb_monitoriface &i) {
                                                 uint8_t media;
                                                 if (!cxdb::rules::fields(in, i.id, i.description, i.iface, media))
                                                     return false;
                                                 i.media = media;
                                                 return true;
                                             });
}

cx_list *cxdb_divertiface_list_handle(cxdb_reply *r, cx_list *list) {
    return add_interfaces<cxdb_divertiface>(r, list, CXDB_ID_DIVERTIFACE, CXDB_NODE_DIVERTIFACE,
                                            [](cxdb::Reader &in, cxdb_divertiface &i) {
                                                return cxdb::rules::fields(in, i.id, i.description);
                                            });
}

void cxdb_monitoriface_list_free(cx_list *list) { cx_list_free_full(list); }
void cxdb_divertiface_list_free(cx_list *list) { cx_list_free_full(list); }
