"""The database module of protocol level 12.0 where it differs from level 12.1: its frame (types,
Session methods, constants, accepted version) and, against the fake appliance speaking 12.0, the
requests and replies whose form is its own (top list, firewall rules, services command, shaping
limits)."""
import pytest

import CXDBv12_0
import CXDBv12_1
from appliance.shobj import read_limits
from appliance.wire import Reader, pack
from test_db_v12_1 import FULL as FULL_12_1
from test_db_v12_1 import TYPES as TYPES_12_1
from test_db_v12_1 import (body_of, check_refused, constants, family, level_session, only_rule, s, sent_request,
                           session_methods)

MODULE = "CXDBv12_0"

TYPES = [t for t in TYPES_12_1 if t not in ("CXStatisticsObjList", "CXStatisticsList")]

# Families given in full at this level where they differ from level 12.1.
FULL = {
    "FWRULE_ACTION_": dict(FWRULE_ACTION_ACCEPT=1, FWRULE_ACTION_REJECT=2, FWRULE_ACTION_DROP=3,
                           FWRULE_ACTION_REWRITE=4, FWRULE_ACTION_DIVERT=5),
    "STATISTICS_VALUETYPE_": {**{n: v for n, v in FULL_12_1["STATISTICS_VALUETYPE_"].items()
                                 if not n.endswith("ASPATH")},
                              "STATISTICS_VALUETYPE_CLIENTASPATH": 519, "STATISTICS_VALUETYPE_SERVERASPATH": 520},
}

ABSENT_METHODS = {f"statistics_object_{op}" for op in (
    "list", "list_handle", "add", "add_handle", "rename", "rename_handle", "remove", "remove_handle")} | {
    f"statisticsrule_{op}" for op in (
        "list", "list_handle", "add", "add_handle", "update", "update_handle", "remove", "rename",
        "rename_handle", "set_active", "set_active_handle", "condition_set", "condition_set_handle",
        "condition_object_add", "condition_object_remove", "condition_object_remove_handle",
        "condition_object_add_handle", "condition_remove", "condition_remove_handle")}


def test_types_are_those_of_level_12_1_without_statistics_objects_and_rules():
    assert [n for n, v in vars(CXDBv12_0).items() if isinstance(v, type)] == TYPES
    assert len(TYPES) == 26


@pytest.mark.parametrize("prefix", sorted(FULL))
def test_constant_families_given_in_full(prefix):
    assert family(CXDBv12_0, prefix) == FULL[prefix]


def test_other_constants_are_those_of_level_12_1():
    c0, c1 = constants(CXDBv12_0), constants(CXDBv12_1)
    same = {n: v for n, v in c1.items() if not n.startswith(tuple(FULL))}
    assert {n: v for n, v in c0.items() if not n.startswith(tuple(FULL))} == same
    assert (CXDBv12_0.FILESERV_ID_DOCUMENTATION, CXDBv12_0.RESOURCE_CONNSEARCH) == (7, 6)


def test_session_methods_are_those_of_level_12_1_without_statistics_objects_and_rules():
    m0, m1 = session_methods(CXDBv12_0), session_methods(CXDBv12_1)
    assert len(ABSENT_METHODS) == 27
    assert m0 == [m for m in m1 if m not in ABSENT_METHODS]


@pytest.mark.parametrize("call", [
    lambda s_: s_.fwrule_add("r", 1, True, 0, inject_data="x"),
    lambda s_: s_.fwrule_add("r", 1, True, 0, divert_iface=1),
    lambda s_: s_.fwrule_update(1, 1, True, 0, 0, 0, "in", "tr"),
    lambda s_: s_.fwrule_update(1, 1, True, 0, 0, 0, None),
    lambda s_: s_.resource_commit("text"),
])
def test_arguments_the_level_does_not_take_are_refused(call):
    with pytest.raises(TypeError):
        call(CXDBv12_0.Session())


# ---- against the fake appliance speaking 12.0


@pytest.fixture
def level120(make_appliance):
    yield from level_session(make_appliance, MODULE, 120)


@pytest.mark.parametrize("version", [123, 121, 11])
def test_other_versions_are_refused(make_appliance, version):
    check_refused(make_appliance, MODULE, version)


@pytest.mark.parametrize("call, code, body", [
    (lambda s_: s_.top_list("a", "b", "/", 10, 3), 0x19a06, s("a") + s("b") + s("/") + pack("IH", 10, 3)),
    (lambda s_: s_.fwrule_add("r", 3, [], 300), 0x13002, s("r") + pack("IBBII", 3, 0, 44, 0, 0) + s("")),
    (lambda s_: s_.fwrule_add("r", 3, 1, 2, 4, 5, "tr"), 0x13002, s("r") + pack("IBBII", 3, 1, 2, 4, 5) + s("tr")),
    # the update names the rule the add before it made
    (lambda s_: s_.fwrule_add("r", 3, 1, 2) and s_.fwrule_update(1, 1, "x", 7, 4, 5, "tr"), 0x13003,
     pack("IIBBII", 1, 1, 1, 7, 4, 5) + s("tr")),
    (lambda s_: s_.services_cmd(["a", "b"], ["c"]), 0x19600, pack("IsIsIs", 2, "c", 1, "b", 1, "a")),
    (lambda s_: s_.services_cmd(["x" * 300]), 0x19600, pack("Is", 1, "x" * 255)),
    (lambda s_: s_.services_cmd(), 0x19600, b""),
])
def test_changed_requests_carry_the_fields_of_the_level(level120, call, code, body):
    assert sent_request(level120, call) == (code, body)


def test_services_command_that_needs_more_than_one_message_is_not_queued(level120):
    conn, sess, appliance = level120
    # 124 items of 264 bytes fill the body; one more does not fit.
    assert sess.services_cmd(["s" * 255] * 125) == 0
    cid = sess.services_cmd(["s" * 255] * 124)
    assert cid != 0
    conn.call(cid)
    assert [f.code for f in appliance.conn.frames].count(0x19600) == 1
    assert appliance.db.commands[-1] == [(1, "s" * 255)] * 124


def test_firewall_rules_have_neither_inject_data_nor_divert_interface(level120):
    conn, sess, appliance = level120
    assert conn.call(sess.fwrule_add("r", 1, True, 2, 3, 4, "tr")).get_type() == conn.db.MSG_TYPE_DATA
    kw = only_rule(conn, sess)
    assert "inject_data" not in kw and "divert_iface" not in kw
    assert len(kw) == 17
    assert (kw["name"], kw["monitor_iface"], kw["trigger"]) == ("r", 4, "tr")


@pytest.mark.parametrize("limits, error, text", [
    (([(1, 2)], [], []), ValueError, "unpack sequence of wrong size"),
    (([], [(1, 2, 3, 4)], []), ValueError, "unpack sequence of wrong size"),
    (([], [], [("x", 2, 3)]), TypeError, None),
    (([], 5, []), TypeError, None),
    (([5], [], []), TypeError, None),
])
def test_a_limit_that_does_not_convert_raises_and_queues_nothing(level120, limits, error, text):
    conn, sess, appliance = level120
    sent = len(appliance.conn.frames)
    for call in (lambda: sess.shaping_object_add("so", 0, limits, 0, 1, 0),
                 lambda: sess.shaping_object_modify(1, "so", 0, limits, 0, 1, 0)):
        with pytest.raises(error, match=text) as info:
            call()
        names = []
        tb = info.tb
        while tb:
            names.append(tb.tb_frame.f_code.co_name)
            tb = tb.tb_next
        assert "CXDBv12_0.convert_to_limits" in names
    # A request that converts goes out, its limits in the reverse of their order.
    cid = sess.shaping_object_add("so", 0, ([(-1, 2, 3), (4, 5, 6)], [], []), 0, 1, 0)
    conn.call(cid)
    assert [f.code for f in appliance.conn.frames[sent:] if f.sid is not None] == [0x16002]
    r = Reader(body_of(appliance, cid)[1])
    r.unpack("sBIII")
    assert read_limits(r) == [(1, 4, 5, 6, 0, 0, 0), (1, 4294967295, 2, 3, 0, 0, 0)]
