"""The database modules end to end: a real non-blocking loopback socket to the fake appliance,
driven from a select loop as a management script drives it (examples/dbclient.py)."""
import errno
import pathlib
import re
import select
import sys
import traceback

import pytest

import CXDBTestv12_3 as CXDBTest
from appliance import (KIND, REPLY_COMMIT, REPLY_CRITICAL, REPLY_DATA, REPLY_ERROR, REPLY_KIND11,
                       REPLY_OK, REPLY_RELOADING, REPLY_RESTARTING, REQ_AUTH, REQ_FEATURES_GET, REQ_PING,
                       REQ_RELOAD, REQ_RESTART, Frame, frame, pack, reply, unpack)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from dbclient import ConnectionLost, DbConnection  # noqa: E402

ALL_ONES = 2**64 - 1


def module_version(module: str) -> int:
    """The protocol number of a database module's level: CXDBv12_3 -> 123, CXDBTestv11 -> 11."""
    return int(module.rsplit("v", 1)[1].replace("_", ""))


@pytest.fixture
def connect(make_appliance):
    """connect(module="CXDBv12_3", **appliance options) -> (DbConnection, appliance); the greeting
    is still unread."""
    opened = []

    def make(module="CXDBv12_3", **options):
        options.setdefault("greeting", (module_version(module), "x", "y"))
        appliance = make_appliance(**options)
        conn = DbConnection(appliance.address, module=module)
        opened.append(conn)
        return conn, appliance

    yield make
    for conn in opened:
        conn.close()


@pytest.fixture
def session(connect):
    """(DbConnection, Session, appliance connection) after version check, login and session."""
    def make(module="CXDBv12_3", **options):
        conn, appliance = connect(module, **options)
        conn.check_version()
        assert conn.login("admin", "secret") == (1, 2)
        return conn, conn.open_session(), appliance.conn
    return make


@pytest.mark.parametrize("module, greeting, expected", [
    ("CXDBv12_3", (123, "12.3", "x" * 300), (123, "12.3", "x" * 255)),
    ("CXDBv12_2", (122, "", None), (122, "", "")),
    ("CXDBv12_3", (122, "a", "b"), RuntimeError("Bad version 122")),
    ("CXDBv12_2", (123, "a", "b"), RuntimeError("Bad version 123")),
    ("CXDBv12_3", (2**32 - 1, "a", "b"), RuntimeError("Bad version -1")),
    ("CXDBv12_3", Frame(REPLY_DATA, pack("III", 0, 0, 123)), RuntimeError("Bad version 0")),
])
def test_version_check(connect, module, greeting, expected):
    conn, _ = connect(module, greeting=greeting)
    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match=f"^{expected}$"):
            conn.check_version()
    else:
        assert conn.check_version() == expected


@pytest.mark.parametrize("answer, expected", [
    ((1, 5, ALL_ONES), (5, ALL_ONES)),
    ((7, 0, 1), (0, 1)),
    ((0, 1, 2), None),
    (b"\x01", (0, 0)),                                   # ends before its two values
    (b"\x01" + (9).to_bytes(8, "big") + b"\0", (9, 0)),  # the second value cut short
    (b"", None),
])
def test_login(connect, answer, expected):
    conn, appliance = connect(login=answer)
    conn.check_version()
    assert conn.login("admin", "pass\u00e9word") == expected
    request = appliance.conn.frames[-1]
    assert request.code == REQ_AUTH and unpack("ss", request.body) == ("admin", "pass\u00e9word")


def test_login_answer_is_matched_by_kind_and_other_replies_give_none(connect):
    conn, appliance = connect()
    conn.check_version()
    assert conn.handle.auth(user="u", pwd=b"p") == 1  # 1, not a cid: the login carries none
    msg = conn.read()
    assert (msg.get_type(), msg.get_cid()) == (conn.db.MSG_TYPE_AUTH, 0)
    appliance.conn.send(reply(REPLY_COMMIT, error="x"))
    assert conn.handle.auth_handle(conn.read()) is None


def test_sessions_on_one_connection_carry_their_own_ids(session):
    conn, first, appliance = session()
    second = conn.open_session()
    assert appliance.sessions == [0x1001, 0x1002]
    cids = [first.ping("one"), second.ping("two"), first.features_get(), second.restart("why")]
    assert cids == list(range(cids[0], cids[0] + 4))
    assert [second.restarting_handle(conn.reply_to(0)), first.ping_handle(conn.call(cids[0])),
            second.ping_handle(conn.call(cids[1])), first.features_get_handle(conn.call(cids[2]))] \
        == ["why", "one", "two", 0x1FF]
    sent = [(f.code, f.sid, f.cid) for f in appliance.frames[-4:]]
    assert sent == [(REQ_PING, 0x1001, cids[0]), (REQ_PING, 0x1002, cids[1]),
                    (REQ_FEATURES_GET, 0x1001, cids[2]), (REQ_RESTART, 0, cids[3])]


def test_a_session_with_no_id_in_its_reply_is_still_made(session):
    conn, _, appliance = session()
    appliance.appliance.reply_next(0x10101, lambda c, req: reply(REPLY_ERROR, req, error="no"))
    s = conn.open_session()
    assert type(s) is conn.db.Session
    s.ping("x")
    conn.flush()
    assert appliance.wait_frames(len(appliance.frames) + 1)[-1].sid == 0


def test_ping(session):
    conn, s, appliance = session()
    first = s.ping(string="x" * 100)
    assert s.ping_handle(conn.call(first)) == "x" * 63
    # A request that does not fit into one message is not queued; its cid is used up.
    before = len(appliance.frames)
    assert s.ping("y" * 40000) == 0 and not conn.handle.want_write()
    last = s.ping("z")
    assert (last, s.ping_handle(conn.call(last))) == (first + 2, "z")
    assert len(appliance.frames) == before + 1


def test_a_reply_that_does_not_come_after_the_greeting_times_out_without_a_port_hint(session):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_PING, [])
    conn.timeout = 0.2
    with pytest.raises(TimeoutError, match="^the appliance did not answer in time$"):
        conn.call(s.ping("x"))


@pytest.mark.parametrize("method", ["gather", "stream"])
@pytest.mark.parametrize("arguments, wrong", [
    (lambda s, cid: (s.user_list_handle, cid), "cid must be the int a request method returned, not "
                                               "builtin_function_or_method"),
    (lambda s, cid: (str(cid), s.user_list_handle), "cid must be the int a request method returned, not str"),
    (lambda s, cid: (True, s.user_list_handle), "cid must be the int a request method returned, not bool"),
    (lambda s, cid: (cid, "user_list_handle"), "handle must be the request's list reply method (a callable), "
                                               "not str"),
])
def test_gather_and_stream_take_cid_then_handle_and_refuse_other_kinds(session, method, arguments, wrong):
    conn, s, _ = session()
    cid = s.user_list()
    with pytest.raises(TypeError, match=re.escape(f"{method}(cid, handle): {wrong}")):
        getattr(conn, method)(*arguments(s, cid))
    users = conn.gather(cid, s.user_list_handle)
    assert [u["name"] for u in users.convert(None)] == ["admin", "viewer"]


def test_several_replies_for_one_cid(session):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_PING, lambda c, req: [
        reply(REPLY_ERROR, req, error="busy"), reply(REPLY_DATA, req, pack("s", "late"))])
    cid = s.ping("x")
    first, second = conn.call(cid), conn.call(cid)
    assert (first.get_type(), first.get_error(), s.ping_handle(first)) == (3, "busy", None)
    assert (second.get_type(), second.get_error(), s.ping_handle(second)) == (6, "", "late")


@pytest.mark.parametrize("answer, expected", [
    (lambda req: reply(REPLY_DATA, req, pack("Q", 0x123456789)), 0x123456789),
    (lambda req: reply(REPLY_ERROR, req, error="denied"), ALL_ONES),
    (lambda req: reply(REPLY_DATA, req), 0),
    (lambda req: reply(REPLY_DATA, req, b"\1\2\3"), 0),
])
def test_features(session, answer, expected):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_FEATURES_GET, lambda c, req: answer(req))
    assert s.features_get_handle(conn.call(s.features_get())) == expected


@pytest.mark.parametrize("module", ["CXDBv12_3", "CXDBv12_2"])
def test_restart_and_reload_notices(session, module):
    conn, s, appliance = session(module)
    cids = [s.restart("maintenance"), s.reload(reason="")]
    assert cids[0] != 0 and cids[1] == cids[0] + 1  # each queued, with its own cid
    restart, reload = conn.read(), conn.read()
    assert [(f.code, f.cid) for f in appliance.frames[-2:]] == [(REQ_RESTART, cids[0]), (REQ_RELOAD, cids[1])]
    assert (restart.get_type(), reload.get_type(), restart.get_cid()) == (9, 10, 0)
    assert (s.restarting_handle(restart), s.reloading_handle(reload)) == ("maintenance", "")
    assert (s.reloading_handle(restart), s.restarting_handle(reload)) == (None, None)
    appliance.send(Frame(REPLY_RESTARTING, pack("s", "r" * 600)), Frame(REPLY_RELOADING, b"\0\0\0\x09ab"))
    assert (s.restarting_handle(conn.read()), s.reloading_handle(conn.read())) == ("r" * 511, None)


def test_bad_frames_before_a_good_reply_are_passed_over(session):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_PING, [])
    cid = s.ping("x")
    conn.flush()
    good = reply(REPLY_DATA, fields=pack("s", "ok"), sid=appliance.sessions[0], cid=cid)
    appliance.send_raw(frame(0x30001, b"abc") + frame(REPLY_ERROR, b"\0\0")
                       + frame(REPLY_DATA, b"\0" * 40000, length=40000) + bytes(good))
    assert s.ping_handle(conn.call(cid)) == "ok"


def test_readmsg_drains_buffered_replies_before_disconnected(session):
    conn, s, appliance = session()
    appliance.appliance.on(REQ_PING, [])
    n = len(appliance.frames)
    cids = [s.ping("a"), s.ping("b")]
    conn.flush()
    for req in appliance.wait_frames(n + 2)[-2:]:
        appliance.send(reply(REPLY_DATA, req, pack("s", *req.fields("s"))))
    appliance.close()
    assert [s.ping_handle(conn.call(c)) for c in cids] == ["a", "b"]
    with pytest.raises(OSError) as e:
        while True:
            conn.read()
    # the client says it in words; the module's own error is its cause
    assert str(e.value) == "the connection to the appliance was lost: the appliance closed it"
    assert str(e.value.__cause__) == "Disconnected"
    assert [f.f_code.co_name for f, _ in traceback.walk_tb(e.value.__cause__.__traceback__)][-1] \
        == "CXDBv12_3.CXDBAPIHandle.readmsg"


def tb_last(e):
    return [f.f_code.co_name for f, _ in traceback.walk_tb(e.__traceback__)][-1]


def break_connection(conn, appliance, how):
    """The appliance resets the connection, or the script closes its socket."""
    if how == "reset":
        appliance.reset()
        appliance.wait_closed()
        assert select.select([conn.sock], [], [], 5)[0]  # the reset has arrived
    else:
        conn.sock.close()


@pytest.mark.parametrize("how, first, then", [
    ("reset", str(errno.ECONNRESET), "Disconnected"),
    ("closed", str(errno.EBADF), str(errno.EBADF)),
])
def test_readmsg_reports_a_socket_failure_by_its_error_number(session, how, first, then):
    conn, _, appliance = session()
    break_connection(conn, appliance, how)
    for text in (first, then):
        with pytest.raises(Exception) as e:
            conn.handle.readmsg()
        assert type(e.value) is OSError and e.value.args == (text,)
        assert tb_last(e.value) == "CXDBv12_3.CXDBAPIHandle.readmsg"


@pytest.mark.parametrize("how", ["reset", "closed"])
def test_write_reports_a_socket_failure(session, how):
    conn, s, appliance = session()
    break_connection(conn, appliance, how)
    assert s.ping("lost") != 0
    for _ in range(2):
        with pytest.raises(Exception) as e:
            conn.handle.write()
        assert type(e.value) is OSError and e.value.args == ("Couldn't write to server",)
        assert tb_last(e.value) == "CXDBv12_3.CXDBAPIHandle.write"
        assert conn.handle.want_write()  # what was not sent stays queued


# How the client says each way the module reports a lost connection, and that the connection
# stays lost: every later send or read raises the same, without touching the module.
@pytest.mark.parametrize("how, call, detail", [
    ("reset", "read", "connection reset by the appliance (104)"),
    ("closed", "read", "bad file descriptor (9)"),
    ("reset", "flush", "a write to it failed"),
])
def test_a_lost_connection_is_said_in_words_and_stays_lost(session, how, call, detail):
    conn, s, appliance = session()
    break_connection(conn, appliance, how)
    if call == "flush":
        s.ping("lost")
    with pytest.raises(ConnectionLost) as first:
        getattr(conn, call)()
    assert str(first.value) == f"the connection to the appliance was lost: {detail}"
    assert first.value.detail == detail
    for later in (conn.flush, conn.read):
        with pytest.raises(ConnectionLost) as again:
            later()
        assert again.value is first.value is conn.lost


def test_the_connection_outlives_the_io_object(session):
    conn, s, _ = session()
    del conn.io
    assert s.ping_handle(conn.call(s.ping("still here"))) == "still here"
    handle, conn.handle = conn.handle, None
    del handle  # the sessions keep the connection state
    conn.handle = conn.db.CXDBAPIHandle.__new__(conn.db.CXDBAPIHandle)
    assert s.ping("queued") != 0


def test_both_levels_side_by_side(session):
    conn3, s3, _ = session("CXDBv12_3")
    conn2, s2, _ = session("CXDBv12_2", greeting=(122, "12.2", ""))
    cids = (s3.ping("three"), s2.ping("two"))
    assert (s2.ping_handle(conn2.call(cids[1])), s3.ping_handle(conn3.call(cids[0]))) == ("two", "three")
    with pytest.raises(TypeError, match="expected CXDBv12_3.CXMessage, got CXDBv12_2.CXMessage"):
        s3.ping_handle(conn2.call(s2.ping("x")))


def test_list_timestamp_and_add_reply_patterns(session):
    """The shared reply patterns, through hooks of the test build over stand-in decoders."""
    conn, s, appliance = session("CXDBTestv12_3")
    raw = pack("II", appliance.sessions[0], 77)
    appliance.send(Frame(REPLY_DATA, raw + pack("ss", "a", "b")), Frame(REPLY_ERROR, raw + pack("s", "no")),
                   Frame(REPLY_DATA, raw + pack("s", "c") + b"\0\0"))
    lst = s._string_list_handle(conn.reply_to(77), None)
    assert s._string_list_handle(conn.reply_to(77), lst) is lst
    assert s._string_list_handle(msg=conn.reply_to(77), l=lst) is lst
    assert conn.db._records(lst) == ["a", "b", "c"]

    appliance.send(Frame(REPLY_DATA, raw + pack("s", "2024-01-02 03:04:05")),
                   Frame(REPLY_ERROR, raw + pack("s", "no")),
                   Frame(REPLY_DATA, raw + pack("Is", 2**32 - 2, "when")),
                   Frame(REPLY_DATA, raw + pack("I", 5)),
                   Frame(REPLY_COMMIT, pack("Is", appliance.sessions[0], "x")))
    assert s._timestamp_handle(conn.reply_to(77)) == "2024-01-02 03:04:05"
    assert s._timestamp_handle(conn.reply_to(77)) is None
    assert s._added_handle(conn.reply_to(77)) == (-2, "when")
    assert s._added_handle(conn.reply_to(77)) == (5, None)
    assert s._added_handle(conn.read()) == (0, None)


@pytest.fixture
def text_replies(session):
    """(Session, replies): replies(*texts) has the appliance send one reply per item, a data reply
    carrying the strings of a tuple or an error reply for None, and returns them as CXMessages."""
    conn, s, appliance = session("CXDBTestv12_3")
    raw = pack("II", appliance.sessions[0], 77)

    def replies(*texts):
        appliance.send(*(Frame(REPLY_ERROR, raw + pack("s", "no")) if t is None else
                         Frame(REPLY_DATA, raw + pack("s" * len(t), *t)) for t in texts))
        return [conn.reply_to(77) for _ in texts]
    return s, replies


def test_list_made_with_arguments(text_replies):
    """A list reply whose new list object is its type called with True (_FlagTexts(flag)), and whose
    decoder makes the result record at the first data reply and extends it with the next."""
    s, replies = text_replies
    db = CXDBTest
    error, first, second = replies(None, ("a", "b"), ("c",))
    lst = s._flag_texts_handle(error, None)
    assert type(lst) is db._FlagTexts and lst.convert(None) == []
    assert s._flag_texts_handle(first, lst) is lst and s._flag_texts_handle(msg=second, lst=lst) is lst
    assert lst.convert(lambda t, flag: (t, flag)) == [("a", 1), ("b", 1), ("c", 1)]
    with pytest.raises(TypeError, match="missing required argument 'flag'"):
        db._FlagTexts()  # so the reply passed it
    released = db._released()
    del lst
    assert db._released() - released == 3


def test_decoder_fills_the_result_record_of_the_list(text_replies):
    """(reply, result) -> 1/0 decoders: _TextResult holds its result record, counting data replies."""
    s, replies = text_replies
    error, first, error2, second = replies(None, ("a",), None, ("b", "c"))
    lst = s._text_result_handle(error, None)
    assert type(lst) is CXDBTest._TextResult and lst.convert(tuple) == []
    for msg in (first, error2, second):
        assert s._text_result_handle(msg, l=lst) is lst
    assert lst.convert(lambda t, n: (t, n)) == [("a", 2), ("b", 2), ("c", 2)]
    released = CXDBTest._released()
    del lst
    assert CXDBTest._released() - released == 3  # with the family's release function


def test_decoder_replaces_the_records(text_replies):
    """Each reply replaces the list's records; the old ones go with the family's release function."""
    s, replies = text_replies
    msgs = replies(("a", "b"), ("c",), None, ("d",))
    released = CXDBTest._released()
    lst = s._replaced_texts_handle(msgs[0], None)
    steps = []
    for msg in msgs[1:]:
        assert s._replaced_texts_handle(msg, lst) is lst
        steps.append((lst.convert(str), CXDBTest._released() - released))
    assert steps == [(["c"], 2), ([], 3), (["d"], 3)]
    assert CXDBTest._records(lst) == ["d"]


def test_list_decoded_converted_and_released_in_one_reply(text_replies):
    s, replies = text_replies
    full, error, empty = replies(("a", "b\udcff"), None, ())
    released = CXDBTest._released()
    assert s._texts_handle(full) == ["a", "b\udcff"]
    assert CXDBTest._released() - released == 2
    assert s._texts_handle(error) == [] and s._texts_handle(msg=empty) == []


@pytest.mark.parametrize("handle", ["_flag_texts_handle", "_replaced_texts_handle", "_text_result_handle"])
def test_records_stay_while_a_conversion_walks_them(text_replies, handle):
    """A reply given to a list whose convert is running (typ calls back) raises and changes
    nothing; a failed convert keeps the records for the next one."""
    s, replies = text_replies
    first, again = replies(("a", "b"), ("c",))
    lst = getattr(s, handle)(first, None)
    expected = lst.convert(lambda *a: a[0])

    def typ(*a):
        getattr(s, handle)(again, lst)
    with pytest.raises(RuntimeError, match=f"^CXDBTestv12_3.{type(lst).__name__} records are being converted$") as e:
        lst.convert(typ)
    e = e.value
    names = [f.f_code.co_name for f, _ in traceback.walk_tb(e.__traceback__)]
    assert names[-3:] == [f"CXDBTestv12_3.{type(lst).__name__}.convert", "typ", f"CXDBTestv12_3.Session.{handle}"]
    assert lst.convert(lambda *a: a[0]) == expected == ["a", "b"]
    assert getattr(s, handle)(again, lst) is lst  # once the conversion is over


@pytest.mark.parametrize("args, kwargs, fields", [
    ((1, 2, 3, "x"), {}, (1, 2, 3, "x", 1, 5, "dflt")),
    ((-1, -1, -1, b"y"), dict(o=0, d=-7, t=""), (2**32 - 1, 2**32 - 1, 65535, "y", 0, 2**32 - 7, "")),
    ((), dict(i=2**31 - 1, I=2**32 + 5, H=70000, s="\udcff", t="t"), (2**31 - 1, 5, 4464, "\udcff", 1, 5, "t")),
    ((2**31, 0, 0, ""), {}, OverflowError),
    ((1.5, 0, 0, ""), {}, TypeError),
    ((0, 0, "1", ""), {}, TypeError),
    ((0, 0, 0, None), {}, TypeError),
])
def test_argument_kinds_of_request_methods(session, args, kwargs, fields):
    """Formats i, I, H, s and O with defaults, as every request method parses them."""
    conn, s, appliance = session("CXDBTestv12_3")
    n = len(appliance.frames)
    if isinstance(fields, type):
        with pytest.raises(fields):
            s._encode_kinds(*args, **kwargs)
        assert not conn.handle.want_write()
        return
    cid = s._encode_kinds(*args, **kwargs)
    conn.flush()
    req = appliance.wait_frames(n + 1)[-1]
    assert (req.code, req.sid, req.cid) == (0x1ffff, appliance.sessions[0], cid)
    assert req.fields("IIHsBIs") == fields


def test_message_views_of_every_header(session):
    conn, s, appliance = session()
    sid = appliance.sessions[0]
    appliance.send(reply(REPLY_OK, sid=sid, cid=2**32 - 1),
                   reply(REPLY_COMMIT, sid=sid, error="committed"),
                   reply(REPLY_CRITICAL, sid=sid, cid=7, error="e" * 600),
                   Frame(REPLY_KIND11, pack("Is", sid, "eleven")))
    views = [(m.get_type(), m.get_cid(), m.get_error()) for m in (conn.read() for _ in range(4))]
    assert views == [(2, -1, ""), (1, 0, "committed"), (4, 7, "e" * 511), (11, 0, "eleven")]


# ---- the message table (tests/cpp/dbproto_table.h) is complete

DBPROTO = pathlib.Path(__file__).resolve().parents[2] / "dbproto"
_DEFINITION = re.compile(r"\bCXDB_REQ_\w+\s*=")
# A code that differs between levels is a level fact (CX_...), checked through its own table row.
_CODE = re.compile(r"\b(CXDB_REQ_\w+)\s*=\s*(0x[0-9a-fA-F]+|CX_\w+),")
TEST_LEVELS = ["CXDBTestv12_3", "CXDBTestv12_2", "CXDBTestv12_1", "CXDBTestv12_0", "CXDBTestv11"]
# Request codes of features a level does not have: levels 12.1 and 12.0 have the connection search
# in place of the connection log; level 11 has no statistics field list.
ABSENT_CODES = {module: {"CXDB_REQ_CONNLOG_INFO", "CXDB_REQ_CONNLOG_TRANSFER"}
                for module in ("CXDBTestv12_1", "CXDBTestv12_0", "CXDBTestv11")}
ABSENT_CODES["CXDBTestv11"] |= {"CXDB_REQ_STAT_LIST_FIELDS"}


def header_codes() -> dict[str, int]:
    """Every request code the headers of the protocol library define."""
    codes = {}
    for header in sorted(DBPROTO.glob("*.h")):
        text = header.read_text()
        found = _CODE.findall(text)
        assert len(found) == len(_DEFINITION.findall(text)), f"{header.name}: a code not written as 0x..."
        codes.update((name, int(code, 16)) for name, code in found if code.startswith("0x"))
    assert codes, f"no request codes found in {DBPROTO}"
    return codes


@pytest.mark.parametrize("module", TEST_LEVELS)
def test_every_request_code_has_a_row_in_the_message_table(module):
    rows = __import__(module)._requests()
    assert len({name for _, name, _ in rows}) == len(rows)
    in_table = {code for _, _, code in rows}
    missing = {name: hex(code) for name, code in header_codes().items()
               if code not in in_table and name not in ABSENT_CODES.get(module, ())}
    assert not missing, f"request codes without a row in the message table: {missing}"


@pytest.mark.parametrize("module", TEST_LEVELS)
def test_the_fake_appliance_answers_every_row_of_the_message_table(session, module):
    conn, _, appliance = session(module)
    for group, name, code in conn.db._requests():
        n = len(appliance.frames)
        cid = conn.db._request_sample(conn.handle, name)
        assert cid, f"{group}.{name} was not queued"
        # Answers of kinds 0, 9 and 10 carry no cid; a list reply may end with a further reply to its cid.
        msg = conn.read() if code in (REQ_AUTH, REQ_RESTART, REQ_RELOAD) else conn.call(cid)
        assert appliance.frames[n].code == code, f"{group}.{name}"
        # A sample that names what the appliance does not hold (an object, a rule, a file, an
        # open upload) is refused by an error answer that says so: its fields were understood.
        refused = msg.get_type() == KIND[REPLY_ERROR] and msg.get_error().startswith("no ")
        assert refused or msg.get_type() not in (KIND[REPLY_ERROR], KIND[REPLY_CRITICAL]), f"{group}.{name}"


# ---- the protocol number of each level, from the table of level facts

def level_rows():
    """(module, version) of each row of tests/level_facts.txt."""
    path = pathlib.Path(__file__).resolve().parents[1] / "level_facts.txt"
    rows = [line.split() for line in path.read_text().splitlines() if line.strip() and not line.startswith("#")]
    return [(row[1], int(row[2])) for row in rows]


@pytest.mark.parametrize("module, version", level_rows(), ids=[m for m, _ in level_rows()])
def test_each_level_accepts_its_own_protocol_number_only(make_appliance, module, version):
    for _, offered in level_rows():
        appliance = make_appliance(greeting=(offered, "x", "y"))
        with DbConnection(appliance.address, module=module) as conn:
            if offered == version:
                assert conn.check_version() == (version, "x", "y")
            else:
                with pytest.raises(RuntimeError, match=f"^Bad version {offered}$"):
                    conn.check_version()
