"""The fake appliance: a TCP server in background threads that runs the server side of the secure
transport, records every frame it receives and answers the basic database requests.

Every blocking wait is bounded: the handshake by `timeout`, the serving loops by a 0.1 s poll of the
stop flag, and the whole appliance by `lifetime`; stop() ends all threads at once.
"""
from __future__ import annotations

import collections
import os
import select
import socket
import struct
import threading
import time
from dataclasses import dataclass
from typing import Callable, Iterable

from .crypto import RC4, RsaKey
from .files import FileService
from .keys import TEST_KEY
from . import older
from .levels import Levels
from .live import LiveState
from .objects import Database, object_name
from .rules import FAMILY, RULE_TYPES, RuleStore
from . import shobj
from .stats import Statistics
from .wire import (REPLY_AUTH, REPLY_DATA, REPLY_ERROR, REPLY_OK, REPLY_RELOADING, REPLY_RESTARTING, REQ_AUTH,
                   REQ_FEATURES_GET, REQ_PING, REQ_RELOAD, REQ_RESTART, REQ_SESSION_NEW,
                   REQ_SESSION_OP02, REQ_SESSION_OP04, REQ_SESSION_OP05, Frame, NotHeld, frame,
                   has_request_header, held, login_answer, ok_answer, pack, parse_request, reply, unpack,
                   version_greeting)

SERVER_GREETING = b"CXS\x01"
CLIENT_GREETING = b"CXC\x01"
KEY_BYTES = 128   # exponent and modulus on the wire; also the encrypted K1
SESSION_KEY = 64  # K1 and K2

# A response: frames, or a callable (connection, request) -> frames or None.
Response = Frame | Iterable | Callable | None


class _Abort(Exception):
    """The handshake ends here; the message says why."""


@dataclass
class _Out:
    data: bytes
    encrypt: bool = True
    pause_after: float = 0.0


_CLOSE = object()
_RESET = object()


def _as_frames(out) -> tuple:
    return (out,) if isinstance(out, Frame) else tuple(out)


class Connection:
    """One accepted client. Methods are safe to call from the test's thread; sends are queued and
    go out in order from the connection's own thread once the handshake is done."""

    def __init__(self, appliance: Appliance, sock: socket.socket, index: int):
        self.appliance, self.index = appliance, index
        self.error: str | None = None   # why the handshake or the connection ended early
        self.k1: bytes | None = None
        self.k2 = appliance.k2 or os.urandom(SESSION_KEY)
        self.user: str | None = None    # login user name (the password is only in the frame)
        self.sessions: list[int] = []   # session ids handed out on this connection
        self.client_zones: dict = {}    # live: client zone id -> (name, [(value name, type)])
        self.client_zone_data: dict = {}  # live: client zone id -> [[figures per value], ...]
        self.handshake_done = threading.Event()
        self.closed = threading.Event()
        self._sock = sock
        self._cond = threading.Condition()
        self._frames: list[Frame] = []
        self._writes: list[int] = []      # size of every write to the socket, in order
        self._out: collections.deque = collections.deque()
        self._reading = True
        self._reading_now = True          # what the serving loop last applied
        self._inbuf = bytearray()
        self._recv_rc4 = RC4(self.k2)
        self._send_rc4: RC4 | None = None
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self.thread = threading.Thread(target=self._run, daemon=True, name=f"appliance-conn-{index}")

    # --- scripting, from the test's thread ---

    def send(self, *frames: Frame | tuple, piece: int | None = None, pause: float = 0.01) -> None:
        """Queues frames (Frame or (code, body)) as one write, or in `piece`-byte writes `pause` s apart."""
        data = b"".join(bytes(f) if isinstance(f, Frame) else frame(*f) for f in frames)
        self.send_raw(data, piece=piece, pause=pause)

    def send_raw(self, data: bytes, *, encrypt: bool = True, piece: int | None = None,
                 pause: float = 0.01) -> None:
        """Queues bytes as they are (encrypted with the stream unless encrypt=False)."""
        if piece:
            items = [_Out(bytes(data[i:i + piece]), encrypt, pause) for i in range(0, len(data), piece)]
        else:
            items = [_Out(bytes(data), encrypt)]
        with self._cond:
            self._out.extend(items)
        self._wake()

    def close(self) -> None:
        """Closes the sending side once everything queued before is sent (the client sees EOF)."""
        with self._cond:
            self._out.append(_CLOSE)
        self._wake()

    def reset(self) -> None:
        """Aborts the connection once everything queued before is sent: the client sees a reset."""
        with self._cond:
            self._out.append(_RESET)
        self._wake()

    def pause_reading(self) -> None:
        """Stops reading, so the client's sends back up (see Appliance(rcvbuf=...)); returns once
        the serving loop reads no more."""
        self._set_reading(False)

    def resume_reading(self) -> None:
        self._set_reading(True)

    @property
    def frames(self) -> list[Frame]:
        """Every frame received so far, in order."""
        with self._cond:
            return list(self._frames)

    def received(self, n: int) -> bool:
        """True once n frames have arrived; for a test's select loop."""
        with self._cond:
            return len(self._frames) >= n

    def wait_frames(self, n: int, timeout: float | None = None) -> list[Frame]:
        """Waits until n frames have arrived and returns all frames; TimeoutError otherwise."""
        self._wait(lambda: len(self._frames) >= n, timeout, f"{n} frames")
        return self.frames

    def wait_writes(self, n: int, timeout: float | None = None) -> list[int]:
        """Waits until n writes to the socket were made (handshake steps, or their pieces when
        dribbling, then each send) and returns the sizes of all so far."""
        self._wait(lambda: len(self._writes) >= n, timeout, f"{n} writes")
        with self._cond:
            return list(self._writes)

    def wait_handshake(self, timeout: float | None = None) -> None:
        self._wait(self.handshake_done.is_set, timeout, "the handshake")

    def wait_closed(self, timeout: float | None = None) -> None:
        self._wait(self.closed.is_set, timeout, "the connection to close")

    # --- the connection's thread ---

    def _wait(self, done: Callable[[], bool], timeout: float | None, what: str) -> None:
        timeout = self.appliance.timeout if timeout is None else timeout
        with self._cond:
            self._cond.wait_for(lambda: done() or self.closed.is_set(), timeout)
            if not done():
                state = f"closed: {self.error}" if self.closed.is_set() else "timed out"
                raise TimeoutError(f"connection {self.index} ({state}) while waiting for {what}; "
                                   f"{len(self._frames)} frames received")

    def _notify(self) -> None:
        with self._cond:
            self._cond.notify_all()

    def _set_reading(self, on: bool) -> None:
        with self._cond:
            self._reading = on
        self._wake()
        with self._cond:
            self._cond.wait_for(lambda: self._reading_now == on or self.closed.is_set(), self.appliance.timeout)

    def _wrote(self, n: int) -> None:
        with self._cond:
            self._writes.append(n)
            self._cond.notify_all()

    def _wake(self) -> None:
        try:
            self._wake_w.send(b"w")
        except OSError:
            pass  # already awake, or finished

    def _shutdown(self) -> None:
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._wake()

    def _run(self) -> None:
        try:
            self._handshake()
            self._serve()
        except _Abort as e:
            self.error = str(e)
            self._linger()
        except OSError as e:
            self.error = f"socket error: {e}"
        except Exception as e:  # a fault of the appliance itself: make the test see it
            self.error = repr(e)
            self.appliance._record_error(f"connection {self.index}: {e!r}")
        finally:
            for s in (self._sock, self._wake_r, self._wake_w):
                s.close()
            self.closed.set()
            self._notify()

    def _linger(self) -> None:
        """Half-closes and drains until the client closes too, so it sees EOF rather than a reset."""
        try:
            self._sock.shutdown(socket.SHUT_WR)
            self._sock.settimeout(0.1)
            deadline = time.monotonic() + self.appliance.timeout
            while not self.appliance._stopping() and time.monotonic() < deadline:
                try:
                    if not self._sock.recv(65536):
                        return
                except socket.timeout:
                    pass
        except OSError:
            pass

    def _step(self, n: int) -> None:
        if self.appliance._stopping():
            raise _Abort("appliance stopped")
        if self.appliance.close_at_step == n:
            raise _Abort(f"closed at step {n}")

    def _hs_send(self, data: bytes) -> None:
        piece, pause = self.appliance.dribble or (len(data), 0.0)
        for i in range(0, len(data), piece):
            if i and self.appliance._stop.wait(pause):
                raise _Abort("appliance stopped")
            self._sock.sendall(data[i:i + piece])
            self._wrote(len(data[i:i + piece]))

    def _recv_exact(self, n: int) -> bytes:
        buf = b""
        while len(buf) < n:
            try:
                got = self._sock.recv(n - len(buf))
            except socket.timeout:
                raise _Abort("handshake timed out") from None
            if not got:
                raise _Abort("peer closed during the handshake")
            buf += got
        return buf

    def _handshake(self) -> None:
        a, key = self.appliance, self.appliance.key
        self._sock.settimeout(a.timeout)
        self._step(1)
        self._hs_send(a.server_greeting)
        self._step(2)
        greeting = self._recv_exact(4)
        if greeting != a.client_greeting:
            raise _Abort(f"bad client greeting {greeting.hex()}")
        self._step(3)
        self._hs_send(key.e.to_bytes(KEY_BYTES, "big"))
        self._step(4)
        self._hs_send(key.n.to_bytes(KEY_BYTES, "big"))
        self._step(5)
        c = int.from_bytes(self._recv_exact(KEY_BYTES), "big")
        if key.n <= 1:
            raise _Abort("no modulus to decrypt K1 with")
        # Textbook RSA; K1 is the low 512 bits of the result.
        self.k1 = (pow(c, key.d, key.n) & ((1 << 8 * SESSION_KEY) - 1)).to_bytes(SESSION_KEY, "big")
        self._send_rc4 = RC4(self.k1)
        self._step(6)
        self._hs_send(self._send_rc4.crypt(self.k2))
        self.handshake_done.set()
        self._notify()

    def _serve(self) -> None:
        a, sock = self.appliance, self._sock
        sock.setblocking(False)
        if a.protocol == "db" and a.greeting is not None:
            greeting = a.greeting if isinstance(a.greeting, Frame) else version_greeting(*a.greeting)
            with self._cond:
                self._out.appendleft(_Out(bytes(greeting)))
        not_before, half_closed, encrypted = 0.0, False, None
        while not a._stopping():
            with self._cond:
                head = self._out[0] if self._out and not half_closed else None
                if self._reading_now != self._reading:
                    self._reading_now = self._reading
                    self._cond.notify_all()
                reading = self._reading_now
            now = time.monotonic()
            writing = head is not None and now >= not_before
            timeout = 0.1 if head is None or writing else min(0.1, not_before - now)
            readable, writable, _ = select.select([self._wake_r] + [sock] * reading,
                                                  [sock] * writing, [], timeout)
            if self._wake_r in readable:
                self._wake_r.recv(4096)
            if sock in readable:
                try:
                    data = sock.recv(65536)
                except (BlockingIOError, InterruptedError):
                    data = None
                except ConnectionError:
                    return
                if data == b"":
                    return
                if data:
                    self._received(self._recv_rc4.crypt(data))
            if sock not in writable:
                continue
            if head is _CLOSE:
                sock.shutdown(socket.SHUT_WR)
                half_closed = True
                continue
            if head is _RESET:  # closed with a zero linger time: the peer gets a reset
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            if encrypted is not head:  # encrypt each item as it reaches the front: keeps stream order
                if head.encrypt:
                    head.data = self._send_rc4.crypt(head.data)
                encrypted = head
            try:
                sent = sock.send(head.data)
            except (BlockingIOError, InterruptedError):
                sent = 0
            except ConnectionError:
                return
            if sent:
                self._wrote(sent)
            head.data = head.data[sent:]
            if not head.data:
                with self._cond:
                    self._out.popleft()
                not_before = time.monotonic() + head.pause_after

    def _received(self, data: bytes) -> None:
        self._inbuf += data
        while len(self._inbuf) >= 6:
            code, length = struct.unpack_from(">IH", self._inbuf)
            if len(self._inbuf) < 6 + length:
                return
            body = bytes(self._inbuf[6:6 + length])
            del self._inbuf[:6 + length]
            db = self.appliance.protocol == "db"
            req = parse_request(code, body) if db else Frame(code, body)
            short = db and has_request_header(code) and req.sid is None
            if short:  # recorded before the frame, so whoever waits for the frame sees it
                self.appliance._record_error(f"{req!r} is shorter than the request header")
            with self._cond:
                self._frames.append(req)
                self._cond.notify_all()
            if not short:
                self._respond(req)

    def _respond(self, req: Frame) -> None:
        response = self.appliance._response_for(req.code)
        try:
            out = response(self, req) if callable(response) else response
            if out is not None:
                self.send(*_as_frames(out))
        except NotHeld as e:  # the request names what the appliance does not hold
            self.send(reply(REPLY_ERROR, req, error=str(e)))
        except Exception as e:
            self.appliance._record_error(f"answering {req!r}: {e!r}")


class Appliance:
    """The fake appliance. Use as a context manager, or start() and stop().

    protocol: "db" sends the version greeting after the handshake, decodes request headers and
        answers login, session open, ping, features, restart and reload by default, the session
        requests 0x10102, 0x10104 and 0x10105 with a plain OK, and the other database requests from
        its stores (db, rules, files, stores, levels, stats); a request that names an id or a name
        a store does not hold gets an error reply naming it ("no net object 9999"); "live"
        answers the live daemon requests from the appliance's LiveState (login, features,
        statistics zones, client zones, channels, shaping counters, net objects, dynamic lists,
        volume-based shaping); other codes only what the test scripts.
    live: the LiveState of a "live" appliance (a default one when None).
    key: the RSA key pair (e, n, d); any values, also ones a client must refuse.
    greeting: (version, first string, second string), a Frame, or None for no greeting.
    login: the login answer: (result, u64, u64), a body (bytes), a Frame, or None for no answer.
    features: the feature mask of the features answer.
    server_greeting / client_greeting: the words sent / expected in the handshake.
    close_at_step: close the connection instead of handshake step 1 to 6.
    dribble: (piece, pause): send the handshake bytes `piece` at a time, `pause` s apart.
    k2: the appliance's session key (random per connection by default).
    rcvbuf: SO_RCVBUF of the accepted sockets.
    timeout: default for every wait (handshake steps, wait_* methods).
    lifetime: the appliance stops by itself after this many seconds.

    Faults found in what the client sent (a request shorter than its header, fields the default
    responder cannot decode) and exceptions of scripted responses are collected in `errors`.
    """

    def __init__(self, *, protocol: str = "db", key: RsaKey = TEST_KEY,
                 greeting=(123, "12.3", "fake appliance"), login=(1, 1, 2), features: int = 0x1FF,
                 server_greeting: bytes = SERVER_GREETING, client_greeting: bytes = CLIENT_GREETING,
                 close_at_step: int | None = None, dribble: tuple[int, float] | None = None,
                 k2: bytes | None = None, rcvbuf: int | None = None, timeout: float = 5.0,
                 lifetime: float = 300.0, live: LiveState | None = None):
        if protocol not in ("db", "live"):
            raise ValueError(f"unknown protocol {protocol!r}")
        if k2 is not None and len(k2) != SESSION_KEY:
            raise ValueError("k2 must be 64 bytes")
        self.protocol, self.key, self.greeting, self.login, self.features = \
            protocol, key, greeting, login, features
        self.server_greeting, self.client_greeting = server_greeting, client_greeting
        self.close_at_step, self.dribble, self.k2 = close_at_step, dribble, k2
        self.rcvbuf, self.timeout, self.lifetime = rcvbuf, timeout, lifetime
        self.live = live if live is not None else LiveState()
        self._live_answers = self.live.answers()
        self.errors: list[str] = []
        self.address: tuple[str, int] | None = None
        self._cond = threading.Condition()
        self._conns: list[Connection] = []
        self._next: dict[int, collections.deque] = collections.defaultdict(collections.deque)
        self._on: dict[int, Response] = {}
        self._next_sid = 0x1001
        self._stop = threading.Event()
        self._deadline = float("inf")
        self._listener: socket.socket | None = None
        self._thread: threading.Thread | None = None
        self._defaults = {REQ_AUTH: self._auth, REQ_SESSION_NEW: self._session_new,
                          REQ_PING: self._ping, REQ_FEATURES_GET: self._features,
                          REQ_RESTART: self._notice(REPLY_RESTARTING),
                          REQ_RELOAD: self._notice(REPLY_RELOADING),
                          REQ_SESSION_OP02: self._ok("I"), REQ_SESSION_OP04: self._ok(""),
                          REQ_SESSION_OP05: self._ok("")}
        # The protocol level the greeting announces; 121, 120 and 11 answer in the level-12.1 forms
        # (120 with its own top list and firewall rules, 11 as 120 with the forms of older.py).
        self.version = greeting[0] if isinstance(greeting, tuple) else 123
        without = {121: ("divert_iface",), 120: ("divert_iface", "inject_data"),
                   11: ("divert_iface", "inject_data")}.get(self.version, ())
        self.rules = RuleStore(self._defaults, without)  # rules and interfaces
        self.db = Database()  # configuration, services and objects
        self._defaults.update(self.db.answers())
        self.files = FileService(self.version)  # files and backups, shared by all connections
        self._defaults.update(self.files.answers())
        self.stores = shobj.Stores()  # shaping and statistics objects, channels and users
        self._defaults.update(shobj.default_answers(self.stores))
        self.levels = Levels(self._attribute_owner)  # levels, resource locks and attributes
        self._defaults.update(self.levels.answers())
        self.stats = Statistics()  # statistics queries, connection log and system overview
        self._defaults.update(self.stats.answers())
        if self.version in (121, 120, 11):
            self._defaults.update(older.answers(self))
            # None: a request the level does not have.
            for code in [code for code, a in self._defaults.items() if a is None]:
                del self._defaults[code]

    # --- life cycle ---

    def start(self) -> Appliance:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.rcvbuf:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.rcvbuf)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.1)
        self._listener, self.address = listener, listener.getsockname()
        self._deadline = time.monotonic() + self.lifetime
        self._thread = threading.Thread(target=self._accept_loop, daemon=True, name="appliance")
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stop.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes accept()
        except (OSError, AttributeError):
            pass
        with self._cond:
            conns = list(self._conns)
        for conn in conns:
            conn._shutdown()
        for t in [self._thread] + [c.thread for c in conns]:
            if t is not None and t.is_alive():
                t.join(timeout=2.0)

    def __enter__(self) -> Appliance:
        return self if self._thread else self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def port(self) -> int:
        return self.address[1]

    def client_socket(self, blocking: bool = False) -> socket.socket:
        """A TCP socket connected to the appliance (non-blocking by default)."""
        sock = socket.create_connection(self.address, timeout=self.timeout)
        sock.setblocking(blocking)
        return sock

    def connection(self, index: int = 0, timeout: float | None = None) -> Connection:
        """The index-th accepted connection, waiting for it if need be."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self._conns) > index,
                                       self.timeout if timeout is None else timeout):
                raise TimeoutError(f"no connection {index} accepted")
            return self._conns[index]

    @property
    def conn(self) -> Connection:
        return self.connection(0)

    @property
    def connections(self) -> list[Connection]:
        with self._cond:
            return list(self._conns)

    # --- scripting ---

    def reply_next(self, code: int, response: Response) -> None:
        """Answers the next request with this code by `response` instead of the usual answer:
        a Frame, a list of frames ([] for no answer), or a callable (conn, req) -> frames or None.
        Several calls queue answers for successive requests."""
        with self._cond:
            self._next[code].append(response)

    def on(self, code: int, response: Response) -> None:
        """Answers every request with this code by `response` (None removes it)."""
        with self._cond:
            if response is None:
                self._on.pop(code, None)
            else:
                self._on[code] = response

    def usual(self, code: int) -> Response:
        """The appliance's own answer to requests with this code, as given when nothing is scripted
        (a callable (conn, req) -> frames, or None)."""
        return (self._defaults if self.protocol == "db" else self._live_answers).get(code)

    # --- internals ---

    def _stopping(self) -> bool:
        return self._stop.is_set() or time.monotonic() > self._deadline

    def _record_error(self, text: str) -> None:
        with self._cond:
            self.errors.append(text)

    def _accept_loop(self) -> None:
        with self._listener as listener:
            while not self._stopping():
                try:
                    sock, _ = listener.accept()
                except socket.timeout:
                    continue
                except OSError:
                    break
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                with self._cond:
                    conn = Connection(self, sock, len(self._conns))
                    self._conns.append(conn)
                    self._cond.notify_all()
                conn.thread.start()

    def _response_for(self, code: int) -> Response:
        with self._cond:
            if self._next[code]:
                return self._next[code].popleft()
            if code in self._on:
                return self._on[code]
        return self.usual(code)

    def _attribute_owner(self, group: str, *key) -> str:
        """What an attribute request names, as an error reply calls it: an object (type, id), a
        shaping object (id) or a rule (rule type, id); NotHeld when the appliance does not hold it."""
        if group == "object":
            self.db.object(*key)
            return f"{object_name(key[0])} {key[1]}"
        if group == "shapingobject":
            self.stores.shaping.get(*key)
            return f"shaping object {key[0]}"
        ruletype, rule_id = key
        family = held(RULE_TYPES, ruletype, f"rule type {ruletype}")
        self.rules.rule(family, rule_id)
        return f"{FAMILY[family]} {rule_id}"

    def _auth(self, conn: Connection, req: Frame):
        conn.user, _ = unpack("ss", req.body)
        if self.login is None or isinstance(self.login, Frame):
            return self.login
        if isinstance(self.login, (bytes, bytearray)):
            return Frame(REPLY_AUTH, bytes(self.login))
        return login_answer(*self.login)

    def _session_new(self, conn: Connection, req: Frame):
        req.fields("B")
        with self._cond:
            sid, self._next_sid = self._next_sid, self._next_sid + 1
        conn.sessions.append(sid)
        return reply(REPLY_DATA, req, pack("I", sid))

    def _ping(self, conn: Connection, req: Frame):
        return reply(REPLY_DATA, req, pack("s", *req.fields("s")))

    def _features(self, conn: Connection, req: Frame):
        req.fields("")
        return reply(REPLY_DATA, req, pack("Q", self.features))

    _ok = staticmethod(ok_answer)  # requests whose reply carries nothing

    @staticmethod
    def _notice(code: int):
        """Restart and reload are answered by a notice that echoes the reason."""
        return lambda conn, req: Frame(code, pack("s", *req.fields("s")))
