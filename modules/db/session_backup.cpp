// Session methods of the backups: list, dump, restore, removal, download and
// upload; the records of CXBackupList.
#include "convert.h"
#include "records.h"
#include "transfer.h"

namespace cxdbmod {

namespace {

// Keys of each backup entry's dictionary, in this order, with the entry member each is read from.
const Fields backup_fields{
    field<"path", &cxdb_backup_entry::path>(),
    field<"cdate", &cxdb_backup_entry::cdate>(),
    field<"size", &cxdb_backup_entry::size>(),
};

// convert(typ): a dictionary per entry; typ is not used.
struct BackupRecords : RecordList<cxdb_backup_entry, cxdb_backup_list_free> {
    static constexpr TypeId type = T_CXBackupList;
    // One dict per entry from backup_fields; the Object and typ parameters exist only to match the
    // node signature that convert_nodes calls.
    static PyObject *node(Object &, const cxdb_backup_entry *e, PyObject *) { return dict_of(*e, backup_fields); }
};

// Starts a BackupUpload transfer of input_file under target_name; backup_upload_handle, built on
// the same BackupUpload type, takes the replies.
CidWith backup_upload(Link l, const A<Obj, "target_name"> &target_name, const A<Obj, "input_file"> &input_file) {
    return start_upload<BackupUpload>(l, {target_name.get(), input_file.get()});
}

// Each request row (encode) is paired with a _handle row for its reply, except restore and remove,
// whose replies no row here decodes.
const PyMethodDef rows[] = {
    CXPY_METHOD("Session", backup_list, encode<cxdb_backup_list>),
    CXPY_METHOD("Session", backup_list_handle, list_reply<cxdb_backup_list_handle, BackupRecords>),
    CXPY_METHOD("Session", backup_dump, encode<cxdb_backup_dump>),
    CXPY_METHOD("Session", backup_dump_handle, decoded<cxdb_backup_dump_handle, take_text>),
    CXPY_METHOD("Session", backup_restore,
                encode<cxdb_backup_restore, A<Str, "name">, A<Str, "section">, A<Str, "machineid">>),
    CXPY_METHOD("Session", backup_remove, encode<cxdb_backup_remove, A<Str, "name">>),
    CXPY_METHOD("Session", backup_download, encode<cxdb_backup_download, A<Str, "filename">>),
    CXPY_METHOD("Session", backup_download_handle, download_handle<cxdb_backup_download_handle>),
    CXPY_METHOD("Session", backup_upload, backup_upload),
    CXPY_METHOD("Session", backup_upload_handle, upload_handle<BackupUpload>),
};

}  // namespace

// The static_assert inside the macro ties BackupRecords::type to T_CXBackupList.
CXDB_RECORD_FAMILY(CXBackupList, BackupRecords);

// Joined into the Session method table by add_session_type.
const MethodRows session_rows::backup = rows;

}  // namespace cxdbmod
