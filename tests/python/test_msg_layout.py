"""A message record read and written at its fixed offsets, the way a script's own C extension does.
A CXMsg holds a pointer to its record right behind the object header; in the record the magic
(u32) sits at offset 0, the message code (u32) at 4, the read cursor (u16) at 8, the body length
(u16) at 10 and the body at 12. Requests of the live modules, replies their parsers read, and
frames CXIO sends and receives are all found there, byte for byte."""
import ctypes

import pytest

import CXv12_3
from live_support import LEVEL_IDS, LEVELS
from test_io import connect, live, session  # noqa: F401  (fixtures)
from test_released_secrets import KeepingIO


def record(msg) -> int:
    """The address of the record behind a CXMsg."""
    return ctypes.c_void_p.from_address(id(msg) + object.__basicsize__).value


def read_record(msg):
    """(magic, code, cursor, body) read at the fixed offsets."""
    r = record(msg)
    length = ctypes.c_uint16.from_address(r + 10).value
    return (ctypes.c_uint32.from_address(r).value, ctypes.c_uint32.from_address(r + 4).value,
            ctypes.c_uint16.from_address(r + 8).value, ctypes.string_at(r + 12, length))


def write_body(msg, body: bytes) -> None:
    """Puts body into the record at offset 12 and sets length and cursor, as a received message."""
    r = record(msg)
    ctypes.memmove(r + 12, body, len(body))
    ctypes.c_uint16.from_address(r + 10).value = len(body)
    ctypes.c_uint16.from_address(r + 8).value = 0


# Requests with their codes and exact bodies.
REQUESTS = [
    (lambda live, io: live.dynAdd(io, 7, "10.0.0.1", "sub"), 0x2044C,
     b"\0\0\0\x07" b"\0\0\0\x0910.0.0.1\0" b"\0\0\0\x04sub\0"),
    (lambda live, io: live.doAuth(io, "admin", "pw"), 0x20001, b"\0\0\0\x06admin\0" b"\0\0\0\x03pw\0"),
    (lambda live, io: live.netobjectShow(io, 258), 0x200C8, b"\0\0\x01\x02"),
    (lambda live, io: live.requestUpdate(io), 0x20002, b""),
]


@pytest.mark.parametrize("level", LEVELS, ids=LEVEL_IDS)
def test_live_requests_are_found_at_the_fixed_offsets(level):
    io = KeepingIO()
    for call, _, _ in REQUESTS:
        assert call(level.live, io) is True
    assert [read_record(m) for m in io.queue] == [(0x12345, code, 0, body) for _, code, body in REQUESTS]


@pytest.mark.parametrize("level", LEVELS, ids=LEVEL_IDS)
def test_new_messages_are_found_at_the_fixed_offsets(level):
    assert read_record(level.msgmod.newMsg(0x10203)) == (0x12345, 0x10203, 0, b"")


VBS_BODY = (b"\0\0\0\x03m1\0" b"\0\0\0\x05" b"\0\0\0\x06" + b"\0" * 7 + b"\x01" + b"\0" * 7 + b"\x02"
            + b"\0" * 7 + b"\x03" + b"\0\0\0\x02n\0" b"\0\0\0\x01\0" b"\0\0\0\x0a" b"\0\0\0\x0b" b"\0\0\0\x0c")


@pytest.mark.parametrize("level", LEVELS, ids=LEVEL_IDS)
def test_bodies_written_at_offset_12_are_parsed(level):
    msg = level.msgmod.newMsg(0x205AA)
    write_body(msg, b"\0\0\x01\x02")
    assert level.live.handleEperm(msg) == 258
    assert read_record(msg)[2] == 4  # the cursor moved behind the field

    write_body(msg, VBS_BODY)
    got = []
    level.live.handleVbsQuery(msg, got)
    assert got == [{"machineid": "m1", "id": 5, "extra": 6, "inbound": 1, "outbound": 2, "bidirectional": 3,
                    "name": "n", "splitname": "", "inbound speed": 10, "outbound speed": 11,
                    "bidirectional speed": 12}]
    assert read_record(msg)[2] == len(VBS_BODY)


def test_cxio_sends_and_receives_bodies_at_offset_12(session):
    script, conn = session
    msg = LEVELS[0].msgmod.newMsg(0x30001)
    write_body(msg, b"written-at-12")
    script.send(msg)
    [f] = conn.wait_frames(1)
    assert (f.code, f.body) == (0x30001, b"written-at-12")

    conn.send((0x30002, b"read-at-12"))
    [got] = script.receive(1)
    assert read_record(got) == (0x12345, 0x30002, 0, b"read-at-12")
