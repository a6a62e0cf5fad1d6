"""Live daemon reply parsers: worked replies, replies cut at every byte, records whose length or
cursor lie past the body, strings longer than their cap, and the differences between the levels."""
import copy
import ctypes
import sys

import pytest

from appliance.wire import pack
from live_support import level, s, tb_names  # noqa: F401  (fixture)
from test_msg_layout import record

U64_MAX, U32_MAX = 2**64 - 1, 2**32 - 1


def cuts(body: bytes):
    """Every strict prefix of body."""
    return [body[:n] for n in range(len(body))]


# ---- parsers that need every field: (name, extra arguments, body, result)

VBS_RECORD = pack("sIIQQQssIII", "m1", 1, 2, 3, 4, U64_MAX, "obj", "split", 7, 8, 9)
VBS_DICT = {"machineid": "m1", "id": 1, "extra": 2, "inbound": 3, "outbound": 4,
            "bidirectional": U64_MAX, "name": "obj", "splitname": "split", "inbound speed": 7,
            "outbound speed": 8, "bidirectional speed": 9}
ZONE_INFO = pack("IsI", 5, "zone", 2) + pack("ssBB", "a", "first", 1, 0) + pack("ssBB", "b", "", 3, 1)
ZONE_INFO_RESULT = (5, ("zone", [{"name": "a", "type": 1, "comments": "first", "flags": 0},
                                 {"name": "b", "type": 3, "comments": "", "flags": 1}]))
CHANNELS_INFO = (pack("I", 2) + pack("Is", 1, "A") + pack("Is", 2, "B") + pack("I", 2)
                 + pack("IBs", 10, 1, "up") + pack("IBs", 11, 2, "down"))
CHANNELS_INFO_RESULT = ({10: {"active": True, "name": "up"}, 11: {"active": True, "name": "down"}},
                        [(1, "A"), (2, "B")])
SHAPING_U32 = pack("IIHIQQ", 1, 2, 0x8000, 77, U64_MAX, 5)
SHAPING_TEXT = pack("IIH", U32_MAX, 0, 0x4001) + s("key") + pack("QQ", 1, 2)

STRICT = [
    ("handleAuth", (), pack("B", 1), 1),
    ("handleFeatures", (), pack("Q", 257), 257),
    ("handleEperm", (), pack("I", U32_MAX), U32_MAX),
    ("handleNotAvail", (), s("not here"), "not here"),
    ("handleDynList", (), s("list"), "list"),
    ("handleNORemove", (), pack("I", U32_MAX), U32_MAX),
    ("handleStatsZoneInfo", (), ZONE_INFO, ZONE_INFO_RESULT),
    ("handleStatsZoneInfo", (), pack("IsI", 1, "", 0), (1, ("", []))),
    ("handleChannelsInfo", (), CHANNELS_INFO, CHANNELS_INFO_RESULT),
    ("handleChannelsInfo", (), pack("II", 0, 0), ({}, [])),
    ("shapingcounterHandleEntry", (), SHAPING_U32, (1, 2, 77, 0x8000, U64_MAX, 5)),
    ("shapingcounterHandleEntry", (), SHAPING_TEXT, (U32_MAX, 0, "key", 0x4001, 1, 2)),
    ("handleVersion", (), pack("HQ", 123, U64_MAX) + s("12.3") + s("x"), (123, U64_MAX, "12.3", "x")),
]
strict_ids = [f"{name}-{i}" for i, (name, *_) in enumerate(STRICT)]


@pytest.mark.parametrize("name, args, body, result", STRICT, ids=strict_ids)
def test_worked_reply(level, name, args, body, result):
    msg = level.msg(body)
    assert getattr(level.live, name)(msg, *args) == result
    assert level.hooks.msg_record(msg)[2] == len(body)  # the cursor stands behind the last field


@pytest.mark.parametrize("name, args, body, result", STRICT, ids=strict_ids)
def test_cut_reply_raises_badmessageerror(level, name, args, body, result):
    for cut in cuts(body):
        if name == "handleVersion" and 2 <= len(cut) < 10:
            continue  # a level without the rest: checked below
        with pytest.raises(level.live.BadMessageError) as excinfo:
            getattr(level.live, name)(level.msg(cut), *args)
        assert str(excinfo.value) == "Couldn't read msg"
        assert tb_names(excinfo)[-1] == f"{level.name}.{name}"


class HostTyp:
    def __init__(self, hostid):
        pass


# Records as another module may leave them, set through the shared message layout: (length, cursor).
# Every byte of the body is there, so whatever a parser finds missing lies past the body or the
# length (the sanitizer runs check that no byte behind the body is read).
LEFT_RECORDS = {
    "u32 running past the body": (65535, 32766),
    "length past the body, cursor at its end": (65535, 32768),
    "cursor past the length": (9, 12),
    "cursor and length past the body": (65535, 65000),
}


def left_record(level, length, cursor):
    msg = level.msg(b"\x01" * 32768)
    base = record(msg)
    ctypes.c_uint16.from_address(base + 8).value = cursor
    ctypes.c_uint16.from_address(base + 10).value = length
    return msg


@pytest.mark.parametrize("length, cursor", LEFT_RECORDS.values(), ids=LEFT_RECORDS)
@pytest.mark.parametrize("name", ["handleEperm", "handleFeatures", "handleNotAvail", "handleHostRemove",
                                  "handleStatsZoneInfo", "shapingcounterHandleEntry", "handleVcrcTest",
                                  "handleFWEntry"])
def test_required_field_past_the_body_or_the_length_raises(level, length, cursor, name):
    msg = left_record(level, length, cursor)
    with pytest.raises(level.live.BadMessageError):
        getattr(level.live, name)(msg)
    assert level.hooks.msg_record(msg)[2:] == (cursor, length)


# (parser, its result, the containers it is given): lists that end quietly where their first
# entry is missing.
QUIET = [
    ("handleDynEntries", None, [[]]),
    ("handleHostAdd", None, [HostTyp, {}]),
    ("handleServiceAdd", {}, []),
    ("handleVbsList", [], []),
]


@pytest.mark.parametrize("length, cursor", LEFT_RECORDS.values(), ids=LEFT_RECORDS)
@pytest.mark.parametrize("name, result, given", QUIET, ids=[q[0] for q in QUIET])
def test_list_past_the_body_or_the_length_is_empty(level, length, cursor, name, result, given):
    msg = left_record(level, length, cursor)
    containers = copy.deepcopy(given)
    assert getattr(level.live, name)(msg, *containers) == result
    assert containers == given
    assert level.hooks.msg_record(msg)[2:] == (cursor, length)


def test_badmessageerror(level):
    e = level.live.BadMessageError
    assert e.__bases__ == (ValueError,) and e.__module__ == level.name
    assert str(e()) == "Couldn't read msg" and str(e("x")) == "x" and str(e(msg="y")) == "y"


@pytest.mark.parametrize("name", ["handleAuth", "handleVersion", "handleDynAdd", "handleStatsZoneInfo",
                                  "handleNOAdd", "handleVbsList", "shapingcounterHandleEntry"])
@pytest.mark.parametrize("bad", [None, b"\x01", "m"])
def test_parser_refuses_what_is_no_cxmsg(level, name, bad):
    args = {"handleNOAdd": (object,)}.get(name, ())
    with pytest.raises(TypeError, match=rf"^Argument 'm' has incorrect type \(expected "
                                        rf"{level.msgmod.__name__}.CXMsg, got {type(bad).__name__}\)$"):
        getattr(level.live, name)(bad, *args)


def test_parser_refuses_a_message_of_the_other_level():
    import CXdv12_2
    import CXMsgv12_3
    with pytest.raises(TypeError, match=r"expected CXMsgv12_2.CXMsg, got CXMsgv12_3.CXMsg"):
        CXdv12_2.handleAuth(CXMsgv12_3.newMsg(1))


def test_empty_cxmsg_reads_as_an_empty_body(level):
    assert level.live.handleDynAdd(level.msgmod.CXMsg()) == 0
    with pytest.raises(level.live.BadMessageError):
        level.live.handleAuth(level.msgmod.CXMsg())


# ---- strings

def test_version_edge_cases(level):
    v = level.live.handleVersion
    assert v(level.msg(pack("H", 123))) == (123, 0, "", "")
    for n in range(2, 10):
        assert v(level.msg(pack("HQ", 122, 9)[:n])) == (122, 0, "", "")
    assert v(level.msg(pack("HQII", 1, 2, 0, 0))) == (1, 2, "", "")
    assert v(level.msg(pack("HQ", 1, 2) + s("v" * 300) + s("second"))) == (1, 2, "v" * 255, "second")


def test_string_longer_than_its_cap_with_its_rest_missing(level):
    """The read succeeds and the cursor stands behind the bytes kept."""
    msg = level.msg(pack("I", 301) + b"a" * 255 + b"bc")
    assert level.live.handleNotAvail(msg) == "a" * 255
    assert level.hooks.msg_record(msg)[2] == 4 + 255
    assert level.live.handleAuth(msg) == ord("b")


def test_string_with_length_0_is_empty_and_takes_4_bytes(level):
    msg = level.msg(pack("I", 0) + pack("B", 9))
    assert level.live.handleDynList(msg) == ""
    assert level.live.handleAuth(msg) == 9


def test_string_is_cut_at_its_first_nul_and_bytes_round_trip(level):
    body = pack("I", 6) + b"ab\0cd\0" + s(b"\xff\xfe")
    msg = level.msg(body)
    assert level.live.handleNotAvail(msg) == "ab"
    assert level.live.handleNotAvail(msg).encode("utf-8", "surrogateescape") == b"\xff\xfe"


def test_string_missing_after_its_length_keeps_the_length_consumed(level):
    msg = level.msg(pack("I", 3) + b"ab")
    with pytest.raises(level.live.BadMessageError):
        level.live.handleNotAvail(msg)
    assert level.hooks.msg_record(msg)[2] == 4


def test_parser_called_twice_goes_on_where_it_stopped(level):
    msg = level.msg(SHAPING_U32 + SHAPING_TEXT)
    assert level.live.shapingcounterHandleEntry(msg)[2] == 77
    assert level.live.shapingcounterHandleEntry(msg)[2] == "key"
    with pytest.raises(level.live.BadMessageError):
        level.live.shapingcounterHandleEntry(msg)


def test_shaping_entry_with_an_empty_text_key_and_body_ending_after_the_key(level):
    body = pack("IIHI", 1, 2, 0x4000, 0) + pack("QQ", 3, 4)
    assert level.live.shapingcounterHandleEntry(level.msg(body)) == (1, 2, "", 0x4000, 3, 4)
    with pytest.raises(level.live.BadMessageError):
        level.live.shapingcounterHandleEntry(level.msg(pack("IIHI", 1, 2, 0, 5)))


# ---- dynamic lists

def test_dyn_add_status(level):
    assert level.live.handleDynAdd(level.msg(b"")) == 0
    assert level.live.handleDynAdd(level.msg(b"\x05")) == 5
    assert level.live.handleDynRemove is level.live.handleDynAdd


ENTRIES = pack("II", 1, 0x0A000001) + pack("II", U32_MAX, U32_MAX) + pack("II", 7, 0xC0A80107)
ENTRY_LIST = [(1, "10.0.0.1"), (U32_MAX, "255.255.255.255"), (7, "192.168.1.7")]


def test_dyn_entries_keep_whole_entries_of_a_cut_body(level):
    for cut in cuts(ENTRIES) + [ENTRIES]:
        got = []
        assert level.live.handleDynEntries(level.msg(cut), got) is None
        assert got == ENTRY_LIST[:len(cut) // 8]
    got = []
    level.live.handleDynEntries(level.msg(ENTRIES), l=got)
    assert got[0][1] is sys.intern("10.0.0.1")


def test_dyn_subscribers_are_interned_and_cut_to_255(level):
    body = s("x" * 300) + s("bob") + s("")
    for n in range(len(body) + 1):
        got = []
        level.live.handleDynSubscriberEntries(level.msg(body[:n]), got)
        # The first text is read once its 255 kept bytes are there, its rest or not.
        whole = sum(n >= end for end in (4 + 255, 4 + 301 + 8, len(body)))
        assert got == ["x" * 255, "bob", ""][:whole]
    assert got[1] is sys.intern("bob")


def test_an_append_that_raises_stops_the_list(level):
    class Full(list):
        def append(self, item):
            raise MemoryError("full")

    with pytest.raises(MemoryError):
        level.live.handleDynEntries(level.msg(ENTRIES), Full())


# ---- volume-based shaping

VBS_ENTRIES = pack("sIsI", "m1", 1, "one", U32_MAX) + pack("sIsI", "m2", 2, "", 0)


def test_vbs_list_ends_at_an_entry_boundary_and_raises_inside_an_entry(level):
    first_end = len(pack("sIsI", "m1", 1, "one", U32_MAX))
    for n in range(len(VBS_ENTRIES) + 1):
        msg = level.msg(VBS_ENTRIES[:n])
        # Missing first strings (m1, m2: 7 bytes each) end the list; anything else cut raises.
        boundary = n < 7 or first_end <= n < first_end + 7 or n == len(VBS_ENTRIES)
        if boundary:
            whole = (n >= first_end) + (n == len(VBS_ENTRIES))
            assert level.live.handleVbsList(msg) == [("m1", 1, "one", U32_MAX), ("m2", 2, "", 0)][:whole]
        else:
            with pytest.raises(level.live.BadMessageError):
                level.live.handleVbsList(msg)


def test_vbs_query_appends_one_dict_or_nothing(level):
    got = []
    assert level.live.handleVbsQuery(level.msg(VBS_RECORD), got) is None
    assert got == [VBS_DICT] and list(got[0]) == list(VBS_DICT)
    for cut in cuts(VBS_RECORD):
        got = []
        with pytest.raises(level.live.BadMessageError):
            level.live.handleVbsQuery(level.msg(cut), got)
        assert got == []


def test_vbs_query_long_name_is_cut_and_the_rest_read(level):
    body = pack("sIIQQQ", "m", 1, 2, 3, 4, 5) + s("n" * 300) + s("sp") + pack("III", 7, 8, 9)
    got = []
    level.live.handleVbsQuery(level.msg(body), got)
    assert got[0]["name"] == "n" * 255 and got[0]["splitname"] == "sp" and got[0]["bidirectional speed"] == 9


# ---- statistics zones

def test_zone_info_name_cut_to_254(level):
    body = pack("I", 1) + s("z" * 300) + pack("I", 1) + s("v" * 300) + s("c") + pack("BB", 2, 1)
    assert level.live.handleStatsZoneInfo(level.msg(body)) == \
        (1, ("z" * 254, [{"name": "v" * 254, "type": 2, "comments": "c", "flags": 1}]))


def value_record(value, mom, maxval, minval, minlast, maxlast, levels, reapers=0):
    return (pack("Q", value) + (b"" if mom is None else pack("Q", mom))
            + pack("QQIIBB", maxval, minval, minlast, maxlast, levels, reapers))


def zone_table(*types):
    return {3: ("zone", [{"name": f"v{i}", "type": t} for i, t in enumerate(types)])}


def momentary_types(version):
    return {0, 2, 3, 4, 10} if version == 123 else {0, 2, 3, 4, 9}


def test_zone_data_per_type(level):
    types = list(range(11 if level.version == 123 else 10))
    mom = momentary_types(level.version)
    body = pack("III", 1, 3, len(types))
    for t in types:
        rec = value_record(t, 100 + t if t in mom else None, U64_MAX, 1, 2, U32_MAX, 255)
        assert len(rec) == (42 if t in mom else 34)
        body += rec
    info = zone_table(*types)
    assert level.live.handleStatsZoneData(level.msg(body), info) is None
    for t, v in zip(types, info[3][1]):
        want = {"name": f"v{t}", "type": t, "value": t, "maxval": U64_MAX, "minval": 1, "minlast": 2,
                "maxlast": U32_MAX, "levels": 255}
        if t in mom:
            want["momvalue"] = 100 + t
        assert v == want


def test_zone_data_type_out_of_range(level):
    top = 10 if level.version == 123 else 9
    for t in (top + 1, -1, 11):
        info = zone_table(t)
        body = pack("III", 1, 3, 1) + value_record(7, 8, 1, 1, 1, 1, 1)
        with pytest.raises(RuntimeError) as excinfo:
            level.live.handleStatsZoneData(level.msg(body), info)
        assert str(excinfo.value) == "" and type(excinfo.value) is RuntimeError
        assert info[3][1][0]["value"] == 7 and "momvalue" not in info[3][1][0]


def test_zone_data_reapers_are_refused_after_levels_is_stored(level):
    info = zone_table(1)
    body = pack("III", 1, 3, 1) + value_record(1, None, 2, 3, 4, 5, 6, reapers=1)
    with pytest.raises(NotImplementedError, match="^Multi reapers sysdiagvalues not implemented$"):
        level.live.handleStatsZoneData(level.msg(body), info)
    assert info[3][1][0]["levels"] == 6


def test_zone_data_two_zones_in_one_message_and_momvalue_kept(level):
    info = {1: ("a", [{"type": 0}]), 2: ("b", [{"type": 1}])}
    body = (pack("I", 2) + pack("II", 1, 1) + value_record(1, 2, 3, 4, 5, 6, 7)
            + pack("II", 2, 1) + value_record(8, None, 9, 10, 11, 12, 13))
    level.live.handleStatsZoneData(level.msg(body), info)
    assert info[1][1][0]["momvalue"] == 2 and info[2][1][0]["minlast"] == 11
    info[1][1][0]["type"] = 1  # a later message without a momentary value leaves the old one
    level.live.handleStatsZoneData(level.msg(pack("III", 1, 1, 1) + value_record(5, None, 1, 1, 1, 1, 1)), info)
    assert info[1][1][0]["value"] == 5 and info[1][1][0]["momvalue"] == 2


@pytest.mark.parametrize("info, body, exc", [
    ({}, pack("III", 1, 3, 0), KeyError),
    (zone_table(0), pack("III", 1, 3, 2) + value_record(1, 1, 1, 1, 1, 1, 1), IndexError),
    ({3: ("z", [{}])}, pack("III", 1, 3, 1) + value_record(1, 1, 1, 1, 1, 1, 1), KeyError),
    ({3: ("z", [{"type": "0"}])}, pack("III", 1, 3, 1) + value_record(1, 1, 1, 1, 1, 1, 1), TypeError),
])
def test_zone_data_errors_of_the_scripts_table(level, info, body, exc):
    with pytest.raises(exc):
        level.live.handleStatsZoneData(level.msg(body), info)


def test_zone_data_cut_anywhere_raises_badmessageerror(level):
    body = pack("III", 1, 3, 2) + value_record(1, 2, 3, 4, 5, 6, 7) + value_record(8, None, 9, 10, 11, 12, 13)
    for cut in cuts(body):
        with pytest.raises(level.live.BadMessageError):
            level.live.handleStatsZoneData(level.msg(cut), zone_table(0, 1))


# ---- channel counters

def channel_entry(chid, counters):
    body = pack("IBBBBII", chid, 1, 2, 3, 4, U32_MAX, 6)
    for k in range(counters):
        body += pack("8Q", *(k * 10 + i for i in range(8))) + pack("4I", *(k * 10 + i for i in range(8, 12)))
    return body


def test_channels_data_fills_the_shared_channel_dicts(level):
    chans, counters = level.live.handleChannelsInfo(level.msg(CHANNELS_INFO))
    table = level.live.handleChannelsData(level.msg(pack("I", 1) + channel_entry(11, 2)), (chans, counters))
    assert table is not chans and table[11] is chans[11] and table[10] is chans[10]
    assert table[11] == {
        "active": True, "name": "down", "internal_media": 1, "external_media": 2,
        "internal_negotiated_media": 3, "external_negotiated_media": 4,
        "internal_negotiated_media_time": U32_MAX, "external_negotiated_media_time": 6,
        "A": (0, 1), "A(rate)": (2, 3), "A(rate min)": (4, 5), "A(rate max)": (6, 7),
        "A(rate min last)": (8, 9), "A(rate max last)": (10, 11),
        "B": (10, 11), "B(rate)": (12, 13), "B(rate min)": (14, 15), "B(rate max)": (16, 17),
        "B(rate min last)": (18, 19), "B(rate max last)": (20, 21)}
    assert table[10] == {"active": True, "name": "up"}


def test_channel_entry_without_counters_is_16_bytes(level):
    """The layout holds: id, four u8, two u32."""
    info = ({1: {}, 2: {}}, [])
    body = pack("I", 2) + channel_entry(1, 0) + channel_entry(2, 0)
    assert len(channel_entry(1, 0)) == 16
    table = level.live.handleChannelsData(level.msg(body), info)
    assert table[2]["external_negotiated_media_time"] == 6


def test_channels_data_with_no_channels_returns_a_copy(level):
    chans = {1: {}}
    table = level.live.handleChannelsData(level.msg(pack("I", 0)), (chans, [("bad",)]))
    assert table == chans and table is not chans


@pytest.mark.parametrize("info, body, exc, text", [
    ((1, 2, 3), pack("I", 0), ValueError, "unpack sequence of wrong size"),
    (({1: {}}, [(1,)]), pack("I", 1) + channel_entry(1, 1), ValueError, "unpack sequence of wrong size"),
    (({1: {}}, []), pack("I", 1) + channel_entry(2, 0), KeyError, "2"),
])
def test_channels_data_errors(level, info, body, exc, text):
    with pytest.raises(exc) as excinfo:
        level.live.handleChannelsData(level.msg(body), info)
    assert str(excinfo.value) == text


def test_channels_data_cut_keeps_what_was_stored(level):
    body = pack("I", 1) + channel_entry(1, 1)
    for cut in cuts(body):
        chans = {1: {}}
        with pytest.raises(level.live.BadMessageError):
            level.live.handleChannelsData(level.msg(cut), (chans, [(5, "A")]))
        stored = max(0, min(4, len(cut) - 8)) + max(0, min(2, (len(cut) - 12) // 4))
        pairs = sum(len(cut) >= 20 + end for end in (16, 32, 48, 64, 72, 80))
        assert len(chans[1]) == stored + pairs


# ---- net-object tree

class NetObj:
    made = 0

    def __init__(self):
        NetObj.made += 1


def no_record(oid, parent, name="n"):
    return pack("IIsQQIIIIB6IB", oid, parent, name, U64_MAX, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0)


def attrs(o):
    return (o.id, o.parent, o.name, o.speed, o.connections, o.cps)


def test_no_reset_is_a_fresh_dict(level):
    a, b = level.live.handleNOReset(level.msg()), level.live.handleNOReset(m=level.msg())
    assert a == {} and a is not b


def test_no_add_records_and_stray_bytes(level):
    body = no_record(1, 0, "all") + no_record(2, 1, "n" * 300)
    for stray in range(8):
        objs = level.live.handleNOAdd(level.msg(body + b"\xee" * stray), NetObj)
        assert [attrs(o) for o in objs] == [(1, 0, "all", (U64_MAX, 2), (3, 4), (5, 6)),
                                          (2, 1, "n" * 254, (U64_MAX, 2), (3, 4), (5, 6))]
    assert level.live.handleNOAdd(level.msg(b"\0" * 7), NetObj) == []


def test_no_add_cut_inside_a_record_raises(level):
    rec = no_record(1, 0)
    for cut in cuts(rec)[8:]:
        with pytest.raises(level.live.BadMessageError):
            level.live.handleNOAdd(level.msg(rec + cut), typ=NetObj)


def update_record(oid, mask, speed=(1, 2), conns=(3, 4), cps=(5, 6)):
    body = pack("IH", oid, mask)
    if mask & 0x02:
        body += pack("QQ", *speed)
    if mask & 0x04:
        body += pack("II", *conns)
    if mask & 0x10:
        body += pack("II", *cps)
    if mask & 0x20:
        body += b"\x09"
    if mask & 0x80:
        body += pack("6I", *range(6))
    return body


def test_no_update_applies_groups_and_skips_unknown_ids(level):
    known = NetObj()
    known.speed = known.connections = known.cps = None
    table = {7: known}
    body = (update_record(9, 0xFF) + update_record(7, 0x40) + update_record(7, 0x20)
            + update_record(7, 0x02 | 0x80, speed=(U64_MAX, 0)) + update_record(7, 0x14))
    assert level.live.handleNOUpdate(level.msg(body), table) is None
    assert (known.speed, known.connections, known.cps) == ((U64_MAX, 0), (3, 4), (5, 6))


def test_no_update_cut_record_changes_nothing(level):
    rec = update_record(7, 0x16)
    for cut in cuts(rec)[4:]:
        obj = NetObj()
        obj.speed = None
        with pytest.raises(level.live.BadMessageError):
            level.live.handleNOUpdate(level.msg(update_record(7, 0x02, speed=(8, 9)) + cut), {7: obj})
        assert obj.speed == (8, 9)


def test_no_update_looks_ids_up_with_in():
    """A mapping without has_key serves: ids are tested with `in`."""
    import CXdv12_3
    import CXTestv12_3

    class Table(dict):
        asked = []

        def __contains__(self, key):
            self.asked.append(key)
            return super().__contains__(key)

    obj = NetObj()
    CXdv12_3.handleNOUpdate(CXTestv12_3.make_msg(1, update_record(7, 0x04)), Table({7: obj}))
    assert Table.asked == [7] and obj.connections == (3, 4)


def test_zone_data_into_a_table_that_changes_while_it_is_filled(level):
    """Stores run the script's code, which may empty the table: the parser keeps what it holds."""
    class Value(dict):
        def __setitem__(self, key, value):
            super().__setitem__(key, value)
            info.clear()
            values.clear()

    values = [Value(type=0), Value(type=1)]
    info = {3: ("z", values)}
    body = pack("III", 1, 3, 2) + value_record(1, 2, 3, 4, 5, 6, 7) + value_record(8, None, 9, 10, 11, 12, 13)
    with pytest.raises(IndexError):
        level.live.handleStatsZoneData(level.msg(body), info)
