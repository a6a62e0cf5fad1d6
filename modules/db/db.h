// The database module: instance layouts, the module's types and the
// connection state that a CXDBAPIHandle shares with its sessions.
#pragma once
#include "cxpy.h"
#include "cxpy_objects.h"

#include <cstdint>

#include "cx_list.h"
#include "cxdb.h"
#include "cxdb_upload.h"

namespace cxdbmod {

// ---- types of the module, in registration order

enum TypeId : int {
    T_CXMessage,
    T_CXResList,
    T_LevelList,
    T_CXObjList,
    T_CXShapingObjList,
    T_CXStatisticsObjList,
    T_CXIntList,
    T_CXFwList,
    T_CXMonitorIfaceList,
    T_CXDivertIfaceList,
    T_CXShapingList,
    T_CXStatisticsList,
    T_CXGraphList,
    T_CXConnlogList,
    T_CXServicesList,
    T_CXConfigList,
    T_CXBackupList,
    T_CXSystemOverviewSystemList,
    T_CXSystemOverviewTemplateList,
    T_CXSystemOverviewSystemGraph,
    T_CXChannelList,
    T_CXStatreaderList,
    T_ResultList,
    T_CXFileservTypeList,
    T_CXFileservList,
    T_CXUserList,
    T_CXFileServe,
    T_CXBackup,
    T_Session,
    T_CXDBAPIHandle,
    T_COUNT
};

extern PyTypeObject types[T_COUNT];
inline PyTypeObject *type(TypeId t) { return &types[t]; }

// Flicka of the secure-socket module of this level, imported at start-up.
extern PyTypeObject *flicka_type;

// ---- connection state

// One cxdb_handle shared by a CXDBAPIHandle and the sessions made from it.
// It also holds a share of the secure-socket record the handle is bound to,
// so that the socket outlives every user of the connection state.
struct Conn {
    uint64_t shares;
    cxdb_handle *handle;
    cx_sock_share *sock;
};

// A new state with one share, bound to sock (taking a share of it); NULL with
// MemoryError.
Conn *conn_new(cx_sock_share *sock);
inline Conn *conn_take(Conn *c) {
    if (c) ++c->shares;
    return c;
}
// Drops one share; the last one frees the handle with its buffers and gives
// up the socket share. NULL is ignored.
void conn_drop(Conn *c);

// ---- instance layouts

struct MessageObject {
    PyObject_HEAD
    cxdb_reply *reply;  // NULL in a CXMessage the script made
};

// Every result-list type: the decoded records (a cx_list, or the result
// record of its family), owned by the object.
struct ListObject {
    PyObject_HEAD
    void *records;
};

struct StatreaderObject {
    ListObject base;
    int32_t is_toplist;
};

// CXFileServe and CXBackup: the state of one upload and the script's file
// object it reads from, held for as long as the state lives.
template <class State>
struct UploadObject {
    PyObject_HEAD
    State state;
    PyObject *file;
};
using FileServeObject = UploadObject<cxdb_fileserve_state>;
using BackupObject = UploadObject<cxdb_backup_state>;

struct SessionObject;

// Internal methods of Session, not reachable from Python.
struct SessionMethods {
    int (*setup_item)(SessionObject *self, int32_t type, PyObject *item, void *record);
    // str of a library text (None for NULL); releases the text in any case.
    PyObject *(*fix_timestamp)(SessionObject *self, char *ts);
    int (*user_setup_user)(SessionObject *self, void *record, PyObject *const *values);
};

// The table of Session's internal methods; nothing but the module calls them.
extern const SessionMethods session_methods;

struct SessionObject {
    PyObject_HEAD
    uint32_t sid;
    Conn *conn;  // NULL in a Session not made by session_new_handle
};

struct HandleObject {
    PyObject_HEAD
    Conn *conn;  // NULL until __init__ completed
};

// Internal method of ResultList and its subtypes.
struct ResultListMethods {
    PyObject *(*convert_node)(ListObject *self, cx_list *node);
};
// The table of the nearest ResultList type among ob's type and its bases.
const ResultListMethods *result_list_methods(PyObject *ob);

// ---- parts of the module start-up, in order

int add_message_type(PyObject *module);
int add_result_list_types(PyObject *module);  // CXResList ... CXUserList
int add_upload_types(PyObject *module);       // CXFileServe, CXBackup
int add_session_type(PyObject *module);
int add_handle_type(PyObject *module);
int add_constants(PyObject *module);

}  // namespace cxdbmod
