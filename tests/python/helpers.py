"""Select-loop helpers: drive a CXIO over a non-blocking socket as a management script does."""
from __future__ import annotations

import select
import time

TIMEOUT = 10.0


class Script:
    """One connection: a CXIO over a non-blocking socket, and the messages read so far."""

    def __init__(self, io, sock):
        self.io, self.sock = io, sock
        self.msgs: list = []   # messages read and not yet taken
        self.eof = False       # doRead returned False: the peer closed or the socket failed

    def negotiate(self, timeout: float = TIMEOUT) -> int:
        """Runs the handshake until negotiate returns 1 or -1, and returns that."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            want_r, want_w = self.io.negotiate_want_read(), self.io.negotiate_want_write()
            if want_r or want_w:
                r, w, _ = select.select([self.sock] * want_r, [self.sock] * want_w, [], 0.05)
            else:
                r = w = []
            result = self.io.negotiate(bool(r), bool(w))
            if result != 0:
                return result
        raise TimeoutError("handshake did not finish")

    def step(self, timeout: float = 0.05, read: bool = True) -> None:
        """One select round: flush when writable, read and collect messages when readable."""
        want_w = self.io.wantWrite()
        r, w, _ = select.select([self.sock] * (read and not self.eof), [self.sock] * want_w, [],
                                timeout)
        if w:
            assert self.io.doWrite()
        if r:
            self.eof = not self.io.doRead()
            self.collect()

    def collect(self) -> None:
        while (msg := self.io.readMsg()) is not None:
            self.msgs.append(msg)

    def run(self, until, timeout: float = TIMEOUT, read: bool = True) -> None:
        """Steps until until() is true; TimeoutError otherwise."""
        deadline = time.monotonic() + timeout
        while not until():
            if time.monotonic() > deadline:
                raise TimeoutError(f"gave up; {len(self.msgs)} messages read, eof={self.eof}")
            self.step(read=read)

    def send(self, *msgs) -> None:
        """Queues the messages (each must fit) and flushes them all."""
        for msg in msgs:
            assert self.io.writeMsg(msg) is True
        self.run(lambda: not self.io.wantWrite(), read=False)

    def receive(self, n: int, timeout: float = TIMEOUT) -> list:
        """Reads until n messages are there and takes them."""
        self.run(lambda: len(self.msgs) >= n or self.eof, timeout)
        taken, self.msgs = self.msgs[:n], self.msgs[n:]
        return taken
