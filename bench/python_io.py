"""Framed-message throughput of CXIO over loopback, beside the floor for this protocol and plain sockets.

Upload: writeMsg + doWrite from a select loop; download: doRead + readMsg. Each loop is timed as a
whole. The peer is a separate Python process (no C++): it runs the server side of the handshake with
the fake appliance's key, counts the bytes it receives without decrypting them, and sends a stream
it encrypted before the clock starts, so the figures are the client's. Two baselines move the same
frame bytes in the same kind of select loop:
- "floor": plain sockets plus RC4 over the bytes in the 4096-byte pieces CXIO sends and receives,
  one send or receive per select, the sends with MSG_MORE while bytes remain: what any client of
  this protocol has to do. The RC4 is the library's (through the test module), the fastest here:
  OpenSSL's runs at about 2/3 of its speed on this machine (bench_rc4);
- "plain": plain sockets in pieces as large as the kernel takes, no encryption.
Every figure is min/median/max over the runs (see _report.py).

Run after scripts/build.sh:  .venv/bin/python bench/python_io.py [--mbytes 16] [--repeat 5]
"""
from __future__ import annotations

import argparse
import functools
import multiprocessing as mp
import os
import pathlib
import select
import socket
import struct
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path += [str(ROOT / "tests"), str(ROOT / "tests" / "python"), str(HERE)]

from _report import interleaved, ratios, spread, table  # noqa: E402
from appliance import CLIENT_GREETING, RC4, SERVER_GREETING, TEST_KEY  # noqa: E402

PIECE = 4096
LARGE = 1 << 20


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


def server_handshake(conn: socket.socket, rc4=RC4):
    """The server side of the handshake; the sending stream, made by rc4(key) (an object with crypt)."""
    conn.sendall(SERVER_GREETING)
    assert recv_exact(conn, 4) == CLIENT_GREETING
    conn.sendall(TEST_KEY.e.to_bytes(128, "big") + TEST_KEY.n.to_bytes(128, "big"))
    c = int.from_bytes(recv_exact(conn, 128), "big")
    k1 = (pow(c, TEST_KEY.d, TEST_KEY.n) & ((1 << 512) - 1)).to_bytes(64, "big")
    tx = rc4(k1)
    conn.sendall(tx.crypt(os.urandom(64)))
    return tx


def serve_frames(ctrl, conn: socket.socket, job, rc4=RC4) -> None:
    """One run's peer side: counts the frame bytes of an upload, or sends those of a download."""
    direction, handshake, count, body = job
    tx = server_handshake(conn, rc4) if handshake else None
    if direction == "up":
        want, got = count * (body + 6), 0
        while got < want and (chunk := conn.recv(LARGE)):
            got += len(chunk)
        ctrl.send(got)
    else:
        data = frames(count, body)
        if tx:
            data = tx.crypt(data)
        ctrl.send("ready")
        ctrl.recv()
        conn.sendall(data)


def accept(listener: socket.socket) -> socket.socket:
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return conn


def peer(ctrl, listener: socket.socket) -> None:
    while (job := ctrl.recv()) is not None:
        with accept(listener) as conn:
            serve_frames(ctrl, conn, job)


# --- the client side: each run returns the seconds its loop took ---

def connect(address) -> socket.socket:
    # No Nagle: the last short segment must not wait for a delayed ACK (40 ms).
    sock = socket.create_connection(address)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.setblocking(False)
    return sock


def cxio_run(ctrl, address, direction, count, body) -> float:
    import CXTestv12_3
    import CXv12_3
    from helpers import Script

    ctrl.send((direction, True, count, body))
    sock = connect(address)
    io = CXv12_3.CXIO(sock.fileno())
    assert Script(io, sock).negotiate() == 1
    write_msg, do_write, want_write = io.writeMsg, io.doWrite, io.wantWrite
    do_read, read_msg, wait = io.doRead, io.readMsg, select.select
    try:
        if direction == "up":
            msg = CXTestv12_3.make_msg(0x30001, frames(1, body)[6:])
            start, queued = time.perf_counter(), 0
            while queued < count or want_write():
                while queued < count and write_msg(msg):
                    queued += 1
                wait([], [sock], [], 1.0)
                assert do_write()
            assert ctrl.recv() == count * (body + 6)
        else:
            assert ctrl.recv() == "ready"
            ctrl.send("go")
            start, read = time.perf_counter(), 0
            while read < count:
                wait([sock], [], [], 1.0)
                assert do_read()
                while read_msg() is not None:
                    read += 1
        return time.perf_counter() - start
    finally:
        sock.close()


def socket_run(ctrl, address, direction, count, body, piece, crypt=None) -> float:
    """Plain sockets moving the frame bytes in pieces of at most `piece` bytes, one send or receive
    per select, the sends with MSG_MORE while bytes remain; crypt, when given, crypts every byte once."""
    ctrl.send((direction, False, count, body))
    sock = connect(address)
    wait = select.select
    try:
        if direction == "up":
            data = memoryview(frames(count, body))
            total = len(data)
            start, off, pending = time.perf_counter(), 0, memoryview(b"")
            while off < total or pending:
                wait([], [sock], [], 1.0)
                if not pending:  # the next piece; what the socket does not take goes in later calls
                    pending, off = data[off:off + piece], off + piece
                    if crypt:
                        pending = memoryview(crypt(pending))
                pending = pending[sock.send(pending, socket.MSG_MORE if off < total else 0):]
            assert ctrl.recv() == total
        else:
            want, got = count * (body + 6), 0
            assert ctrl.recv() == "ready"
            ctrl.send("go")
            start = time.perf_counter()
            while got < want:
                wait([sock], [], [], 1.0)
                got += len(crypt(sock.recv(piece)) if crypt else sock.recv(piece))
        return time.perf_counter() - start
    finally:
        sock.close()


def floor_run(ctrl, address, direction, count, body) -> float:
    import CXTestv12_3

    crypt = functools.partial(CXTestv12_3.rc4_crypt, CXTestv12_3.rc4_new(bytes(range(64))))
    return socket_run(ctrl, address, direction, count, body, PIECE, crypt)


def plain_run(ctrl, address, direction, count, body) -> float:
    return socket_run(ctrl, address, direction, count, body, LARGE)


def parse_args(ap: argparse.ArgumentParser) -> argparse.Namespace:
    """The arguments, with --directions and --modules (put in front of the import path) added."""
    ap.add_argument("--directions", nargs="+", default=["up", "down"], choices=["up", "down"])
    ap.add_argument("--modules", type=pathlib.Path, default=ROOT / "build" / "python",
                    help="directory of the built modules")
    args = ap.parse_args()
    sys.path.insert(0, str(args.modules.resolve()))
    return args


def start_peer(target):
    """A process running target(ctrl, listener) on a loopback listener: (ctrl pipe, address, process)."""
    listener = socket.create_server(("127.0.0.1", 0))
    ctrl, peer_end = mp.Pipe()
    proc = mp.get_context("fork").Process(target=target, args=(peer_end, listener), daemon=True)
    proc.start()
    return ctrl, listener.getsockname(), proc


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mbytes", type=float, default=16, help="bytes per run, in MiB")
    ap.add_argument("--repeat", type=int, default=5, help="runs per figure (at least 3)")
    ap.add_argument("--bodies", type=int, nargs="+", default=[256, 4096, 32768], help="frame body sizes")
    args = parse_args(ap)
    ctrl, address, proc = start_peer(peer)
    total = int(args.mbytes * (1 << 20))

    rows = []
    for direction in args.directions:
        for body in args.bodies:
            count = max(1, total // (body + 6))
            mb = count * (body + 6) / 1e6
            secs = interleaved({name: (lambda run=run: run(ctrl, address, direction, count, body))
                                for name, run in (("cxio", cxio_run), ("floor", floor_run),
                                                  ("plain", plain_run))}, args.repeat)
            rate = {name: [mb / s for s in runs] for name, runs in secs.items()}
            rows.append([direction, body, count, spread(rate["cxio"], ".0f"), spread(rate["floor"], ".0f"),
                         spread(rate["plain"], ".0f"), spread(ratios(rate["cxio"], rate["floor"])),
                         spread(ratios(rate["cxio"], rate["plain"]))])
    ctrl.send(None)
    proc.join(5)
    print(f"MB/s and ratios of throughput, min/median/max of {args.repeat} runs of {args.mbytes:g} MiB each")
    table(["direction", "body", "frames", "cxio MB/s", "floor MB/s", "plain MB/s", "cxio/floor", "cxio/plain"],
          rows)


if __name__ == "__main__":
    main()
