"""Shaping objects, statistics objects, channels and users end to end against the fake appliance:
every Session method of these groups, their list conversions (CXShapingObjList,
CXStatisticsObjList, CXChannelList, CXUserList) and the conversion of a script's limits."""
import gc

import pytest

import CXTestv12_3 as heap_hooks
from appliance import REPLY_DATA, REPLY_ERROR, REPLY_OK, pack, reply
from appliance import shobj as fake
from appliance.wire import Reader
from stats_helpers import gather
from test_db_connection import connect, session  # noqa: F401  (fixtures)
from test_db_levels import ALL_ONES, LEVELS, manage, sent, tb_names


def answers(*fields_of_each, code=REPLY_DATA):
    """A scripted answer: one reply per item, each carrying its fields."""
    return lambda c, req: [reply(code, req, f) for f in fields_of_each]


def listed(*bodies):
    """A scripted list answer: one data reply per body, then the OK reply that ends the list."""
    return lambda c, req: [reply(REPLY_DATA, req, b) for b in bodies] + [reply(REPLY_OK, req)]


def error_answer(c, req):
    return reply(REPLY_ERROR, req, error="denied")


def queued_nothing(conn, appliance, before):
    conn.flush()
    return not conn.handle.want_write() and len(appliance.frames) == before


class Record:
    """A script's class: keyword arguments only."""

    def __init__(self, **kw):
        self.kw = kw


# ---- shaping objects


@pytest.mark.parametrize("module", LEVELS)
def test_shaping_objects_listed_over_two_messages_and_converted(session, module):
    conn, s, appliance = session(module)
    first = fake.shaping_object(2**32 - 1, "big", is_global=2, max_connections=2**32 - 1, flags=2**31,
                                vbs_hours=2**32 - 2, split=7,
                                limits=[(1, 1, 2**32 - 1, 3, 9, 9, 9), (2, 4, 5, 6), (1, 7, 8, 9)])
    second = fake.shaping_object(5, "plain", is_global=0)
    appliance.appliance.reply_next(fake.REQ_SHAPING_OBJECT_LIST, listed(first, second))
    lst = gather(conn, s.shaping_object_list_handle, s.shaping_object_list())
    assert type(lst) is conn.db.CXShapingObjList
    big, plain = lst.convert(Record)
    assert big.kw == {"id": -1, "name": "big", "vbs_hours": -2, "max_connections": 2**32 - 1,
                      "inbound": [(1, 2**32 - 1, 3), (7, 8, 9)], "outbound": [(4, 5, 6)],
                      "bidir": [(0, 0, 0)], "split": 7, "is_global": True, "creator": "admin",
                      "creation_date": "2026-01-01", "modified_by": "ops",
                      "modification_date": "2026-01-02", "systemid": "sys1", "flags": -2**31}
    assert list(big.kw) == ["id", "name", "vbs_hours", "max_connections", "inbound", "outbound", "bidir",
                            "split", "is_global", "creator", "creation_date", "modified_by",
                            "modification_date", "systemid", "flags"]
    assert (plain.kw["is_global"], plain.kw["inbound"], plain.kw["outbound"]) == (False, [(0, 0, 0)],
                                                                                 [(0, 0, 0)])
    # The records stay: a factory gets the same values again.
    assert [o["name"] for o in lst.convert(lambda **kw: kw)] == ["big", "plain"]


@pytest.mark.parametrize("module", ["CXDBv12_3", "CXDBv12_2", "CXDBv12_1", "CXDBv12_0", "CXDBv11"])
def test_added_shaping_objects_show_up_in_the_next_list(session, module):
    conn, s, appliance = session(module)
    split = conn.db.SHAPINGOBJECT_SPLIT_LOCALHOST
    first = s.shaping_object_add("demo", 2, ([(1000, 2000, 3000)], [(4000, 5000, 6000)], []), split, 100, 0)
    assert s.shaping_object_add_handle(conn.call(first)) == (0x100, "2026-12-14 08:00:00")
    second = s.shaping_object_add("second", 0, ([], [], [(1, 2, 3)]), 0, 0, 9)
    assert s.shaping_object_add_handle(conn.call(second)) == (0x101, "2026-12-14 08:00:00")
    # The default answer is one data reply that holds every shaping object.
    objects = s.shaping_object_list_handle(conn.call(s.shaping_object_list()), None).convert(dict)
    assert [(o["id"], o["name"]) for o in objects] == [(10, "shaper"), (11, "empty"), (0x100, "demo"),
                                                      (0x101, "second")]
    demo, second = objects[2:]
    assert (demo["inbound"], demo["outbound"], demo["bidir"]) == ([(1000, 2000, 3000)], [(4000, 5000, 6000)],
                                                                  [(0, 0, 0)])
    assert (demo["vbs_hours"], demo["split"], demo["max_connections"], demo["flags"]) == (2, 1, 100, 0)
    assert (second["inbound"], second["bidir"], second["flags"]) == ([(0, 0, 0)], [(1, 2, 3)], 9)
    assert (demo["is_global"], demo["creator"], demo["modification_date"]) == (False, "admin",
                                                                               "2026-12-14 08:00:00")


def test_a_malformed_shaping_object_keeps_the_ones_before_it(session):
    conn, s, appliance = session()
    good = fake.shaping_object(1, "one", limits=[(0, 1, 2, 3)])
    bad_direction = fake.shaping_object(2, "two")[:-4] + fake.limits_block([(3, 1, 2, 3)])
    no_limits_there = fake.shaping_object(3, "three")[:-4] + pack("I", 4000000000)
    appliance.appliance.reply_next(fake.REQ_SHAPING_OBJECT_LIST, listed(
        good, good + bad_direction + good, good + no_limits_there, b""))
    lst = gather(conn, s.shaping_object_list_handle, s.shaping_object_list())
    assert [o["id"] for o in lst.convert(lambda **kw: kw)] == [1, 1, 1]
    # A reply of another kind leaves the list as it is.
    assert s.shaping_object_list_handle(conn.call(s.ping("x")), lst) is lst
    assert len(lst.convert(dict)) == 3


def limits_sent(frame, head):
    r = Reader(frame.body, 8)
    fields = r.unpack(head)
    return fields, fake.read_limits(r)


@pytest.mark.parametrize("module", LEVELS)
def test_shaping_object_add_and_modify_send_each_direction_reversed(session, module):
    conn, s, appliance = session(module)
    appliance.appliance.stores.shaping.records[2**32 - 2] = dict(name="modified below")
    limits = ([(1, 2, 3), (4, 5, 6)], iter([(7, 8, 9)]), [[2**32 + 1, -1, 0]])
    cid = s.shaping_object_add("n" * 300, 6, limits, 5, 7, -1)
    assert s.shaping_object_add_handle(conn.call(cid)) == (fake.NEW_ID, fake.STAMP)
    fields, sent_limits = limits_sent(sent(appliance, cid), "sBIII")
    assert fields == ("n" * 255, 5, 6, 7, 2**32 - 1)
    assert sent_limits == [(0, 1, 2**32 - 1, 0, 0, 0, 0), (1, 4, 5, 6, 0, 0, 0), (1, 1, 2, 3, 0, 0, 0),
                           (2, 7, 8, 9, 0, 0, 0)]
    cid = s.shaping_object_modify(id=-2, name="not sent", vbs_hours=1, limits=([], [], []), split=258,
                                  max_connections=3, intflags=4)
    assert s.shaping_object_modify_handle(conn.call(cid)) == fake.STAMP
    assert limits_sent(sent(appliance, cid), "IBIII") == ((2**32 - 2, 2, 1, 3, 4), [])


@pytest.mark.parametrize("inbound", ["x", 5, [(1, 2)], [(1, 2, 3, 4)], [(1, 2, 3), 7], [None]], ids=repr)
def test_a_direction_that_is_no_list_of_triples_is_sent_empty(session, inbound):
    conn, s, appliance = session()
    cid = s.shaping_object_add("o", 0, (inbound, [(1, 1, 1)], []), 0, 0, 0)
    conn.call(cid)
    assert limits_sent(sent(appliance, cid), "sBIII")[1] == [(2, 1, 1, 1, 0, 0, 0)]


class Raises:
    """An object whose every use raises KeyError."""

    def __iter__(self):
        raise KeyError("iter")

    def __index__(self):
        raise KeyError("index")


class FailsLater:
    def __iter__(self):
        yield (1, 2, 3)
        raise KeyError("later")


@pytest.mark.parametrize("limits, error", [
    (([("a", 2, 3)], [], []), TypeError),
    (([(1.5, 2, 3)], [], []), TypeError),
    (([(1, 2, Raises())], [], []), KeyError),
    (([], Raises(), []), KeyError),
    (([], [], FailsLater()), KeyError),
    (([], [Raises()], []), KeyError),
    (([], []), ValueError),
    (([], [], [], []), ValueError),
    (5, TypeError),
    (Raises(), KeyError),
], ids=repr)
@pytest.mark.parametrize("method", ["shaping_object_add", "shaping_object_modify"])
def test_errors_of_the_scripts_limits_propagate_and_queue_nothing(session, method, limits, error):
    conn, s, appliance = session()
    before = len(appliance.frames)
    args = ("o", 0, limits, 0, 0, 0) if method == "shaping_object_add" else (1, "o", 0, limits, 0, 0, 0)
    with pytest.raises(error) as e:
        getattr(s, method)(*args)
    if error is ValueError:
        assert str(e.value) == "unpack sequence of wrong size"
    assert f"{conn.db.__name__}.Session.{method}" in tb_names(e.value)
    assert queued_nothing(conn, appliance, before)


def test_limits_too_many_for_one_message_queue_nothing(session):
    conn, s, appliance = session()
    before = len(appliance.frames)
    assert s.shaping_object_add("o", 0, ([(1, 2, 3)] * 1400, [], []), 0, 0, 0) == 0
    assert queued_nothing(conn, appliance, before)
    assert s.shaping_object_add("o", 0, ([(1, 2, 3)] * 1300, [], []), 0, 0, 0) != 0


@pytest.mark.parametrize("method, answer, expected", [
    ("shaping_object_remove", fake.STAMP, fake.STAMP),
    ("shaping_object_rename", "x" * 40, "x" * 22),
    ("statistics_object_remove", None, None),
    ("statistics_object_rename", "", ""),
])
def test_change_replies(session, method, answer, expected):
    conn, s, appliance = session()
    code = {"shaping_object_remove": fake.REQ_SHAPING_OBJECT_REMOVE,
            "shaping_object_rename": fake.REQ_SHAPING_OBJECT_RENAME,
            "statistics_object_remove": fake.REQ_STATISTICS_OBJECT_REMOVE,
            "statistics_object_rename": fake.REQ_STATISTICS_OBJECT_RENAME}[method]
    appliance.appliance.reply_next(code, answers(b"" if answer is None else pack("s", answer)))
    args = (-1,) if method.endswith("remove") else (-1, "new")
    cid = getattr(s, method)(*args)
    assert getattr(s, method + "_handle")(conn.call(cid)) == expected
    assert sent(appliance, cid).fields("I" if len(args) == 1 else "Is") == (2**32 - 1,) + args[1:]


@pytest.mark.parametrize("method", ["shaping_object_add_handle", "statistics_object_add_handle",
                                    "shaping_object_remove_handle", "shaping_object_modify_handle",
                                    "shaping_object_rename_handle", "statistics_object_rename_handle",
                                    "statistics_object_remove_handle", "user_add_handle",
                                    "user_auth_handle"])
def test_replies_of_another_kind_give_the_neutral_value(session, method):
    conn, s, appliance = session()
    appliance.appliance.reply_next(0x10103, error_answer)
    msg = conn.call(s.ping("x"))
    expected = {"shaping_object_add_handle": (0, None), "statistics_object_add_handle": (0, None),
                "user_add_handle": 0, "user_auth_handle": (0, 0, 0, 0)}.get(method)
    assert getattr(s, method)(msg) == expected
    assert getattr(s, method)(conn.db.CXMessage()) == expected
    with pytest.raises(TypeError, match="^Argument 'msg' has incorrect type"):
        getattr(s, method)(None)


@pytest.mark.parametrize("method", ["shaping_object_list_handle", "statistics_object_list_handle",
                                    "channel_list_handle", "user_list_handle"])
def test_list_replies_check_their_list_argument(session, method):
    conn, s, appliance = session()
    msg = conn.db.CXMessage()
    lst = getattr(s, method)(msg, None)
    assert lst.convert(dict) == [] and getattr(s, method)(msg, lst) is lst
    with pytest.raises(TypeError, match=f"^Argument 'l' has incorrect type \\(expected {conn.db.__name__}"):
        getattr(s, method)(msg, conn.db.CXResList())


def test_a_failing_class_ends_convert_and_keeps_the_records(session):
    conn, s, appliance = session()
    lst = s.shaping_object_list_handle(conn.call(s.shaping_object_list()), None)

    def typ(**kw):
        raise LookupError(kw["name"])

    with pytest.raises(LookupError, match="^shaper$") as e:
        lst.convert(typ)
    assert f"{conn.db.__name__}.CXShapingObjList.convert" in tb_names(e.value)
    assert [o.kw["id"] for o in lst.convert(Record)] == [10, 11]


# ---- statistics objects


@pytest.mark.parametrize("module", LEVELS)
def test_statistics_objects_listed_added_and_converted(session, module):
    conn, s, appliance = session(module)
    first = fake.statistics_object(2**32 - 1, "all", total_fields=2**31, graph_fields=3, graph_freq=300,
                                   graph_freq2=60, min_bytes_in=2**32 - 1, no_root=2**32 - 2, split="x" * 300)
    appliance.appliance.reply_next(fake.REQ_STATISTICS_OBJECT_LIST,
                                   listed(first, fake.statistics_object(7, "next")[:-3]))
    lst = gather(conn, s.statistics_object_list_handle, s.statistics_object_list())
    (obj,) = lst.convert(Record)
    assert obj.kw == {"id": -1, "name": "all", "is_global": False, "total_fields": -2**31, "graph_fields": 3,
                      "graph_freq": 300, "min_bytes_in": 2**32 - 1, "min_bytes_out": 6,
                      "no_root": 2**32 - 2, "so_root": 2, "split": "x" * 255, "creator": "admin",
                      "creation_date": "2026-01-01", "modified_by": "ops",
                      "modification_date": "2026-01-02", "systemid": "sys1"}
    cid = s.statistics_object_add("s" * 70, 1, 2, "host", 3, 4, 70000, -1, 5)
    assert s.statistics_object_add_handle(conn.call(cid)) == (fake.NEW_ID, fake.STAMP)
    assert sent(appliance, cid).fields("s" + fake.STATISTICS_SETTINGS) == (
        "s" * 63, 0, 1, 2, 4464, 2**32 - 1, 5, 3, 4, "host", "")


@pytest.mark.parametrize("args, error", [
    (("n", 1, 2, 3, 4, 5, 6, 7, 8), TypeError),          # split is no text
    (("n", 2**31, 2, "s", 4, 5, 6, 7, 8), OverflowError),
    (("n", 1, 2, "s", 4, 5, 6, 7), TypeError),           # an argument missing
])
def test_statistics_object_add_argument_errors(session, args, error):
    conn, s, appliance = session()
    before = len(appliance.frames)
    with pytest.raises(error):
        s.statistics_object_add(*args)
    assert queued_nothing(conn, appliance, before)


# ---- channels


@pytest.mark.parametrize("module", LEVELS)
def test_channels_come_newest_first_across_messages(session, module):
    conn, s, appliance = session(module)
    appliance.appliance.reply_next(fake.REQ_CHANNEL_LIST, listed(
        fake.channel(1) + fake.channel(2, active=2, internal_media=6),
        fake.channel(2**32 - 1, description="d" * 300) + pack("IBs", 4, 1, "cut") + b"\0\0\0\x09ab"))
    lst = gather(conn, s.channel_list_handle, s.channel_list())
    channels = [c.kw for c in lst.convert(Record)]
    assert [c["id"] for c in channels] == [4, 2**32 - 1, 2, 1]
    assert channels[0] == {"id": 4, "active": True, "description": "cut", "internal": "", "internal_media": 0,
                           "external": "", "external_media": 0}
    assert channels[1]["description"] == "d" * 255
    assert channels[2] == {"id": 2, "active": True, "description": "uplink", "internal": "eth0",
                           "internal_media": 6, "external": "eth1", "external_media": 5}


class Channel:
    def __init__(self, **kw):
        self.id, self.active, self.description, self.internal, self.external = 2, 1, "desc", "eth0", "eth1"
        self.__dict__.update(kw)


@pytest.mark.parametrize("channel, sent_fields", [
    (Channel(), (2, 1, "desc", 261 % 256, 6)),
    (Channel(id=-1, active=256), (2**32 - 1, 0, "desc", 5, 6)),
    (Channel(active=True, description="d" * 300, internal="i" * 20), (2, 1, "d" * 255, 5, 6)),
    (Channel(active=2.9), (2, 2, "desc", 5, 6)),
])
def test_channel_update_reads_the_channels_attributes(session, channel, sent_fields):
    conn, s, appliance = session()
    appliance.appliance.stores.channels.records[2**32 - 1] = {}  # held besides the channels 1 and 2
    cid = s.channel_update(channel, 261, 6)
    assert conn.call(cid).get_type() == conn.db.MSG_TYPE_OK
    assert sent(appliance, cid).fields("IBsBB") == sent_fields


class NoInternal:
    id, active, description, external = 1, 1, "d", "e"


@pytest.mark.parametrize("channel, error", [
    (NoInternal(), AttributeError),
    (Channel(description=5), TypeError),
    (Channel(external=None), TypeError),
    (Channel(id="1"), TypeError),
    (Channel(active="x"), ValueError),
    (Channel(active=Raises()), KeyError),
])
def test_channel_update_argument_errors_queue_nothing(session, channel, error):
    conn, s, appliance = session()
    before = len(appliance.frames)
    with pytest.raises(error) as e:
        s.channel_update(channel, 0, 0)
    assert f"{conn.db.__name__}.Session.channel_update" in tb_names(e.value)
    assert queued_nothing(conn, appliance, before)


@pytest.mark.parametrize("active, sent_active", [("", 0), ([0], 1), (7, 1), (None, 0)])
def test_channel_set_active_sends_the_truth_of_active(session, active, sent_active):
    conn, s, appliance = session()
    cid = s.channel_set_active(2, active)
    assert conn.call(cid).get_type() == conn.db.MSG_TYPE_OK
    assert sent(appliance, cid).fields("IB") == (2, sent_active)


# ---- users


@pytest.mark.parametrize("module", LEVELS)
def test_users_listed_over_two_messages_convert_to_dictionaries(session, module):
    conn, s, appliance = session(module)
    appliance.appliance.reply_next(fake.REQ_USER_LIST, listed(
        fake.user(2**32 - 1, "root", hosts=["a", "b", "c"]) + fake.user(2, "none"),
        fake.user(3, "cut", hosts=["x", "y", "z"], host_count=4000000000)))
    lst = gather(conn, s.user_list_handle, s.user_list())
    assert type(lst) is conn.db.CXUserList and isinstance(lst, conn.db.ResultList)
    assert lst.convert(None) == [
        {"id": -1, "name": "root", "readbm": ALL_ONES, "writebm": 2, "survbm": 3, "flags": 1,
         "hosts": ["c", "b", "a"]},
        {"id": 2, "name": "none", "readbm": ALL_ONES, "writebm": 2, "survbm": 3, "flags": 1, "hosts": []},
        {"id": 3, "name": "cut", "readbm": ALL_ONES, "writebm": 2, "survbm": 3, "flags": 1,
         "hosts": ["z", "y", "x"]},
    ]


@pytest.mark.parametrize("module", LEVELS)
def test_user_add_modify_remove_and_auth(session, module):
    conn, s, appliance = session(module)
    appliance.appliance.stores.users.records[2**32 - 1] = dict(name="carol")  # modified and removed below
    cid = s.user_add("alice", "pw", -1, 2**64 + 2, 3, 2**32 + 4, ["h1", "h2"])
    assert s.user_add_handle(conn.call(cid)) == fake.NEW_ID
    r = Reader(sent(appliance, cid).body, 8)
    assert r.unpack("ssIQQQI") == ("alice", "pw", 4, ALL_ONES, 2, 3, 2)
    assert r.unpack("ss") == ("h2", "h1") and r.remaining == 0
    cid = s.user_modify(-1, "bob", b"x" * 300, 0, 0, 0, 0, iter(()))
    assert conn.call(cid).get_type() == conn.db.MSG_TYPE_OK
    assert sent(appliance, cid).fields("IssIQQQI") == (2**32 - 1, "bob", "x" * 255, 0, 0, 0, 0, 0)
    cid = s.user_remove(-1)
    assert conn.call(cid).get_type() == conn.db.MSG_TYPE_OK
    assert sent(appliance, cid).fields("I") == (2**32 - 1,)
    cid = s.user_auth("alice", "pw", "10.0.0.1")
    assert s.user_auth_handle(conn.call(cid)) == (1,) + fake.AUTH_MASKS
    assert sent(appliance, cid).fields("sss") == ("alice", "pw", "10.0.0.1")


@pytest.mark.parametrize("args, error", [
    ((1.5, "n", "p", 0, 0, 0, 0, []), TypeError),
    ((2**31, "n", "p", 0, 0, 0, 0, []), OverflowError),
    ((1, 5, "p", 0, 0, 0, 0, []), TypeError),
    ((1, "n", None, 0, 0, 0, 0, []), TypeError),
    ((1, "n", "p", "0", 0, 0, 0, []), TypeError),
    ((1, "n", "p", 0, 0, 0, 1.0, []), TypeError),
    ((1, "n", "p", 0, 0, 0, 0, ["ok", 5]), TypeError),
    ((1, "n", "p", 0, 0, 0, 0, 5), TypeError),
    ((1, "n", "p", 0, 0, 0, 0, Raises()), KeyError),
])
def test_user_modify_argument_errors_queue_nothing(session, args, error):
    conn, s, appliance = session()
    before = len(appliance.frames)
    with pytest.raises(error) as e:
        s.user_modify(*args)
    names = tb_names(e.value)
    assert f"{conn.db.__name__}.Session.user_setup_user" in names
    assert f"{conn.db.__name__}.Session.user_modify" in names
    assert queued_nothing(conn, appliance, before)


def test_user_auth_wants_texts(session):
    conn, s, appliance = session()
    for args in [(1, "p", "ip"), ("u", 2, "ip"), ("u", "p", None)]:
        with pytest.raises(TypeError):
            s.user_auth(*args)
    assert queued_nothing(conn, appliance, len(appliance.frames))


SECRET = "User-Secret-\u00e9-0815"


@pytest.mark.parametrize("module", ["CXDBTestv12_3", "CXDBTestv12_2"])
@pytest.mark.parametrize("method", ["user_add", "user_modify", "user_auth"])
def test_user_passwords_are_sent_and_leave_no_copy_behind(session, module, method):
    conn, s, appliance = session(module)
    secret = SECRET + method
    args = {"user_add": ("u", secret, 0, 0, 0, 0, []), "user_modify": (1, "u", secret, 0, 0, 0, 0, []),
            "user_auth": ("u", secret, "ip")}[method]
    cid = getattr(s, method)(*args)
    assert any(secret.encode() in c for c in conn.db._output_chunks(conn.handle))
    conn.call(cid)
    assert secret.encode() in sent(appliance, cid).body
    assert args[1 if method != "user_modify" else 2] == SECRET + method  # the script's str is intact
    assert sum(secret.encode() in c for c in conn.db._output_chunks(conn.handle)) == 0


def test_user_lists_release_their_hosts_once(session):
    conn, s, appliance = session()
    many = fake.user(1, "u", hosts=[f"host-{i:04}" for i in range(500)])
    appliance.appliance.on(fake.REQ_USER_LIST, answers(many))

    def rounds(n):
        msgs = [conn.call(s.user_list()) for _ in range(n)]
        gc.collect()
        before = heap_hooks.heap_in_use()
        for msg in msgs:
            lst = s.user_list_handle(msg, None)
            assert len(lst.convert(None)[0]["hosts"]) == 500
            del lst
        gc.collect()
        return heap_hooks.heap_in_use() - before

    rounds(5)
    assert rounds(200) < 3 * max(rounds(20), 65536)


# ---- a Session made by the script, the demo


WITHOUT_CONNECTION = [
    ("shaping_object_list", ()), ("shaping_object_add", ("o", 0, ([(1, 2, 3)], [], []), 0, 0, 0)),
    ("shaping_object_remove", (1,)), ("shaping_object_modify", (1, "o", 0, ([], [], []), 0, 0, 0)),
    ("shaping_object_rename", (1, "n")), ("statistics_object_list", ()),
    ("statistics_object_add", ("n", 1, 2, "s", 4, 5, 6, 7, 8)), ("statistics_object_rename", (1, "n")),
    ("statistics_object_remove", (1,)), ("channel_list", ()), ("channel_set_active", (1, True)),
    ("channel_update", (Channel(), 0, 0)), ("user_list", ()), ("user_auth", ("u", "p", "ip")),
    ("user_add", ("u", "p", 0, 0, 0, 0, ["h"])), ("user_modify", (1, "u", "p", 0, 0, 0, 0, ["h"])),
    ("user_remove", (1,)),
]


@pytest.mark.parametrize("module", LEVELS)
def test_a_session_without_connection_queues_nothing(module):
    db = __import__(module)
    s = db.Session()
    for method, args in WITHOUT_CONNECTION:
        assert getattr(s, method)(*args) == 0, method
    assert s.user_list_handle(db.CXMessage(), None).convert(None) == []


@pytest.mark.parametrize("level", ["12_3", "12_2"])
def test_the_demo_adds_a_shaping_object_and_lists_channels_and_users(capfd, level):
    assert manage.main(["--level", level]) == 0
    lines = capfd.readouterr().out.splitlines()
    assert f"-- shaping object 'demo' added: id {fake.NEW_ID} at {fake.STAMP}" in lines
    assert ("-- shaping object 11 'empty': inbound (value0 0 value1 0 value2 0); outbound (value0 0 value1 0 "
            "value2 0); both directions (value0 0 value1 0 value2 0)") in lines
    assert ("-- shaping object 256 'demo': inbound (value0 1000 value1 2000 value2 3000); outbound (value0 4000 "
            "value1 5000 value2 6000); both directions (value0 0 value1 0 value2 0)") in lines
    assert ("-- shaping object 10 'shaper': inbound (value0 1000 value1 2000 value2 3000), (value0 7 value1 8 "
            "value2 9); outbound (value0 4 value1 5 value2 6); both directions (value0 0 value1 0 value2 0)") in lines
    assert [line for line in lines if line.startswith("-- channel ")] == [
        "-- channel 2 'backup' inactive", "-- channel 1 'uplink' active"]
    assert "-- user 1 'admin' hosts 10.0.0.2, 10.0.0.1" in lines


# ---- records cut at every byte, end to end

CUT_LISTS = {
    "shaping_object": (fake.REQ_SHAPING_OBJECT_LIST, fake.shaping_object(1, limits=[(1, 2, 3, 4)]),
                       fake.shaping_object(2, "second", limits=[(0, 5, 6, 7), (2, 8, 9, 10)])),
    "statistics_object": (fake.REQ_STATISTICS_OBJECT_LIST, fake.statistics_object(1),
                          fake.statistics_object(2, "second")),
    "channel": (fake.REQ_CHANNEL_LIST, fake.channel(1), fake.channel(2, description="second")),
    "user": (fake.REQ_USER_LIST, fake.user(1, hosts=["a"]), fake.user(2, "second", hosts=["b", "c"])),
}


@pytest.mark.parametrize("group", CUT_LISTS)
def test_a_record_cut_at_any_byte_keeps_the_records_before_it(session, group):
    conn, s, appliance = session()
    code, good, cut = CUT_LISTS[group]
    bodies = [good + cut[:n] for n in range(len(cut))]
    appliance.appliance.reply_next(code, listed(*bodies))
    lst = gather(conn, getattr(s, f"{group}_list_handle"), getattr(s, f"{group}_list")())
    ids = [o["id"] for o in lst.convert(None if group == "user" else dict)]
    assert ids.count(1) == len(bodies)
    # Only a channel whose id is there, or a user whose fields before the hosts are, is kept cut.
    assert set(ids) <= ({1, 2} if group in ("channel", "user") else {1})
