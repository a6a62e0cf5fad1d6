"""Framed-message throughput of CXIO over loopback, beside plain Python sockets.

Upload: writeMsg + doWrite from a select loop; download: doRead + readMsg. The peer is a separate
Python process (no C++): it runs the server side of the handshake with the fake appliance's key,
counts the bytes it receives without decrypting them, and sends a stream it encrypted before the
clock starts, so the figures are the client's. The baselines move the same frame bytes through
plain sockets in the same kind of select loop, without encryption: once with pieces as large as the
kernel takes ("plain"), once in the 4096-byte pieces CXIO uses ("plain-4k").

Run after scripts/build.sh:  .venv/bin/python bench/python_io.py [--mbytes 16] [--repeat 3]
"""
from __future__ import annotations

import argparse
import multiprocessing as mp
import os
import pathlib
import select
import socket
import struct
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
for p in (ROOT / "build" / "python", ROOT / "tests", ROOT / "tests" / "python"):
    sys.path.insert(0, str(p))

from appliance import CLIENT_GREETING, RC4, SERVER_GREETING, TEST_KEY  # noqa: E402

PIECE = 4096


def frames(count: int, body: int) -> bytes:
    one = struct.pack(">IH", 0x30001, body) + bytes(range(256)) * (body // 256) + bytes(body % 256)
    return one * count


# --- the peer process ---

def recv_exact(conn: socket.socket, n: int) -> bytes:
    buf = b""
    while len(buf) < n:
        got = conn.recv(n - len(buf))
        if not got:
            raise EOFError
        buf += got
    return buf


def server_handshake(conn: socket.socket) -> RC4:
    conn.sendall(SERVER_GREETING)
    assert recv_exact(conn, 4) == CLIENT_GREETING
    conn.sendall(TEST_KEY.e.to_bytes(128, "big") + TEST_KEY.n.to_bytes(128, "big"))
    c = int.from_bytes(recv_exact(conn, 128), "big")
    k1 = (pow(c, TEST_KEY.d, TEST_KEY.n) & ((1 << 512) - 1)).to_bytes(64, "big")
    tx = RC4(k1)
    conn.sendall(tx.crypt(os.urandom(64)))
    return tx


def peer(ctrl, listener: socket.socket) -> None:
    while (job := ctrl.recv()) is not None:
        direction, encrypted, count, body = job
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        tx = server_handshake(conn) if encrypted else None
        if direction == "up":
            want, got = count * (body + 6), 0
            while got < want and (chunk := conn.recv(1 << 20)):
                got += len(chunk)
            ctrl.send(got)
        else:
            data = frames(count, body)
            if tx:
                data = tx.crypt(data)
            ctrl.send("ready")
            ctrl.recv()
            conn.sendall(data)
        conn.close()


# --- the client side ---

class Clock:
    """Time spent per call name."""

    def __init__(self):
        self.spent: dict[str, float] = {}

    def call(self, name, fn, *args):
        t = time.perf_counter()
        result = fn(*args)
        self.spent[name] = self.spent.get(name, 0.0) + time.perf_counter() - t
        return result


def connect(address) -> socket.socket:
    # No Nagle: the last short segment must not wait for a delayed ACK (40 ms).
    sock = socket.create_connection(address)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.setblocking(False)
    return sock


def cxio_run(ctrl, address, direction, count, body, clock: Clock) -> float:
    import CXTestv12_3
    import CXv12_3
    from helpers import Script

    ctrl.send((direction, True, count, body))
    sock = connect(address)
    io = CXv12_3.CXIO(sock.fileno())
    assert Script(io, sock).negotiate() == 1
    try:
        if direction == "up":
            msg = CXTestv12_3.make_msg(0x30001, frames(1, body)[6:])
            start, queued = time.perf_counter(), 0
            while queued < count or io.wantWrite():
                while queued < count and clock.call("writeMsg", io.writeMsg, msg):
                    queued += 1
                clock.call("select", select.select, [], [sock], [], 1.0)
                assert clock.call("doWrite", io.doWrite)
            assert ctrl.recv() == count * (body + 6)
        else:
            assert ctrl.recv() == "ready"
            ctrl.send("go")
            start, read = time.perf_counter(), 0
            while read < count:
                clock.call("select", select.select, [sock], [], [], 1.0)
                assert clock.call("doRead", io.doRead)
                while clock.call("readMsg", io.readMsg) is not None:
                    read += 1
        return time.perf_counter() - start
    finally:
        sock.close()


def plain_run(ctrl, address, direction, count, body, piece) -> float:
    ctrl.send((direction, False, count, body))
    sock = connect(address)
    try:
        if direction == "up":
            data = memoryview(frames(count, body))
            start, off = time.perf_counter(), 0
            while off < len(data):
                select.select([], [sock], [], 1.0)
                off += sock.send(data[off:off + piece])
            assert ctrl.recv() == len(data)
        else:
            want, got = count * (body + 6), 0
            assert ctrl.recv() == "ready"
            ctrl.send("go")
            start = time.perf_counter()
            while got < want:
                select.select([sock], [], [], 1.0)
                got += len(sock.recv(piece))
        return time.perf_counter() - start
    finally:
        sock.close()


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mbytes", type=float, default=16, help="bytes per run, in MiB")
    ap.add_argument("--repeat", type=int, default=3, help="runs per figure (the best counts)")
    args = ap.parse_args()

    listener = socket.create_server(("127.0.0.1", 0))
    ctrl, peer_end = mp.Pipe()
    proc = mp.get_context("fork").Process(target=peer, args=(peer_end, listener), daemon=True)
    proc.start()
    address = listener.getsockname()
    total = int(args.mbytes * (1 << 20))

    print(f"{'direction':9} {'body':>6} {'frames':>7} {'cxio MB/s':>10} {'plain':>8} {'plain-4k':>9}"
          f" {'cxio/plain':>10} {'cxio/4k':>8}   time in calls (cxio)")
    for direction in ("up", "down"):
        for body in (256, 4096, 32768):
            count = max(1, total // (body + 6))
            mb = count * (body + 6) / 1e6
            clock = Clock()
            ours = min(cxio_run(ctrl, address, direction, count, body, clock)
                       for _ in range(args.repeat))
            plain = min(plain_run(ctrl, address, direction, count, body, 1 << 20)
                        for _ in range(args.repeat))
            plain4k = min(plain_run(ctrl, address, direction, count, body, PIECE)
                          for _ in range(args.repeat))
            spent = sum(clock.spent.values())
            split = " ".join(f"{k} {v / spent:.0%}" for k, v in
                             sorted(clock.spent.items(), key=lambda kv: -kv[1]))
            print(f"{direction:9} {body:6} {count:7} {mb / ours:10.1f} {mb / plain:8.1f}"
                  f" {mb / plain4k:9.1f} {ours / plain:10.2f} {ours / plain4k:8.2f}   {split}")
    ctrl.send(None)
    proc.join(5)


if __name__ == "__main__":
    main()
