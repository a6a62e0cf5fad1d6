"""Firewall, shaping and statistics rules with their conditions, and the interface lists, end to
end against the fake appliance: the Session methods, the rule lists streamed over several messages
(also malformed ones) and the conversions of CXFwList, CXShapingList, CXStatisticsList,
CXMonitorIfaceList and CXDivertIfaceList."""
import gc
import pathlib
import sys
import traceback

import pytest

from appliance import REPLY_COMMIT, REPLY_DATA, REPLY_ERROR, REPLY_OK, pack, reply
from appliance import rules as R
from stats_helpers import gather
from test_db_connection import connect, session  # noqa: F401  (fixtures)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))

LEVELS = ["CXDBv12_3", "CXDBv12_2"]
NET_CLIENT, SERVICE = 0, 5  # RULESET_CONDITION_TYPE_NETOBJECT_CLIENT, _SERVICEOBJECT


def tb_names(e):
    return [f.f_code.co_name for f, _ in traceback.walk_tb(e.__traceback__)]


def sent(appliance, cid):
    return next(f for f in appliance.frames if f.cid == cid)


# ---- the script's classes, as convert's contract asks for them

class Condition:
    def __init__(self, *, systemid, type, op, fq_objects):
        self.systemid, self.type, self.op, self.fq_objects = systemid, type, op, fq_objects


class Flags:
    def __init__(self):
        self.values = {}

    def _set_flags(self, **kw):
        self.values.update(kw)


class Prop:
    def __init__(self):
        self.values, self.flags = {}, Flags()

    def update(self, **kw):
        self.values.update(kw)


class RuleObject:
    Condition = Condition

    def __init__(self, **kw):
        self.kw, self.systemid, self._prop = kw, kw["systemid"], Prop()

    @property
    def conditions(self):
        return {t: (c.systemid, c.op, c.fq_objects) for t, c in self._prop.values["conditions"].items()}


# ---- firewall rules

@pytest.mark.parametrize("module", LEVELS)
def test_firewall_rule_with_a_condition_added_and_listed_over_several_messages(session, module):
    conn, s, appliance = session(module)
    store = appliance.appliance.rules
    store.list_body = 120  # a rule header and a few items per message
    added = []
    for name in ("web", "mail \udcff"):
        cid = s.fwrule_add(name, 1, quick=[1], log=True, rewriteobject=-1, monitor_iface=2, divert_iface=3,
                           inject_data="data", trigger=b"trig")
        added.append(s.fwrule_add_handle(conn.call(cid)))
    (first, pos1, stamp), (second, pos2, _) = added
    assert (pos1, pos2) == (1, 2) and stamp.startswith("2026-12-14 ")
    req = next(f for f in appliance.frames if f.code == R.FWRULE | 0x02)
    assert req.fields("sIBBIIIss") == ("web", 1, 1, 1, 2**32 - 1, 2, 3, "data", "trig")

    ids = [7, 8, 9]
    cid = s.fwrule_condition_set(first, NET_CLIENT, 0, ids)
    assert isinstance(s.fwrule_condition_set_handle(conn.call(cid)), str)
    assert sent(appliance, cid).fields("BIII3I") == (1, first, NET_CLIENT, 0, 7, 8, 9)
    cid = s.fwrule_condition_object_add(first, SERVICE, 2**32 + 11, "sys-b")
    assert s.fwrule_condition_object_add_handle(conn.call(cid)) is not None
    assert sent(appliance, cid).fields("IIIs") == (first, SERVICE, 11, "sys-b")

    rules = gather(conn, s.fwrule_list_handle, s.fwrule_list())
    assert type(rules) is conn.db.CXFwList
    assert len([f for f in appliance.frames if f.code == R.FWRULE | 0x01]) == 1
    objs = rules.convert(RuleObject)
    assert [o.kw["id"] for o in objs] == [second, first]  # newest first
    kw = objs[1].kw
    assert list(kw) == ["id", "systemid", "name", "action", "quick", "log_level", "rewriteobject", "monitor_iface",
                        "divert_iface", "position", "orderby", "inject_data", "trigger", "active", "is_global",
                        "creator", "creation_date", "modified_by", "modification_date"]
    assert {k: kw[k] for k in ("systemid", "name", "action", "quick", "log_level", "rewriteobject",
                               "monitor_iface", "divert_iface", "position", "inject_data", "trigger", "active",
                               "is_global", "creator")} == {
        "systemid": R.SYSTEM_ID, "name": "web", "action": 1, "quick": True, "log_level": 1,
        "rewriteobject": 2**32 - 1, "monitor_iface": 2, "divert_iface": 3, "position": 1, "inject_data": "data",
        "trigger": "trig", "active": True, "is_global": False, "creator": "admin"}
    assert objs[0].kw["name"] == "mail \udcff"
    # The objects of each condition come newest first.
    assert objs[1].conditions == {NET_CLIENT: (R.SYSTEM_ID, 0, [(9, R.SYSTEM_ID), (8, R.SYSTEM_ID), (7, R.SYSTEM_ID)]),
                                  SERVICE: (R.SYSTEM_ID, 0, [(11, "sys-b")])}
    assert objs[0].conditions == {}
    again = rules.convert(RuleObject)
    assert [o.kw for o in again] == [o.kw for o in objs] and again[0] is not objs[0]


@pytest.mark.parametrize("call, fmt, fields", [
    (lambda s: s.fwrule_add("n", 3, "x", 2), "sIBBIIIss", ("n", 3, 1, 2, 0, 0, 0, "", "")),
    (lambda s: s.fwrule_add("n", 3, [], 258), "sIBBIIIss", ("n", 3, 0, 2, 0, 0, 0, "", "")),
    (lambda s: s.fwrule_update(4, 5, 0.5, 6, 7, 8, 9, "in\0jected", b"t\0"), "IIBBIIIss",
     (4, 5, 1, 6, 7, 8, 9, "in", "t")),
    (lambda s: s.fwrule_remove(-2), "I", (2**32 - 2,)),
    (lambda s: s.fwrule_rename(i=4, newname="new"), "Is", (4, "new")),
    (lambda s: s.fwrule_position_swap(rule2=2, rule1=1), "II", (1, 2)),
    (lambda s: s.fwrule_set_active(4, "yes"), "IB", (4, 1)),
    (lambda s: s.fwrule_condition_set(5, 0, 0, []), "BIII", (1, 5, 0, 0)),
    (lambda s: s.fwrule_condition_set(5, 1, 1, "12"), "BIII2I", (1, 5, 1, 1, 1, 2)),
    (lambda s: s.fwrule_condition_set(5, 1, 1, (True, 2.9, -1)), "BIII3I", (1, 5, 1, 1, 1, 2, 2**32 - 1)),
    (lambda s: s.fwrule_condition_remove(5, 2), "II", (5, 2)),
    (lambda s: s.fwrule_condition_object_add(-1, -2, -1, "m\0rest"), "IIIs", (2**32 - 1, 2**32 - 2, 2**32 - 1, "m")),
    (lambda s: s.fwrule_condition_object_remove(2**33 + 1, 3, 4, "m"), "IIIs", (1, 3, 4, "m")),
])
def test_firewall_requests_carry_their_converted_arguments(session, call, fmt, fields):
    conn, s, appliance = session()
    store = appliance.appliance.rules
    for rule_id in (1, 2, 4, 5, 2**32 - 2, 2**32 - 1):  # the rules, conditions and objects the requests name
        store.new_rule(R.FWRULE, {"name": "r"}, rule_id)
    store.rules[R.FWRULE][5].conditions[2] = R.Condition(0)
    store.rules[R.FWRULE][1].conditions[3] = R.Condition(0, [(4, "m")])
    cid = call(s)
    msg = conn.call(cid)
    assert msg.get_type() in (2, 6)
    assert sent(appliance, cid).fields(fmt) == fields


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s.fwrule_add("n", 1, 0, 0, inject_data="a\0b"), TypeError, "embedded null character"),
    (lambda s: s.fwrule_add("n", 1, 0, 0, trigger=None), TypeError, "expected str or bytes, not NoneType"),
    (lambda s: s.fwrule_add("n", 1, 0, "2"), TypeError, "'str' object cannot be interpreted as an integer"),
    (lambda s: s.fwrule_add("n", 1, 0), TypeError, "fwrule_add() missing required argument 'log' (pos 4)"),
    (lambda s: s.fwrule_update(1, 1, 0, 0, 0, 0, 0, None, ""), TypeError, "expected str or bytes, not NoneType"),
    (lambda s: s.fwrule_update(1, 1, 0, 0, 0, 0, 0, ""), TypeError,
     "fwrule_update() missing required argument 'trigger' (pos 9)"),
    (lambda s: s.fwrule_condition_set(1, 0, 0, ["x"]), ValueError, "invalid literal for int() with base 10: 'x'"),
    (lambda s: s.fwrule_condition_set(1, 0, 0, 5), TypeError, "'int' object is not iterable"),
    (lambda s: s.fwrule_condition_set(1, 0, 0, [2**31]), OverflowError,
     "signed integer is greater than maximum"),
    (lambda s: s.fwrule_condition_object_add(1, 2, 3, None), TypeError, "expected str or bytes, not NoneType"),
    (lambda s: s.fwrule_condition_object_add("1", 2, 3, "m"), TypeError,
     "'str' object cannot be interpreted as an integer"),
    (lambda s: s.fwrule_condition_object_add(1, 2**31, 3, "m"), OverflowError,
     "signed integer is greater than maximum"),
    (lambda s: s.fwrule_set_active(1, NoBool()), ZeroDivisionError, "no truth"),
    (lambda s: s.fwrule_list_handle(None, None), TypeError,
     "Argument 'msg' has incorrect type (expected CXDBv12_3.CXMessage, got NoneType)"),
    (lambda s: s.fwrule_list_handle(s_message(s), []), TypeError,
     "Argument 'l' has incorrect type (expected CXDBv12_3.CXFwList, got list)"),
    (lambda s: s.monitoriface_list_handle(s_message(s), s_type(s).CXDivertIfaceList()), TypeError,
     "Argument 'l' has incorrect type (expected CXDBv12_3.CXMonitorIfaceList, got CXDBv12_3.CXDivertIfaceList)"),
    (lambda s: s.fwrule_list(1), TypeError, "fwrule_list() takes at most 0 arguments (1 given)"),
])
def test_firewall_argument_errors_send_nothing(session, call, error, text):
    conn, s, _ = session()
    with pytest.raises(error) as e:
        call(s)
    assert str(e.value) == text and any(n.startswith("CXDBv12_3.Session.") for n in tb_names(e.value))
    assert not conn.handle.want_write()


class NoBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


def s_type(s):
    return __import__(type(s).__module__)


def s_message(s):
    return s_type(s).CXMessage()


def test_text_arguments_are_left_as_the_script_gave_them(session):
    conn, s, appliance = session()
    name, data, machine = "r\u00e9gle", b"in\0jected", "sys\0tail"
    before = (name, bytes(data), machine)
    for cid in (s.fwrule_add(name, 1, 1, 1, inject_data="x", trigger=name),
                s.fwrule_update(1, 1, 1, 1, 0, 0, 0, data, machine),
                s.fwrule_condition_object_add(1, 2, 3, machine)):
        conn.call(cid)
    assert (name, data, machine) == before
    assert sent(appliance, cid).fields("IIIs")[3] == "sys"


def test_non_data_replies_give_neutral_results(session):
    conn, s, appliance = session()
    store = appliance.appliance
    for op in (0x01, 0x02, 0x03):
        store.reply_next(R.FWRULE | op, lambda c, req: reply(REPLY_ERROR, req, error="denied"))
    rules = s.fwrule_list_handle(conn.call(s.fwrule_list()), None)
    assert type(rules) is conn.db.CXFwList and rules.convert(RuleObject) == []
    assert s.fwrule_add_handle(conn.call(s.fwrule_add("n", 1, 0, 0))) == (0, 0, None)
    assert s.fwrule_update_handle(conn.call(s.fwrule_update(1, 1, 0, 0, 0, 0, 0, "", ""))) is None
    # A commit reply in the middle of a list leaves the list as it was.
    cid = s.fwrule_add("kept", 1, 0, 0)
    conn.call(cid)
    rules = gather(conn, s.fwrule_list_handle, s.fwrule_list())
    assert s.fwrule_list_handle(conn.db.CXMessage(), rules) is rules
    store.conn.send(reply(REPLY_COMMIT, error="x"))
    assert s.fwrule_list_handle(conn.read(), rules) is rules
    assert [o.kw["name"] for o in rules.convert(RuleObject)] == ["kept"]


def test_add_reply_without_a_timestamp_leaves_none(session):
    conn, s, appliance = session()
    appliance.appliance.reply_next(R.FWRULE | 0x02, lambda c, req: reply(REPLY_DATA, req, pack("I", 9)))
    appliance.appliance.reply_next(R.FWRULE | 0x02, lambda c, req: reply(REPLY_DATA, req, pack("II", 9, 8)))
    assert s.fwrule_add_handle(conn.call(s.fwrule_add("a", 1, 0, 0))) == (9, 0, None)
    assert s.fwrule_add_handle(conn.call(s.fwrule_add("b", 1, 0, 0))) == (9, 8, None)


# ---- malformed rule lists from the appliance

def fw_rule(rule_id, name="r"):
    return R.rule_item(R.FWRULE, {"id": rule_id, "name": name})


def stream(appliance, group, *replies):
    """The next list request of the group is answered by these item runs, one reply each, and OK."""
    appliance.appliance.reply_next(group | 0x01, lambda c, req: [reply(REPLY_DATA, req, r) for r in replies]
                                   + [reply(REPLY_OK, req)])


@pytest.mark.parametrize("cut", range(len(R.header_fields(R.FWRULE, {"name": "second"}))))
def test_a_rule_cut_at_each_field_keeps_the_rules_before_it(session, cut):
    conn, s, appliance = session()
    fields = R.header_fields(R.FWRULE, {"id": 2, "name": "second"})
    partial = pack("B", R.ITEM_RULE) + b"".join(fields[:cut]) + fields[cut][:3]
    stream(appliance, R.FWRULE, fw_rule(1, "first") + R.condition_item(0, 0) + R.object_item(4, "m"),
           R.object_item(5, "n") + partial)
    rules = gather(conn, s.fwrule_list_handle, s.fwrule_list())
    objs = rules.convert(RuleObject)
    assert [(o.kw["id"], o.conditions) for o in objs] == [(1, {0: (R.SYSTEM_ID, 0, [(5, "n"), (4, "m")])})]


def test_items_before_any_rule_are_dropped_and_unknown_kinds_skipped(session, capfd):
    conn, s, appliance = session()
    stream(appliance, R.FWRULE,
           R.object_item(1, "x") + R.condition_item(3, 1) + R.object_item(2, "y") + b"\x07" + fw_rule(1)
           + R.condition_item(4, 0))
    rules = gather(conn, s.fwrule_list_handle, s.fwrule_list())
    assert [(o.kw["id"], o.conditions) for o in rules.convert(RuleObject)] == [(1, {4: (R.SYSTEM_ID, 0, [])})]
    assert capfd.readouterr().err == "Bad fwrule condition item!\n"


@pytest.mark.parametrize("group, handle", [(R.FWRULE, "fwrule_list_handle"),
                                           (R.SHAPINGRULE, "shapingrule_list_handle"),
                                           (R.STATISTICSRULE, "statisticsrule_list_handle")])
def test_a_reply_full_of_unknown_kinds_writes_one_line(session, capfd, group, handle):
    # A full reply of unknown kind bytes, then a second reply with a few more.
    conn, s, appliance = session()
    flood = R.rule_item(group, {"id": 1}) + b"\x02\x07" * ((R.MAX_BODY - R.REPLY_HEADER_SIZE - 200) // 2)
    stream(appliance, group, flood, b"\xff" + R.rule_item(group, {"id": 2}) + b"\x09")
    rules = gather(conn, getattr(s, handle), getattr(s, handle.replace("_handle", ""))())
    assert [o.kw["id"] for o in rules.convert(RuleObject)] == [2, 1]
    assert capfd.readouterr().err == "Bad fwrule condition item!\n" * 2


def test_huge_counts_drop_the_rule_not_the_list(session):
    conn, s, appliance = session()
    kept = R.rule_item(R.SHAPINGRULE, {"id": 1, "name": "kept", "objects": (3, 4)})
    huge = pack("B", R.ITEM_RULE) + b"".join(R.header_fields(R.SHAPINGRULE, {"id": 2})[:10]) + pack("I", 2**32 - 1)
    stream(appliance, R.SHAPINGRULE, kept, huge + pack("II", 1, 2))
    rules = gather(conn, s.shapingrule_list_handle, s.shapingrule_list())
    assert [(o.kw["id"], o.kw["objects"]) for o in rules.convert(RuleObject)] == [(1, [3, 4])]


# ---- conversions that raise

def test_a_raising_class_or_condition_propagates_and_leaks_nothing(session):
    conn, s, appliance = session()
    for name in ("a", "b"):
        rule_id = s.fwrule_add_handle(conn.call(s.fwrule_add(name, 1, 0, 0)))[0]
        conn.call(s.fwrule_condition_set(rule_id, 1, 0, [5]))
    rules = s.fwrule_list_handle(conn.call(s.fwrule_list()), None)

    class Refused(RuleObject):
        def __init__(self, **kw):
            if kw["name"] == "a":
                raise KeyError("refused")
            super().__init__(**kw)

    class BadCondition(RuleObject):
        def Condition(self, **kw):
            raise LookupError("no condition")

    class NoProp:
        def __init__(self, **kw):
            pass

    cases = [(Refused, KeyError, "__init__"), (BadCondition, LookupError, "CXDBv12_3.convert_conditions"),
             (NoProp, AttributeError, "CXDBv12_3.CXFwList.convert")]
    for typ, error, frame in cases:
        with pytest.raises(error) as e:
            rules.convert(typ)
        assert "CXDBv12_3.CXFwList.convert" in tb_names(e.value) and frame in tb_names(e.value)

    def objects_after(n):
        for _ in range(n):
            for typ, error, _ in cases:
                with pytest.raises(error):
                    rules.convert(typ)
        gc.collect()
        return len(gc.get_objects())

    base = objects_after(50)
    assert objects_after(500) - base < 50  # no growth in proportion to the failures
    assert [o.kw["name"] for o in rules.convert(RuleObject)] == ["b", "a"]  # the records stay


# ---- condition sets over several messages

@pytest.mark.parametrize("module", LEVELS)
def test_condition_sets_split_and_refused_as_a_whole(session, module):
    conn, s, appliance = session(module)
    rule_id = s.shapingrule_add_handle(conn.call(s.shapingrule_add("big")))[0]
    n = len(appliance.frames)
    cid = s.shapingrule_condition_set(rule_id, NET_CLIENT, 1, range(1, 10005))
    assert isinstance(s.shapingrule_condition_set_handle(conn.call(cid)), str)
    sets = appliance.frames[n:]
    assert [len(f.body) - 21 for f in sets] == [5001 * 4, 5002 * 4, 4]
    assert [f.cid for f in sets] == [cid - 2, cid - 1, cid] and [f.body[8] for f in sets] == [1, 0, 0]
    (rule,) = gather(conn, s.shapingrule_list_handle, s.shapingrule_list()).convert(RuleObject)
    assert [i for i, _ in rule.conditions[NET_CLIENT][2]] == list(range(10004, 0, -1))

    # A firewall set above 8186 ids, and set_objects above 8189, are not queued at all.
    fw_id = s.fwrule_add_handle(conn.call(s.fwrule_add("fw", 1, 0, 0)))[0]
    assert s.fwrule_condition_set(fw_id, 0, 0, range(8187)) == 0
    assert s.shapingrule_set_objects(rule_id, range(8190)) == 0
    assert not conn.handle.want_write()
    assert conn.call(s.fwrule_condition_set(fw_id, 0, 0, range(8186))).get_type() == 6


# ---- shaping and statistics rules

@pytest.mark.parametrize("module", LEVELS)
def test_shaping_rules_end_to_end(session, module):
    conn, s, appliance = session(module)
    rule_id, stamp = s.shapingrule_add_handle(conn.call(s.shapingrule_add("voip", priority=300)))
    assert rule_id > 0 and stamp.startswith("2026")
    add = next(f for f in appliance.frames if f.code == R.SHAPINGRULE | 0x02)
    assert add.fields("sBI") == ("voip", 44, 0)
    cid = s.shapingrule_update(rule_id, stats=1, stats_remote_vhosts=2, exclusive=[0])
    assert s.shapingrule_update_handle(conn.call(cid)) is not None
    assert sent(appliance, cid).fields("IBIBB") == (rule_id, 5, 0, 1, 0x44)
    cid = s.shapingrule_set_objects(rule_id, (9, 8))
    assert s.shapingrule_set_objects_handle(conn.call(cid)) is not None
    assert sent(appliance, cid).fields("III") == (rule_id, 9, 8)
    cid = s.shapingrule_set_active(rule_id, [])
    assert sent_after(conn, appliance, cid, s.shapingrule_set_active_handle).fields("IB") == (rule_id, 0)
    cid = s.shapingrule_condition_object_add(rule_id, SERVICE, -1, "m")
    assert sent_after(conn, appliance, cid, s.shapingrule_condition_object_add_handle).fields("IIIs") == \
        (rule_id, SERVICE, 2**32 - 1, "m")
    s.shapingrule_rename_handle(conn.call(s.shapingrule_rename(rule_id, "voice")))

    rules = gather(conn, s.shapingrule_list_handle, s.shapingrule_list())
    (o,) = rules.convert(RuleObject)
    assert list(o.kw) == ["id", "systemid", "name", "priority", "active", "is_global", "creator", "creation_date",
                          "modified_by", "modification_date", "objects"]
    assert (o.kw["name"], o.kw["priority"], o.kw["active"], o.kw["objects"]) == ("voice", 5, False, [9, 8])
    assert o.conditions == {SERVICE: (R.SYSTEM_ID, 0, [(2**32 - 1, "m")])}
    assert o._prop.flags.values == {"exclusive": True, "stats": True, "stats_netobjects": False,
                                    "stats_services": False, "stats_local_vhosts": False,
                                    "stats_remote_vhosts": True}

    cid = s.shapingrule_condition_remove(rule_id, SERVICE)
    assert s.shapingrule_condition_remove_handle(conn.call(cid)) is not None
    cid = s.shapingrule_remove(rule_id)
    assert conn.call(cid).get_type() == 2
    assert s.shapingrule_list_handle(conn.call(s.shapingrule_list()), None).convert(RuleObject) == []


def sent_after(conn, appliance, cid, handle):
    assert handle(conn.call(cid)) is not None
    return sent(appliance, cid)


# shapingrule_update(i, priority, max_connections, exclusive, stats, stats_netobjects, stats_services,
# stats_local_vhosts, stats_remote_vhosts): each flag given by position alone, with the (exclusive,
# flags) bytes it sends.
@pytest.mark.parametrize("position, sent_as", [
    (0, (1, 0)), (1, (0, 0x04)), (2, (0, 0x08)), (3, (0, 0x10)), (4, (0, 0x20)), (5, (0, 0x40)),
])
def test_shaping_update_flags_by_position(session, position, sent_as):
    conn, s, appliance = session()
    flags = [False] * 6
    flags[position] = True
    cid = s.shapingrule_update(7, 3, 9, *flags)
    conn.call(cid)
    assert sent(appliance, cid).fields("IBIBB") == (7, 3, 9) + sent_as


def test_shaping_update_defaults_and_the_order_of_its_conversions(session):
    conn, s, appliance = session()
    cid = s.shapingrule_update(7)
    conn.call(cid)
    assert sent(appliance, cid).fields("IBIBB") == (7, 5, 0, 0, 0)
    seen = []

    class Loud:
        def __init__(self, name):
            self.name = name

        def __bool__(self):
            seen.append(self.name)
            return True

    args = {k: Loud(k) for k in ("exclusive", "stats", "stats_netobjects", "stats_services",
                                 "stats_local_vhosts", "stats_remote_vhosts")}
    cid = s.shapingrule_update(7, 1, 2, **args)
    conn.call(cid)
    assert seen == ["stats", "stats_netobjects", "stats_services", "stats_local_vhosts", "stats_remote_vhosts",
                    "exclusive"]
    assert sent(appliance, cid).fields("IBIBB") == (7, 1, 2, 1, 0x7c)
    with pytest.raises(ZeroDivisionError):
        s.shapingrule_update(7, stats_services=NoBool())
    assert not conn.handle.want_write()


@pytest.mark.parametrize("module", LEVELS)
def test_statistics_rules_end_to_end(session, module):
    conn, s, appliance = session(module)
    rule_id, _ = s.statisticsrule_add_handle(conn.call(s.statisticsrule_add("all", 0x105)))
    add = next(f for f in appliance.frames if f.code == R.STATISTICSRULE | 0x02)
    assert add.fields("sB") == ("all", 5)
    cid = s.statisticsrule_update(rule_id, 12, None)
    assert sent_after(conn, appliance, cid, s.statisticsrule_update_handle).fields("IIB") == (rule_id, 12, 0)
    cid = s.statisticsrule_set_active(rule_id, 1)
    assert sent_after(conn, appliance, cid, s.statisticsrule_set_active_handle).fields("IB") == (rule_id, 1)
    cid = s.statisticsrule_condition_set(rule_id, 2, 1, [3])
    s.statisticsrule_condition_set_handle(conn.call(cid))
    cid = s.statisticsrule_condition_object_remove(rule_id, 2, 3, R.SYSTEM_ID)
    assert s.statisticsrule_condition_object_remove_handle(conn.call(cid)) is not None
    (o,) = s.statisticsrule_list_handle(conn.call(s.statisticsrule_list()), None).convert(RuleObject)
    assert list(o.kw) == ["id", "systemid", "name", "active", "is_global", "creator", "creation_date",
                          "modified_by", "modification_date", "objectid"]
    assert (o.kw["name"], o.kw["active"], o.kw["objectid"]) == ("all", True, 12)
    assert o.conditions == {2: (R.SYSTEM_ID, 1, [])}
    assert o._prop.flags.values == {"connlog": False}
    s.statisticsrule_rename_handle(conn.call(s.statisticsrule_rename(rule_id, "x")))
    cid = s.statisticsrule_condition_remove(rule_id, 2)
    assert s.statisticsrule_condition_remove_handle(conn.call(cid)) is not None
    with pytest.raises(TypeError, match=r"^statisticsrule_add\(\) missing required argument 'flags' \(pos 2\)$"):
        s.statisticsrule_add("x")


def test_statistics_flags_read_only_their_bits(session):
    conn, s, appliance = session()
    stream(appliance, R.STATISTICSRULE, R.rule_item(R.STATISTICSRULE, {"id": 1, "flags": 2}),
           R.rule_item(R.STATISTICSRULE, {"id": 2, "flags": 5}))
    objs = gather(conn, s.statisticsrule_list_handle, s.statisticsrule_list()).convert(RuleObject)
    assert [(o.kw["id"], o.kw["active"], o._prop.flags.values["connlog"]) for o in objs] == \
        [(2, True, True), (1, False, False)]


# ---- interface lists

@pytest.mark.parametrize("module", LEVELS)
def test_interface_lists_over_several_messages(session, module):
    conn, s, appliance = session(module)
    store = appliance.appliance.rules
    store.monitor_ifaces = [R.Interface(i, f"monitor {i}", "eth" + "x" * i, i) for i in range(1, 6)]
    store.divert_ifaces = [R.Interface(2**32 - 1, "d" * 300)]
    store.list_body = 40
    monitors = gather(conn, s.monitoriface_list_handle, s.monitorinterface_list())
    assert type(monitors) is conn.db.CXMonitorIfaceList
    assert monitors.convert(lambda **kw: kw) == [
        {"id": i, "description": f"monitor {i}", "iface": ("eth" + "x" * i)[:9], "media": i} for i in range(1, 6)]
    diverts = gather(conn, s.divertiface_list_handle, s.divertinterface_list())
    assert diverts.convert(typ=lambda **kw: kw) == [{"id": 2**32 - 1, "description": "d" * 255}]
    appliance.appliance.reply_next(R.REQ_DIVERTINTERFACE_LIST, lambda c, req: reply(REPLY_ERROR, req, error="e"))
    assert s.divertiface_list_handle(conn.call(s.divertinterface_list()), None).convert(dict) == []


# ---- objects without their state, builtins of the moment, the demo

@pytest.mark.parametrize("module", LEVELS)
def test_methods_of_a_session_without_a_connection(module):
    db = __import__(module)
    s, msg = db.Session(), db.CXMessage()
    assert [s.fwrule_list(), s.fwrule_add("n", 1, 0, 0), s.fwrule_condition_set(1, 0, 0, [1]),
            s.shapingrule_condition_set(1, 0, 0, range(6000)), s.statisticsrule_update(1, 2, 3),
            s.monitorinterface_list(), s.divertinterface_list()] == [0] * 7
    assert s.fwrule_add_handle(msg) == (0, 0, None) and s.shapingrule_add_handle(msg) == (0, None)
    assert s.statisticsrule_rename_handle(msg) is None
    for handle, list_type in [(s.fwrule_list_handle, db.CXFwList), (s.shapingrule_list_handle, db.CXShapingList),
                              (s.statisticsrule_list_handle, db.CXStatisticsList),
                              (s.monitoriface_list_handle, db.CXMonitorIfaceList),
                              (s.divertiface_list_handle, db.CXDivertIfaceList)]:
        lst = handle(msg, None)
        assert type(lst) is list_type and lst.convert(RuleObject) == [] and handle(msg, lst) is lst


def test_bool_is_the_builtin_of_the_moment(session, monkeypatch):
    import builtins
    conn, s, _ = session()
    conn.call(s.fwrule_add("n", 1, 0, 0))
    rules = gather(conn, s.fwrule_list_handle, s.fwrule_list())
    monkeypatch.setattr(builtins, "bool", lambda v: f"bool({v})")
    (o,) = rules.convert(RuleObject)
    assert (o.kw["quick"], o.kw["active"], o.kw["is_global"]) == ("bool(0)", "bool(1)", "bool(0)")
    monkeypatch.delattr(builtins, "bool")
    with pytest.raises(NameError, match="^name 'bool' is not defined$"):
        rules.convert(RuleObject)


@pytest.mark.parametrize("level", ["12_3", "12_2"])
def test_the_demo_adds_and_lists_a_firewall_rule(capfd, level):
    import manage
    assert manage.main(["--level", level]) == 0
    lines = capfd.readouterr().out.splitlines()
    objid = next(line.split(" id ")[1].split()[0] for line in lines if line.startswith("-- net object office added"))
    at = next(i for i, line in enumerate(lines) if line.startswith("-- firewall rule 'office to anywhere' added"))
    assert lines[at + 1].startswith(f"--   condition: client in net object {objid} (rule changed at ")
    assert lines[at + 2] == (f"-- firewall rule 1 'office to anywhere' at position 1: action FWRULE_ACTION_ACCEPT, "
                             f"quick True, active True; netobject_client == [{objid}]")
