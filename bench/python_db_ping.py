"""Ping round trips per second through the database modules over loopback, beside the same request
and reply bytes moved with plain Python sockets in the same run.

Modules: Session.ping queues the request, CXDBAPIHandle.write sends it (RC4), select waits for the
answer, readmsg reads and parses it and Session.ping_handle decodes it. Plain: sendall of the same
request frame, select, recv of the reply frame, no encryption and no parsing. The responder is a
separate Python process that answers each request with a reply it encrypted before the clock
started (it counts request bytes without decrypting them), so the figures are the client's and
the round trip over loopback.

Every figure is min/median/max over the runs (see _report.py).

Run after scripts/build.sh:  .venv/bin/python bench/python_db_ping.py [--count 5000] [--repeat 5]
"""
from __future__ import annotations

import argparse
import multiprocessing as mp
import pathlib
import select
import socket
import struct
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path += [str(HERE.parent / "tests"), str(HERE)]

from _report import interleaved, ratios, spread, table  # noqa: E402
from python_io import recv_exact, server_handshake  # noqa: E402  (the same peer handshake)

SID, TEXT = 0x1001, b"ping"
REQ_SESSION_NEW, REQ_PING, REPLY_DATA = 0x10101, 0x10103, 0x21000


def frame(code: int, body: bytes) -> bytes:
    return struct.pack(">IH", code, len(body)) + body


def string(s: bytes) -> bytes:
    return struct.pack(">I", len(s) + 1) + s + b"\0"


def ping_request(cid: int) -> bytes:
    return frame(REQ_PING, struct.pack(">II", SID, cid) + string(TEXT))


def ping_reply(cid: int) -> bytes:
    return frame(REPLY_DATA, struct.pack(">II", SID, cid) + string(TEXT))


REQUEST_SIZE = len(ping_request(0))
REPLY_SIZE = len(ping_reply(0))


# --- the responder process ---

def responder(ctrl, listener: socket.socket) -> None:
    while (job := ctrl.recv()) is not None:
        encrypted, count = job
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        first = 1
        if encrypted:
            tx = server_handshake(conn)
            recv_exact(conn, 15)  # the session-open request: header and one byte, cid 1
            conn.sendall(tx.crypt(frame(REPLY_DATA, struct.pack(">III", 0, 1, SID))))
            first = 2
        replies = [ping_reply(first + i) for i in range(count)]
        if encrypted:
            stream = tx.crypt(b"".join(replies))
            replies = [stream[i * REPLY_SIZE:(i + 1) * REPLY_SIZE] for i in range(count)]
        ctrl.send("ready")
        for r in replies:
            recv_exact(conn, REQUEST_SIZE)
            conn.sendall(r)
        conn.close()


# --- the client ---

def wait(sock: socket.socket, write: bool = False) -> None:
    select.select([] if write else [sock], [sock] if write else [], [], 5.0)


def run_modules(address, ctrl, count: int) -> float:
    import CXDBv12_3
    import CXv12_3
    sock = socket.create_connection(address)
    sock.setblocking(False)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    io = CXv12_3.CXIO(sock.fileno())
    while (state := io.negotiate(1, 1)) == 0:
        wait(sock, io.negotiate_want_write())
    assert state == 1
    handle = CXDBv12_3.CXDBAPIHandle(io)
    handle.session_new()
    handle.write()
    while (msg := handle.readmsg()) is None:
        wait(sock)
    session = handle.session_new_handle(msg)
    assert ctrl.recv() == "ready"
    start = time.perf_counter()
    for _ in range(count):
        cid = session.ping("ping")
        while handle.want_write():
            handle.write()
        while (msg := handle.readmsg()) is None:
            wait(sock)
        assert msg.get_cid() == cid and session.ping_handle(msg) == "ping"
    elapsed = time.perf_counter() - start
    sock.close()
    return count / elapsed


def run_plain(address, ctrl, count: int) -> float:
    sock = socket.create_connection(address)
    sock.setblocking(False)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    requests = [ping_request(1 + i) for i in range(count)]
    assert ctrl.recv() == "ready"
    start = time.perf_counter()
    for req in requests:
        sock.sendall(req)
        got = b""
        while len(got) < REPLY_SIZE:
            wait(sock)
            got += sock.recv(REPLY_SIZE - len(got))
    elapsed = time.perf_counter() - start
    sock.close()
    return count / elapsed


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--repeat", type=int, default=5, help="runs per figure (at least 3)")
    ap.add_argument("--modules", type=pathlib.Path, default=HERE.parent / "build" / "python",
                    help="directory of the built modules")
    args = ap.parse_args()
    sys.path.insert(0, str(args.modules.resolve()))

    listener = socket.create_server(("127.0.0.1", 0))
    ctrl, child = mp.Pipe()
    proc = mp.Process(target=responder, args=(child, listener), daemon=True)
    proc.start()

    def variant(encrypted, run):
        def once():
            ctrl.send((encrypted, args.count))
            return run(listener.getsockname(), ctrl, args.count)
        return once

    try:
        rates = interleaved({"modules": variant(True, run_modules), "plain": variant(False, run_plain)},
                            args.repeat)
    finally:
        ctrl.send(None)
        proc.join(5)
    print(f"ping round trips/s, min/median/max of {args.repeat} runs of {args.count}:")
    table(["", "round trips/s", "us per round trip"],
          [[name, spread(r, ".0f"), spread([1e6 / x for x in r], ".1f")] for name, r in rates.items()])
    print(f"ratio modules/plain: {spread(ratios(rates['modules'], rates['plain']))}")


if __name__ == "__main__":
    main()
