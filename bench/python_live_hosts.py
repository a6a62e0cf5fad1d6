"""Parsing a live host table into the script's dictionary: host additions and then an update of
every host (all groups), through CXdv12_3 beside a pure-Python parser of the same bytes written
with struct.unpack_from, in the same run, at 1 000 and at 100 000 hosts.

Both parsers make each host with the same class, set the same attributes in the same order and
store the hosts in a dict keyed by host id; the updates look the hosts up there and set their
attributes anew. Each round parses fresh messages (made before the clock starts) into an empty
table; the Python parser reads the bodies of the same messages. The cyclic garbage collector is
off while the clock runs (as in timeit), for both.

Every figure is min/median/max over the runs (see _report.py): the time per host, and the ratio
Python time / module time per round (above 1 the module is faster). A flat time per host from
1 000 to 100 000 hosts shows the parsers do no work that grows with the table.

Run after scripts/build.sh:  .venv/bin/python bench/python_live_hosts.py [--repeat 5]
"""
from __future__ import annotations

import argparse
import gc
import pathlib
import socket
import struct
import sys
import time

HERE = pathlib.Path(__file__).resolve().parents[1]
sys.path += [str(HERE / "build" / "python"), str(HERE / "tests"), str(HERE / "bench")]

import CXdv12_3 as live  # noqa: E402
import CXTestv12_3 as hooks  # noqa: E402
from _report import interleaved, ratios, spread, table  # noqa: E402
from appliance import live as wire  # noqa: E402

SIZES = (1_000, 100_000)
UPDATE_MASK = 0xF6  # every group: speed, connections, cps, connprot, the passed-over words, net objects

unpack_from = struct.unpack_from
inet_ntoa = socket.inet_ntoa


class Host:
    def __init__(self, hostid):
        self.hostid = hostid


# --- the pure-Python parser

def py_host_add(body: bytes, typ, hosts: dict) -> None:
    off, end = 0, len(body)
    while end - off >= 4:
        hid, count = unpack_from(">II", body, off)
        off += 8
        netobjects = list(unpack_from(f">{count}I", body, off))
        off += 4 * count + 1
        addr = inet_ntoa(body[off:off + 4])
        (name_len,) = unpack_from(">I", body, off + 4)
        off += 8 + name_len
        s1, s2, c1, c2, p1, p2, connprot = unpack_from(">qqIIIIB", body, off)
        off += 16 + 16 + 1 + 24
        if hid in hosts:
            print("Strang! hostid already in hosts")
        h = typ(hid)
        h.netobjects = netobjects
        h.addr = addr
        h.speed = (s1, s2)
        h.connections = (c1, c2)
        h.cps = (p1, p2)
        h.connprot = connprot
        hosts[hid] = h


def py_host_update(body: bytes, hosts: dict) -> None:
    off, end = 0, len(body)
    while end - off >= 4:
        hid, mask = unpack_from(">IH", body, off)
        off += 6
        h = hosts[hid]
        if mask & 0x02:
            h.speed = unpack_from(">qq", body, off)
            off += 16
        if mask & 0x04:
            h.connections = unpack_from(">II", body, off)
            off += 8
        if mask & 0x10:
            h.cps = unpack_from(">II", body, off)
            off += 8
        if mask & 0x20:
            h.connprot = body[off]
            off += 1
        if mask & 0x80:
            off += 24
        if mask & 0x40:
            (count,) = unpack_from(">I", body, off)
            h.netobjects = list(unpack_from(f">{count}I", body, off + 4))
            off += 4 + 4 * count


# --- the messages

def host_table(n: int) -> tuple[list[bytes], list[bytes]]:
    """Bodies of the additions and of the updates of n hosts."""
    hosts = [wire.Host(i, f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}", [i % 97, 1000 + i % 13],
                       (i * 1000, -i), (i % 500, i % 700), (i % 50, i % 70), i & 255, f"host{i}")
             for i in range(1, n + 1)]
    adds = [f.body for f in wire.in_messages(wire.HOST_ADD, [wire.host_record(h) for h in hosts])]
    for h in hosts:
        h.speed, h.connections, h.netobjects = (h.speed[1], h.speed[0]), (1, 2), [h.id % 5]
    updates = [f.body for f in wire.in_messages(wire.HOST_UPDATE,
                                                [wire.host_update_record(h, UPDATE_MASK) for h in hosts])]
    return adds, updates


class no_gc:
    """The cyclic collector off while the clock runs, as timeit does: its passes over a growing
    table of objects cost both parsers alike and would hide what the parsing costs."""

    def __enter__(self):
        gc.collect()
        gc.disable()

    def __exit__(self, *exc):
        gc.enable()


def attrs(hosts: dict) -> dict:
    return {k: vars(v) for k, v in hosts.items()}


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--repeat", type=int, default=5)
    args = p.parse_args(argv)
    rows = []
    for n in SIZES:
        adds, updates = host_table(n)

        def msgs():
            return [hooks.make_msg(0, b) for b in adds], [hooks.make_msg(0, b) for b in updates]

        # The same table both ways.
        a, b = {}, {}
        add_msgs, update_msgs = msgs()
        for m in add_msgs:
            live.handleHostAdd(m, Host, a)
        for m in update_msgs:
            live.handleHostUpdate(m, a)
        for body in adds:
            py_host_add(body, Host, b)
        for body in updates:
            py_host_update(body, b)
        assert len(a) == n and attrs(a) == attrs(b)
        del a, b, add_msgs, update_msgs

        def module_run():
            add_msgs, update_msgs = msgs()
            hosts = {}
            with no_gc():
                t0 = time.perf_counter()
                for m in add_msgs:
                    live.handleHostAdd(m, Host, hosts)
                for m in update_msgs:
                    live.handleHostUpdate(m, hosts)
                return time.perf_counter() - t0

        def python_run():
            hosts = {}
            with no_gc():
                t0 = time.perf_counter()
                for body in adds:
                    py_host_add(body, Host, hosts)
                for body in updates:
                    py_host_update(body, hosts)
                return time.perf_counter() - t0

        figures = interleaved({"module": module_run, "python": python_run}, args.repeat)
        rows += [
            [f"{n} hosts, module (us per host, add + update)", spread([t / n * 1e6 for t in figures["module"]], ".3f")],
            [f"{n} hosts, struct.unpack_from (us per host)", spread([t / n * 1e6 for t in figures["python"]], ".3f")],
            [f"{n} hosts, speed-up (python time / module time)", spread(ratios(figures["python"], figures["module"]))],
        ]
    table(["figure", "min/median/max"], rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
