// Backup messages (feature group 0x19f): listing, dump, restore, removal,
// download and upload.
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_stream.h"
#include "cxdb_upload.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_BACKUP_LIST = 0x19f01,
    CXDB_REQ_BACKUP_DOWNLOAD = 0x19f02,
    CXDB_REQ_BACKUP_UPLOAD = 0x19f03,
    CXDB_REQ_BACKUP_DUMP = 0x19f04,
    CXDB_REQ_BACKUP_RESTORE = 0x19f05,
    CXDB_REQ_BACKUP_REMOVE = 0x19f06,
    CXDB_REQ_BACKUP_UPLOAD_DATA = 0x19f07,
    CXDB_REQ_BACKUP_UPLOAD_FINAL = 0x19f08,
    CXDB_REQ_BACKUP_STRING_LIST = 0x19f09,
};

// Allocation id of the entries and the dump text, list tag of the entries.
enum : uint16_t { CXDB_ID_BACKUP = 8 };
enum : int32_t { CXDB_LIST_BACKUP = 66 };

#define CXDB_BACKUP_TEXT_SIZE 256u  // 255 characters and a NUL

// One stored backup.
struct cxdb_backup_entry {
    char path[CXDB_BACKUP_TEXT_SIZE];
    char cdate[CXDB_BACKUP_TEXT_SIZE];
    uint32_t size;
};

uint32_t cxdb_backup_list(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_backup_download(cxdb_handle *h, uint32_t sid, const char *filename);
// Start request of an upload: the name of s; s->state becomes
// CXDB_UPLOAD_STARTED when queued.
uint32_t cxdb_backup_upload(cxdb_handle *h, uint32_t sid, cxdb_backup_state *s);
uint32_t cxdb_backup_dump(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_backup_restore(cxdb_handle *h, uint32_t sid, const char *name, const char *section,
                             const char *machineid);
uint32_t cxdb_backup_remove(cxdb_handle *h, uint32_t sid, const char *name);
// first, second, then one string per node of strings (node data: texts), in
// list order.
uint32_t cxdb_backup_string_list(cxdb_handle *h, uint32_t sid, const char *first, const cx_list *strings,
                                 const char *second);

// Appends the entries (cxdb_backup_entry) of a data reply to list in reply
// order and returns the joined list; an entry cut by the end of the message
// is dropped. Any other reply returns list as it is. The list belongs to the
// caller: release it with cxdb_backup_list_free.
cx_list *cxdb_backup_list_handle(cxdb_reply *r, cx_list *list);
void cxdb_backup_list_free(cx_list *entries);
// A new text (at most 255 characters; release with cx_free) of a dump reply,
// or NULL.
char *cxdb_backup_dump_handle(cxdb_reply *r);
// Download and upload steps, as those of the file service (cxdb_fileserv.h).
int cxdb_backup_download_handle(cxdb_reply *r, const cxdb_sink *file, uint32_t *size);
int cxdb_backup_upload_handle(cxdb_handle *h, uint32_t sid, cxdb_reply *r, cxdb_backup_state *s);
