// File service messages (feature group 0x1a2): categories, files of a
// category, download, removal and the upload dialogue.
#pragma once
#include <cstdint>

#include "cxdb.h"
#include "cxdb_stream.h"
#include "cxdb_upload.h"

// Request codes.
enum : uint32_t {
    CXDB_REQ_FILESERV_LIST = 0x1a201,
    CXDB_REQ_FILESERVE_REMOVE = 0x1a202,
    CXDB_REQ_FILESERV_DOWNLOAD = 0x1a203,
    CXDB_REQ_FILESERVE_UPLOAD = 0x1a204,
    CXDB_REQ_FILESERVE_UPLOAD_FINAL = 0x1a205,
    CXDB_REQ_FILESERVE_UPLOAD_DATA = 0x1a206,
    CXDB_REQ_FILESERV_TYPES = 0x1a207,
};

// Allocation id and list tag of the records.
enum : uint16_t { CXDB_ID_FILESERV = 8 };
enum : int32_t { CXDB_LIST_FILESERV = 68 };

#define CXDB_FILESERV_NAME_SIZE 255u  // 254 characters and a NUL

// One file category.
struct cxdb_fileserv_type {
    uint32_t id;
    uint32_t flags;
    char name[CXDB_FILESERV_NAME_SIZE];
};

// One file of a category.
struct cxdb_fileserv_file {
    char r_path[CXDB_FILESERV_NAME_SIZE];
    uint32_t values[2];  // sent behind the path; the client does not use them
};

uint32_t cxdb_fileserv_types(cxdb_handle *h, uint32_t sid);
uint32_t cxdb_fileserv_list(cxdb_handle *h, uint32_t sid, uint32_t type);
uint32_t cxdb_fileserv_download(cxdb_handle *h, uint32_t sid, uint32_t type, const char *name);
uint32_t cxdb_fileserve_remove(cxdb_handle *h, uint32_t sid, uint32_t type, const char *name);
// Start request of an upload: type and name of s; s->state becomes
// CXDB_UPLOAD_STARTED when queued.
uint32_t cxdb_fileserve_upload(cxdb_handle *h, uint32_t sid, cxdb_fileserve_state *s);

// A new list of the categories (cxdb_fileserv_type) of a data reply, in reply
// order; NULL for any other reply. A record cut by the end of the message is
// kept with what was read before the cut. The caller owns the list: release
// it with cxdb_fileserv_types_free.
cx_list *cxdb_fileserv_types_handle(cxdb_reply *r);
// The same for the files (cxdb_fileserv_file); release with cxdb_fileserv_list_free.
cx_list *cxdb_fileserv_list_handle(cxdb_reply *r);
void cxdb_fileserv_types_free(cx_list *types);
void cxdb_fileserv_list_free(cx_list *files);

// One reply of a download into file (cxdb::download_step): 1 when the whole
// reply was taken, 0 when r is no data reply, lacks the total size or is cut
// short, or file is NULL; -1 when the file failed.
int cxdb_fileserv_download_handle(cxdb_reply *r, const cxdb_sink *file, uint32_t *size);
// One upload step on the reply to the upload's last request
// (cxdb::upload_step): the cid of the request queued, 0 when done, failed
// (s->error) or r is of another kind.
int cxdb_fileserve_upload_handle(cxdb_handle *h, uint32_t sid, cxdb_reply *r, cxdb_fileserve_state *s);
