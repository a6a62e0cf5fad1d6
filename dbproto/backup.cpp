// Backup messages (feature group 0x19f).
#include "cx_alloc.h"
#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_backup.h"
#include "cxdb_codec.h"
#include "cxdb_transfer.h"

// A backup upload has no transfer id: its data requests carry only chunks,
// its final request no fields.
template <>
struct cxdb::UploadMessages<cxdb_backup_state> {
    // These three message numbers and four hooks describe a backup upload. Only the start request
    // carries a field, and that field is the backup name.
    static constexpr uint32_t start = CXDB_REQ_BACKUP_UPLOAD;
    static constexpr uint32_t data = CXDB_REQ_BACKUP_UPLOAD_DATA;
    static constexpr uint32_t final_ = CXDB_REQ_BACKUP_UPLOAD_FINAL;
    static void start_fields(Writer &w, const cxdb_backup_state &s) { w.put(s.name); }
    // Any reply to the start request counts as started, and nothing is read from it.
    static bool started(Reader &, cxdb_backup_state &) { return true; }
    static void data_head(Writer &, const cxdb_backup_state &) {}
    static void final_fields(Writer &, const cxdb_backup_state &) {}
};

uint32_t cxdb_backup_list(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_BACKUP_LIST, sid); }
uint32_t cxdb_backup_download(cxdb_handle *h, uint32_t sid, const char *filename) {
    return cxdb::request(h, CXDB_REQ_BACKUP_DOWNLOAD, sid, filename);
}
uint32_t cxdb_backup_upload(cxdb_handle *h, uint32_t sid, cxdb_backup_state *s) { return cxdb::upload_start(h, sid, s); }
uint32_t cxdb_backup_dump(cxdb_handle *h, uint32_t sid) { return cxdb::request(h, CXDB_REQ_BACKUP_DUMP, sid); }
uint32_t cxdb_backup_restore(cxdb_handle *h, uint32_t sid, const char *name, const char *section,
                             const char *machineid) {
    return cxdb::request(h, CXDB_REQ_BACKUP_RESTORE, sid, name, section, machineid);
}
uint32_t cxdb_backup_remove(cxdb_handle *h, uint32_t sid, const char *name) {
    return cxdb::request(h, CXDB_REQ_BACKUP_REMOVE, sid, name);
}
// The fields go out as first, then second, then each list entry in list order. So second comes
// before the strings even though the parameters are ordered differently. A null list sends just
// the two fields.
uint32_t cxdb_backup_string_list(cxdb_handle *h, uint32_t sid, const char *first, const cx_list *strings,
                                 const char *second) {
    return cxdb::request_with(h, CXDB_REQ_BACKUP_STRING_LIST, sid, [&](cxdb::Writer &w) {
        w.put(first, second);
        for (const cx_list *n = strings; n; n = n->next) w.put(static_cast<const char *>(n->data));
    });
}

// Decoded entries are added to the given list through add_records, with no reversal here. An entry
// whose path, cdate and size cannot all be read is dropped.
cx_list *cxdb_backup_list_handle(cxdb_reply *r, cx_list *list) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    return cxdb::add_records<cxdb_backup_entry>(
        in, list, CXDB_ID_BACKUP, CXDB_LIST_BACKUP, [](cxdb::Reader &in, cxdb_backup_entry &e) {
            return in.read(e.path, e.cdate, e.size) ? cxdb::Entry::keep : cxdb::Entry::drop;
        });
}

void cxdb_backup_list_free(cx_list *entries) { cx_list_free_full(entries); }

// Returns nullptr when the reader tests false or the text cannot be read. Otherwise it returns a
// cx_strdup copy under CXDB_ID_BACKUP, never the stack buffer itself.
char *cxdb_backup_dump_handle(cxdb_reply *r) {
    cxdb::Reader in(r, CXDB_KIND_DATA);
    char text[CXDB_BACKUP_TEXT_SIZE];
    return in && in.get_string(text, sizeof text) ? cx_strdup(CXDB_ID_BACKUP, text) : nullptr;
}

// Download and upload replies go through the shared transfer steps. Backup adds nothing of its own
// here beyond its state type.
int cxdb_backup_download_handle(cxdb_reply *r, const cxdb_sink *file, uint32_t *size) {
    return cxdb::download_step(r, file, size);
}

int cxdb_backup_upload_handle(cxdb_handle *h, uint32_t sid, cxdb_reply *r, cxdb_backup_state *s) {
    return cxdb::upload_step(h, sid, r, s);
}
