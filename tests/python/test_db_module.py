"""The database modules without a connection: start-up, constants, types, objects made by the
script, argument checks and the result-list frame."""
import importlib
import os
import select
import socket
import subprocess
import sys
import traceback
import tracemalloc

import pytest

import CXDBv12_0
import CXDBv11
import CXDBv12_1
import CXDBv12_2
import CXDBv12_3
import CXDBTestv12_3
import CXTestv12_3
import CXflickav12_3
import CXv12_3

LEVELS = [(CXDBv12_3, 246), (CXDBv12_2, 243)]

TYPES = ("CXMessage CXResList LevelList CXObjList CXShapingObjList CXStatisticsObjList CXIntList "
         "CXFwList CXMonitorIfaceList CXDivertIfaceList CXShapingList CXStatisticsList CXGraphList "
         "CXConnlogList CXServicesList CXConfigList CXBackupList CXSystemOverviewSystemList "
         "CXSystemOverviewTemplateList CXSystemOverviewSystemGraph CXChannelList CXStatreaderList "
         "ResultList CXFileservTypeList CXFileservList CXUserList CXFileServe CXBackup Session "
         "CXDBAPIHandle").split()


def constants(db):
    return {n: getattr(db, n) for n in dir(db) if n.isupper() and isinstance(getattr(db, n), int)}


@pytest.mark.parametrize("db, count", LEVELS)
def test_start_up_registers_types_constants_and_select(db, count):
    assert len(constants(db)) == count
    assert db.select is select.select
    assert db.__builtins__ is importlib.import_module("builtins")
    for name in TYPES:
        t = getattr(db, name)
        assert f"{t.__module__}.{t.__qualname__}" == f"{db.__name__}.{name}"
        type(f"My{name}", (t,), {})  # every type may be subclassed
    for sub in ("CXFileservTypeList", "CXFileservList", "CXUserList"):
        assert getattr(db, sub).__base__ is db.ResultList


def test_levels_differ_only_where_the_protocol_does():
    c3, c2 = constants(CXDBv12_3), constants(CXDBv12_2)
    assert set(c3) - set(c2) == {"FILESERV_ID_CUSTOM_SNOOPER", "SYSTEM_OVERVIEW_TYPE_BITMASK",
                                 "SYSTEM_OVERVIEW_TYPE_INT_K"}
    renumbered = {n: (c3[n], c2[n]) for n in c2 if c2[n] != c3[n]}
    assert renumbered == {"FILESERV_ID_SNMP_MIB": (6, 5), "FILESERV_ID_DOCUMENTATION": (8, 7),
                          "FILESERV_ID_PCAP_1": (9, 8), "FILESERV_ID_PCAP_2": (10, 9),
                          "FILESERV_ID_FIRMWARE_UPLOAD": (11, 10)}
    assert c3["RESOURCE_SYSTEM_OVERVIEW"] == 13 and 12 not in {
        v for n, v in c3.items() if n.startswith("RESOURCE_")}
    assert (c3["MSG_TYPE_DATA"], c3["FEATURES_VBS"], c3["STATISTICS_TOTALFIELD_QUALITY_PKTS_OUT"],
            c3["STATISTICS_VALUETYPE_OUTMPLS"]) == (6, 256, 1 << 23, 532)


def test_the_two_levels_share_no_state():
    assert CXDBv12_3.CXMessage is not CXDBv12_2.CXMessage
    with pytest.raises(TypeError, match=r"expected CXDBv12_3\.CXMessage, got CXDBv12_2\.CXMessage"):
        CXDBv12_3.Session().ping_handle(CXDBv12_2.CXMessage())


def raised(fn, *args, **kw):
    try:
        fn(*args, **kw)
    except Exception as e:
        return e
    raise AssertionError("nothing raised")


def tb_names(e):
    """The function names of the exception's traceback, outermost first."""
    return [f.f_code.co_name for f, _ in traceback.walk_tb(e.__traceback__)]


def unbound_handle(db):
    return db.CXDBAPIHandle.__new__(db.CXDBAPIHandle)


# Objects the script made without a record, a connection or a completed __init__: every method
# answers with its neutral value or raises, none reaches a missing record.
NEUTRAL = [
    (lambda db: db.CXMessage(), "get_type", (), 4),
    (lambda db: db.CXMessage(), "get_cid", (), 0),
    (lambda db: db.CXMessage(), "get_error", (), ""),
    (lambda db: db.Session(), "ping", ("x",), 0),
    (lambda db: db.Session(), "restart", ("x",), 0),
    (lambda db: db.Session(), "reload", ("x",), 0),
    (lambda db: db.Session(), "features_get", (), 0),
    (lambda db: db.Session(), "ping_handle", ("msg",), None),
    (lambda db: db.Session(), "restarting_handle", ("msg",), None),
    (lambda db: db.Session(), "reloading_handle", ("msg",), None),
    (lambda db: db.Session(), "features_get_handle", ("msg",), 2**64 - 1),
    (unbound_handle, "want_write", (), False),
    (unbound_handle, "write", (), None),
    (unbound_handle, "session_new", (), 0),
    (unbound_handle, "auth", ("user", "pwd"), 0),
    (unbound_handle, "auth_handle", ("msg",), None),
    (unbound_handle, "readmsg", (), OSError("Disconnected")),
    (unbound_handle, "version_handle", ("msg",), RuntimeError("Bad version 0")),
]


@pytest.mark.parametrize("db", [CXDBv12_3, CXDBv12_2, CXDBv12_1, CXDBv12_0, CXDBv11])
@pytest.mark.parametrize("make, method, args, expected", NEUTRAL,
                         ids=[f"{i}-{m}" for i, (_, m, _, _) in enumerate(NEUTRAL)])
def test_objects_without_their_state_are_safe(db, make, method, args, expected):
    args = tuple(db.CXMessage() if a == "msg" else a for a in args)
    call = getattr(make(db), method)
    if isinstance(expected, Exception):
        e = raised(call, *args)
        assert type(e) is type(expected) and str(e) == str(expected)
    else:
        assert call(*args) == expected


def test_a_session_without_connection_gets_a_session_of_the_handle():
    s = unbound_handle(CXDBv12_3).session_new_handle(CXDBv12_3.CXMessage())
    assert type(s) is CXDBv12_3.Session and s.ping("x") == 0


class FakeIO:
    def __init__(self, flicka):
        self.flicka = flicka

    def get_flicka(self):
        return self.flicka


@pytest.mark.parametrize("io, error", [
    (None, AttributeError("'NoneType' object has no attribute 'get_flicka'")),
    (FakeIO(5), TypeError("Cannot convert int to CXflickav12_3.Flicka")),
    (FakeIO(None), TypeError("Cannot convert NoneType to CXflickav12_3.Flicka")),
    (FakeIO(CXflickav12_3.Flicka()), ValueError("CXflickav12_3.Flicka object is not initialised")),
])
@pytest.mark.parametrize("db", [CXDBv12_3, CXDBv12_2, CXDBv12_1, CXDBv12_0, CXDBv11])
def test_a_failed_init_leaves_a_handle_that_holds_nothing(db, io, error):
    h = unbound_handle(db)
    e = raised(h.__init__, io)
    assert type(e) is type(error) and str(e) == str(error)
    assert f"{db.__name__}.CXDBAPIHandle.__init__" in tb_names(e)
    assert h.session_new() == 0 and not h.want_write()


def test_init_again_gives_up_the_earlier_shares():
    """Each __init__ gives up the connection state of the one before: the socket record keeps one
    share for the CXIO and one for the handle however often the handle is bound again, and the
    memory the calls leave behind does not grow with their number."""
    a, b = socket.socketpair()
    with a, b:
        io = CXv12_3.CXIO(a.fileno())
        h = CXDBv12_3.CXDBAPIHandle(io)
        assert CXTestv12_3.share_of(io)[0] == 2

        def grown_by(calls):
            here = [tracemalloc.Filter(True, __file__)]
            tracemalloc.start()
            try:
                before = tracemalloc.take_snapshot().filter_traces(here)
                for _ in range(calls):
                    h.__init__(io)
                after = tracemalloc.take_snapshot().filter_traces(here)
            finally:
                tracemalloc.stop()
            return sum(d.size_diff for d in after.compare_to(before, "filename"))

        grown_by(100)  # first calls may fill caches
        calls = 20000
        assert grown_by(calls) < calls * 8  # a state kept per call is 24 bytes at least
        assert CXTestv12_3.share_of(io)[0] == 2
        assert h.session_new() == 1  # bound to a fresh connection state
        del h
        assert CXTestv12_3.share_of(io)[0] == 1


@pytest.mark.parametrize("call, text", [
    (lambda s: s.ping_handle(None),
     "Argument 'msg' has incorrect type (expected CXDBv12_3.CXMessage, got NoneType)"),
    (lambda s: s.features_get_handle(msg=3),
     "Argument 'msg' has incorrect type (expected CXDBv12_3.CXMessage, got int)"),
    (lambda s: s.ping(), "ping() missing required argument 'string' (pos 1)"),
    (lambda s: s.ping(7), "expected str or bytes, not int"),
    (lambda s: s.ping("a\0b"), "embedded null character"),
    (lambda s: s.restart(reason=None), "expected str or bytes, not NoneType"),
    (lambda s: s.features_get(1), "features_get() takes at most 0 arguments (1 given)"),
])
def test_argument_errors_name_the_argument_and_the_method(call, text):
    e = raised(call, CXDBv12_3.Session())
    assert type(e) is TypeError and str(e) == text
    assert tb_names(e)[-1].startswith("CXDBv12_3.Session.")


def test_list_reply_refuses_another_result_list_type():
    s, msg = CXDBTestv12_3.Session(), CXDBTestv12_3.CXMessage()
    e = raised(s._string_list_handle, msg, CXDBTestv12_3.CXResList())
    assert str(e) == ("Argument 'l' has incorrect type (expected CXDBTestv12_3.CXServicesList, "
                      "got CXDBTestv12_3.CXResList)")
    assert type(raised(s._string_list_handle, msg, [])) is TypeError
    fresh = s._string_list_handle(msg, None)
    assert type(fresh) is CXDBTestv12_3.CXServicesList and CXDBTestv12_3._records(fresh) == []
    assert s._string_list_handle(msg, l=fresh) is fresh


def test_result_list_converts_node_by_node():
    db = CXDBTestv12_3
    assert db.ResultList().convert(None) == [] and db.CXUserList().convert(_=1) == []
    filled = db.ResultList()
    db._fill(filled, ["a"])
    e = raised(filled.convert, None)
    assert type(e) is NotImplementedError and e.args == ()
    assert tb_names(e)[-2:] == ["CXDBTestv12_3.ResultList.convert", "CXDBTestv12_3.ResultList.convert_node"]
    assert db._records(filled) == ["a"]  # the records stay


def test_a_scripts_subclass_keeps_its_familys_records_and_release():
    db = CXDBTestv12_3
    mine = type("Mine", (db._ReplacedTexts,), {})()
    db._fill(mine, ["x", "y"])
    assert mine.convert(str.upper) == ["X", "Y"]
    released = db._released()
    del mine
    assert db._released() - released == 2
    for holds_no_list in (db.CXGraphList(), db._TextResult(), db._FlagTexts(0)):
        assert type(raised(db._records, holds_no_list)) is TypeError
    assert db._records(db.CXIntList([3, -1])) == [3, -1] and type(raised(db._fill, db.CXIntList(), ["x"])) is TypeError


def test_int_list_takes_int_of_each_item_in_order():
    db = CXDBTestv12_3
    assert db._records(db.CXIntList()) == []
    assert db._records(db.CXIntList([3, "4", 5.9, -2**31, True, 2**31 - 1])) == [3, 4, 5, -2**31, 1, 2**31 - 1]
    assert db._records(db.CXIntList(pylist=iter(range(5)))) == [0, 1, 2, 3, 4]


@pytest.mark.parametrize("pylist, error, kept", [
    (["x"], ValueError, []), ([7, 2**31], OverflowError, [7]), (5, TypeError, []),
    ([1.5, 2, None], TypeError, [1, 2]),
])
def test_int_list_keeps_what_it_built_before_an_error(pylist, error, kept):
    ints = CXDBTestv12_3.CXIntList([9, 9, 9])
    assert type(raised(ints.__init__, pylist)) is error
    assert sorted(CXDBTestv12_3._records(ints)) == kept  # the earlier list is gone


def test_plain_result_lists_take_no_arguments():
    db = CXDBTestv12_3
    assert type(raised(db.CXConfigList, 1)) is TypeError
    assert [db._is_toplist(db.CXStatreaderList(*args, **kw)) for args, kw in [
        ((True,), {}), ((), {"is_toplist": 0}), ((-5,), {}), ((2**31 - 1,), {})]] == [1, 0, -5, 2**31 - 1]
    for args, error in [((), TypeError), ((2**31,), OverflowError), (("1",), TypeError)]:
        assert type(raised(db.CXStatreaderList, *args)) is error


# The database module of each level and the module whose Flicka type it binds to.
FLICKA_OF = [("CXDBv12_3", "CXflickav12_3"), ("CXDBv12_2", "CXflickav12_2"), ("CXDBv12_1", "CXflickav12_1"),
             ("CXDBv12_0", "CXflickav12_0"), ("CXDBv11", "CXflickav11")]


@pytest.mark.parametrize("fake, error", [
    (None, "ModuleNotFoundError: No module named '{flicka}'"),
    ("Flicka = 5", "TypeError: {flicka}.Flicka is not a type object"),
    ("class Flicka:\n    __slots__ = ('a', 'b')", "ValueError: {flicka}.Flicka does not appear to be the correct type object"),
], ids=["missing", "not-a-type", "wrong-size"])
@pytest.mark.parametrize("module, flicka", FLICKA_OF, ids=[m for m, _ in FLICKA_OF])
def test_import_needs_the_flicka_type_of_its_level(tmp_path, module, flicka, fake, error):
    """Run in a child interpreter whose Flicka module is missing or a stand-in."""
    (tmp_path / f"{module}.so").symlink_to(importlib.import_module(module).__file__)
    if fake is not None:
        (tmp_path / f"{flicka}.py").write_text(fake)
    code = (f"import traceback\ntry:\n    import {module}\nexcept Exception as e:\n"
            "    print(type(e).__name__ + ': ' + str(e))\n"
            "    print(traceback.extract_tb(e.__traceback__)[-1].name)\n")
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(tmp_path)},
                         capture_output=True, text=True, timeout=30)
    assert out.stdout.splitlines() == [error.format(flicka=flicka), module], out.stderr
