// File transfers of the Session methods (session_fileserv.cpp,
// session_backup.cpp): the upload objects CXFileServe and CXBackup, which
// read the script's file, and the reply steps of uploads and downloads. An
// upload step that does not go on raises, so that only a finished upload
// gives the value that means done; a download step returns its status:
//
//     CXPY_METHOD("Session", fileserv_download_handle, download_handle<cxdb_fileserv_download_handle>),
//     CXPY_METHOD("Session", fileserve_upload, fileserve_upload),
//     CXPY_METHOD("Session", fileserve_upload_handle, upload_handle<FileServeUpload>),
#pragma once
#include "file_stream.h"
#include "methods.h"

#include "cxdb_backup.h"
#include "cxdb_fileserv.h"

namespace cxdbmod {

// What tells the two upload families apart.
struct FileServeUpload {
    using State = cxdb_fileserve_state;
    static constexpr TypeId type = T_CXFileServe;
    static constexpr Name arg = "fil";
    static constexpr auto start = cxdb_fileserve_upload;
    static constexpr auto step = cxdb_fileserve_upload_handle;
};
struct BackupUpload {
    using State = cxdb_backup_state;
    static constexpr TypeId type = T_CXBackup;
    static constexpr Name arg = "b";
    static constexpr auto start = cxdb_backup_upload;
    static constexpr auto step = cxdb_backup_upload_handle;
};

// RuntimeError for an upload object whose step is running; NULL.
PyObject *upload_busy(PyObject *upload);

// The result of an upload step that returned cid on r, leaving state and error:
// the cid (0 once the upload is done), or NULL with RuntimeError saying why it failed.
PyObject *upload_result(int cid, const cxdb_reply *r, uint32_t state, uint8_t error);

// Download reply: writes its bytes to ifile in one write() and returns
// (status, total size): 1 when the whole reply was taken; 0 when it is no
// data reply or lacks the total size (size stays insize) or has a chunk cut
// short (the chunks before the cut are written). ifile without a
// binary write() raises TypeError before anything is written; an exception
// of ifile.write propagates.
template <int (*Dec)(cxdb_reply *, const cxdb_sink *, uint32_t *)>
PyObject *download_handle(PyObject *, const MsgArg &msg, const A<Obj, "ifile"> &ifile,
                          const A<UInt, "insize"> &insize) {
    if (!binary_file(ifile.get(), "write", "ifile")) return nullptr;
    // The argument tuple holds ifile for the whole call.
    const cxdb_sink sink = file_sink(ifile.get());
    uint32_t size = insize.get();
    int status = Dec(msg.get(), &sink, &size);
    if (PyErr_Occurred()) return nullptr;  // the file failed (status -1)
    return tuple(as_int(status), as_uint(size));
}

// Start of an upload: (cid, the new upload object U made from args); cid 0
// when the start request could not be queued. Exceptions of the object's
// creation pass through.
template <class U>
CidWith start_upload(Link l, std::initializer_list<PyObject *> args) {
    Ref t(PyTuple_New((Py_ssize_t)args.size()));
    if (!t) return {Cid::error(), {}};
    Py_ssize_t i = 0;
    for (PyObject *a : args) PyTuple_SET_ITEM(t.get(), i++, Py_NewRef(a));
    Ref ob(PyObject_CallObject(reinterpret_cast<PyObject *>(type(U::type)), t.get()));
    if (!ob || !result_type_ok(ob.get(), type(U::type))) return {Cid::error(), {}};
    auto *o = reinterpret_cast<UploadObject<typename U::State> *>(ob.get());
    return {Cid{U::start(l.h, l.sid, &o->state)}, std::move(ob)};
}

// One step of an upload on the reply to its last request: the cid of the
// request it queued, 0 once the reply to the final request came; raises when
// the upload failed (an exception of the file's read propagates).
template <class U>
PyObject *upload_handle(Link l, const MsgArg &msg, const A<Instance<type_of<U::type>>, U::arg> &upload) {
    auto *o = reinterpret_cast<UploadObject<typename U::State> *>(upload.get());
    if (!o->file) return raise_uninitialised(upload.get());
    if (o->busy) return upload_busy(upload.get());
    ++o->busy;  // the argument tuple holds the object, which holds the file
    int cid = U::step(l.h, l.sid, msg.get(), &o->state);
    --o->busy;
    if (PyErr_Occurred()) return nullptr;
    return upload_result(cid, msg.get(), o->state.state, o->state.error);
}

}  // namespace cxdbmod
