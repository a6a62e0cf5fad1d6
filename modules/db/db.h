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

#ifdef CX_DB_TEST_HOOKS
// Result-list types of the test build only (test_hooks.cpp).
#define CXDB_TEST_RESULT_LISTS(X) X(_FlagTexts) X(_TextResult) X(_ReplacedTexts)
#else
#define CXDB_TEST_RESULT_LISTS(X)
#endif
// The types of the level's features.
#if CXDB_HAS_DIVERT_IFACE
#define CXDB_DIVERT_LISTS(X) X(CXDivertIfaceList)
#else
#define CXDB_DIVERT_LISTS(X)
#endif
#if CX_HAS_CONNLOG
#define CXDB_CONNECTION_LISTS(X) X(CXConnlogList)
#else
#define CXDB_CONNECTION_LISTS(X) X(CXConnsearchList)
#endif
#if CXDB_HAS_STATISTICS_OBJECTS
#define CXDB_STATISTICS_OBJECT_LISTS(X) X(CXStatisticsObjList)
#define CXDB_STATISTICS_RULE_LISTS(X) X(CXStatisticsList)
#else
#define CXDB_STATISTICS_OBJECT_LISTS(X)
#define CXDB_STATISTICS_RULE_LISTS(X)
#endif
#if CXDB_HAS_STATREADER
#define CXDB_STATREADER_LISTS(X) X(CXStatreaderList)
#else
#define CXDB_STATREADER_LISTS(X)
#endif
// The result-list types, one per record family, in registration order: X(name).
#define CXDB_RESULT_LISTS(X)                                                                       \
    X(CXResList) X(LevelList) X(CXObjList) X(CXShapingObjList) CXDB_STATISTICS_OBJECT_LISTS(X)       \
    X(CXIntList) X(CXFwList) X(CXMonitorIfaceList) CXDB_DIVERT_LISTS(X) X(CXShapingList)            \
    CXDB_STATISTICS_RULE_LISTS(X)                                                                   \
    X(CXGraphList) CXDB_CONNECTION_LISTS(X) X(CXServicesList) X(CXConfigList) X(CXBackupList)      \
    X(CXSystemOverviewSystemList) X(CXSystemOverviewTemplateList) X(CXSystemOverviewSystemGraph)   \
    X(CXChannelList) CXDB_STATREADER_LISTS(X) X(ResultList) X(CXFileservTypeList) X(CXFileservList) \
    X(CXUserList) CXDB_TEST_RESULT_LISTS(X)

#define CXDB_TYPE_ID(T) T_##T,
enum TypeId : int {
    T_CXMessage,
    CXDB_RESULT_LISTS(CXDB_TYPE_ID)
    T_CXFileServe,
    T_CXBackup,
    T_Session,
    T_CXDBAPIHandle,
    T_COUNT
};
#undef CXDB_TYPE_ID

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

// A result-list object: the header, what its record family holds (a record
// list, a result record or nothing yet; see records.h) and the family's own
// state. Read it only through the typed accessor of its family.
struct NoState {};
template <class Held, class State = NoState>
struct ListObject {
    PyObject_HEAD
    Held records;
    uint32_t lent;  // conversions walking the records: no reply may change them
    [[no_unique_address]] State state;
};

// CXFileServe and CXBackup: the state of one upload and the script's file
// object it reads from (state.file's ctx), held for as long as the state
// lives; NULL until __init__ completed.
template <class State>
struct UploadObject {
    PyObject_HEAD
    State state;
    PyObject *file;
    uint32_t busy;  // a step reading the file is running: __init__ and steps must wait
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

// Internal method of ResultList and its subtypes: one node of the object's
// record list to one Python value.
using ResultListObject = ListObject<cx_list *>;
struct ResultListMethods {
    PyObject *(*convert_node)(ResultListObject *self, cx_list *node);
};
// The table of the nearest ResultList type among ob's type and its bases.
const ResultListMethods *result_list_methods(PyObject *ob);

// What the result-list frame knows of a record family: its Python type and
// the slots made from the family's description (records.h). One per
// result-list type, defined next to the family's code.
struct RecordFamily {
    TypeId type;
    const char *name;  // "Module.Type"
    Py_ssize_t size;
    destructor dealloc;  // releases the records with the family's release function
    cxpy::InitSlot init = {};  // __init__ and the type's text signature
    PyMethodDef *methods = nullptr;
    TypeId base = T_COUNT;                            // T_COUNT: object
    const ResultListMethods *result_list = nullptr;   // ResultList types: their own convert_node
    cx_list **(*record_list)(PyObject *ob) = nullptr; // families that hold a record list: that list
};
#define CXDB_DECLARE_FAMILY(T) extern const RecordFamily family_##T;
CXDB_RESULT_LISTS(CXDB_DECLARE_FAMILY)
#undef CXDB_DECLARE_FAMILY

// The family whose type is type or its nearest base with a family; NULL when none is.
// Bases are followed along tp_base, the chain of instance layouts: that is the
// family whose release step the type's deallocator runs and whose records the
// object holds.
const RecordFamily *family_of(PyTypeObject *type);

// True when ob holds the records of family t: family_of its type is t's.
// Else TypeError "Argument '%s' has incorrect type (expected %s, got %s)",
// naming the family ob holds when its type derives from t's type only through
// another base (a class made from two families of one layout).
bool list_arg_ok(PyObject *ob, TypeId t, const char *argname);

// ---- parts of the module start-up, in order

int add_message_type(PyObject *module);
int add_result_list_types(PyObject *module);  // CXResList ... CXUserList
int add_upload_types(PyObject *module);       // CXFileServe, CXBackup
int add_session_type(PyObject *module);
int add_handle_type(PyObject *module);
int add_constants(PyObject *module);

}  // namespace cxdbmod
