// File service messages (feature group 0x1a2).
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_fileserv.h"
#include "cxdb_transfer.h"

// Lists file types and the files of a type, downloads, removes and uploads files, each request
// queued through cxdb::request and each reply decoded by a matching handler. Uploads run through
// the shared cxdb::upload_start and cxdb::upload_step, and the UploadMessages specialisation below
// gives that code its three request codes and the fields of cxdb_fileserve_state that each request
// carries. The start answer stores the transfer id in s.transfer, which the data and final
// requests then send, so one upload must use the same state object at every step.
template <>
struct cxdb::UploadMessages<cxdb_fileserve_state> {
    static constexpr uint32_t start = CXDB_REQ_FILESERVE_UPLOAD;
    static constexpr uint32_t data = CXDB_REQ_FILESERVE_UPLOAD_DATA;
    static constexpr uint32_t final_ = CXDB_REQ_FILESERVE_UPLOAD_FINAL;
    // Only type and name go out here, since the transfer id exists only once the start answer has
    // been read.
    static void start_fields(Writer &w, const cxdb_fileserve_state &s) { w.put(s.type, s.name); }
    // The answer to the start request carries the transfer id.
    static bool started(Reader &in, cxdb_fileserve_state &s) { return in.get(s.transfer); }
    // Each data request opens with the transfer id that started() stored.
    static void data_head(Writer &w, const cxdb_fileserve_state &s) { w.put(s.transfer); }
    // The final request sends type, transfer id and name, so s must still hold the type and name
    // the start request used.
    static void final_fields(Writer &w, const cxdb_fileserve_state &s) { w.put(s.type, s.transfer, s.name); }
};

uint32_t cxdb_fileserv_types(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_FILESERV_TYPES, sid); }
uint32_t cxdb_fileserv_list(cxdb_handle *h, uint32_t sid, uint32_t type) {
    return cxdb::request(h, CXDB_REQ_FILESERV_LIST, sid, type);
}
uint32_t cxdb_fileserv_download(cxdb_handle *h, uint32_t sid, uint32_t type, const char *name) {
    return cxdb::request(h, CXDB_REQ_FILESERV_DOWNLOAD, sid, type, name);
}
uint32_t cxdb_fileserve_remove(cxdb_handle *h, uint32_t sid, uint32_t type, const char *name) {
    return cxdb::request(h, CXDB_REQ_FILESERVE_REMOVE, sid, type, name);
}
uint32_t cxdb_fileserve_upload(cxdb_handle *h, uint32_t sid, cxdb_fileserve_state *s) {
    return cxdb::upload_start(h, sid, s);
}

cx_list *cxdb_fileserv_types_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_fileserv_type>(
        in, nullptr, CXDB_ID_FILESERV, CXDB_LIST_FILESERV, [](cxdb::Reader &in, cxdb_fileserv_type &t) {
            // A type without its id is dropped; once the id is read the record is kept, even if
            // name or flags are cut short.
            if (!in.get(t.id)) return cxdb::Entry::drop;
            in.read(t.name, t.flags);  // a record cut short keeps what was read before the cut
            return cxdb::Entry::keep;
        });
}

cx_list *cxdb_fileserv_list_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_fileserv_file>(
        in, nullptr, CXDB_ID_FILESERV, CXDB_LIST_FILESERV, [](cxdb::Reader &in, cxdb_fileserv_file &f) {
            // A file is kept only when its path was read.
            if (!in.read(f.r_path)) return cxdb::Entry::drop;
            // A second string (skipped), then the two values; kept when cut short.
            if (in.get_string(nullptr, UINT32_MAX)) in.read(f.values[0], f.values[1]);
            return cxdb::Entry::keep;
        });
}

// Both lists own their records, so the records go with the nodes.
void cxdb_fileserv_types_free(cx_list *types) { cx_list_free_full(types); }
void cxdb_fileserv_list_free(cx_list *files) { cx_list_free_full(files); }

int cxdb_fileserv_download_handle(cxdb_reply *r, const cxdb_sink *file, uint32_t *size) {
    return cxdb::download_step(r, file, size);
}

int cxdb_fileserve_upload_handle(cxdb_handle *h, uint32_t sid, cxdb_reply *r, cxdb_fileserve_state *s) {
    return cxdb::upload_step(h, sid, r, s);
}
