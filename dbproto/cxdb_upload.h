// Upload states of the file service and the backups: one record per upload,
// embedded in the Python object that carries the upload between its reply
// steps and passed by pointer to the upload encoder and step function.
#pragma once
#include <cstdint>

// Where an upload reads the file's data from.
struct cxdb_source;

// Upload states.
enum : uint32_t {
    CXDB_UPLOAD_IDLE = 0,       // not started, or the start request failed
    CXDB_UPLOAD_STARTED = 1,    // start request queued
    CXDB_UPLOAD_SENDING = 2,    // sending data
    CXDB_UPLOAD_SENT = 3,       // all data sent
    CXDB_UPLOAD_FINISHED = 4,   // final request sent
};

// A file-service upload.
struct cxdb_fileserve_state {
    char name[255];       // target file name, at most 254 characters
    uint32_t type;        // target category (FILESERV_ID_*)
    uint32_t state;       // CXDB_UPLOAD_*
    uint8_t error;        // 1 once a step failed
    cxdb_source *file;    // not owned
    uint32_t transfer;    // transfer id the appliance assigned
};

// A backup upload: no category and no transfer id.
struct cxdb_backup_state {
    char name[256];       // target name, at most 255 characters
    cxdb_source *file;    // not owned
    uint32_t state;       // CXDB_UPLOAD_*
    uint8_t error;        // 1 once a step failed
};
