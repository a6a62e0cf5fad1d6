// Rows of the message table (dbproto_table.h) for the rule families and the
// interface lists; list decoders run twice on their reply (decode_twice). The requests every rule family has (the list and the four
// condition operations) share their shape: one macro makes their rows for a
// family from its name and request group.
#pragma once
#include <initializer_list>

#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_fwrule.h"
#include "cxdb_interface.h"
#include "cxdb_shapingrule.h"
#include "cxdb_statisticsrule.h"

namespace dbtable {

// A list whose node data are ids, as a CXIntList holds them.
struct IdList {
    cx_list *head = nullptr;
    IdList(std::initializer_list<uint32_t> ids) {
        cx_list_nodes_init();
        for (uint32_t id : ids) head = cx_list_append(0, head, (void *)(uintptr_t)id);
    }
    ~IdList() { cx_list_free(head); }
    IdList(const IdList &) = delete;
};

// list, condition_set (rule 5, type 2, op 1, ids 10 and 11), condition_remove
// and the two condition object operations (object 0xffffffff of system "m1")
// of family F in request group G (e.g. 130 for 0x130xx).
#define CXDB_RULE_FAMILY_ROWS(F, G)                                                                            \
    {#F "_list", 0x##G##01, [](cxdb_handle *h) { return cxdb_##F##_list(h, 7); },                              \
     "000" #G "01 0009 00000007 00000001 01", decode_twice<cxdb_##F##_list_handle, cxdb_##F##_list_free>},      \
        {#F "_condition_set", 0x##G##12,                                                                       \
         [](cxdb_handle *h) {                                                                                  \
             IdList ids{10, 11};                                                                               \
             return cxdb_##F##_condition_set(h, 7, 5, 2, 1, ids.head);                                         \
         },                                                                                                    \
         "000" #G "12 001d 00000007 00000001 01 00000005 00000002 00000001 0000000a 0000000b",                 \
         text_answer<cxdb_##F##_condition_set_handle>},                                                       \
        {#F "_condition_remove", 0x##G##13, [](cxdb_handle *h) { return cxdb_##F##_condition_remove(h, 7, 5, 2); }, \
         "000" #G "13 0010 00000007 00000001 00000005 00000002", text_answer<cxdb_##F##_condition_remove_handle>}, \
        {#F "_condition_object_add", 0x##G##15,                                                                \
         [](cxdb_handle *h) { return cxdb_##F##_condition_object_add(h, 7, 5, 2, 0xffffffff, "m1"); },          \
         "000" #G "15 001b 00000007 00000001 00000005 00000002 ffffffff 00000003 6d3100",                      \
         text_answer<cxdb_##F##_condition_object_add_handle>},                                                \
    {                                                                                                          \
        #F "_condition_object_remove", 0x##G##16,                                                              \
            [](cxdb_handle *h) { return cxdb_##F##_condition_object_remove(h, 7, 5, 2, 0xffffffff, "m1"); },    \
            "000" #G "16 001b 00000007 00000001 00000005 00000002 ffffffff 00000003 6d3100",                   \
            text_answer<cxdb_##F##_condition_object_remove_handle>                                            \
    }

inline const Row fwrule_rows[] = {
    CXDB_RULE_FAMILY_ROWS(fwrule, 130),
#if CXDB_HAS_DIVERT_IFACE
    {"fwrule_add", CXDB_REQ_FWRULE_ADD,
     [](cxdb_handle *h) { return cxdb_fwrule_add(h, 7, "r", 3, 1, 2, 4, 5, 6, "in", "tr"); },
     "00013002 002e 00000007 00000001 00000002 7200 00000003 01 02 00000004 00000005 00000006 "
     "00000003 696e00 00000003 747200",
#elif CXDB_HAS_FWRULE_INJECT
    {"fwrule_add", CXDB_REQ_FWRULE_ADD,
     [](cxdb_handle *h) { return cxdb_fwrule_add(h, 7, "r", 3, 1, 2, 4, 5, "in", "tr"); },
     "00013002 002a 00000007 00000001 00000002 7200 00000003 01 02 00000004 00000005 "
     "00000003 696e00 00000003 747200",
#else
    {"fwrule_add", CXDB_REQ_FWRULE_ADD,
     [](cxdb_handle *h) { return cxdb_fwrule_add(h, 7, "r", 3, 1, 2, 4, 5, "tr"); },
     "00013002 0023 00000007 00000001 00000002 7200 00000003 01 02 00000004 00000005 00000003 747200",
#endif
     [](cxdb_reply *r) {
         uint32_t second;
         char *ts;
         cxdb_fwrule_add_handle(r, &second, &ts);
         cx_free(ts);
     }},
#if CXDB_HAS_DIVERT_IFACE
    {"fwrule_update", CXDB_REQ_FWRULE_UPDATE,
     [](cxdb_handle *h) { return cxdb_fwrule_update(h, 7, 9, 1, 0, 7, 0, 0, 0, nullptr, ""); },
     "00013003 0027 00000007 00000001 00000009 00000001 00 07 00000000 00000000 00000000 00000000 00000001 00",
#elif CXDB_HAS_FWRULE_INJECT
    {"fwrule_update", CXDB_REQ_FWRULE_UPDATE,
     [](cxdb_handle *h) { return cxdb_fwrule_update(h, 7, 9, 1, 0, 7, 0, 0, nullptr, ""); },
     "00013003 0023 00000007 00000001 00000009 00000001 00 07 00000000 00000000 00000000 00000001 00",
#else
    {"fwrule_update", CXDB_REQ_FWRULE_UPDATE,
     [](cxdb_handle *h) { return cxdb_fwrule_update(h, 7, 9, 1, 0, 7, 0, 0, ""); },
     "00013003 001f 00000007 00000001 00000009 00000001 00 07 00000000 00000000 00000001 00",
#endif
     text_answer<cxdb_fwrule_update_handle>},
    {"fwrule_remove", CXDB_REQ_FWRULE_REMOVE, [](cxdb_handle *h) { return cxdb_fwrule_remove(h, 7, 9); },
     "00013004 000c 00000007 00000001 00000009", nullptr},
    {"fwrule_rename", CXDB_REQ_FWRULE_RENAME, [](cxdb_handle *h) { return cxdb_fwrule_rename(h, 7, 9, "nn"); },
     "00013005 0013 00000007 00000001 00000009 00000003 6e6e00", text_answer<cxdb_fwrule_rename_handle>},
    {"fwrule_position_swap", CXDB_REQ_FWRULE_POSITION_SWAP,
     [](cxdb_handle *h) { return cxdb_fwrule_position_swap(h, 7, 1, 2); },
     "00013006 0010 00000007 00000001 00000001 00000002", text_answer<cxdb_fwrule_position_swap_handle>},
    {"fwrule_set_active", CXDB_REQ_FWRULE_SET_ACTIVE, [](cxdb_handle *h) { return cxdb_fwrule_set_active(h, 7, 9, 1); },
     "00013007 000d 00000007 00000001 00000009 01", text_answer<cxdb_fwrule_set_active_handle>},
    {"fwrule_op08", CXDB_REQ_FWRULE_OP08, [](cxdb_handle *h) { return cxdb_fwrule_op08(h, 7, 9, "a"); },
     "00013008 0012 00000007 00000001 00000009 00000002 6100",
     [](cxdb_reply *r) {
         char *name, *ts;
         uint32_t value;
         cxdb_fwrule_op08_handle(r, &name, &value, &ts);
         cx_free(name);
         cx_free(ts);
     }},
    {"fwrule_op0a", CXDB_REQ_FWRULE_OP0A, [](cxdb_handle *h) { return cxdb_fwrule_op0a(h, 7, 9, "b"); },
     "0001300a 0012 00000007 00000001 00000009 00000002 6200", text_answer<cxdb_fwrule_op0a_handle>},
    {"fwrule_op0b", CXDB_REQ_FWRULE_OP0B, [](cxdb_handle *h) { return cxdb_fwrule_op0b(h, 7, 9, nullptr); },
     "0001300b 0010 00000007 00000001 00000009 00000000", nullptr},
};

inline const Row shapingrule_rows[] = {
    CXDB_RULE_FAMILY_ROWS(shapingrule, 170),
    {"shapingrule_add", CXDB_REQ_SHAPINGRULE_ADD, [](cxdb_handle *h) { return cxdb_shapingrule_add(h, 7, "s", 5, 0); },
     "00017002 0013 00000007 00000001 00000002 7300 05 00000000",
     [](cxdb_reply *r) {
         char *ts;
         cxdb_shapingrule_add_handle(r, &ts);
         cx_free(ts);
     }},
    {"shapingrule_remove", CXDB_REQ_SHAPINGRULE_REMOVE, [](cxdb_handle *h) { return cxdb_shapingrule_remove(h, 7, 9); },
     "00017003 000c 00000007 00000001 00000009", nullptr},
    {"shapingrule_rename", CXDB_REQ_SHAPINGRULE_RENAME,
     [](cxdb_handle *h) { return cxdb_shapingrule_rename(h, 7, 9, "nn"); },
     "00017004 0013 00000007 00000001 00000009 00000003 6e6e00", text_answer<cxdb_shapingrule_rename_handle>},
    {"shapingrule_update", CXDB_REQ_SHAPINGRULE_UPDATE,
     [](cxdb_handle *h) { return cxdb_shapingrule_update(h, 7, 9, 5, 100, 1, 0x24); },
     "00017005 0013 00000007 00000001 00000009 05 00000064 01 24", text_answer<cxdb_shapingrule_update_handle>},
    {"shapingrule_set_active", CXDB_REQ_SHAPINGRULE_SET_ACTIVE,
     [](cxdb_handle *h) { return cxdb_shapingrule_set_active(h, 7, 9, 0); },
     "00017006 000d 00000007 00000001 00000009 00", text_answer<cxdb_shapingrule_set_active_handle>},
    {"shapingrule_set_objects", CXDB_REQ_SHAPINGRULE_SET_OBJECTS,
     [](cxdb_handle *h) {
         IdList ids{9, 8};
         return cxdb_shapingrule_set_objects(h, 7, 4, ids.head);
     },
     "00017007 0014 00000007 00000001 00000004 00000009 00000008", text_answer<cxdb_shapingrule_set_objects_handle>},
    {"shapingrule_op08", CXDB_REQ_SHAPINGRULE_OP08, [](cxdb_handle *h) { return cxdb_shapingrule_op08(h, 7, 9, "a"); },
     "00017008 0012 00000007 00000001 00000009 00000002 6100",
     [](cxdb_reply *r) {
         char *text, *ts;
         cxdb_shapingrule_op08_handle(r, &text, &ts);
         cx_free(text);
         cx_free(ts);
     }},
    {"shapingrule_op0a", CXDB_REQ_SHAPINGRULE_OP0A, [](cxdb_handle *h) { return cxdb_shapingrule_op0a(h, 7, 9, "b"); },
     "0001700a 0012 00000007 00000001 00000009 00000002 6200", text_answer<cxdb_shapingrule_op0a_handle>},
    {"shapingrule_op0b", CXDB_REQ_SHAPINGRULE_OP0B,
     [](cxdb_handle *h) { return cxdb_shapingrule_op0b(h, 7, 9, nullptr); },
     "0001700b 0010 00000007 00000001 00000009 00000000", nullptr},
};

inline const Row statisticsrule_rows[] = {
    CXDB_RULE_FAMILY_ROWS(statisticsrule, 180),
    {"statisticsrule_add", CXDB_REQ_STATISTICSRULE_ADD,
     [](cxdb_handle *h) { return cxdb_statisticsrule_add(h, 7, "st", 5); },
     "00018002 0010 00000007 00000001 00000003 737400 05",
     [](cxdb_reply *r) {
         char *ts;
         cxdb_statisticsrule_add_handle(r, &ts);
         cx_free(ts);
     }},
    {"statisticsrule_remove", CXDB_REQ_STATISTICSRULE_REMOVE,
     [](cxdb_handle *h) { return cxdb_statisticsrule_remove(h, 7, 9); }, "00018003 000c 00000007 00000001 00000009",
     nullptr},
    {"statisticsrule_rename", CXDB_REQ_STATISTICSRULE_RENAME,
     [](cxdb_handle *h) { return cxdb_statisticsrule_rename(h, 7, 9, "nn"); },
     "00018004 0013 00000007 00000001 00000009 00000003 6e6e00", text_answer<cxdb_statisticsrule_rename_handle>},
    {"statisticsrule_update", CXDB_REQ_STATISTICSRULE_UPDATE,
     [](cxdb_handle *h) { return cxdb_statisticsrule_update(h, 7, 3, 12, 1); },
     "00018005 0011 00000007 00000001 00000003 0000000c 01", text_answer<cxdb_statisticsrule_update_handle>},
    {"statisticsrule_set_active", CXDB_REQ_STATISTICSRULE_SET_ACTIVE,
     [](cxdb_handle *h) { return cxdb_statisticsrule_set_active(h, 7, 9, 1); },
     "00018006 000d 00000007 00000001 00000009 01", text_answer<cxdb_statisticsrule_set_active_handle>},
    {"statisticsrule_op07", CXDB_REQ_STATISTICSRULE_OP07,
     [](cxdb_handle *h) { return cxdb_statisticsrule_op07(h, 7, 9, "a"); },
     "00018007 0012 00000007 00000001 00000009 00000002 6100",
     [](cxdb_reply *r) {
         char *text, *ts;
         cxdb_statisticsrule_op07_handle(r, &text, &ts);
         cx_free(text);
         cx_free(ts);
     }},
    {"statisticsrule_op09", CXDB_REQ_STATISTICSRULE_OP09,
     [](cxdb_handle *h) { return cxdb_statisticsrule_op09(h, 7, 9, "b"); },
     "00018009 0012 00000007 00000001 00000009 00000002 6200", text_answer<cxdb_statisticsrule_op09_handle>},
    {"statisticsrule_op0a", CXDB_REQ_STATISTICSRULE_OP0A,
     [](cxdb_handle *h) { return cxdb_statisticsrule_op0a(h, 7, 9, nullptr); },
     "0001800a 0010 00000007 00000001 00000009 00000000", nullptr},
};

inline const Row interface_rows[] = {
    {"monitorinterface_list", CXDB_REQ_MONITORINTERFACE_LIST,
     [](cxdb_handle *h) { return cxdb_monitorinterface_list(h, 7); }, "0001a001 0008 00000007 00000001",
     decode_twice<cxdb_monitoriface_list_handle, cxdb_monitoriface_list_free>},
    {"divertinterface_list", CXDB_REQ_DIVERTINTERFACE_LIST,
     [](cxdb_handle *h) { return cxdb_divertinterface_list(h, 7); }, "0001a051 0008 00000007 00000001",
     decode_twice<cxdb_divertiface_list_handle, cxdb_divertiface_list_free>},
};

}  // namespace dbtable
