// Upload states of the file service and the backups: one record per upload,
// embedded in the Python object that carries the upload between its reply
// steps and passed by pointer to the upload encoder and step function
// (cxdb_fileserv.h, cxdb_backup.h; both run on cxdb_transfer.h).
#pragma once
#include <cstdint>

#include "cxdb_stream.h"

// Upload states.
enum : uint32_t {
    CXDB_UPLOAD_IDLE = 0,       // not started, or the start request failed
    CXDB_UPLOAD_STARTED = 1,    // start request queued
    CXDB_UPLOAD_SENDING = 2,    // sending data
    CXDB_UPLOAD_SENT = 3,       // all data sent
    CXDB_UPLOAD_FINISHED = 4,   // final request sent
};

// Why a step failed: the error field of a state, 0 until a step fails. A
// failed upload stays failed: later steps queue nothing.
enum : uint8_t {
    CXDB_UPLOAD_OK = 0,
    CXDB_UPLOAD_ERR_NOT_STARTED = 1,  // a step before the start request was queued
    CXDB_UPLOAD_ERR_NO_FILE = 2,      // the state has no source to read
    CXDB_UPLOAD_ERR_NO_TRANSFER = 3,  // the answer to the start request lacks the transfer id
    CXDB_UPLOAD_ERR_READ = 4,         // the source failed
    CXDB_UPLOAD_ERR_NOT_QUEUED = 5,   // a request could not be queued
};

// Data bytes one upload data request carries at most.
#define CXDB_UPLOAD_BUDGET 31768u

// A file-service upload.
struct cxdb_fileserve_state {
    char name[255];       // target file name, at most 254 characters
    uint32_t type;        // target category (FILESERV_ID_*)
    uint32_t state;       // CXDB_UPLOAD_*
    uint8_t error;        // CXDB_UPLOAD_ERR_*
    cxdb_source file;     // the data; read NULL: none. Its ctx is not owned
    uint32_t transfer;    // transfer id the appliance assigned
};

// A backup upload: no category and no transfer id.
struct cxdb_backup_state {
    char name[256];       // target name, at most 255 characters
    cxdb_source file;     // the data; read NULL: none. Its ctx is not owned
    uint32_t state;       // CXDB_UPLOAD_*
    uint8_t error;        // CXDB_UPLOAD_ERR_*
};
