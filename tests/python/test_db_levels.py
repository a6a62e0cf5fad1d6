"""Levels, transactions on resources (begin, commit, rollback, steal) and the resource list, end
to end against the fake appliance, with the conversions of LevelList and CXResList."""
import pathlib
import sys
import traceback

import pytest

from appliance import REPLY_DATA, REPLY_ERROR, REPLY_OK, pack, reply
from appliance.levels import LEVEL_FORMAT, RESOURCE_FORMAT
from appliance.wire import (REQ_LEVEL_LIST, REQ_LEVEL_UPDATE, REQ_RESOURCE_LIST, REQ_RESOURCE_STEAL,
                            REQ_TRANSACTION_BEGIN, REQ_TRANSACTION_COMMIT, REQ_TRANSACTION_ROLLBACK)
from stats_helpers import gather
from test_db_connection import connect, session  # noqa: F401  (fixtures)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
import manage  # noqa: E402

LEVELS = ["CXDBv12_3", "CXDBv12_2"]
ALL_ONES = 2**64 - 1


def tb_names(e):
    return [f.f_code.co_name for f, _ in traceback.walk_tb(e.__traceback__)]


def sent(appliance, cid):
    """The request frame that carried cid (its reply has arrived)."""
    return next(f for f in appliance.frames if f.cid == cid)


class Level:
    """A script's level class: keyword arguments only."""

    def __init__(self, *, zone, id, minimum, maximum, minimum_mom, maximum_mom, comment):
        self.fields = (zone, id, minimum, maximum, minimum_mom, maximum_mom, comment)


@pytest.mark.parametrize("module", LEVELS)
def test_levels_updated_then_listed_over_several_messages(session, module):
    conn, s, appliance = session(module)
    appliance.appliance.levels.per_message = 1
    updates = [(2**32 + 5, 2, -1, 0, 2**64 + 7, 2**63, "c" * 300), (1, 1, 0, 10, 20, 30, ""),
               (7, 2**32 - 1, 5, 6, 7, 8, "\udcff level")]
    for args in updates:
        cid = s.level_update(*args)
        assert conn.call(cid).get_type() == 2
    assert sent(appliance, cid).fields(LEVEL_FORMAT) == (7, 2**32 - 1, 5, 6, 7, 8, "\udcff level")
    first = [f for f in appliance.frames if f.code == REQ_LEVEL_UPDATE][0]
    assert first.fields(LEVEL_FORMAT) == (5, 2, ALL_ONES, 0, 7, 2**63, "c" * 255)

    levels = gather(conn, s.level_list_handle, s.level_list())
    assert type(levels) is getattr(conn.db, "LevelList")
    converted = levels.convert(Level)
    assert [type(o) for o in converted] == [Level] * 3
    assert [o.fields for o in converted] == [(5, 2, -1, 0, 7, -2**63, "c" * 255), (1, 1, 0, 10, 20, 30, ""),
                                             (7, 2**32 - 1, 5, 6, 7, 8, "\udcff level")]
    assert levels.convert(typ=lambda **kw: sorted(kw)) == [sorted(
        ["zone", "id", "minimum", "maximum", "minimum_mom", "maximum_mom", "comment"])] * 3


def test_a_raising_factory_stops_convert_and_keeps_the_records(session):
    conn, s, appliance = session()
    s.level_update(1, 1, 0, 0, 0, 0, "a")
    s.level_update(2, 1, 0, 0, 0, 0, "b")
    levels = s.level_list_handle(conn.call(s.level_list()), None)
    seen = []

    def factory(**kw):
        seen.append(kw["zone"])
        if kw["zone"] == 2:
            raise KeyError("no zone 2")
        return kw["comment"]
    with pytest.raises(KeyError) as e:
        levels.convert(factory)
    assert seen == [1, 2] and tb_names(e.value)[-2:] == ["CXDBv12_3.LevelList.convert", "factory"]
    assert levels.convert(lambda **kw: kw["comment"]) == ["a", "b"]
    with pytest.raises(TypeError):
        levels.convert(lambda zone: zone)  # a class that does not take the keywords


def test_level_update_converts_its_values_or_sends_nothing(session):
    conn, s, _ = session()
    for args, error in [((1.5, 2, 0, 0, 0, 0, "x"), TypeError), ((1, 2, 0, 0, 0, "0", "x"), TypeError),
                        ((1, 2, 0, 0, 0, 0, None), TypeError), ((1, 2, 0, 0, 0, 0), TypeError)]:
        with pytest.raises(error) as e:
            s.level_update(*args)
        assert tb_names(e.value)[-1] == "CXDBv12_3.Session.level_update"
        assert not conn.handle.want_write()
    assert s.level_update(zone=True, id=2, minimum=0, maximum=0, minimum_mom=0, maximum_mom=0, comment=b"k") != 0


def test_lists_of_error_replies_and_empty_lists(session):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_LEVEL_LIST, lambda c, req: reply(REPLY_ERROR, req, error="denied"))
    appliance.appliance.reply_next(REQ_RESOURCE_LIST, lambda c, req: reply(REPLY_ERROR, req, error="denied"))
    levels = s.level_list_handle(conn.call(s.level_list()), None)
    resources = s.resource_resource_list_handle(msg=conn.call(s.resource_resource_list()), l=None)
    assert (levels.convert(Level), resources.convert(None)) == ([], [])
    assert s.level_list_handle(conn.call(s.level_list()), levels).convert(Level) == []  # no level yet
    db = conn.db
    with pytest.raises(TypeError, match=r"^Argument 'l' has incorrect type \(expected CXDBv12_3.LevelList, "
                                        r"got CXDBv12_3.CXResList\)$"):
        s.level_list_handle(db.CXMessage(), db.CXResList())


@pytest.mark.parametrize("cut", [1, 4, 20, 40, 47])
def test_a_level_cut_short_is_dropped_and_the_ones_before_stay(session, cut):
    conn, s, appliance = session()
    whole = pack(LEVEL_FORMAT, 1, 2, 3, 4, 5, 6, "kept")
    cut_level = pack(LEVEL_FORMAT, 9, 9, 9, 9, 9, 9, "comment")[:cut]
    appliance.appliance.reply_next(REQ_LEVEL_LIST, lambda c, req: reply(REPLY_DATA, req, whole + cut_level))
    levels = s.level_list_handle(conn.call(s.level_list()), None)
    assert levels.convert(lambda **kw: kw["comment"]) == ["kept"]


def begin(conn, s, resource):
    msg = conn.call(s.resource_begin(resource))
    return msg.get_type(), msg.get_error()


@pytest.mark.parametrize("module", LEVELS)
def test_a_transaction_is_committed_with_its_message(session, module):
    conn, s, appliance = session(module)
    other = conn.open_session()
    db, store = conn.db, appliance.appliance.levels
    assert begin(conn, s, db.RESOURCE_RULESET) == (db.MSG_TYPE_OK, "")
    cid = s.resource_begin(resource=db.RESOURCE_LEVELS)
    assert conn.call(cid).get_type() == db.MSG_TYPE_OK
    assert sent(appliance, cid).fields("IB") == (7, 0)
    assert begin(conn, other, db.RESOURCE_RULESET) == (db.MSG_TYPE_LOCK, "locked by admin")
    lockers = {r["id"]: r["locker"] for r in
               s.resource_resource_list_handle(conn.call(s.resource_resource_list()), None).convert(None)}
    assert (lockers[1], lockers[7], lockers[2]) == ("admin", "admin", "")

    msg = conn.call(s.resource_commit("levels and rules"))
    assert msg.get_type() == db.MSG_TYPE_OK
    assert store.commits == [(appliance.sessions[0], "levels and rules")] and store.locks == {}
    assert begin(conn, other, db.RESOURCE_RULESET) == (db.MSG_TYPE_OK, "")
    again = conn.call(s.resource_commit(msg=""))  # nothing begun in this session
    assert (again.get_type(), again.get_error()) == (db.MSG_TYPE_ERROR, "no transaction")
    assert sent(appliance, again.get_cid()).fields("s") == ("",)


def test_a_rolled_back_transaction_leaves_no_commit(session):
    conn, s, appliance = session()
    other = conn.open_session()
    db, store = conn.db, appliance.appliance.levels
    assert begin(conn, s, db.RESOURCE_CONFIG)[0] == db.MSG_TYPE_OK
    assert begin(conn, other, db.RESOURCE_CONFIG)[0] == db.MSG_TYPE_LOCK
    rollback = s.resource_rollback()
    assert conn.call(rollback).get_type() == db.MSG_TYPE_OK
    assert sent(appliance, rollback).code == REQ_TRANSACTION_ROLLBACK and sent(appliance, rollback).fields("") == ()
    assert store.commits == [] and store.locks == {}
    assert begin(conn, other, db.RESOURCE_CONFIG)[0] == db.MSG_TYPE_OK


def test_a_resource_is_stolen_from_another_session(session):
    conn, s, appliance = session()
    other = conn.open_session()
    db, store = conn.db, appliance.appliance.levels
    assert begin(conn, s, db.RESOURCE_USERS)[0] == db.MSG_TYPE_OK
    cid = other.resource_resource_steal(resid=db.RESOURCE_USERS)
    assert conn.call(cid).get_type() == db.MSG_TYPE_OK
    assert sent(appliance, cid).code == REQ_RESOURCE_STEAL and sent(appliance, cid).fields("I") == (3,)
    assert store.locks == {3: (appliance.sessions[1], "admin")}
    assert begin(conn, s, db.RESOURCE_USERS)[0] == db.MSG_TYPE_LOCK


@pytest.mark.parametrize("call, text", [
    (lambda s: s.resource_commit(None), "expected str or bytes, not NoneType"),
    (lambda s: s.resource_commit(), "resource_commit() missing required argument 'msg' (pos 1)"),
    (lambda s: s.resource_begin("1"), "'str' object cannot be interpreted as an integer"),
    (lambda s: s.resource_resource_steal(1.0), "'float' object cannot be interpreted as an integer"),
    (lambda s: s.resource_rollback(1), "resource_rollback() takes at most 0 arguments (1 given)"),
    (lambda s: s.resource_resource_list_handle(None, None),
     "Argument 'msg' has incorrect type (expected CXDBv12_3.CXMessage, got NoneType)"),
    (lambda s: s.level_list_handle(msg=s), "level_list_handle() missing required argument 'l' (pos 2)"),
])
def test_argument_errors(session, call, text):
    conn, s, _ = session()
    with pytest.raises(TypeError) as e:
        call(s)
    assert str(e.value) == text and tb_names(e.value)[-1].startswith("CXDBv12_3.Session.")
    assert not conn.handle.want_write()


def test_requests_of_a_session_without_an_id_are_not_sent():
    import CXDBv12_3 as db
    s = db.Session()
    assert [s.resource_resource_list(), s.resource_resource_steal(1), s.resource_begin(1), s.level_list()] \
        == [0, 0, 0, 0]


@pytest.mark.parametrize("module", LEVELS)
def test_resources_over_three_messages_convert_to_dicts_in_arrival_order(session, module):
    conn, s, appliance = session(module)
    appliance.appliance.levels.per_message = 5
    cid = s.resource_resource_list()
    resources = gather(conn, s.resource_resource_list_handle, cid)
    assert len([f for f in appliance.frames if f.code == REQ_RESOURCE_LIST]) == 1
    assert type(resources) is conn.db.CXResList
    dicts = resources.convert(None)
    assert [d["id"] for d in dicts] == [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13]
    assert dicts == resources.convert(unused=5)
    assert list(dicts[3].items()) == [
        ("id", 4), ("name", "config"), ("proxyaddress", "10.0.0.1"), ("proxyuser", "proxy"),
        ("proxypassword", "proxy-secret"), ("proxy", True), ("enterprise", False), ("locker", ""),
        ("last_query", ""), ("avg_query_time", 0), ("queries", 0), ("status", "ok")]


def test_resource_values_at_their_limits_and_a_cut_record(session):
    conn, s, appliance = session()
    big = pack(RESOURCE_FORMAT, 2**32 - 1, "n" * 100, "a", "u", "p", 2, 255, "l", "q", 2**32 - 1, ALL_ONES, "s")
    cut = pack(RESOURCE_FORMAT, 5, "x", "a", "u", "p", 0, 0, "l", "q", 0, 0, "s")[:-3]
    appliance.appliance.reply_next(REQ_RESOURCE_LIST, lambda c, req: reply(REPLY_DATA, req, big + cut))
    [d] = s.resource_resource_list_handle(conn.call(s.resource_resource_list()), None).convert(None)
    assert (d["id"], d["name"], d["proxy"], d["enterprise"], d["avg_query_time"], d["queries"]) == \
        (2**32 - 1, "n" * 63, True, True, 2**32 - 1, ALL_ONES)


def test_a_transaction_request_answered_by_a_plain_ok(session):
    """Begin, commit and rollback have no reply method: the script reads kind and text."""
    conn, s, appliance = session()
    for code in (REQ_TRANSACTION_BEGIN, REQ_TRANSACTION_COMMIT):
        appliance.appliance.reply_next(code, lambda c, req: reply(REPLY_OK, req))
    assert conn.call(s.resource_begin(99)).get_type() == 2
    assert conn.call(s.resource_commit("x")).get_type() == 2
    assert not hasattr(s, "resource_commit_handle") and not hasattr(s, "resource_begin_handle")


@pytest.mark.parametrize("level", ["12_3", "12_2", "12_1", "12_0", "11"])
def test_the_demo_takes_and_releases_a_lock(capfd, level):
    assert manage.main(["--level", level]) == 0
    lines = capfd.readouterr().out.splitlines()
    at = lines.index("-- levels resource locked by admin")
    assert lines[at + 1] == "-- released the lock on the levels resource"


# A Session made by the script (no connection) and a CXMessage without a record: requests queue
# nothing, list replies give an empty list object or list.
WITHOUT_STATE = [
    ("level_list", (), 0), ("level_update", (1, 2, 3, 4, 5, 6, "c"), 0), ("resource_begin", (1,), 0),
    ("resource_commit", ("m",), 0), ("resource_rollback", (), 0), ("resource_resource_list", (), 0),
    ("resource_resource_steal", (1,), 0), ("object_attr_set", (0, 1, "k", "v"), 0),
    ("object_attr_remove", (0, 1, "k"), 0), ("object_attr_list", (0, "m", 1), 0),
    ("shapingobject_attr_set", (1, "k", "v"), 0), ("shapingobject_attr_remove", (1, "k"), 0),
    ("shapingobject_attr_list", ("m", 1), 0), ("rule_attr_set", (0, 1, "k", "v"), 0),
    ("rule_attr_remove", (0, 1, "k"), 0), ("rule_attr_list", (0, "m", 1), 0),
    ("object_attr_list_handle", ("msg",), []), ("shapingobject_attr_list_handle", ("msg",), []),
    ("rule_attr_list_handle", ("msg",), []),
]


@pytest.mark.parametrize("module", LEVELS)
@pytest.mark.parametrize("method, args, expected", WITHOUT_STATE, ids=[m for m, _, _ in WITHOUT_STATE])
def test_methods_of_objects_without_their_state(module, method, args, expected):
    db = __import__(module)
    args = tuple(db.CXMessage() if a == "msg" else a for a in args)
    assert getattr(db.Session(), method)(*args) == expected


@pytest.mark.parametrize("module", LEVELS)
def test_list_replies_without_a_record_give_empty_lists(module):
    db = __import__(module)
    s, msg = db.Session(), db.CXMessage()
    levels, resources = s.level_list_handle(msg, None), s.resource_resource_list_handle(msg, None)
    assert (type(levels), type(resources)) == (db.LevelList, db.CXResList)
    assert (levels.convert(Level), resources.convert(None)) == ([], [])
    assert s.level_list_handle(msg, levels) is levels


def test_resource_dicts_use_the_builtins_dict_and_bool_of_the_moment(session, monkeypatch):
    """dict and bool are looked up when convert runs; an error of either propagates and the records
    stay for the next convert."""
    import builtins
    conn, s, _ = session()
    resources = s.resource_resource_list_handle(conn.call(s.resource_resource_list()), None)
    with pytest.raises(TypeError, match="missing required argument 'unused'"):
        resources.convert()

    class Tagged(dict):
        pass
    monkeypatch.setattr(builtins, "dict", Tagged)
    monkeypatch.setattr(builtins, "bool", lambda v: ("bool", v))
    first = resources.convert(None)[3]
    assert type(first) is Tagged and first["proxy"] == ("bool", 1)

    def refuse(v):
        raise ValueError("no bools today")
    monkeypatch.setattr(builtins, "bool", refuse)
    with pytest.raises(ValueError) as e:
        resources.convert(None)
    assert tb_names(e.value)[-2:] == ["CXDBv12_3.CXResList.convert", "refuse"]
    monkeypatch.undo()
    assert len(resources.convert(None)) == 12
