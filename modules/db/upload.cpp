// CXFileServe and CXBackup: the state of one upload between its reply steps,
// holding the script's file object, which garbage collection sees through
// them. Their __init__ comes with the file-service and backup messages.
#include "methods.h"

namespace cxdbmod {

namespace {

template <class T>
using Holds = cxpy::Holds<T, &T::file>;

template <class T>
int add(PyObject *module, TypeId id, const char *attr, const char *name) {
    cxpy::TypeSlots slots{name, sizeof(T), dealloc<T, Holds<T>::release>};
    slots.traverse = Holds<T>::traverse;
    slots.clear = Holds<T>::clear;
    return cxpy::add_type(module, attr, types[id], slots);
}

}  // namespace

int add_upload_types(PyObject *module) {
    if (add<FileServeObject>(module, T_CXFileServe, "CXFileServe", CX_MODULE_NAME ".CXFileServe") < 0) return -1;
    return add<BackupObject>(module, T_CXBackup, "CXBackup", CX_MODULE_NAME ".CXBackup");
}

}  // namespace cxdbmod
