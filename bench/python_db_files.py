"""File transfer throughput through the database modules over loopback, beside the same bytes sent
as CXIO framed messages in the same run.

Modules: Session.fileserve_upload and fileserve_upload_handle, one data request of 31768 file
bytes per reply, read from an io.BytesIO; Session.fileserv_download and fileserv_download_handle,
each reply's bytes written to a file object that keeps none. The select loop is a management
script's: flush with CXDBAPIHandle.write, readmsg, the reply method. Baseline: CXIO's writeMsg +
doWrite (up) and doRead + readMsg (down) of 32768-byte frames carrying the same number of bytes
(bench/python_io.py). The peer is a separate Python process that answers with replies it encrypted
before the clock started and counts request bytes without decrypting them, so the figures are the
client's. Throughput counts file bytes; a figure is min/median/max over the runs (_report.py).

An upload waits for the reply to each data request before it sends the next, so its figure also
holds one loopback round trip per 31768 bytes. Where client and peer run on different CPUs, the
wake-up of the idle one can cost more than encrypting the request (about 55 us per exchange of
this size with plain sockets on the 8-core test machine); `taskset -c N` runs both on one CPU.

Run after scripts/build.sh:  .venv/bin/python bench/python_db_files.py [--mbytes 64] [--repeat 3]
"""
from __future__ import annotations

import argparse
import functools
import io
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
from python_io import (accept, cxio_run, parse_args, recv_exact, serve_frames, server_handshake,  # noqa: E402
                       start_peer)

BODY = 32768          # baseline frame body
BUDGET = 31768        # file bytes per upload data request and per download reply
CHUNK = 4096
SID, TRANSFER, CATEGORY, NAME = 0x1001, 0x7001, 7, b"bench.bin"
REQ_SESSION_NEW, REQ_UPLOAD, REQ_DOWNLOAD = 0x10101, 0x1a204, 0x1a203
REPLY_OK, REPLY_DATA = 0x20003, 0x21000


def frame(code: int, body: bytes) -> bytes:
    return struct.pack(">IH", code, len(body)) + body


def chunked(data: bytes) -> bytes:
    return b"".join(struct.pack(">H", len(data[i:i + CHUNK])) + data[i:i + CHUNK]
                    for i in range(0, len(data), CHUNK))


def pieces(size: int) -> list[int]:
    return [min(BUDGET, size - i) for i in range(0, size, BUDGET)]


class FastRC4:
    """The library's RC4 (through the test module): the peer encrypts 64 MiB before each run."""

    def __init__(self, key: bytes):
        import CXTestv12_3
        self.crypt = functools.partial(CXTestv12_3.rc4_crypt, CXTestv12_3.rc4_new(key))


# --- the peer process ---

def serve_db(ctrl, conn: socket.socket, direction: str, size: int) -> None:
    """Session open, then one upload (every request answered in turn) or one download."""
    tx = server_handshake(conn, FastRC4)
    recv_exact(conn, 15)  # the session-open request, cid 1
    conn.sendall(tx.crypt(frame(REPLY_DATA, struct.pack(">III", 0, 1, SID))))
    name = struct.pack(">I", len(NAME) + 1) + NAME + b"\0"
    if direction == "up":
        # The start request, a data request per piece (transfer id, chunks), the final request;
        # the start is answered by the transfer id, the others by OK.
        requests = [6 + 8 + 4 + len(name)]
        requests += [6 + 8 + 4 + n + 2 * -(-n // CHUNK) for n in pieces(size)]
        requests.append(6 + 8 + 4 + 4 + len(name))
        replies = [frame(REPLY_DATA, struct.pack(">III", SID, 2, TRANSFER))]
        replies += [frame(REPLY_OK, struct.pack(">II", SID, 3 + i)) for i in range(len(requests) - 1)]
        stream = tx.crypt(b"".join(replies))
        at = 0
        answers = []
        for r in replies:
            answers.append(stream[at:at + len(r)])
            at += len(r)
        buf = bytearray(max(requests))
        ctrl.send("ready")
        for n, answer in zip(requests, answers):
            got = conn.recv_into(buf, n, socket.MSG_WAITALL)
            assert got == n, f"{got} of {n} request bytes"
            conn.sendall(answer)
    else:
        data = bytes(range(256)) * (size // 256) + bytes(size % 256)
        replies = []
        for i in range(0, max(size, 1), BUDGET):
            head = struct.pack(">III", SID, 2, size) if i == 0 else struct.pack(">II", SID, 2)
            replies.append(frame(REPLY_DATA, head + chunked(data[i:i + BUDGET])))
        stream = tx.crypt(b"".join(replies))
        ctrl.send("ready")
        recv_exact(conn, 6 + 8 + 4 + len(name))
        conn.sendall(stream)
    ctrl.recv()  # the client's end of the run: keep the socket open until then


def peer(ctrl, listener: socket.socket) -> None:
    while (job := ctrl.recv()) is not None:
        with accept(listener) as conn:
            if job[0] == "db":
                serve_db(ctrl, conn, *job[1:])
            else:
                serve_frames(ctrl, conn, job, FastRC4)


# --- the client ---

class Discard:
    """A binary file that keeps nothing."""

    def __init__(self):
        self.written = 0

    def write(self, b: bytes) -> int:
        self.written += len(b)
        return len(b)


def db_run(ctrl, address, direction: str, size: int) -> float:
    import CXDBv12_3
    import CXv12_3
    from helpers import Script

    ctrl.send(("db", direction, size))
    sock = socket.create_connection(address)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.setblocking(False)
    try:
        cxio = CXv12_3.CXIO(sock.fileno())
        assert Script(cxio, sock).negotiate() == 1
        handle = CXDBv12_3.CXDBAPIHandle(cxio)
        want_write, write, readmsg, wait = handle.want_write, handle.write, handle.readmsg, select.select

        def reply():
            while want_write():
                write()
                if want_write():
                    wait([], [sock], [], 1.0)
            while (msg := readmsg()) is None:
                wait([sock], [], [], 1.0)
            return msg

        handle.session_new()
        s = handle.session_new_handle(reply())
        source = io.BytesIO(bytes(range(256)) * (size // 256) + bytes(size % 256))
        assert ctrl.recv() == "ready"
        if direction == "up":
            start = time.perf_counter()
            cid, up = s.fileserve_upload(CATEGORY, NAME, source)
            step = s.fileserve_upload_handle
            while cid:
                cid = step(reply(), up)
        else:
            sink, step, total = Discard(), s.fileserv_download_handle, None
            start = time.perf_counter()
            s.fileserv_download(CATEGORY, NAME)
            while total is None or sink.written < total:
                _, total = step(reply(), sink, total or 0)
        took = time.perf_counter() - start
        ctrl.send("done")
        return took
    finally:
        sock.close()


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mbytes", type=float, default=64, help="file size, in MiB")
    ap.add_argument("--repeat", type=int, default=3, help="runs per figure (at least 3)")
    args = parse_args(ap)
    ctrl, address, proc = start_peer(peer)
    size = int(args.mbytes * (1 << 20))
    frames = -(-size // BODY)

    rows = []
    for direction in args.directions:
        secs = interleaved({"modules": lambda: db_run(ctrl, address, direction, size),
                            "cxio": lambda: cxio_run(ctrl, address, direction, frames, BODY)}, args.repeat)
        rate = {name: [size / 1e6 / s for s in runs] for name, runs in secs.items()}
        rows.append([direction, spread(rate["modules"], ".0f"), spread(rate["cxio"], ".0f"),
                     spread(ratios(rate["modules"], rate["cxio"]))])
    ctrl.send(None)
    proc.join(5)
    print(f"file MB/s and ratio, min/median/max of {args.repeat} runs of a {args.mbytes:g} MiB file")
    table(["direction", "modules MB/s", "cxio MB/s", "modules/cxio"], rows)


if __name__ == "__main__":
    main()
