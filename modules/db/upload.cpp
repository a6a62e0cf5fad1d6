// CXFileServe and CXBackup: the state of one upload between its reply steps,
// holding the script's file object, which garbage collection sees through
// them; and the results of the transfer steps (transfer.h).
#include "transfer.h"

#include "cx_alloc.h"

namespace cxdbmod {

namespace {

template <class T>
using Holds = cxpy::Holds<T, &T::file>;

// A new upload of file under name (and type): the state cleared, the file
// checked and held. Refused while a step of this object reads its file.
template <class State>
PyObject *reset(UploadObject<State> &self, PyObject *file, const char *name, uint32_t type = 0) {
    PyObject *ob = reinterpret_cast<PyObject *>(&self);
    if (self.busy) return upload_busy(ob);
    if (!binary_file(file, "read", "input_file")) return nullptr;
    if (self.busy) return upload_busy(ob);  // the check ran Python code
    self.state = State{};
    cx_strlcpy(self.state.name, name, sizeof self.state.name);
    if constexpr (requires { self.state.type; }) self.state.type = type;
    self.state.file = file_source(file);
    Py_XSETREF(self.file, Py_NewRef(file));
    return none();
}

PyObject *fileserve_init(FileServeObject &self, const A<UInt, "target_type"> &target_type,
                         const A<Str, "target_name"> &target_name, const A<Obj, "input_file"> &input_file) {
    return reset(self, input_file.get(), target_name.get(), target_type.get());
}

PyObject *backup_init(BackupObject &self, const A<Str, "target_name"> &target_name,
                      const A<Obj, "input_file"> &input_file) {
    return reset(self, input_file.get(), target_name.get());
}

template <class T>
int add(PyObject *module, TypeId id, const char *attr, const char *name, cxpy::InitSlot init) {
    cxpy::TypeSlots slots{name, sizeof(T), dealloc<T, Holds<T>::release>};
    slots.init = init;
    slots.traverse = Holds<T>::traverse;
    slots.clear = Holds<T>::clear;
    return cxpy::add_type(module, attr, types[id], slots);
}

// RuntimeError with the reply's error text, or the text made from fmt and
// the reply's kind when the reply has none.
PyObject *refused(const cxdb_reply *r, const char *fmt) {
    const char *text = cxdb_reply_error(r);
    if (text[0]) return PyErr_Format(PyExc_RuntimeError, "%s", text);
    return PyErr_Format(PyExc_RuntimeError, fmt, (unsigned)cxdb_reply_type(r));
}

bool accepted(const cxdb_reply *r) {
    uint32_t kind = cxdb_reply_type(r);
    return kind == CXDB_KIND_DATA || kind == CXDB_KIND_OK;
}

}  // namespace

PyObject *upload_busy(PyObject *upload) {
    return PyErr_Format(PyExc_RuntimeError, "%.100s is in the middle of a step", Py_TYPE(upload)->tp_name);
}

PyObject *upload_result(int cid, const cxdb_reply *r, uint32_t state, uint8_t error) {
    if (cid != 0) return as_int((uint32_t)cid);
    if (!accepted(r)) return refused(r, "upload answered by a reply of kind %u");
    static const char *const why[] = {
        "upload failed",
        "upload was not started: its start request was not queued",
        "upload has no file",
        "upload answer carries no transfer id",
        "reading the file failed",
        "upload request could not be queued",
    };
    if (error == CXDB_UPLOAD_OK && state == CXDB_UPLOAD_FINISHED) return as_int(0);
    return PyErr_Format(PyExc_RuntimeError, "%s", why[error < std::size(why) ? error : 0]);
}

int add_upload_types(PyObject *module) {
    if (add<FileServeObject>(module, T_CXFileServe, "CXFileServe", CX_MODULE_NAME ".CXFileServe",
                             CXPY_INIT("CXFileServe", fileserve_init)) < 0)
        return -1;
    return add<BackupObject>(module, T_CXBackup, "CXBackup", CX_MODULE_NAME ".CXBackup",
                             CXPY_INIT("CXBackup", backup_init));
}

}  // namespace cxdbmod
