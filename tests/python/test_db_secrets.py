"""Passwords and the state of a handle: a password is encoded into memory the library owns and
wiped there, nothing Python owns is written, no ring-buffer chunk keeps a login once it was sent
or given up, and an __init__ run again from inside itself leaves one connection behind."""
import pathlib
import sys

import pytest

import CXDBTestv11
import CXDBTestv12_0
import CXDBTestv12_1
import CXDBTestv12_2
import CXDBTestv12_3
import CXDBv11
import CXDBv12_0
import CXDBv12_1
import CXDBv12_2
import CXDBv12_3
import CXTestv12_3 as io_hooks
import CXv12_3
from appliance import REQ_AUTH, pack

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from dbclient import DbConnection  # noqa: E402
from test_db_connection import module_version  # noqa: E402

DBS = [CXDBv12_3, CXDBv12_2, CXDBv12_1, CXDBv12_0, CXDBv11]
TEST_DBS = [CXDBTestv12_3, CXDBTestv12_2, CXDBTestv12_1, CXDBTestv12_0, CXDBTestv11]

# One-byte passwords, whose encoded form CPython shares process-wide, and wider ones.
PASSWORDS = ["x", "\udcff", b"\xff", b"x", "", "\u00e9", "pass\u20ac\U0001F600\udc80z", b"raw\x80\xfe"]


def content(obj):
    return list(obj) if isinstance(obj, bytes) else [ord(c) for c in obj]


def shared_bytes_intact():
    """Every one-byte bytes object and these literals still hold their values."""
    return ([bytes([i])[0] for i in range(256)] == list(range(256)) and b"x"[0] == 0x78
            and b"\xff"[0] == 0xFF and "x".encode()[0] == 0x78
            and "\udcff".encode("utf-8", "surrogateescape")[0] == 0xFF)


@pytest.fixture
def bound(pair):
    """bound(db): a handle of db bound to a CXIO whose handshake never ran (nothing can be sent)."""
    io = CXv12_3.CXIO(pair[0].fileno())
    return lambda db: db.CXDBAPIHandle(io)


def unbound(db):
    return db.CXDBAPIHandle.__new__(db.CXDBAPIHandle)


@pytest.mark.parametrize("pwd", PASSWORDS, ids=ascii)
@pytest.mark.parametrize("db", DBS)
@pytest.mark.parametrize("kind", ["bound", "unbound"])
def test_auth_writes_no_python_object(bound, kind, db, pwd):
    handle = bound(db) if kind == "bound" else unbound(db)
    before = content(pwd)
    assert handle.auth("admin", pwd) == (kind == "bound")
    assert content(pwd) == before
    assert shared_bytes_intact()


def raised(fn, *args):
    try:
        fn(*args)
    except Exception as e:
        return e
    raise AssertionError("nothing raised")


@pytest.mark.parametrize("bad", ["a\0b", b"\0", "\udcff\0", 5, None, "\ud800", "a\udcff\ud800b",
                                 "\ud800\udc80x\udfff", "\udc80\udc81\ud800\udc82\ud801z", "\0\udbff"], ids=ascii)
@pytest.mark.parametrize("db", DBS)
def test_a_refused_password_raises_what_a_refused_user_name_raises(bound, db, bad):
    handle = bound(db)
    expected, e = raised(handle.auth, bad, "pw"), raised(handle.auth, "admin", bad)
    assert (type(e), str(e)) == (type(expected), str(expected))
    if isinstance(bad, str) and isinstance(e, UnicodeEncodeError):
        plain = raised(bad.encode, "utf-8", "surrogateescape")
        assert (e.object, e.start, e.end, e.reason) == (plain.object, plain.start, plain.end, plain.reason)
    assert not handle.want_write()
    assert shared_bytes_intact()


@pytest.fixture
def connect(make_appliance):
    """connect(db) -> (DbConnection over the fake appliance, the appliance's connection)."""
    opened = []

    def make(db):
        appliance = make_appliance(greeting=(module_version(db.__name__), "x", "y"))
        conn = DbConnection(appliance.address, module=db.__name__)
        opened.append(conn)
        return conn, appliance.conn

    yield make
    for conn in opened:
        conn.close()


@pytest.mark.parametrize("pwd", PASSWORDS, ids=ascii)
@pytest.mark.parametrize("db", DBS)
def test_the_login_carries_the_password_bytes(connect, db, pwd):
    conn, appliance = connect(db)
    assert conn.handle.auth("admin", pwd) == 1
    conn.flush()
    request = appliance.wait_frames(1)[-1]
    assert (request.code, request.body) == (REQ_AUTH, pack("ss", "admin", pwd))


SECRET = "Pump-Secret-\u00e9-4711"


@pytest.mark.parametrize("db", TEST_DBS)
def test_the_write_pump_leaves_no_password_in_the_output_chunks(connect, db):
    conn, appliance = connect(db)
    # A user name this long puts the password across the end of the first 4096-byte piece.
    user = "u" * 4080
    assert conn.handle.auth(user, SECRET) == 1
    assert any(SECRET.encode() in c for c in db._output_chunks(conn.handle))  # what the hook sees
    conn.flush()
    assert appliance.wait_frames(1)[-1].body == pack("ss", user, SECRET)
    chunks = db._output_chunks(conn.handle)
    assert chunks and sum(SECRET.encode() in c for c in chunks) == 0


# Every request that carries a password: name -> call(handle, session, password, long); with
# `long` the field behind the password is longer than a message holds, so the request is dropped
# with the password already in its message.
PASSWORD_REQUESTS = {
    "auth": lambda h, s, pwd, long=False: h.auth("admin", pwd),
    "user_auth": lambda h, s, pwd, long=False: s.user_auth("admin", pwd, "x" * 32768 if long else "10.0.0.1"),
    "user_add": lambda h, s, pwd, long=False: s.user_add("bob", pwd, 1, 2, 3, 4, ["x" * 250] * (140 if long else 1)),
    "user_modify": lambda h, s, pwd, long=False: s.user_modify(7, "bob", pwd, 1, 2, 3, 4,
                                                                ["x" * 250] * (140 if long else 1)),
}


@pytest.mark.parametrize("request_name", list(PASSWORD_REQUESTS))
@pytest.mark.parametrize("db", TEST_DBS)
@pytest.mark.parametrize("how", ["released", "write failed", "last session gone"])
def test_a_password_never_sent_is_wiped_when_the_handle_goes(bound, db, how, request_name):
    secret = f"Unsent-Secret-{how}-{request_name}-{db.__name__}".encode()
    handle = bound(db)
    session = handle.session_new_handle(db.CXMessage())
    assert PASSWORD_REQUESTS[request_name](handle, session, secret)
    assert any(secret in c for c in db._output_chunks(handle))
    holders = [session] if how == "last session gone" else []
    if how == "write failed":
        with pytest.raises(OSError, match="^Couldn't write to server$"):
            handle.write()  # the handshake never ran
    del handle, session
    holders.clear()
    assert sum(secret in c for c in db._free_chunks()) == 0


@pytest.mark.parametrize("db", DBS)
def test_init_run_again_from_get_flicka_keeps_one_connection(pair, db):
    io = CXv12_3.CXIO(pair[0].fileno())
    handle = unbound(db)

    class Reentrant:
        def get_flicka(self):
            handle.__init__(io)
            return io.get_flicka()

    handle.__init__(Reentrant())
    assert io_hooks.share_of(io)[0] == 2  # the CXIO's and the handle's connection's
    assert handle.session_new() == 1
    del handle
    assert io_hooks.share_of(io)[0] == 1


def test_int_list_init_run_again_from_an_item_keeps_the_outer_items():
    db = CXDBTestv12_3
    lst = db.CXIntList.__new__(db.CXIntList)

    class Again:
        def __index__(self):
            lst.__init__([7, 8])
            return 2

    lst.__init__([1, Again(), 3])
    assert db._records(lst) == [1, 2, 3]
    with pytest.raises(ValueError):
        lst.__init__([4, Again(), "x"])
    # What was built before the error stays, as it was built.
    assert db._records(lst) == [2, 4]
