"""The database module of protocol level 11 where it differs from level 12.0: its frame (Session
methods, constants, accepted version) and, against the fake appliance speaking 11, the requests
and replies whose form is its own (statistics entries with counters, graph pairs, transfer
totals, object list, features query, channels) and its smaller output buffer."""
import pytest

import CXDBv11
import CXDBv12_0
from appliance import shobj as fake
from appliance.stats import Point, Row
from appliance.wire import REPLY_DATA, REPLY_ERROR, pack, reply
from test_db_v12_0 import TYPES as TYPES_12_0
from test_db_v12_1 import check_refused, constants, family, level_session, s, sent_request, session_methods

MODULE = "CXDBv11"

# Families given in full at this level.
FULL = {
    "RESOURCE_": dict(RESOURCE_RULESET=1, RESOURCE_CHANNELS=2, RESOURCE_USERS=3, RESOURCE_CONFIG=4,
                      RESOURCE_STAT=5, RESOURCE_CONNSEARCH=6, RESOURCE_LEVELS=7, RESOURCE_BACKUPS=8,
                      RESOURCE_LOGS=9, RESOURCE_FILESERV=10, RESOURCE_RESOURCE=11, RESOURCE_SYSTEM_OVERVIEW=13),
    "RULESET_CONDITION_TYPE_": {f"RULESET_CONDITION_TYPE_{n}": v for v, n in enumerate(
        "NETOBJECT_CLIENT NETOBJECT_SERVER NETOBJECT_HOST PORTOBJECT_CLIENT PORTOBJECT_SERVER SERVICEOBJECT "
        "VLANOBJECT PROTOCOLOBJECT TIMEOBJECT ASPATHOBJECT PROPERTYOBJECT SYSTEMOBJECT FLAGOBJECT "
        "MPLSOBJECT".split())},
    "SHAPINGOBJECT_SPLIT_": {f"SHAPINGOBJECT_SPLIT_{n}": v for v, n in enumerate(
        "NONE LOCALHOST HOST_NETOBJECT SERVER_NETOBJECT CLIENT_NETOBJECT CONNECTION".split())},
    "STATISTICS_": {},
}


def test_types_are_those_of_level_12_0():
    assert [n for n, v in vars(CXDBv11).items() if isinstance(v, type)] == TYPES_12_0


@pytest.mark.parametrize("prefix", sorted(FULL))
def test_constant_families_given_in_full(prefix):
    assert family(CXDBv11, prefix) == FULL[prefix]


def test_other_constants_are_those_of_level_12_0():
    other = {n: v for n, v in constants(CXDBv12_0).items() if not n.startswith(tuple(FULL))}
    assert {n: v for n, v in constants(CXDBv11).items() if not n.startswith(tuple(FULL))} == other


def test_session_methods_are_those_of_level_12_0_without_the_field_list():
    assert session_methods(CXDBv11) == [m for m in session_methods(CXDBv12_0)
                                        if m not in ("stat_list_fields", "stat_list_fields_handle")]


@pytest.mark.parametrize("call", [
    lambda s_: s_.stat_list("a", "b", "/", 1),
    lambda s_: s_.stat_list("a", "b", "/", type=1),
    lambda s_: s_.top_list("a", "b", "/", 10, 1),
    lambda s_: s_.stat_graph("a", "b", "/", 10, typ=1),
    lambda s_: s_.stat_graph("a", "b", "/", 10, mode=1),
    lambda s_: s_.stat_is_expandable("a", "b", "/", 1),
    lambda s_: s_.stat_transfer_get("a", "b", "/", 1),
    lambda s_: s_.stat_list_handle(CXDBv11.CXMessage()),
])
def test_arguments_the_level_does_not_take_are_refused(call):
    with pytest.raises(TypeError):
        call(CXDBv11.Session())


# ---- against the fake appliance speaking 11


@pytest.fixture
def level11(make_appliance):
    yield from level_session(make_appliance, MODULE, 11)


@pytest.mark.parametrize("version", [120, 123, 12, 1])
def test_other_versions_are_refused(make_appliance, version):
    check_refused(make_appliance, MODULE, version)


@pytest.mark.parametrize("call, code, body", [
    (lambda s_: s_.stat_list("a", "b", "/"), 0x19a02, s("a") + s("b") + s("/")),
    (lambda s_: s_.top_list("a", "b", "/", 20), 0x19a06, s("a") + s("b") + s("/") + pack("I", 20)),
    (lambda s_: s_.stat_graph("a", "b", "/", 24), 0x19a03, s("a") + s("b") + s("/") + pack("I", 24)),
    (lambda s_: s_.stat_is_expandable("a", "b", "/"), 0x19a04, s("a") + s("b") + s("/")),
    (lambda s_: s_.stat_transfer_get("a", "b", "/"), 0x19a05, s("a") + s("b") + s("/")),
    (lambda s_: s_.object_list(0), 0x11001, pack("B", 0)),
    (lambda s_: s_.features_get(), 0x1a501, b""),
])
def test_changed_requests_carry_the_fields_of_the_level(level11, call, code, body):
    assert sent_request(level11, call) == (code, body)


def test_statistics_entries_carry_priority_and_counters(level11):
    conn, sess, appliance = level11
    appliance.stats.per_message = 2
    # Priority from the row's flags, in and out from its first two totals.
    appliance.stats.rows = [Row("a/b/tcp", totals=[2**40, 0], flags=3), Row("x" * 70 + "/udp", totals=[1, 2]),
                            Row("/" + "q" * 70, totals=[2**64 - 1, 5], flags=255)]
    priorities = []

    def typ(p):
        priorities.append(p)
        return f"P{p}"
    lists, cid = [], sess.stat_list("a", "b", "/")
    while (msg := conn.reply_to(cid)).get_type() == conn.db.MSG_TYPE_DATA:
        lists.append(sess.stat_list_handle(msg, typ))
    # The OK reply that ends the stream gives [] without calling typ_Priority.
    assert sess.stat_list_handle(msg, typ) == []
    assert priorities == [3, 0, 255]
    assert lists == [[{"name": "tcp", "priority": "P3", "in": 2**40, "out": 0},
                      {"name": "udp", "priority": "P0", "in": 1, "out": 2}],
                     [{"name": "q" * 62, "priority": "P255", "in": 2**64 - 1, "out": 5}]]


@pytest.mark.parametrize("flags, keys", [
    (0, {}), (5, {"top_total": True, "top_inbound": True}), (2, {"top_outbound": True}),
    (0xFF, {"top_total": True, "top_inbound": True, "top_outbound": True}),
])
def test_top_list_entries_carry_a_key_per_set_top_flag(level11, flags, keys):
    conn, sess, appliance = level11
    appliance.stats.rows = [Row("t", totals=[1, 2], flags=1, topmask=flags)]
    got = sess.top_list_handle(conn.call(sess.top_list("a", "b", "/", 10)), int)
    assert got == [{"name": "t", "priority": 1, "in": 1, "out": 2, **keys}]


def test_a_priority_conversion_that_raises_ends_the_call(level11):
    conn, sess, appliance = level11
    appliance.stats.rows = [Row("a", flags=1), Row("b", flags=2)]
    msg = conn.call(sess.stat_list("a", "b", "/"))

    def typ(p):
        if p == 2:
            raise KeyError(p)
        return p
    with pytest.raises(KeyError):
        sess.stat_list_handle(msg, typ)


def test_graph_pairs_gather_over_messages_as_signed_values(level11):
    conn, sess, appliance = level11
    appliance.stats.points = [Point(0, [i, 2 * i]) for i in range(5)] + [Point(0, [0xFFFFFFFF, 0x80000000])]
    appliance.stats.per_message = 3
    lst, last = conn.stream(sess.stat_graph("a", "b", "/", 6), sess.stat_graph_handle)
    # The OK reply that ends the stream leaves the pairs as they were.
    assert sess.stat_graph_handle(last, lst) is lst
    assert lst.convert(None) == [{"in": i, "out": 2 * i} for i in range(5)] + [{"in": -1, "out": -2**31}]
    assert CXDBv11.CXGraphList().convert(None) == []


def test_a_graph_pair_without_its_out_value_is_kept_with_out_0(level11):
    conn, sess, appliance = level11
    appliance.reply_next(0x19a03, lambda c, req: reply(REPLY_DATA, req, pack("III", 1, 2, 3)))
    lst = sess.stat_graph_handle(conn.call(sess.stat_graph("a", "b", "/", 2)), None)
    assert lst.convert(None) == [{"in": 1, "out": 2}, {"in": 3, "out": 0}]


def test_transfer_totals_are_unsigned_and_the_name_keeps_62_characters(level11):
    conn, sess, appliance = level11
    appliance.stats.transfer = Row("a/" + "t" * 70, totals=[2**33 + 1, 2**64 - 1], flags=4)
    got = sess.stat_transfer_get_handle(conn.call(sess.stat_transfer_get("a", "b", "/")))
    assert got == {"name": "a/" + "t" * 60, "priority": 4, "in": 2**33 + 1, "out": 2**64 - 1}
    appliance.reply_next(0x19a05, lambda c, req: reply(REPLY_ERROR, req, error="no path"))
    with pytest.raises(RuntimeError, match="^Could not retrieve data for path$"):
        sess.stat_transfer_get_handle(conn.call(sess.stat_transfer_get("a", "b", "/")))


class Record:
    def __init__(self, **kw):
        self.kw = kw


def test_channels_have_no_tail_and_an_error_reply_keeps_the_list(level11):
    conn, sess, appliance = level11
    no_tail = [c[:-4] for c in (fake.channel(1), fake.channel(2, description="b", internal="x" * 12))]
    appliance.reply_next(fake.REQ_CHANNEL_LIST, lambda c, req: reply(REPLY_DATA, req, b"".join(no_tail)))
    lst = sess.channel_list_handle(conn.call(sess.channel_list()), None)
    appliance.reply_next(fake.REQ_CHANNEL_LIST, lambda c, req: reply(REPLY_ERROR, req, error="no"))
    assert sess.channel_list_handle(conn.call(sess.channel_list()), lst) is lst
    channels = [c.kw for c in lst.convert(Record)]
    assert channels == [
        {"id": 2, "active": True, "description": "b", "internal": "x" * 9, "internal_media": 4,
         "external": "eth1", "external_media": 5},
        {"id": 1, "active": True, "description": "uplink", "internal": "eth0", "internal_media": 4,
         "external": "eth1", "external_media": 5}]


def test_the_output_buffer_holds_257_chunks_of_requests(level11):
    conn, sess, appliance = level11
    path = "p" * 30000
    framed = 6 + 8 + 3 * 4 + 2 + 2 + len(path) + 1
    queued = 0
    while sess.stat_is_expandable("a", "b", path):
        queued += 1
    assert queued == 257 * 4076 // framed
    conn.flush()
    assert sess.stat_is_expandable("a", "b", path) != 0
