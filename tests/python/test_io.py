"""CXv12_3.CXIO end to end: a real loopback socket to the fake appliance, driven from a select loop."""
import fcntl
import gc
import os
import select
import socket
import struct
import traceback
import weakref

import pytest

import CXflickav11
import CXflickav12_0
import CXflickav12_1
import CXflickav12_2
import CXflickav12_3
import CXMsgv12_2
import CXMsgv12_3
import CXTestv12_3 as hooks
import CXv12_3
from appliance import OTHER_KEY, TEST_KEY, frame
from helpers import Script

RINGBUF = 1 << 20
IO_CHUNK = 4096


@pytest.fixture
def live(make_appliance):
    """make(**options): a live-protocol appliance (records frames, answers nothing by itself)."""
    return lambda **options: make_appliance(protocol="live", **options)


@pytest.fixture
def connect():
    """connect(appliance, sndbuf=None, **cxio_options) -> Script over a fresh non-blocking socket."""
    socks = []

    def make(appl, sndbuf=None, **options):
        sock = appl.client_socket()
        if sndbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, sndbuf)
        socks.append(sock)
        return Script(CXv12_3.CXIO(sock.fileno(), **options), sock)

    yield make
    for sock in socks:
        sock.close()


@pytest.fixture
def session(live, connect):
    """A completed handshake: (script, the appliance's connection)."""
    appl = live()
    script = connect(appl)
    assert script.negotiate() == 1
    return script, appl.conn


def body_of(msg):
    return msg.cmd(), hooks.msg_body(msg)


def key_bytes(key):
    return key.e.to_bytes(128, "big"), key.n.to_bytes(128, "big")


def tb_names(excinfo):
    return [frame.name for frame in traceback.extract_tb(excinfo.tb)]


# --- handshake ---

@pytest.mark.parametrize("dribble", [None, (7, 0.002)], ids=["whole", "split"])
def test_handshake_reports_the_server_key(live, connect, dribble):
    appl = live(dribble=dribble)
    script = connect(appl)
    assert (script.io.negotiate_want_read(), script.io.negotiate_want_write()) == (1, 0)
    assert script.io.server_key() is None
    assert script.negotiate() == 1
    appl.conn.wait_handshake()
    assert script.io.server_key() == key_bytes(TEST_KEY)
    assert (script.io.negotiate_want_read(), script.io.negotiate_want_write()) == (0, 0)
    assert script.io.negotiate(1, 1) == 1


@pytest.mark.parametrize("pinned, result", [
    (key_bytes(TEST_KEY), 1),
    # Numbers without their leading zeros are the same key.
    ((TEST_KEY.e.to_bytes(3, "big"), TEST_KEY.n.to_bytes(128, "big")), 1),
    (key_bytes(OTHER_KEY), -1),
    ((TEST_KEY.e.to_bytes(3, "big"), OTHER_KEY.n.to_bytes(128, "big")), -1),
], ids=["same", "short-exponent", "other", "other-modulus"])
def test_pinned_server_key(live, connect, pinned, result):
    appl = live()
    script = connect(appl, server_key=pinned)
    assert script.negotiate() == result
    if result == -1:
        assert script.io.server_key() is None


@pytest.mark.parametrize("key, exc", [
    ((b"\1",), TypeError),
    ([b"\1", b"\2"], TypeError),
    (("ab", b"\2"), TypeError),
    ((b"\1", b"\2" * 129), ValueError),
])
def test_bad_server_key_argument(key, exc):
    with pytest.raises(exc) as excinfo:
        CXv12_3.CXIO(0, server_key=key)
    assert "CXv12_3.CXIO.__init__" in tb_names(excinfo)


@pytest.mark.parametrize("step", [1, 2, 4, 6])
def test_peer_closing_during_the_handshake_fails_it(live, connect, step):
    script = connect(live(close_at_step=step))
    assert script.negotiate() == -1


def test_stream_refused_before_the_handshake(live, connect):
    appl = live()
    script = connect(appl)
    assert script.io.writeMsg(CXMsgv12_3.newMsg(1)) is True
    assert script.io.doWrite() is False
    assert script.io.doRead() is False
    assert script.negotiate() == 1


# --- frames ---

BODIES = [b"", b"x", bytes(range(256)) * 8, os.urandom(32768)]


def test_frames_both_ways(session):
    script, conn = session
    msgs = [hooks.make_msg(0x30000 + i, body) for i, body in enumerate(BODIES)]
    script.send(*msgs)
    got = conn.wait_frames(len(BODIES))
    assert [(f.code, f.body) for f in got] == [body_of(m) for m in msgs]
    # The messages stay with the script after queuing.
    assert [m.cmd() for m in msgs] == [0x30000 + i for i in range(len(BODIES))]

    conn.send(*[(0xFFFFFFFF - i, body) for i, body in enumerate(BODIES)])
    assert [body_of(m) for m in script.receive(len(BODIES))] == \
        [(0xFFFFFFFF - i, body) for i, body in enumerate(BODIES)]
    assert hooks.io_buffered(script.io) == (0, 0)


def test_largest_body_goes_out_in_pieces(session):
    script, conn = session
    assert script.io.writeMsg(hooks.make_msg(9, b"z" * 32768)) is True
    assert hooks.io_buffered(script.io) == (0, 32774)
    queued = []
    while script.io.wantWrite():
        script.step(read=False)
        queued.append(hooks.io_buffered(script.io)[1])
    steps = [a - b for a, b in zip([32774] + queued, queued)]
    assert all(0 <= s <= IO_CHUNK for s in steps) and queued[-1] == 0
    assert conn.wait_frames(1)[0].body == b"z" * 32768


def test_sent_bytes_do_not_stay_in_the_output_chunks(session):
    script, conn = session
    secret = b"s3cret-login-bytes"
    # The secret straddles the end of the first 4096-byte piece.
    body = b"u" * (IO_CHUNK - 6 - 8) + secret
    script.send(hooks.make_msg(0x30001, body))
    assert conn.wait_frames(1)[0].body == body
    assert hooks.io_buffered(script.io) == (0, 0)
    assert not any(secret[:8] in c or secret[8:] in c for c in hooks.io_out_chunks(script.io))


SIOCOUTQNSD = 0x894B  # Linux: bytes in a TCP socket's send queue not sent yet


def unsent(sock):
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), SIOCOUTQNSD, bytes(4)))[0]


@pytest.mark.parametrize("body", [10, IO_CHUNK - 6, IO_CHUNK - 5, 20000],
                         ids=["small", "one-piece", "two-pieces", "five-pieces"])
def test_last_piece_is_not_held_back(session, body):
    # A piece with more queued behind it may wait in the kernel for the next one;
    # once doWrite has sent the last queued byte, the kernel has sent every byte.
    script, conn = session
    script.send(hooks.make_msg(9, b"q" * body))
    assert unsent(script.sock) == 0
    assert conn.wait_frames(1)[0].body == b"q" * body


SMALL = [(7, b"abc"), (8, bytes(range(20))), (9, b"")]
LARGE = [(7, b"abc"), (8, os.urandom(9000)), (9, b"")]


@pytest.mark.parametrize("piece, frames", [(1, SMALL), (5, SMALL), (1000, LARGE), (4099, LARGE)])
def test_peer_splitting_every_write(session, piece, frames):
    script, conn = session
    conn.send(*frames, piece=piece, pause=0.0005)
    assert [body_of(m) for m in script.receive(3)] == frames


def test_peer_packing_frames_into_one_write(session):
    script, conn = session
    frames = [(i, bytes([i]) * i) for i in range(1, 60)]
    conn.send(*frames)
    assert [body_of(m) for m in script.receive(len(frames))] == frames


def test_readmsg_waits_for_the_whole_frame(session):
    script, conn = session
    conn.send_raw(frame(5, b"0123456789")[:9])
    script.run(lambda: hooks.io_buffered(script.io)[0] == 9)
    assert script.io.readMsg() is None
    conn.send_raw(frame(5, b"0123456789")[9:])
    assert [body_of(m) for m in script.receive(1)] == [(5, b"0123456789")]


@pytest.mark.parametrize("split", [False, True], ids=["one-write", "header-first"])
def test_broken_frame_is_dropped_and_the_next_one_delivered(session, split):
    script, conn = session
    broken = frame(1, b"\xee" * 32769, length=32769)
    good = frame(2, b"good")
    if split:
        conn.send_raw(broken[:100])
        script.run(lambda: hooks.io_buffered(script.io)[0] == 100)
        assert script.io.readMsg() is None
        conn.send_raw(broken[100:] + good)
    else:
        conn.send_raw(broken + good)
    assert [body_of(m) for m in script.receive(1)] == [(2, b"good")]
    assert hooks.io_buffered(script.io) == (0, 0)


def test_partial_sends_keep_the_stream_intact(live, connect):
    appl = live(rcvbuf=4096)
    script = connect(appl, sndbuf=4096)
    assert script.negotiate() == 1
    conn = appl.conn
    conn.pause_reading()
    msgs = [hooks.make_msg(i, os.urandom(30000)) for i in range(20)]
    for m in msgs:
        assert script.io.writeMsg(m) is True
    # Flush until the socket stops accepting: the kernel takes part of a piece at times.
    partial, stalled = 0, 0
    while stalled < 20:
        before = hooks.io_buffered(script.io)[1]
        assert script.io.doWrite() is True
        sent = before - hooks.io_buffered(script.io)[1]
        partial += 0 < sent < min(before, IO_CHUNK)
        stalled = stalled + 1 if sent == 0 else 0
    assert script.io.wantWrite() == 1
    conn.resume_reading()
    script.run(lambda: not script.io.wantWrite(), read=False)
    got = conn.wait_frames(len(msgs))
    assert [(f.code, f.body) for f in got] == [body_of(m) for m in msgs]
    assert partial > 0


def test_writemsg_refuses_a_frame_that_does_not_fit(session):
    script, conn = session
    big = hooks.make_msg(3, bytes(32768))
    fits = RINGBUF // 32774
    assert [script.io.writeMsg(big) for _ in range(fits + 1)] == [True] * fits + [False]
    assert hooks.io_buffered(script.io)[1] == fits * 32774
    small = hooks.make_msg(4, bytes(RINGBUF - fits * 32774 - 6))
    assert script.io.writeMsg(small) is True
    script.run(lambda: not script.io.wantWrite(), read=False)
    assert len(conn.wait_frames(fits + 1)) == fits + 1


def test_doread_with_a_full_input_buffer(session):
    script, conn = session
    frames = [(i, bytes([i]) * 32768) for i in range(40)]  # 1.3 MB: more than the buffer holds
    conn.send(*frames)

    def waiting():
        # The appliance encrypts all 40 frames before it sends any, in pure Python, which under the
        # sanitizers takes a while: wait for them, well within the per-test limit, so that this
        # assertion is what fails when nothing comes.
        assert select.select([script.sock], [], [], 30)[0], "nothing came to read within 30 s"
        return len(script.sock.recv(1 << 20, socket.MSG_PEEK))

    # Read without taking messages out until the input buffer is full.
    while hooks.io_buffered(script.io)[0] < RINGBUF:
        waiting()
        assert script.io.doRead() is True
    before = waiting()
    assert script.io.doRead() is True
    assert hooks.io_buffered(script.io)[0] == RINGBUF
    assert waiting() >= before > 0   # nothing was taken from the socket
    script.collect()
    assert [body_of(m) for m in script.receive(len(frames))] == frames


def test_peer_closing_after_frames(session):
    script, conn = session
    conn.send((1, b"first"), (2, b"second"))
    conn.close()
    script.run(lambda: script.eof)
    assert [body_of(m) for m in script.msgs] == [(1, b"first"), (2, b"second")]
    assert script.io.doRead() is False
    assert script.io.readMsg() is None


# --- argument and state checks ---

@pytest.mark.parametrize("arg, got", [
    (None, "NoneType"),
    (CXMsgv12_2.newMsg(1), "CXMsgv12_2.CXMsg"),
    (CXMsgv12_3.CXRingbuf(), "CXMsgv12_3.CXRingbuf"),
])
def test_writemsg_type_error(session, arg, got):
    script, _ = session
    with pytest.raises(TypeError) as excinfo:
        script.io.writeMsg(arg)
    assert str(excinfo.value) == \
        f"Argument 'msg' has incorrect type (expected CXMsgv12_3.CXMsg, got {got})"
    assert tb_names(excinfo)[-1] == "CXv12_3.CXIO.writeMsg"


def test_writemsg_takes_subclasses_keywords_and_refuses_an_empty_message(session):
    script, conn = session

    class Mine(CXMsgv12_3.CXMsg):
        pass

    assert script.io.writeMsg(msg=CXMsgv12_3.newMsg(11)) is True
    with pytest.raises(ValueError):
        script.io.writeMsg(Mine())
    with pytest.raises(ValueError):
        script.io.writeMsg(CXMsgv12_3.CXMsg())
    script.run(lambda: not script.io.wantWrite(), read=False)
    assert [f.code for f in conn.wait_frames(1)] == [11]


METHODS = [("get_flicka", ()), ("negotiate_want_read", ()), ("negotiate_want_write", ()),
           ("negotiate", (1, 1)), ("server_key", ()), ("wantWrite", ()), ("doRead", ()),
           ("readMsg", ()), ("writeMsg", (CXMsgv12_3.newMsg(1),)), ("doWrite", ())]


@pytest.mark.parametrize("make", [
    lambda: CXv12_3.CXIO.__new__(CXv12_3.CXIO),
    lambda: type("Sub", (CXv12_3.CXIO,), {"__init__": lambda self: None})(),
], ids=["no-init", "subclass-without-init"])
def test_methods_of_an_uninitialised_cxio_raise(make):
    io = make()
    for name, args in METHODS:
        with pytest.raises(ValueError, match="not initialised") as excinfo:
            getattr(io, name)(*args)
        assert tb_names(excinfo)[-1] == f"CXv12_3.CXIO.{name}"
    assert hooks.io_buffered(io) is None


def test_init_argument_errors():
    io = CXv12_3.CXIO(0)
    with pytest.raises(TypeError):
        io.__init__("not a descriptor")
    assert hooks.io_buffered(io) == (0, 0)   # a refused argument keeps the connection
    fresh = CXv12_3.CXIO.__new__(CXv12_3.CXIO)
    with pytest.raises(OverflowError) as excinfo:
        fresh.__init__(1 << 40)
    assert tb_names(excinfo)[-1] == "CXv12_3.CXIO.__init__"
    assert hooks.io_buffered(fresh) is None


def test_second_init_replaces_the_connection(live, connect):
    appl = live()
    first = connect(appl)
    flicka = first.io.get_flicka()
    second = appl.client_socket()
    try:
        first.io.__init__(second.fileno())
        assert hooks.share_of(first.io)[:2] == (1, second.fileno())
        assert hooks.share_of(flicka)[:2] == (1, first.sock.fileno())
        assert Script(first.io, second).negotiate() == 1
    finally:
        second.close()


# --- Flicka ---

def test_flicka_shares_the_secure_socket(session):
    script, _ = session
    fd = script.sock.fileno()
    flickas = [script.io.get_flicka() for _ in range(2)]
    assert hooks.share_of(script.io) == (3, fd, 5)
    del flickas[1]
    assert hooks.share_of(script.io) == (2, fd, 5)
    script.io = None
    gc.collect()
    # The last holder keeps the record, handshake state included.
    assert hooks.share_of(flickas[0]) == (1, fd, 5)


def test_every_level_exports_the_one_flicka_type(session):
    script, _ = session
    flicka = script.io.get_flicka()
    for module in (CXflickav12_3, CXflickav12_2, CXflickav12_1, CXflickav12_0, CXflickav11):
        assert module.Flicka is CXflickav12_3.Flicka
        assert isinstance(flicka, module.Flicka)
        assert module.Flicka.__basicsize__ == object.__basicsize__ + 8
    assert hooks.share_of(CXflickav12_3.Flicka()) is None


def test_cxio_is_subclassable_and_collected(session):
    script, _ = session

    class Mine(CXv12_3.CXIO):
        pass

    io = Mine(script.sock.fileno())
    io.cycle = io
    assert hooks.share_of(io)[0] == 1
    ref = weakref.ref(io)
    del io
    gc.collect()
    assert ref() is None
