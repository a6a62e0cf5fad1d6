"""Demo management script: connects to an appliance, checks its protocol version, logs in, opens a
session, pings it and reads the appliance's feature mask, printing each step. A second connection
speaks the live daemon protocol: it logs in, reads the features, registers a client statistics
zone, prints the statistics zones the appliance sends and reads the host table, printing the first
hosts with their fields.

    python examples/manage.py                      # against the fake appliance of tests/appliance
    python examples/manage.py HOST PORT USER       # against a real one (asks for the password)
    python examples/manage.py HOST PORT USER --live-port LPORT   # live daemon steps as well

Needs the built modules on the import path (PYTHONPATH=build/python:tests).
"""
from __future__ import annotations

import argparse
import contextlib
import getpass
import importlib.util
import sys

from dbclient import DbConnection
from liveclient import LiveConnection

FEATURE_NAMES = ("BGP", "FW", "SHAPING", "STATISTICS", "CONNLOG", "ENTERPRISE", "MONITOR", "DIVERT",
                 "VBS")


HOSTS_SHOWN = 5


def step(text: str) -> None:
    print(f"-- {text}", flush=True)


def run(address, user: str, password: str, level: str) -> None:
    step(f"connecting to {address[0]}:{address[1]} and exchanging keys")
    with DbConnection(address, level=level) as conn:
        db = conn.db
        step(f"connected; {db.__name__} speaks protocol {level.replace('_', '.')}")

        version, first, second = conn.check_version()
        step(f"version check passed: {version} ({first}, {second})")

        answer = conn.login(user, password)
        if answer is None:
            raise SystemExit("login refused")
        step(f"logged in as {user}: {answer[0]:#x} {answer[1]:#x}")

        session = conn.open_session()
        step("session opened")

        text = session.ping_handle(conn.call(session.ping("hello appliance")))
        step(f"ping answered: {text!r}")

        mask = session.features_get_handle(conn.call(session.features_get()))
        names = [n for n in FEATURE_NAMES if mask & getattr(db, f"FEATURES_{n}")]
        step(f"features {mask:#x}: {', '.join(names) or 'none'}")


def run_live(address, user: str, password: str, level: str) -> None:
    if importlib.util.find_spec(f"CXv{level}") is None:
        step(f"live daemon: no I/O module for level {level.replace('_', '.')}; live steps skipped")
        return
    step(f"live daemon: connecting to {address[0]}:{address[1]} and exchanging keys")
    with LiveConnection(address, level=level) as conn:
        live = conn.live
        result, mask = conn.login(user, password)
        if mask is None:
            raise SystemExit(f"live daemon login refused ({result})")
        names = [n for n in FEATURE_NAMES if mask & getattr(live, f"FEATURES_{n}")]
        step(f"live daemon: logged in as {user}; features {mask:#x}: {', '.join(names) or 'none'}")

        zone = live.ClientStatsZone("manage.py", 1)
        zone.add("steps", live.STATS_TYPE_MOMENT)
        zone.add("latency", live.STATS_TYPE_AVG)
        zone.register(conn.io)
        zone.set("steps", 4)
        zone.set("latency", (12, 30))
        zone.send(conn.io)
        step(f"live daemon: client statistics zone {zone.name!r} registered with "
             f"{len(zone.datalist)} values and sent")

        for zone_id, (name, values) in sorted(conn.statistics_zones().items()):
            step(f"live daemon: statistics zone {zone_id} {name!r}, {len(values)} values")
            for v in values:
                mom = f" now {v['momvalue']}" if "momvalue" in v else ""
                print(f"     {v['name']:<10} type {v['type']:>2}  value {v['value']:>6}{mom}  "
                      f"min {v['minval']} max {v['maxval']}", flush=True)

        hosts = conn.host_table()
        first = sorted(hosts)[:HOSTS_SHOWN]
        step(f"live daemon: host table of {len(hosts)} hosts; the first {len(first)}:")
        for hid in first:
            h = hosts[hid]
            print(f"     host {hid:<4} {h.addr:<15} net objects {h.netobjects}  speed {h.speed}  "
                  f"connections {h.connections}  cps {h.cps}  protocol {h.connprot}", flush=True)


@contextlib.contextmanager
def fake_live_appliance(level: str):
    """The fake appliance's live daemon, on a port of its own."""
    from appliance import Appliance, LiveState
    from appliance.live import demo_hosts
    hosts, updates, removals = demo_hosts()
    state = LiveState(version=int(level.replace("_", "")), hosts=hosts, host_updates=updates,
                      host_removals=removals)
    with Appliance(protocol="live", live=state) as appliance:
        yield appliance.address


@contextlib.contextmanager
def fake_appliance(level: str):
    """The fake appliance of the tests, on loopback, in a background thread."""
    from appliance import Appliance
    version = int(level.replace("_", ""))
    with Appliance(greeting=(version, level.replace("_", "."), "fake appliance")) as appliance:
        yield appliance.address


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("host", nargs="?")
    p.add_argument("port", nargs="?", type=int)
    p.add_argument("user", nargs="?", default="admin")
    p.add_argument("--level", default="12_3", choices=("12_3", "12_2"))
    p.add_argument("--live-port", type=int, help="port of the live daemon (with a host)")
    args = p.parse_args(argv)
    if args.host:
        if args.port is None:
            p.error("a port is needed with a host")
        password = getpass.getpass()
        run((args.host, args.port), args.user, password, args.level)
        if args.live_port:
            run_live((args.host, args.live_port), args.user, password, args.level)
    else:
        step("starting the fake appliance on 127.0.0.1")
        with fake_appliance(args.level) as address:
            run(address, args.user, "demo password", args.level)
        with fake_live_appliance(args.level) as address:
            run_live(address, args.user, "demo password", args.level)
    step("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
