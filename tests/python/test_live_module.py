"""The live daemon modules as a whole: their functions, constants and attributes at both levels,
and that they carry no copy of the support library."""
import re
import shutil
import subprocess

import pytest

from live_support import level  # noqa: F401  (fixture)

FUNCTIONS = [
    "doAuth", "handleVersion", "handleAuth", "handleFeatures", "handleEperm", "handleNotAvail",
    "handleDynList", "handleDynAdd", "handleDynEntries", "handleDynSubscriberEntries", "dynAdd",
    "dynRemove", "dynList", "dynListNo", "dynListMask", "vbsReset", "vbsList", "handleVbsList",
    "vbsQuery", "handleVbsQuery", "requestUpdate", "statsShow", "statsShowDebug", "statsHide",
    "handleStatsZoneInfo", "handleStatsZoneData", "channelsShow", "channelsHide",
    "handleChannelsInfo", "handleChannelsData", "shapingcounterShow", "shapingcounterHide",
    "shapingcounterRequestAll", "shapingcounterHandleEntry", "netobjectsShow", "netobjectsHide",
    "netobjectShow", "netobjectHide", "handleNOReset", "handleNOAdd", "handleNOUpdate",
    "handleNORemove", "handleHostAdd", "handleHostUpdate", "handleHostRemove", "servicesShow",
    "servicesHide", "handleServiceAdd", "handleServiceRemove", "handleServiceUpdate",
    "shapingobjectShow", "shapingobjectHide", "shapingobjectUpdateHandle", "handleStrtblBegin",
    "handleStrtblEntries", "handleStrtblEnd", "bgpDump", "handleBgpEntry", "handleBgpPath",
    "qsmxReload", "qsmxRevision", "handleQsmxRevision", "qsmxStatsDump", "handleQsmxStatsDump",
    "injectPacket", "vcrcTest", "handleVcrcTest", "fwlog_clear", "fwlog_query",
    "handleFWEntryStart", "handleFWEntry", "force_statistics_write",
]

CONSTANTS = {
    "PROTOCOL_SERVER_VERSION": 0x10001, "PROTOCOL_SERVER_UPDATE_DONE": 0x10002,
    "PROTOCOL_SERVER_AUTHENTICATION_OK": 0x10003, "PROTOCOL_SERVER_EMERGENCY": 0x10004,
    "PROTOCOL_SERVER_RELOADING": 0x10005, "PROTOCOL_SERVER_RESTARTING": 0x10006,
    "PROTOCOL_SERVER_FEATURES": 0x10007, "PROTOCOL_SERVER_EPERM": 0x10008,
    "PROTOCOL_SERVER_NOT_AVAILABLE": 0x10009, "PROTOCOL_SERVER_NO_RESET": 0x11000,
    "PROTOCOL_SERVER_NO_ADD": 0x11001, "PROTOCOL_SERVER_NO_UPDATE": 0x11002,
    "PROTOCOL_SERVER_NO_REMOVE": 0x11003, "PROTOCOL_SERVER_HOST_ADD": 0x12000,
    "PROTOCOL_SERVER_HOST_UPDATE": 0x12001, "PROTOCOL_SERVER_HOST_REMOVE": 0x12002,
    "PROTOCOL_SERVER_HOST_NO_SET": 0x12003, "PROTOCOL_SERVER_STRTABLE_BEGIN": 0x14000,
    "PROTOCOL_SERVER_STRTABLE_ENTRIES": 0x14001, "PROTOCOL_SERVER_STRTABLE_END": 0x14002,
    "PROTOCOL_SERVER_SERVICE_ADD": 0x15000, "PROTOCOL_SERVER_SERVICE_REMOVE": 0x15001,
    "PROTOCOL_SERVER_SERVICE_UPDATE": 0x15002, "PROTOCOL_SERVER_STATS_ZONEINFO": 0x16000,
    "PROTOCOL_SERVER_STATS_ZONEDATA": 0x16001, "PROTOCOL_SERVER_STATS_ZONEINFO_BEGIN": 0x16002,
    "PROTOCOL_SERVER_STATS_ZONEINFO_END": 0x16003, "PROTOCOL_SERVER_SHAPING_OBJECTS_INIT": 0x17500,
    "PROTOCOL_SERVER_SHAPING_OBJECT": 0x17501, "PROTOCOL_SERVER_FWLOG_ENTRY_START": 0x19000,
    "PROTOCOL_SERVER_FWLOG_ENTRY": 0x19001, "PROTOCOL_SERVER_FWLOG_ENTRY_END": 0x19002,
    "PROTOCOL_SERVER_DYNAMICNETOBJECT_ADD": 0x1A000, "PROTOCOL_SERVER_DYNAMICNETOBJECT_REMOVE": 0x1A001,
    "PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST_BEGIN": 0x1A002,
    "PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST_ENTRIES": 0x1A003,
    "PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST_END": 0x1A004, "PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST": 0x1A005,
    "PROTOCOL_SERVER_DYNAMICNETOBJECT_LIST_SUBSCRIBER_ENTRIES": 0x1A006,
    "PROTOCOL_SERVER_CHANNEL_STATS_INFO": 0x1B000, "PROTOCOL_SERVER_CHANNEL_STATS_DATA": 0x1B001,
    "PROTOCOL_SERVER_VBS_REPLY_START": 0x1B200, "PROTOCOL_SERVER_VBS_REPLY": 0x1B201,
    "PROTOCOL_SERVER_VBS_REPLY_END": 0x1B202, "PROTOCOL_SERVER_VBS_OBJECT_LIST": 0x1B203,
    "PROTOCOL_SERVER_BGP_DUMP_DONE": 0x1B300, "PROTOCOL_SERVER_BGP_DUMP_ENTRY": 0x1B301,
    "PROTOCOL_SERVER_BGP_DUMP_PATH": 0x1B302, "PROTOCOL_SERVER_QSMX_STATS_BEGIN": 0x1B400,
    "PROTOCOL_SERVER_QSMX_STATS_ENTRIES": 0x1B401, "PROTOCOL_SERVER_QSMX_STATS_END": 0x1B402,
    "PROTOCOL_SERVER_QSMX_REVISION": 0x1B410, "PROTOCOL_SERVER_VCRC_TEST_RESULT": 0x1B500,
    "PROTOCOL_SERVER_SHAPINGCOUNTER_ENTRY": 0x1B580,
    "STATS_TYPE_MOMENT": 0, "STATS_TYPE_SIZE": 1, "STATS_TYPE_SPEED": 2, "STATS_TYPE_AVG": 3,
    "STATS_TYPE_ALLOC": 4, "STATS_TYPE_TIMESPAN": 5, "STATS_TYPE_PERCENT": 6, "STATS_TYPE_TIME": 7,
    "STATS_TYPE_BITMASK": 8, "STATS_FLAGS_DEBUG_ONLY": 1,
    "VIRTUAL_COND_VLAN_IN": 0, "VIRTUAL_COND_VLAN_OUT": 1, "VIRTUAL_COND_MPLS_IN": 2,
    "VIRTUAL_COND_MPLS_OUT": 3, "VIRTUAL_COND_PROTOCOL": 4, "VIRTUAL_COND_CLIENTIP": 5,
    "VIRTUAL_COND_SERVERIP": 6, "VIRTUAL_COND_CLIENTPORT": 7, "VIRTUAL_COND_SERVERPORT": 8,
    "VIRTUAL_COND_SERVICE": 9, "VIRTUAL_COND_ASPATH": 10, "VIRTUAL_COND_HXB": 11,
    "VIRTUAL_COND_PROPERTIES": 12, "VIRTUAL_COND_DSCP_IN": 14, "VIRTUAL_COND_DSCP_OUT": 15,
    "VIRTUAL_COND_CHANNEl_IN": 16, "VIRTUAL_COND_CHANNEl_OUT": 17,
    "PROTOCOL_FWRULE_QTYPE_ID": 0, "PROTOCOL_FWRULE_QTYPE_FROMTO": 1, "PROTOCOL_FWRULE_QTYPE_OFFSETS": 2,
    "FEATURES_BGP": 1, "FEATURES_FW": 2, "FEATURES_SHAPING": 4, "FEATURES_STATISTICS": 8,
    "FEATURES_CONNLOG": 16, "FEATURES_ENTERPRISE": 32, "FEATURES_MONITOR": 64, "FEATURES_DIVERT": 128,
    "FEATURES_VBS": 256,
}


def test_constants(level):
    live = level.live
    ints = {k: v for k, v in vars(live).items() if type(v) is int}
    want = dict(CONSTANTS, PROTOCOL_VERSION=level.version)
    if level.version == 123:
        want["STATS_TYPE_SIZE_K"] = 9
    assert ints == want
    assert not hasattr(live, "VIRTUAL_COND_CHANNEL_IN")


def test_size_k_is_missing_at_level_12_2():
    import CXdv12_2
    with pytest.raises(AttributeError):
        CXdv12_2.STATS_TYPE_SIZE_K


def test_functions_and_attributes(level):
    live = level.live
    builtin = type(len)
    names = {k for k, v in vars(live).items() if type(v) is builtin}
    assert len(FUNCTIONS) == 72
    assert names == set(FUNCTIONS) | {"handleDynRemove"}
    assert not hasattr(live, "_handleHostUpdateData") and not hasattr(live, "_handleServiceData")
    assert live.handleDynRemove is live.handleDynAdd
    assert getattr(live, level.msgmod.__name__) is level.msgmod
    assert live.socket.__name__ == "socket" and live.struct.__name__ == "struct"
    assert live.StatsZoneValue.__module__ == level.name and live.ClientStatsZone.__module__ == level.name
    assert live.__builtins__.__name__ == "builtins"


def test_functions_take_keywords(level):
    assert level.live.handleAuth(m=level.msg(b"\x07")) == 7


LIBRARY_SYMBOL = re.compile(r"(^|\d)cx_(msg_|ringbuf_|malloc|zalloc|free|lib_|list_|log|sock_|rsa_|random_|wipe|hashtable_|cache_|queue_)")


def library_symbols(path) -> set:
    """Symbols of the support library a shared object defines or asks the loader for."""
    out = subprocess.run(["nm", "--format=posix", "-a", str(path)], capture_output=True, text=True).stdout
    out += subprocess.run(["nm", "--format=posix", "-D", str(path)], capture_output=True, text=True).stdout
    return {line.split()[0] for line in out.splitlines() if line and LIBRARY_SYMBOL.search(line.split()[0])}


@pytest.mark.skipif(not shutil.which("nm"), reason="needs nm")
def test_no_code_of_the_support_library_is_linked(level):
    """The module works on the message records without the library; the message module, which
    links it, shows that the check finds its symbols."""
    assert library_symbols(level.msgmod.__file__)
    assert library_symbols(level.live.__file__) == set()
