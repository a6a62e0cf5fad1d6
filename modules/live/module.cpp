// The live daemon modules CXdv12_3 and CXdv12_2: module functions that build
// live daemon requests and parse its replies, the protocol constants,
// BadMessageError and the client statistics zone types. The module links no
// code of the support library: it reads and writes the message record of the
// CXMsg objects of its level's message module directly.
#include "live.h"
#include "parsers.h"
#include "zones.h"

namespace live {

namespace {
PyTypeObject *g_msg_type = nullptr;
PyObject *g_default_text = nullptr;  // BadMessageError's message when none is given
constexpr cxpy::Name k_default_text = "Couldn't read msg";
}  // namespace

PyTypeObject *msg_type() { return g_msg_type; }
PyObject *keys[key_count];
PyObject *bad_message = nullptr;

// Calls the class with no arguments, so the error's message is the default text. If building the
// instance fails, that call's error stays set instead. Callers can return the null result
// directly.
PyObject *raise_bad_message() {
    Ref e(PyObject_CallNoArgs(bad_message));
    if (e) PyErr_SetObject(bad_message, e.get());
    return nullptr;
}

// Got::ok gives None and Got::bad raises BadMessageError. Any other value returns nullptr without
// setting an error of its own.
PyObject *result(Got got) {
    if (got == Got::ok) return cxpy::none();
    return got == Got::bad ? raise_bad_message() : nullptr;
}

// Follows the converter convention of returning 1 on success and 0 with an error set. Strings,
// bytes and bytearrays are refused even though int() could parse some of them. Other numbers go
// through int(), so 3.7 becomes 3.
int NumberBits::in(PyObject *o, void *self) {
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || !PyNumber_Check(o)) {
        PyErr_Format(PyExc_TypeError, "a number is required, not %.200s", Py_TYPE(o)->tp_name);
        return 0;
    }
    Ref n(PyNumber_Long(o));
    if (!n) return 0;
    unsigned long v = PyLong_AsUnsignedLongMask(n.get());
    // The mask of -1 is itself (unsigned long)-1, so that value marks failure only when an error
    // is also set.
    if (v == (unsigned long)-1 && PyErr_Occurred()) return 0;
    // The mask keeps the low bits and the cast keeps 32 of them: -1 becomes 0xffffffff and 2**32 +
    // 5 becomes 5.
    static_cast<NumberBits *>(self)->v = (uint32_t)v;
    return 1;
}

// Looks up the message module through this module's attribute, which setup binds. Calls its newMsg
// with the code. Anything that is not a CXMsg is rejected, so callers can write the record
// directly.
PyObject *new_request(PyObject *module, uint32_t code) {
    Ref msgmod(PyObject_GetAttrString(module, CX_MSG_MODULE));
    Ref id(msgmod ? PyLong_FromUnsignedLong(code) : nullptr);
    Ref msg(id ? PyObject_CallMethodOneArg(msgmod.get(), keys[k_newMsg], id.get()) : nullptr);
    if (!msg || !cxpy::result_type_ok(msg.get(), msg_type())) return nullptr;
    return msg.release();
}

// When fits is false, the ValueError is raised before anything reaches io. Otherwise the result is
// whatever io.writeMsg returns.
PyObject *queue(PyObject *io, PyObject *msg, bool fits) {
    if (!fits) {
        PyErr_SetString(PyExc_ValueError, "request does not fit into one message");
        return nullptr;
    }
    return PyObject_CallMethodOneArg(io, keys[k_writeMsg], msg);
}

// Takes ownership of value, so a fresh constructor result can be passed straight in. A null value
// means that constructor failed; it returns false and keeps the constructor's error.
bool set_item(PyObject *obj, PyObject *key, PyObject *value) {
    Ref v(value);
    if (!v) return false;
    return (PyDict_CheckExact(obj) ? PyDict_SetItem(obj, key, v.get()) : PyObject_SetItem(obj, key, v.get())) == 0;
}

// Like set_item: value is owned here, and a null value fails with its own error.
bool set_attr(PyObject *obj, Key key, PyObject *value) {
    Ref v(value);
    return v && PyObject_SetAttr(obj, keys[key], v.get()) == 0;
}

// Accepts any sequence of exactly two items. On any failure a and b keep what they held.
bool unpack2(PyObject *seq, Ref &a, Ref &b) {
    Ref items(cxpy::items_of(seq, "unpack non-sequence"));
    if (!items) return false;
    if (PyTuple_GET_SIZE(items.get()) != 2) {
        PyErr_SetString(PyExc_ValueError, "unpack sequence of wrong size");
        return false;
    }
    // Both held before either is stored: releasing what a or b held may run code.
    Ref first = Ref::borrow(PyTuple_GET_ITEM(items.get(), 0)), second = Ref::borrow(PyTuple_GET_ITEM(items.get(), 1));
    a = std::move(first);
    b = std::move(second);
    return true;
}

PyObject *dotted(uint32_t a) {
    char buf[16], *p = buf;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned b = a >> shift & 0xff;
        if (b >= 100) *p++ = char('0' + b / 100);
        if (b >= 10) *p++ = char('0' + b / 10 % 10);
        *p++ = char('0' + b % 10);
        if (shift) *p++ = '.';
    }
    return PyUnicode_FromStringAndSize(buf, p - buf);
}

// Interned in place, so equal addresses share one string object. A failed dotted call passes its
// null result through.
PyObject *Py<IPv4>::make(uint32_t a) {
    PyObject *o = dotted(a);
    if (o) PyUnicode_InternInPlace(&o);
    return o;
}

// BadMessageError.__init__(self, msg="Couldn't read msg"): ValueError's with msg.
// The function is the class's __init__ as it is: self is its first argument.
static PyObject *bad_message_init(PyObject *, const A<Obj, "self"> &self,
                                  const A<Obj, "msg", cxpy::MadeText{&g_default_text, k_default_text}> &msg) {
    // Calls ValueError's own __init__ with self and msg, so the instance's args become (msg,).
    Ref init(PyObject_GetAttrString(PyExc_ValueError, "__init__"));
    return init ? PyObject_CallFunctionObjArgs(init.get(), self.get(), msg.get(), nullptr) : nullptr;
}
static PyMethodDef bad_message_init_def =
    cxpy::method_row<CX_MODULE_NAME ".BadMessageError.__init__", "__init__", cxpy::Bound::none, bad_message_init>();

// The builtin function is wrapped as an instance method so that it binds like a Python-defined
// __init__. An instance lookup then passes the instance as self.
static int add_bad_message(PyObject *module) {
    Ref fn(PyCFunction_New(&bad_message_init_def, nullptr));
    Ref method(fn ? PyInstanceMethod_New(fn.get()) : nullptr);
    Ref dict(method ? PyDict_New() : nullptr);
    if (!dict || PyDict_SetItemString(dict.get(), "__init__", method.get()) < 0) return -1;
    // PyErr_NewException sets __module__ from the dotted name.
    PyObject *cls = PyErr_NewException(CX_MODULE_NAME ".BadMessageError", PyExc_ValueError, dict.get());
    if (!cls) return -1;
    // bad_message takes the reference returned by PyErr_NewException, and any class from an
    // earlier init is released. The module gets a reference of its own.
    Py_XSETREF(bad_message, cls);
    return PyModule_AddObjectRef(module, "BadMessageError", cls);
}

}  // namespace live

using namespace live;
using cxpy::Int;
using cxpy::Secret;
using cxpy::Str;
using cxpy::UInt;

// The module's functions in table order.
static PyMethodDef functions[] = {
    CXPY_FUNCTION(doAuth, request<0x20001, A<Str, "username">, A<Secret, "passwd">>),
    CXPY_FUNCTION(handleVersion, parse_version),
    CXPY_FUNCTION(handleAuth, one<U8>),
    CXPY_FUNCTION(handleFeatures, one<U64>),
    CXPY_FUNCTION(handleEperm, one<U32>),
    CXPY_FUNCTION(handleNotAvail, one<Str255>),
    CXPY_FUNCTION(handleDynList, one<Str255>),
    CXPY_FUNCTION(handleDynAdd, one_or<U8, 0>),
    CXPY_FUNCTION(handleDynEntries, append_each<layout::DynEntry>),
    CXPY_FUNCTION(handleDynSubscriberEntries, append_each<Interned<Str255>>),
    CXPY_FUNCTION(dynAdd, request<0x2044c, A<U32Of, "netobject">, A<Str, "ip">, A<Str, "subscriber">>),
    CXPY_FUNCTION(dynRemove, request<0x2044d, A<U32Of, "netobject">, A<Str, "ip">>),
    CXPY_FUNCTION(dynList, request<0x2044e>),
    CXPY_FUNCTION(dynListNo, request<0x2044f, A<U32Of, "netobject">>),
    CXPY_FUNCTION(dynListMask, request<0x20450, A<Str, "ip">, A<Str, "mask">>),
    CXPY_FUNCTION(vbsReset, request<0x205ac, A<Str, "machine">, A<UInt, "soid">, A<UInt, "extra">,
                                    A<UInt, "invalue", 0u>, A<UInt, "outvalue", 0u>>),
    CXPY_FUNCTION(vbsList, request<0x205ab>),
    CXPY_FUNCTION(handleVbsList, list_of<layout::VbsEntry>),
    CXPY_FUNCTION(vbsQuery, request<0x205aa, A<Str, "machine">, A<UInt, "no">, A<UInt, "extra">>),
    CXPY_FUNCTION(handleVbsQuery,
                  append_one<Dict<layout::VbsRecord, k_machineid, k_id, k_extra, k_inbound, k_outbound, k_bidirectional,
                                  k_name, k_splitname, k_inbound_speed, k_outbound_speed, k_bidirectional_speed>>),
    CXPY_FUNCTION(requestUpdate, request<0x20002>),
    CXPY_FUNCTION(statsShow, request<0x202bc>),
    CXPY_FUNCTION(statsShowDebug, request<0x202c1>),
    CXPY_FUNCTION(statsHide, request<0x202bd>),
    CXPY_FUNCTION(handleStatsZoneInfo, parse_zone_info),
    CXPY_FUNCTION(handleStatsZoneData, parse_zone_data),
    CXPY_FUNCTION(channelsShow, request<0x204b0>),
    CXPY_FUNCTION(channelsHide, request<0x204b1>),
    CXPY_FUNCTION(handleChannelsInfo, parse_channels_info),
    CXPY_FUNCTION(handleChannelsData, parse_channels_data),
    CXPY_FUNCTION(shapingcounterShow, request<0x2073a>),
    CXPY_FUNCTION(shapingcounterHide, request<0x2073b>),
    CXPY_FUNCTION(shapingcounterRequestAll, request<0x2073c>),
    CXPY_FUNCTION(shapingcounterHandleEntry, parse_shaping_entry),
    CXPY_FUNCTION(netobjectsShow, request<0x200d3>),
    CXPY_FUNCTION(netobjectsHide, request<0x200d4>),
    CXPY_FUNCTION(netobjectShow, request<0x200c8, A<Int, "noid">>),
    CXPY_FUNCTION(netobjectHide, request<0x200c9, A<Int, "noid">>),
    CXPY_FUNCTION(handleNOReset, parse_net_object_reset),
    CXPY_FUNCTION(handleNOAdd, parse_net_object_add),
    CXPY_FUNCTION(handleNOUpdate, parse_net_object_update),
    CXPY_FUNCTION(handleNORemove, one<U32>),
    CXPY_FUNCTION(handleHostAdd, parse_host_add),
    CXPY_FUNCTION(handleHostUpdate, parse_host_update),
    CXPY_FUNCTION(handleHostRemove, one<U32>),
    CXPY_FUNCTION(servicesShow, request<0x201f4>),
    CXPY_FUNCTION(servicesHide, request<0x201f5>),
    CXPY_FUNCTION(handleServiceAdd, parse_service_add),
    CXPY_FUNCTION(handleServiceRemove, nothing),
    CXPY_FUNCTION(handleServiceUpdate, parse_service_update),
    CXPY_FUNCTION(shapingobjectShow, request<0x20352>),
    CXPY_FUNCTION(shapingobjectHide, request<0x20353>),
    CXPY_FUNCTION(shapingobjectUpdateHandle, parse_shaping_object),
    CXPY_FUNCTION(handleStrtblBegin, parse_strtbl_begin),
    CXPY_FUNCTION(handleStrtblEntries, parse_strtbl_entries),
    CXPY_FUNCTION(handleStrtblEnd, nothing),
    CXPY_FUNCTION(bgpDump, request<0x205dc>),
    CXPY_FUNCTION(handleBgpEntry, one<layout::BgpEntry>),
    CXPY_FUNCTION(handleBgpPath, one<layout::BgpPath>),
    CXPY_FUNCTION(qsmxReload, request<0x10641>),
    CXPY_FUNCTION(qsmxRevision, request<0x10642>),
    CXPY_FUNCTION(handleQsmxRevision, one<Chars<4095>>),
    CXPY_FUNCTION(qsmxStatsDump, request<0x10640>),
    CXPY_FUNCTION(handleQsmxStatsDump, append_each<U64, "lst">),
    CXPY_FUNCTION(injectPacket, request<0x106a4, A<Str, "iface">, A<Packet<4096>, "pktdata">>),
    CXPY_FUNCTION(vcrcTest, request<0x10708, A<U32Of, "test_id">, A<Criteria, "criteria">>),
    CXPY_FUNCTION(handleVcrcTest, one<Dict<layout::VcrcResult, k_test_id, k_ruleset_state, k_rewrite_obj, k_monitor_iface,
                                           k_fwrule, k_fwrules, k_shapingrules>>),
    CXPY_FUNCTION(fwlog_clear, request<0x203e9>),
    CXPY_FUNCTION(fwlog_query, request<0x203e8, A<As<Int, uint8_t>, "qtype">, A<As<Int, int64_t>, "s">,
                                       A<As<Int, int64_t>, "e">, A<As<cxpy::Flag, uint8_t>, "clear">,
                                       A<As<cxpy::Flag, uint8_t>, "no_reverse">>),
    CXPY_FUNCTION(handleFWEntryStart, one<Dict<Seq<U64>, k_logentries>>),
    CXPY_FUNCTION(handleFWEntry, parse_fw_entry),
    CXPY_FUNCTION(force_statistics_write, request<0x21900>),
    {},
};

// The module's integer constants.
struct Constant {
    // The attribute name given to PyModule_AddIntConstant.
    const char *name;
    long value;
};
// Added by setup as module integers in this order. STATS_TYPE_SIZE_K exists only when
// CXLIVE_HAS_STATS_TYPE_SIZE_K is set.
static const Constant constants[] = {
    {"PROTOCOL_VERSION", CX_LIVE_VERSION},
    {"PROTOCOL_SERVER_VERSION", 0x10001},
    {"PROTOCOL_SERVER_UPDATE_DONE", 0x10002},
    {"PROTOCOL_SERVER_AUTHENTICATION_OK", 0x10003},
    {"PROTOCOL_SERVER_EMERGENCY", 0x10004},
    {"PROTOCOL_SERVER_RELOADING", 0x10005},
    {"PROTOCOL_SERVER_RESTARTING", 0x10006},
    {"PROTOCOL_SERVER_FEATURES", 0x10007},
    {"PROTOCOL_SERVER_EPERM", 0x10008},
    {"PROTOCOL_SERVER_NOT_AVAILABLE", 0x10009},
    {"PROTOCOL_SERVER_NO_RESET", 0x11000},
    {"PROTOCOL_SERVER_NO_ADD", 0x11001},
    {"PROTOCOL_SERVER_NO_UPDATE", 0x11002},
    {"PROTOCOL_SERVER_NO_REMOVE", 0x11003},
    {"PROTOCOL_SERVER_HOST_ADD", 0x12000},
    {"PROTOCOL_SERVER_HOST_UPDATE", 0x12001},
    {"PROTOCOL_SERVER_HOST_REMOVE", 0x12002},
    {"PROTOCOL_SERVER_HOST_NO_SET", 0x12003},
    {"PROTOCOL_SERVER_STRTABLE_BEGIN", 0x14000},
    {"PROTOCOL_SERVER_STRTABLE_ENTRIES", 0x14001},
    {"PROTOCOL_SERVER_STRTABLE_END", 0x14002},
    {"PROTOCOL_SERVER_SERVICE_ADD", 0x15000},
    {"PROTOCOL_SERVER_SERVICE_REMOVE", 0x15001},
    {"PROTOCOL_SERVER_SERVICE_UPDATE", 0x15002},
    {"PROTOCOL_SERVER_STATS_ZONEINFO", 0x16000},
    {"PROTOCOL_SERVER_STATS_ZONEDATA", 0x16001},
    {"PROTOCOL_SERVER_STATS_ZONEINFO_BEGIN", 0x16002},
    {"PROTOCOL_SERVER_STATS_ZONEINFO_END", 0x16003},
    {"PROTOCOL_SERVER_SHAPING_OBJECTS_INIT", 0x17500},
    {"PROTOCOL_SERVER_SHAPING_OBJECT", 0x17501},
    {"PROTOCOL_SERVER_FWLOG_ENTRY_START", 0x19000},
    {"PROTOCOL_SERVER_FWLOG_ENTRY", 0x19001},
    {"PROTOCOL_SERVER_FWLOG_ENTRY_END", 0x19002},
    {"PROTOCOL_SERVER_DYNAMICNETOBJECT_ADD", 0x1a000},
    {"PROTOCOL_SERVER_DYNAMICNETOBJECT_REMOVE", 0x1a001},
    {"PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST_BEGIN", 0x1a002},
    {"PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST_ENTRIES", 0x1a003},
    {"PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST_END", 0x1a004},
    {"PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST", 0x1a005},
    {"PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST_SUBSCRIBER_ENTRIES", 0x1a006},
    {"PROTOCOL_SERVER_CHANNEL_STATS_INFO", 0x1b000},
    {"PROTOCOL_SERVER_CHANNEL_STATS_DATA", 0x1b001},
    {"PROTOCOL_SERVER_VBS_REPLY_START", 0x1b200},
    {"PROTOCOL_SERVER_VBS_REPLY", 0x1b201},
    {"PROTOCOL_SERVER_VBS_REPLY_END", 0x1b202},
    {"PROTOCOL_SERVER_VBS_OBJECT_LIST", 0x1b203},
    {"PROTOCOL_SERVER_BGP_DUMP_DONE", 0x1b300},
    {"PROTOCOL_SERVER_BGP_DUMP_ENTRY", 0x1b301},
    {"PROTOCOL_SERVER_BGP_DUMP_PATH", 0x1b302},
    {"PROTOCOL_SERVER_QSMX_STATS_BEGIN", 0x1b400},
    {"PROTOCOL_SERVER_QSMX_STATS_ENTRIES", 0x1b401},
    {"PROTOCOL_SERVER_QSMX_STATS_END", 0x1b402},
    {"PROTOCOL_SERVER_QSMX_REVISION", 0x1b410},
    {"PROTOCOL_SERVER_VCRC_TEST_RESULT", 0x1b500},
    {"PROTOCOL_SERVER_SHAPINGCOUNTER_ENTRY", 0x1b580},
    {"STATS_TYPE_MOMENT", 0},
    {"STATS_TYPE_SIZE", 1},
    {"STATS_TYPE_SPEED", 2},
    {"STATS_TYPE_AVG", 3},
    {"STATS_TYPE_ALLOC", 4},
    {"STATS_TYPE_TIMESPAN", 5},
    {"STATS_TYPE_PERCENT", 6},
    {"STATS_TYPE_TIME", 7},
    {"STATS_TYPE_BITMASK", 8},
#if CXLIVE_HAS_STATS_TYPE_SIZE_K
    {"STATS_TYPE_SIZE_K", 9},
#endif
    {"STATS_FLAGS_DEBUG_ONLY", 1},
    {"VIRTUAL_COND_VLAN_IN", 0},
    {"VIRTUAL_COND_VLAN_OUT", 1},
    {"VIRTUAL_COND_MPLS_IN", 2},
    {"VIRTUAL_COND_MPLS_OUT", 3},
    {"VIRTUAL_COND_PROTOCOL", 4},
    {"VIRTUAL_COND_CLIENTIP", 5},
    {"VIRTUAL_COND_SERVERIP", 6},
    {"VIRTUAL_COND_CLIENTPORT", 7},
    {"VIRTUAL_COND_SERVERPORT", 8},
    {"VIRTUAL_COND_SERVICE", 9},
    {"VIRTUAL_COND_ASPATH", 10},
    {"VIRTUAL_COND_HXB", 11},
    {"VIRTUAL_COND_PROPERTIES", 12},
    {"VIRTUAL_COND_DSCP_IN", 14},
    {"VIRTUAL_COND_DSCP_OUT", 15},
    {"VIRTUAL_COND_CHANNEl_IN", 16},  // lower-case l, as the appliance's scripts spell it
    {"VIRTUAL_COND_CHANNEl_OUT", 17},
    {"PROTOCOL_FWRULE_QTYPE_ID", 0},
    {"PROTOCOL_FWRULE_QTYPE_FROMTO", 1},
    {"PROTOCOL_FWRULE_QTYPE_OFFSETS", 2},
    {"FEATURES_BGP", 1},
    {"FEATURES_FW", 2},
    {"FEATURES_SHAPING", 4},
    {"FEATURES_STATISTICS", 8},
    {"FEATURES_CONNLOG", 16},
    {"FEATURES_ENTERPRISE", 32},
    {"FEATURES_MONITOR", 64},
    {"FEATURES_DIVERT", 128},
    {"FEATURES_VBS", 256},
};

// Fills only slots that are still null. A repeated or resumed init therefore keeps the strings
// already made. The interned strings are never released.
static int intern_keys() {
    if (!g_default_text && !(g_default_text = PyUnicode_InternFromString(k_default_text.s))) return -1;
    for (size_t k = 0; k < key_count; ++k)
        if (!keys[k] && !(keys[k] = PyUnicode_InternFromString(kKeyText[k]))) return -1;
    return 0;
}

// Binds the module under its own name, so that new_request and the request converters can read
// socket, struct and the message module back from this module.
static int import_module_attr(PyObject *module, const char *name) {
    Ref m(PyImport_ImportModule(name));
    return m ? PyModule_AddObjectRef(module, name, m.get()) : -1;
}

// Keys are interned first, because everything after them looks strings up through keys.
// BadMessageError is added last.
static int setup(PyObject *module) {
    if (intern_keys() < 0 || add_zone_types(module) < 0) return -1;
    Ref msg_type_ref(reinterpret_cast<PyObject *>(cxpy::import_type(CX_MSG_MODULE, "CXMsg")));
    // CXRingbuf is imported only to check that it exists; its reference is dropped on return.
    Ref ringbuf_type(msg_type_ref ? reinterpret_cast<PyObject *>(cxpy::import_type(CX_MSG_MODULE, "CXRingbuf")) : nullptr);
    if (!ringbuf_type) return -1;
    // Kept for the life of the process, as the module's functions are.
    if (!g_msg_type) g_msg_type = reinterpret_cast<PyTypeObject *>(msg_type_ref.release());
    for (const char *name : {CX_MSG_MODULE, "socket", "struct"})
        if (import_module_attr(module, name) < 0) return -1;
    for (const Constant &c : constants)
        if (PyModule_AddIntConstant(module, c.name, c.value) < 0) return -1;
    // handleDynRemove is the same function object as handleDynAdd, so removal replies parse as one
    // U8 defaulting to 0.
    Ref dyn_add(PyObject_GetAttrString(module, "handleDynAdd"));
    if (!dyn_add || PyModule_AddObjectRef(module, "handleDynRemove", dyn_add.get()) < 0) return -1;
    return add_bad_message(module);
}

// init_module gets the function table and runs setup on the new module.
PyMODINIT_FUNC CX_PYINIT() { return cxpy::init_module(CX_MODULE_NAME, functions, setup); }
