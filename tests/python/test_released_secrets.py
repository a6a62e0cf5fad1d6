"""Memory that held a password is wiped before it goes back to the allocator, whoever releases it:
the modules' own copy of a password argument, every request message that carried one, queued or
not, also when the script's I/O object keeps the message and drops it later, and a reply that
brought a password from the appliance, taken or left in the input of the database handle or of
the I/O object. The test module watches every block that the modules release (through free and
PyMem_Free) for the password, and every message record they release for a byte left in the body
it had written."""
import ctypes
import fcntl
import gc
import os
import struct
import termios
import time
from contextlib import contextmanager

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
import CXIOTestv12_3
import CXTestv12_3 as hooks
import CXv12_3
from appliance import REPLY_DATA, Frame, pack, reply
from appliance.levels import RESOURCE_FORMAT
from appliance.wire import REQ_RESOURCE_LIST
from helpers import TIMEOUT, Script
from live_support import LEVEL_IDS, LEVELS, s
from test_db_secrets import PASSWORD_REQUESTS, connect  # noqa: F401  (fixture)

DBS = [CXDBv12_3, CXDBv12_2, CXDBv12_1, CXDBv12_0, CXDBv11]
TEST_DBS = [CXDBTestv12_3, CXDBTestv12_2, CXDBTestv12_1, CXDBTestv12_0, CXDBTestv11]
BODY = 32768


def fresh_secret(text=True):
    """A password no other test used, as str (non-ASCII, so it is encoded) or bytes; and its bytes."""
    token = os.urandom(6).hex()
    pwd = f"Wipe-{token}-\u00e9" if text else f"Wipe-{token}-".encode() + b"\xfe"
    return pwd, pwd.encode() if text else pwd


@contextmanager
def released(needle: bytes):
    """Watches the blocks the modules release inside the block (and by the collection at its end):
    {"free": count, "PyMem_Free": count, "held": [(allocator, size) of blocks holding needle],
    "records": message records released, "unwiped": [body length of each released unwiped]}."""
    seen = {}
    hooks.heap_watch(needle)
    try:
        yield seen
        gc.collect()
    finally:
        seen.update(hooks.heap_seen())


# ---- the watch itself


def test_the_watch_sees_what_the_modules_release(pair):
    """The watch sees bytes in blocks the database module releases (the user name a handle keeps)
    and in the record a message module releases (bytes a script put behind the written body),
    and it counts the message records released."""
    marker, needle = fresh_secret()
    handle = CXDBv12_3.CXDBAPIHandle(CXv12_3.CXIO(pair[0].fileno()))
    with released(needle) as seen:
        assert handle.auth(marker, "pw") == 1
        del handle
    assert "free" in [by for by, _ in seen["held"]]
    assert seen["records"] == 1 and seen["unwiped"] == []  # the login's message, wiped

    msg = LEVELS[0].msgmod.newMsg(1)
    record = ctypes.c_void_p.from_address(id(msg) + object.__basicsize__).value
    ctypes.memmove(record + 12, needle, len(needle))  # length stays 0: no body was written
    with released(needle) as seen:
        del msg
    assert seen["held"] == [("free", seen["held"][0][1])] and seen["held"][0][1] > BODY
    assert seen["records"] == 1 and seen["unwiped"] == []


def assert_wiped(seen, records=True):
    """No released block held the needle and every message record released was wiped."""
    assert seen["held"] == [] and seen["unwiped"] == []
    if records:
        assert seen["records"] >= 1


# ---- database requests that carry a password


def fill_output(session):
    """Queues pings until the handle's output buffer has no room for another request."""
    for size in (BODY - 100, 1000, 10):
        while session.ping("f" * size):
            pass


# How the request ends: queued; its message too long for one body; no room left in the output
# buffer; the password refused (embedded NUL) before anything is built.
WAYS = ["queued", "too long", "output full", "refused"]


@pytest.mark.parametrize("text", [True, False], ids=["str", "bytes"])
@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("request_name", list(PASSWORD_REQUESTS))
@pytest.mark.parametrize("db", DBS)
def test_database_requests_leave_no_password_in_released_memory(pair, db, request_name, way, text):
    if way == "too long" and request_name == "auth":
        pytest.skip("nothing follows the login's password")
    pwd, needle = fresh_secret(text)
    call = PASSWORD_REQUESTS[request_name]
    handle = db.CXDBAPIHandle(CXv12_3.CXIO(pair[0].fileno()))
    session = handle.session_new_handle(db.CXMessage())
    if way == "output full":
        fill_output(session)
    with released(needle) as seen:
        if way == "refused":
            with pytest.raises(TypeError, match="embedded null character"):
                call(handle, session, pwd + ("\0" if text else b"\0"), False)
        else:
            assert bool(call(handle, session, pwd, way == "too long")) == (way == "queued")
        del handle, session  # the handle's output buffer goes too
    assert_wiped(seen, records=way != "refused")
    assert seen["PyMem_Free"] >= 1 and seen["free"] >= 1  # the password's copy, the message


# ---- the live daemon's login


class KeepingIO:
    """Keeps every message in its own queue, as a script that sends later would."""

    def __init__(self):
        self.queue = []

    def writeMsg(self, msg):
        self.queue.append(msg)
        return True


class RefusingIO:
    def writeMsg(self, msg):
        return False


class FailingIO:
    def writeMsg(self, msg):
        raise OSError("no room")


@pytest.mark.parametrize("text", [True, False], ids=["str", "bytes"])
@pytest.mark.parametrize("io_kind", ["kept by the script", "refused", "failed", "CXIO"])
@pytest.mark.parametrize("level", LEVELS, ids=LEVEL_IDS)
def test_the_live_login_leaves_no_password_in_released_memory(pair, level, io_kind, text):
    if io_kind == "CXIO" and level is not LEVELS[0]:
        pytest.skip("the I/O module takes messages of its own level")
    pwd, needle = fresh_secret(text)
    io = {"kept by the script": KeepingIO, "refused": RefusingIO, "failed": FailingIO,
          "CXIO": lambda: CXv12_3.CXIO(pair[0].fileno())}[io_kind]()
    with released(needle) as seen:
        if io_kind == "failed":
            with pytest.raises(OSError, match="no room"):
                level.live.doAuth(io, "admin", pwd)
        else:
            assert level.live.doAuth(io, "admin", pwd) is (io_kind != "refused")
        if io_kind == "kept by the script":
            # Held by the script, the message is whole until the script drops it.
            assert level.hooks.msg_body(io.queue[0]) == s("admin") + s(needle)
        del io
    assert_wiped(seen)
    assert seen["PyMem_Free"] >= 1 and seen["free"] >= 1  # the password's copy, the message


@pytest.mark.parametrize("level", LEVELS, ids=LEVEL_IDS)
def test_a_live_login_too_long_for_one_message_leaves_no_password_in_released_memory(level):
    pwd, needle = fresh_secret()
    io = KeepingIO()
    with released(needle) as seen:
        with pytest.raises(ValueError, match="request does not fit into one message"):
            level.live.doAuth(io, "u" * (BODY - 8), pwd)
        with pytest.raises(TypeError, match="embedded null character"):
            level.live.doAuth(io, "admin", pwd + "\0")
    assert io.queue == []
    assert_wiped(seen)
    assert seen["PyMem_Free"] >= 2


# ---- a password the appliance sends


def resource(rid: int, proxypassword: str) -> bytes:
    return pack(RESOURCE_FORMAT, rid, "config", "10.0.0.1", "proxy", proxypassword, 1, 0, "", "", 0, 0, "ok")


def wait_for_frames(sock, frames: list) -> None:
    """Waits until the appliance made its frames (it fills the list) and the socket holds all of
    their bytes, not yet read."""
    deadline = time.monotonic() + TIMEOUT
    while not frames or struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0] \
            < sum(6 + len(f.body) for f in frames):
        assert time.monotonic() < deadline, "the replies did not arrive"
        time.sleep(0.002)


@pytest.mark.parametrize("taken", [True, False], ids=["reply taken", "reply left in the input"])
@pytest.mark.parametrize("db", TEST_DBS)
def test_a_proxy_password_from_the_appliance_is_left_nowhere(connect, db, taken):
    """A resource-list reply carrying a proxy password, received through a real connection: once
    the script dropped what it got and the handle is released, no released block and no chunk on
    the module's free-chunk list holds the password, whether the script took the reply or left it
    in the handle's input."""
    pwd, needle = fresh_secret()
    conn, appliance = connect(db)
    conn.check_version()
    assert conn.login("admin", "secret") is not None
    session = conn.open_session()
    replies = []

    def answer(_, req):
        replies.extend([reply(REPLY_DATA, req, resource(3, "")), reply(REPLY_DATA, req, resource(4, pwd))])
        return replies
    appliance.appliance.reply_next(REQ_RESOURCE_LIST, answer)
    with released(needle) as seen:
        cid = session.resource_resource_list()
        if taken:
            got = session.resource_resource_list_handle(conn.call(cid), None)
            got = session.resource_resource_list_handle(conn.call(cid), got)
            assert [d["proxypassword"] for d in got.convert(None)] == ["", pwd]
            del got
        else:
            conn.flush()
            # Both replies wait in the socket: one read pump takes them into the handle's input
            # and hands out the first; the second, with the password, stays there.
            wait_for_frames(conn.sock, replies)
            assert conn.handle.readmsg().get_cid() == cid
            assert any(needle in c for c in db._input_chunks(conn.handle))
        conn.close()
        del conn.handle, conn.io, session
    assert_wiped(seen, records=True)
    assert sum(needle in c for c in db._free_chunks()) == 0


@pytest.mark.parametrize("taken", [True, False], ids=["frame taken", "frame left in the input"])
def test_a_password_frame_received_by_cxio_is_left_nowhere(make_appliance, taken):
    """A frame carrying a password, received by a CXIO (of the I/O module's test build): once the
    script dropped the message and the CXIO, no released block and no chunk on the I/O module's
    free-chunk list holds the password, whether the script took the frame or left it in the input."""
    pwd, needle = fresh_secret()
    appliance = make_appliance(protocol="live")
    with appliance.client_socket() as sock:
        io = CXIOTestv12_3.CXIO(sock.fileno())
        assert Script(io, sock).negotiate() == 1
        sent = Frame(0x30001, s("admin") + s(needle))
        with released(needle) as seen:
            appliance.conn.send(sent)
            wait_for_frames(sock, [sent])
            assert io.doRead() is True
            assert any(needle in c for c in CXIOTestv12_3._input_chunks(io))
            if taken:
                msg = io.readMsg()
                assert (msg.cmd(), hooks.msg_body(msg)) == (sent.code, sent.body)
                del msg
            del io
    assert_wiped(seen, records=taken)
    assert sum(needle in c for c in CXIOTestv12_3._free_chunks()) == 0
