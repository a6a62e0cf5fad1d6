"""Memory that held a password is wiped before it goes back to the allocator, whoever releases it:
the modules' own copy of a password argument, and every request message that carried one, queued
or not, also when the script's I/O object keeps the message and drops it later. The test module
watches every block that the modules release (through free and PyMem_Free) for the password."""
import gc
import os
from contextlib import contextmanager

import pytest

import CXDBv11
import CXDBv12_0
import CXDBv12_1
import CXDBv12_2
import CXDBv12_3
import CXTestv12_3 as hooks
import CXv12_3
from live_support import LEVEL_IDS, LEVELS, s
from test_db_secrets import PASSWORD_REQUESTS

DBS = [CXDBv12_3, CXDBv12_2, CXDBv12_1, CXDBv12_0, CXDBv11]
BODY = 32768


def fresh_secret(text=True):
    """A password no other test used, as str (non-ASCII, so it is encoded) or bytes; and its bytes."""
    token = os.urandom(6).hex()
    pwd = f"Wipe-{token}-\u00e9" if text else f"Wipe-{token}-".encode() + b"\xfe"
    return pwd, pwd.encode() if text else pwd


@contextmanager
def released(needle: bytes):
    """Watches the blocks the modules release inside the block (and by the collection at its end):
    {"free": count, "PyMem_Free": count, "held": [(allocator, size) of blocks holding needle]}."""
    seen = {}
    hooks.heap_watch(needle)
    try:
        yield seen
        gc.collect()
    finally:
        seen.update(hooks.heap_seen())


# ---- the watch itself


def test_the_watch_sees_request_bodies_released_without_a_wipe(pair):
    """An ordinary request is released as it is (no wipe): the watch sees the bytes in it, in the
    block the database module releases and in the one the message module releases."""
    marker, needle = fresh_secret()
    handle = CXDBv12_3.CXDBAPIHandle(CXv12_3.CXIO(pair[0].fileno()))
    session = handle.session_new_handle(CXDBv12_3.CXMessage())
    with released(needle) as seen:
        assert session.ping(marker) != 0
    assert [by for by, _ in seen["held"]] == ["free"]

    kept = []
    io = type("IO", (), {"writeMsg": lambda self, msg: kept.append(msg) or True})()
    with released(needle) as seen:
        assert LEVELS[0].live.dynAdd(io, 1, "10.0.0.1", marker) is True
        kept.clear()
    assert [by for by, _ in seen["held"]] == ["free"]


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
    assert seen["held"] == []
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
    assert seen["held"] == []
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
    assert io.queue == [] and seen["held"] == []
    assert seen["PyMem_Free"] >= 2
