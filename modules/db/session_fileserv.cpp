// Session methods of the file service: categories, files, download, removal
// and upload; the records of CXFileservTypeList and CXFileservList.
#include "convert.h"
#include "records.h"
#include "transfer.h"

namespace cxdbmod {

namespace {

// The three members of a category record that appear in its dict.
const Fields type_fields{
    field<"id", &cxdb_fileserv_type::id>(),
    field<"flags", &cxdb_fileserv_type::flags>(),
    field<"name", &cxdb_fileserv_type::name>(),
};
// The record's other values are not converted.
const Fields file_fields{field<"r_path", &cxdb_fileserv_file::r_path>()};

// convert_node: the dictionary of one record's fields.
template <class R, const auto &F, Name Path>
PyObject *node_dict(ResultListObject *, cx_list *n) {
    // On a failed conversion the frame named by Path is added to the traceback, so the error shows
    // which list's convert_node failed.
    PyObject *d = dict_of(*record_of<R>(n), F);
    if (!d) cxpy::add_traceback(Path.s);
    return d;
}

// The ResultList method table of CXFileservTypeList: only convert_node is set.
const ResultListMethods type_methods = {
    node_dict<cxdb_fileserv_type, type_fields, CX_MODULE_NAME ".CXFileservTypeList.convert_node">};
// The same table for CXFileservList, converting just r_path.
const ResultListMethods file_methods = {
    node_dict<cxdb_fileserv_file, file_fields, CX_MODULE_NAME ".CXFileservList.convert_node">};

// ResultList subtypes: converted node by node; each reply replaces the records.
template <class R, void (*Release)(cx_list *), TypeId T, const ResultListMethods *M>
struct FileservRecords : RecordList<R, Release> {
    // The registered type of this record family.
    static constexpr TypeId type = T;
    // No init of its own is given for the type.
    static constexpr std::nullptr_t init = nullptr;
    // Names ResultList as the base type.
    static constexpr TypeId base = T_ResultList;
    // Points the base at the convert_node table chosen by M.
    static constexpr const ResultListMethods *result_list = M;
};
using TypeRecords = FileservRecords<cxdb_fileserv_type, cxdb_fileserv_types_free, T_CXFileservTypeList, &type_methods>;
using FileRecords = FileservRecords<cxdb_fileserv_file, cxdb_fileserv_list_free, T_CXFileservList, &file_methods>;

// Hands the three arguments unconverted to start_upload with FileServeUpload;
// fileserve_upload_handle continues the same transfer through upload_handle.
CidWith fileserve_upload(Link l, const A<Obj, "target_type"> &target_type, const A<Obj, "target_name"> &target_name,
                         const A<Obj, "input_file"> &input_file) {
    return start_upload<FileServeUpload>(l, {target_type.get(), target_name.get(), input_file.get()});
}

// Requests are queued by encode or by the functions above; the *_handle rows decode replies into
// the record lists or finish a download or upload.
const PyMethodDef rows[] = {
    CXPY_METHOD("Session", fileserv_types, encode<cxdb_fileserv_types>),
    CXPY_METHOD("Session", fileserv_types_handle, list_reply<cxdb_fileserv_types_handle, TypeRecords>),
    CXPY_METHOD("Session", fileserv_list, encode<cxdb_fileserv_list, A<UInt, "typ">>),
    CXPY_METHOD("Session", fileserv_list_handle, list_reply<cxdb_fileserv_list_handle, FileRecords>),
    CXPY_METHOD("Session", fileserv_download, encode<cxdb_fileserv_download, A<UInt, "t">, A<Str, "filename">>),
    CXPY_METHOD("Session", fileserv_download_handle, download_handle<cxdb_fileserv_download_handle>),
    CXPY_METHOD("Session", fileserve_remove,
                encode<cxdb_fileserve_remove, A<UInt, "target_type">, A<Str, "target_name">>),
    CXPY_METHOD("Session", fileserve_upload, fileserve_upload),
    CXPY_METHOD("Session", fileserve_upload_handle, upload_handle<FileServeUpload>),
};

}  // namespace

// Registers TypeRecords, the categories list.
CXDB_RECORD_FAMILY(CXFileservTypeList, TypeRecords);
// Registers FileRecords, the files list.
CXDB_RECORD_FAMILY(CXFileservList, FileRecords);

// Publishes the file service rows for the Session type.
const MethodRows session_rows::fileserv = rows;

}  // namespace cxdbmod
