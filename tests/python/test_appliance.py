"""Self-test of the fake appliance, driven by a small blocking client written here."""
import os
import socket
import struct

import pytest

import appliance as fake
from appliance import (CLIENT_GREETING, RC4, REPLY_DATA, REPLY_ERROR, REQ_AUTH, REQ_FEATURES_GET,
                       REQ_PING, REQ_RELOAD, REQ_RESTART, REQ_SESSION_NEW, SERVER_GREETING, Frame,
                       WireError, pack, reply, unpack)


class Client:
    """The client side of the transport, blocking with a timeout."""

    def __init__(self, appl, greeting=CLIENT_GREETING):
        self.sock = appl.client_socket(blocking=True)
        self.sock.settimeout(5)
        self.greeting = greeting

    def recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            got = self.sock.recv(n - len(buf))
            if not got:
                raise EOFError(len(buf))
            buf += got
        return buf

    def handshake(self):
        assert self.recv_exact(4) == SERVER_GREETING
        self.sock.sendall(self.greeting)
        e, n = (int.from_bytes(self.recv_exact(128), "big") for _ in range(2))
        self.k1 = os.urandom(64)
        self.sock.sendall(pow(int.from_bytes(self.k1, "big"), e, n).to_bytes(128, "big"))
        self.rx = RC4(self.k1)
        self.k2 = self.rx.crypt(self.recv_exact(64))
        self.tx = RC4(self.k2)
        return self

    def send(self, code, body=b""):
        self.sock.sendall(self.tx.crypt(fake.frame(code, body)))

    def request(self, code, sid, cid, fields=b""):
        self.send(code, pack("II", sid, cid) + fields)

    def recv(self):
        code, length = struct.unpack(">IH", self.rx.crypt(self.recv_exact(6)))
        return Frame(code, self.rx.crypt(self.recv_exact(length)))


@pytest.fixture
def connect():
    """connect(appliance, ...) makes a Client; their sockets are closed when the test ends."""
    clients = []

    def make(appl, **options):
        clients.append(Client(appl, **options))
        return clients[-1]

    yield make
    for c in clients:
        c.sock.close()


def test_rc4_gives_the_published_keystream_across_calls():
    for key, plain, cipher in [(b"Key", b"Plaintext", "bbf316e8d940af0ad3"),
                               (b"Wiki", b"pedia", "1021bf0420"),
                               (b"Secret", b"Attack at dawn", "45a01f645fc35b383552544b9bf5")]:
        assert RC4(key).crypt(plain).hex() == cipher
        split = RC4(key)
        assert (split.crypt(plain[:4]) + split.crypt(plain[4:])).hex() == cipher


def test_keys_are_working_1024_bit_pairs():
    small = fake.generate_key(512, seed=1)
    for key, bits in [(fake.TEST_KEY, 1024), (fake.OTHER_KEY, 1024), (small, 512)]:
        assert key.e == 65537 and key.n.bit_length() == bits
        m = int.from_bytes(b"\x5a" * 64, "big") % key.n
        assert pow(pow(m, key.e, key.n), key.d, key.n) == m
    assert fake.TEST_KEY.n != fake.OTHER_KEY.n


@pytest.mark.parametrize("fmt, values, hexbytes", [
    ("s", (None,), "00000000"),
    ("s", ("",), "0000000100"),
    ("s", (b"ab\xff",), "0000000461 62ff00"),
    ("Q", (1,), "0000000000000001"),
    ("BHIQ", (1, 0x203, 0x4050607, 0x08090a0b0c0d0e0f), "01 0203 04050607 08090a0b0c0d0e0f"),
    ("2I3r", (7, 8, b"xyz"), "00000007 00000008 78797a"),
])
def test_fields_encode_and_decode(fmt, values, hexbytes):
    data = bytes.fromhex(hexbytes)
    assert pack(fmt, *values) == data
    assert pack(fmt, *unpack(fmt, data)) == data  # strings decode to str, byte for byte


@pytest.mark.parametrize("fmt, hexbytes", [
    ("I", "000000"),          # short integer
    ("s", "0000000561"),      # string bytes missing
    ("s", "0000000261 62"),   # no NUL where the length says
    ("B", "0102"),            # bytes left over
])
def test_fields_reject_malformed_bodies(fmt, hexbytes):
    with pytest.raises(WireError):
        unpack(fmt, bytes.fromhex(hexbytes))


def test_reply_headers_follow_the_reply_code():
    req = Frame(REQ_PING, pack("II", 7, 9), sid=7, cid=9)
    assert reply(REPLY_DATA, req, b"\x01").body == pack("II", 7, 9) + b"\x01"
    assert reply(REPLY_ERROR, req, error="boom").body == pack("IIs", 7, 9, "boom")
    assert reply(fake.REPLY_COMMIT, req, error=None).body == pack("Is", 7, None)
    assert reply(fake.REPLY_RESTARTING, req, pack("s", "x")).body == pack("s", "x")
    assert reply(0x2000a, req, b"raw").body == b"raw"


def test_a_whole_database_session_with_the_default_answers(make_appliance, connect):
    appl = make_appliance(k2=bytes(range(64)), greeting=(122, "v12.2", "second"), login=(1, 5, 2**64 - 1))
    c = connect(appl).handshake()
    conn = appl.conn
    assert c.k2 == bytes(range(64)) and conn.k1 == c.k1
    assert unpack("Iss", c.recv().body) == (122, "v12.2", "second")

    c.send(REQ_AUTH, pack("ss", "admin", "s3cret"))
    answer = c.recv()
    assert (answer.code, unpack("BQQ", answer.body)) == (fake.REPLY_AUTH, (1, 5, 2**64 - 1))
    c.request(REQ_SESSION_NEW, 0, 1, pack("B", 0))
    c.request(REQ_SESSION_NEW, 0, 2, pack("B", 0))
    first, second = (unpack("III", c.recv().body) for _ in range(2))
    assert first[:2] == (0, 1) and second[:2] == (0, 2) and first[2] != second[2]
    sid = first[2]
    c.request(REQ_PING, sid, 3, pack("s", "hello"))
    assert unpack("IIs", c.recv().body) == (sid, 3, "hello")
    c.request(REQ_FEATURES_GET, sid, 4)
    assert unpack("IIQ", c.recv().body) == (sid, 4, 0x1FF)
    for code, notice in [(REQ_RESTART, fake.REPLY_RESTARTING), (REQ_RELOAD, fake.REPLY_RELOADING)]:
        c.request(code, 0, 5, pack("s", "why"))
        got = c.recv()
        assert (got.code, unpack("s", got.body)) == (notice, ("why",))

    frames = conn.wait_frames(7)
    assert conn.user == "admin" and conn.sessions == [first[2], second[2]]
    assert frames[0].sid is None and frames[0].fields("ss") == ("admin", "s3cret")
    assert [(f.code, f.sid, f.cid) for f in frames[3:5]] == [(REQ_PING, sid, 3), (REQ_FEATURES_GET, sid, 4)]
    assert "s3cret" not in repr(frames)


def test_scripted_answers_take_precedence_once(make_appliance, connect):
    appl = make_appliance(login=b"\x01\x00")  # a truncated login answer
    appl.reply_next(REQ_PING, lambda conn, req: [reply(REPLY_ERROR, req, error="busy"),
                                                reply(REPLY_DATA, req, pack("s", "late"))])
    appl.reply_next(REQ_PING, [])
    appl.on(0x1ffff, Frame(0x2000a, b"odd"))
    c = connect(appl).handshake()
    c.recv()
    c.send(REQ_AUTH, pack("ss", "u", None))
    assert c.recv().body == b"\x01\x00"
    for cid in (1, 2, 3):
        c.request(REQ_PING, 1, cid, pack("s", "p"))
    c.request(0x1ffff, 1, 4)
    assert unpack("IIs", c.recv().body) == (1, 1, "busy")
    assert unpack("IIs", c.recv().body) == (1, 1, "late")
    assert unpack("IIs", c.recv().body) == (1, 3, "p")  # cid 2 got no answer
    assert (c.recv().code, appl.errors) == (0x2000a, [])


def test_send_modes_reach_the_client_intact(make_appliance, connect):
    appl = make_appliance(greeting=None)
    c = connect(appl).handshake()
    conn = appl.conn
    conn.send(Frame(1, b"a" * 20), piece=3, pause=0.02)
    conn.send((2, b"b"), (3, b""))
    conn.send_raw(fake.frame(4, b"x" * 40000))  # a broken frame, length above 32768
    conn.send(Frame(5, b"end"))
    assert c.recv().body == b"a" * 20
    assert conn.wait_writes(4 + 9)[4:13] == [3] * 8 + [2]  # after the 4 handshake steps: 9 pieces
    got = [c.recv() for _ in range(4)]
    assert [(f.code, len(f.body)) for f in got] == [(2, 1), (3, 0), (4, 40000), (5, 3)]
    conn.close()
    with pytest.raises(EOFError):
        c.recv()


@pytest.mark.parametrize("step, bytes_before_eof", [(1, 0), (2, 4), (3, 4), (4, 132), (5, 260), (6, 260)])
def test_close_at_each_handshake_step(make_appliance, step, bytes_before_eof, connect):
    appl = make_appliance(close_at_step=step)
    c = connect(appl)
    got = b""
    while True:
        more = c.sock.recv(4096)
        if not more:
            break
        got += more
        if len(got) == 4:
            c.sock.sendall(CLIENT_GREETING)
        if len(got) == 260:
            c.sock.sendall(bytes(128))
    assert len(got) == bytes_before_eof
    assert appl.conn.error == f"closed at step {step}"


def test_handshake_misbehaviour(make_appliance, connect):
    dribbling = make_appliance(dribble=(16, 0.005))
    c = connect(dribbling).handshake()
    assert dribbling.conn.wait_writes(21)[:21] == [4] + [16] * 20  # greeting, then 128, 128 and 64 bytes
    assert c.recv().code == fake.REPLY_VERSION

    wrong = make_appliance(server_greeting=b"XXXX")
    with pytest.raises(AssertionError):
        connect(wrong).handshake()

    picky = make_appliance()
    with pytest.raises(EOFError):
        connect(picky, greeting=b"CXC\x02").handshake()
    assert picky.conn.error == "bad client greeting 43584302"


def test_paused_reading_backs_up_the_client(make_appliance, connect):
    appl = make_appliance(greeting=None, rcvbuf=4096)
    c = connect(appl).handshake()
    appl.conn.pause_reading()
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8192)
    c.sock.setblocking(False)
    pending, frames = b"", 0
    for _ in range(10000):  # well below 10 MB before the socket would block
        if not pending:
            pending, frames = c.tx.crypt(fake.frame(7, bytes(1000))), frames + 1
        try:
            pending = pending[c.sock.send(pending):]
        except BlockingIOError:
            break
    else:
        pytest.fail("the client's socket never filled up")
    assert not appl.conn.received(frames)
    appl.conn.resume_reading()
    c.sock.setblocking(True)
    c.sock.sendall(pending)
    assert len(appl.conn.wait_frames(frames)) == frames


def test_waits_time_out_and_stop_ends_everything(make_appliance, connect):
    appl = make_appliance(protocol="live", timeout=0.2)
    c = connect(appl).handshake()
    c.send(0x123, b"\x01")
    assert [(f.code, f.sid, f.body) for f in appl.conn.wait_frames(1)] == [(0x123, None, b"\x01")]
    with pytest.raises(TimeoutError, match="2 frames"):
        appl.conn.wait_frames(2)
    with pytest.raises(TimeoutError):
        appl.connection(1)
    appl.stop()
    assert appl.conn.closed.is_set() and not appl.conn.thread.is_alive()
    with pytest.raises(OSError):
        socket.create_connection(appl.address, timeout=1)


def test_a_request_shorter_than_its_header_is_reported(make_appliance, connect):
    appl = make_appliance()
    c = connect(appl).handshake()
    c.send(REQ_PING, b"\x00\x00\x00\x01")
    appl.conn.wait_frames(1)
    assert appl.errors == ["Frame(0x10103, 4 body bytes) is shorter than the request header"]
    appl.errors.clear()


def test_file_service_upload_and_download_on_the_wire(make_appliance, connect):
    from appliance.wire import (REQ_FILESERV_DOWNLOAD, REQ_FILESERVE_UPLOAD, REQ_FILESERVE_UPLOAD_DATA,
                                REQ_FILESERVE_UPLOAD_FINAL)
    appl = make_appliance(greeting=None)
    appl.files.piece = 5000
    c = connect(appl).handshake()
    data = os.urandom(12000)
    c.request(REQ_FILESERVE_UPLOAD, 1, 1, pack("Is", 7, "f"))
    transfer, = unpack("III", c.recv().body)[2:]
    c.request(REQ_FILESERVE_UPLOAD_DATA, 1, 2, pack("I", transfer) + fake.chunks(data))
    assert c.recv().code == fake.REPLY_OK
    c.request(REQ_FILESERVE_UPLOAD_FINAL, 1, 3, pack("IIs", 7, transfer, "f"))
    assert c.recv().code == fake.REPLY_OK
    assert appl.files.files == {(7, "f"): data}
    c.request(REQ_FILESERV_DOWNLOAD, 1, 4, pack("Is", 7, "f"))
    replies = [c.recv() for _ in range(3)]  # 5000, 5000 and 2000 bytes
    got, first = b"", True
    for r in replies:
        rd = fake.Reader(r.body, 8)
        if first:
            assert rd.unpack("I") == (12000,)
            first = False
        while rd.remaining:
            n, = rd.unpack("H")
            assert 0 < n <= 4096
            got += rd.take(n)
    assert got == data
    c.request(REQ_FILESERV_DOWNLOAD, 1, 5, pack("Is", 7, "g"))
    assert unpack("IIs", c.recv().body) == (1, 5, "no file 'g' in category 7")


# Requests that no Session method sends, each naming a rule, an object or a user the appliance
# does not hold.
@pytest.mark.parametrize("code, fields, text", [
    (0x13008, pack("Is", 4242, "t"), "no firewall rule 4242"),
    (0x1700a, pack("Is", 4242, "t"), "no shaping rule 4242"),
    (0x1800a, pack("Is", 4242, "t"), "no statistics rule 4242"),
    (0x16009, pack("Is", 4242, "t"), "no shaping object 4242"),
    (0x18509, pack("Is", 4242, "t"), "no statistics object 4242"),
    (0x18505, pack("IBBIIHIIIIss", 4242, 0, 0, 1, 2, 60, 3, 4, 5, 6, "host", ""), "no statistics object 4242"),
    (0x19206, pack("sQQQ", "nobody", 1, 2, 3), "no user 'nobody'"),
])
def test_requests_without_a_session_method_are_refused_for_what_is_not_held(make_appliance, connect, code,
                                                                             fields, text):
    c = connect(make_appliance(greeting=None)).handshake()
    c.request(code, 1, 9, fields)
    answer = c.recv()
    assert (answer.code, unpack("IIs", answer.body)) == (REPLY_ERROR, (1, 9, text))


@pytest.mark.parametrize("body, fault", [
    (b"", "data request without data"),
    (b"\x00\x00", "chunk of 0 bytes"),
    (b"\x10\x01" + bytes(4097), "chunk of 4097 bytes"),
    (b"\x00\x05ab", "5 bytes wanted"),
    (fake.chunks(bytes(31769)), "data request with 31769 bytes"),
])
def test_file_service_refuses_malformed_data_requests(make_appliance, connect, body, fault):
    from appliance.wire import REQ_FILESERVE_UPLOAD, REQ_FILESERVE_UPLOAD_DATA
    appl = make_appliance(greeting=None)
    c = connect(appl).handshake()
    c.request(REQ_FILESERVE_UPLOAD, 1, 1, pack("Is", 7, "f"))
    transfer, = unpack("III", c.recv().body)[2:]
    c.request(REQ_FILESERVE_UPLOAD_DATA, 1, 2, pack("I", transfer) + body)
    c.request(REQ_FILESERVE_UPLOAD_DATA, 1, 3, pack("I", transfer + 1) + fake.chunks(b"x"))
    # the faulty one got no answer
    assert unpack("IIs", c.recv().body) == (1, 3, f"no upload open as transfer {transfer + 1}")
    assert len(appl.errors) == 1 and fault in appl.errors[0]
    appl.errors.clear()
