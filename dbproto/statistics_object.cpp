// Statistics object messages: requests, the list decoder and its records.
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_fields.h"
#include "cxdb_statistics_object.h"

namespace {

// Compile-time switch that picks which field receives the byte after the id.
constexpr bool kWide = CXDB_HAS_STATOBJ_WIDE_MASKS;

// The fields add and modify share after the name or the id and flag.
void put_settings(cxdb::Writer &w, const cxdb_statistics_object &o) {
    // Add and modify both end with these fields, so a change in order here changes both requests.
    // graph_freq, which the list reply carries, is not sent.
    w.put(CX_WHEN(CXDB_HAS_STATOBJ_WIDE_MASKS, o.option_flag,) o.total_fields, o.graph_fields, o.graph_freq2,
          o.min_bytes_in, o.min_bytes_out, o.no_root, o.so_root,
          o.split CX_WHEN(CXDB_HAS_STATOBJ_WIDE_MASKS, , o.extra_text));
}

// The list reply puts the roots before the field masks. Without the wide
// masks the byte after the id is read and not kept (is_global stays 0).
cxdb::Entry read_object(cxdb::Reader &in, cxdb_statistics_object &o) {
    uint8_t unkept;
    // first_flag is a reference chosen at compile time, which lets one read call serve both
    // layouts. Without wide masks it aliases the local unkept.
    uint8_t &first_flag = kWide ? o.is_global : unkept;
    // Any field that fails to read drops the whole record. The order must follow the reply
    // exactly: roots, masks, both frequencies, byte limits, split, then the creator and
    // modification fields.
    return in.read(o.id, first_flag, o.systemid, o.name CX_WHEN(CXDB_HAS_STATOBJ_WIDE_MASKS, , o.option_flag), o.no_root,
                   o.so_root, o.total_fields, o.graph_fields, o.graph_freq, o.graph_freq2, o.min_bytes_in,
                   o.min_bytes_out, o.split CX_WHEN(CXDB_HAS_STATOBJ_WIDE_MASKS, , o.extra_text), o.creator,
                   o.creation_date, o.modified_by, o.modification_date)
               ? cxdb::Entry::keep
               : cxdb::Entry::drop;
}

}  // namespace

uint32_t cxdb_statistics_object_list(cxdb_handle *h, uint32_t sid) {
    return cxdb::request(h, CXDB_REQ_STATISTICS_OBJECT_LIST, sid);
}

cx_list *cxdb_statistics_object_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    // list is passed through so that records from a later message are appended to those already
    // decoded.
    return cxdb::add_records<cxdb_statistics_object>(in, list, CXDB_ID_STATISTICS_OBJECT,
                                                     CXDB_NODE_STATISTICS_OBJECT, read_object);
}

// cx_list_free_full releases the node data too, that is, the records add_records allocated.
void cxdb_statistics_object_list_free(cx_list *list) { cx_list_free_full(list); }

uint32_t cxdb_statistics_object_add(cxdb_handle *h, uint32_t sid, const cxdb_statistics_object *o) {
    // A NULL object sends nothing and returns 0.
    if (!o) return 0;
    return cxdb::request_with(h, CXDB_REQ_STATISTICS_OBJECT_ADD, sid, [&](cxdb::Writer &w) {
        // Add names the new object. Its id comes back in the reply, which is read with
        // id_and_stamp.
        w.put(o->name);
        put_settings(w, *o);
    });
}

uint32_t cxdb_statistics_object_add_handle(cxdb_reply *r, char **ts) { return cxdb::id_and_stamp(r, ts); }

uint32_t cxdb_statistics_object_remove(cxdb_handle *h, uint32_t sid, uint32_t id) {
    return cxdb::request(h, CXDB_REQ_STATISTICS_OBJECT_REMOVE, sid, id);
}

uint32_t cxdb_statistics_object_rename(cxdb_handle *h, uint32_t sid, uint32_t id, const char *name) {
    return cxdb::request(h, CXDB_REQ_STATISTICS_OBJECT_RENAME, sid, id, name);
}

uint32_t cxdb_statistics_object_modify(cxdb_handle *h, uint32_t sid, const cxdb_statistics_object *o,
                                       uint8_t modify_flag) {
    if (!o) return 0;
    return cxdb::request_with(h, CXDB_REQ_STATISTICS_OBJECT_MODIFY, sid, [&](cxdb::Writer &w) {
        // Modify identifies the object by id and sends modify_flag instead of the name; renaming
        // is its own request.
        w.put(o->id, modify_flag);
        put_settings(w, *o);
    });
}

// All three replies carry only the generic change result and are parsed the same way.
char *cxdb_statistics_object_remove_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_statistics_object_rename_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }
char *cxdb_statistics_object_modify_handle(cxdb_reply *r) { return cxdb_change_reply_parse(r); }

uint32_t cxdb_statistics_object_op09(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_STATISTICS_OBJECT_OP09, sid, id, text);
}

// The reply text is read from the data part, bounded by CXDB_LONG_TEXT_SIZE.
char *cxdb_statistics_object_op09_handle(cxdb_reply *r) { return cxdb::text(r, CXDB_KIND_DATA, CXDB_LONG_TEXT_SIZE); }

uint32_t cxdb_statistics_object_op0a(cxdb_handle *h, uint32_t sid, uint32_t id, const char *text) {
    return cxdb::request(h, CXDB_REQ_STATISTICS_OBJECT_OP0A, sid, id, text);
}

uint32_t cxdb_statistics_object_fields(cxdb_handle *h, uint32_t sid) {
    return cxdb_field_list(h, sid, CXDB_REQ_STATISTICS_OBJECT_FIELDS);
}
cxdb_field_set *cxdb_statistics_object_fields_handle(cxdb_reply *r) { return cxdb_field_list_handle(r); }
void cxdb_statistics_object_fields_free(cxdb_field_set *set) { cxdb_field_list_free(set); }
uint32_t cxdb_statistics_object_field_info(cxdb_handle *h, uint32_t sid) {
    return cxdb_field_info_list(h, sid, CXDB_REQ_STATISTICS_OBJECT_FIELD_INFO);
}
cx_list *cxdb_statistics_object_field_info_handle(cxdb_reply *r) { return cxdb_field_info_list_handle(r); }
