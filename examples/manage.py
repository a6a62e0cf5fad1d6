"""Demo management script: connects to an appliance, checks its protocol version, logs in, opens a
session, pings it, reads the appliance's feature mask, takes and releases a resource lock, and
queries one statistics graph and one connection-log search, printing each step.

    python examples/manage.py                      # against the fake appliance of tests/appliance
    python examples/manage.py HOST PORT USER       # against a real one (asks for the password)

Needs the built modules on the import path (PYTHONPATH=build/python:tests).
"""
from __future__ import annotations

import argparse
import contextlib
import getpass
import sys

from dbclient import DbConnection

FEATURE_NAMES = ("BGP", "FW", "SHAPING", "STATISTICS", "CONNLOG", "ENTERPRISE", "MONITOR", "DIVERT",
                 "VBS")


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

        take_and_release_lock(conn, session)
        show_graph(conn, session)
        show_connections(conn, session)


def take_and_release_lock(conn, session) -> None:
    """Locks the levels resource for a change, shows who holds it, and releases it again by rolling
    the (empty) change back."""
    db = conn.db
    msg = conn.call(session.resource_begin(db.RESOURCE_LEVELS))
    if msg.get_type() != db.MSG_TYPE_OK:
        step(f"levels resource not locked: {msg.get_error() or f'reply kind {msg.get_type()}'}")
        return
    resources = session.resource_resource_list_handle(conn.call(session.resource_resource_list()), None)
    lockers = {r["name"]: r["locker"] for r in resources.convert(None)}
    step(f"levels resource locked by {lockers.get('levels') or 'nobody'}")
    msg = conn.call(session.resource_rollback())
    step("lock released" if msg.get_type() == db.MSG_TYPE_OK else f"rollback failed: {msg.get_error()}")


def gather(conn, handle, cid, quiet: float = 0.3):
    """The result list of a list request: every reply that carries cid, passed in turn, until none
    has come for `quiet` seconds (a list reply does not say that it is the last)."""
    lst = handle(conn.call(cid), None)
    while True:
        try:
            msg = conn.reply_to(cid, timeout=quiet)
        except TimeoutError:
            return lst
        lst = handle(msg, lst)


def table(header: list[str], rows: list[list]) -> None:
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    for row in [header] + rows:
        print("   " + "  ".join(str(x).rjust(w) for x, w in zip(row, widths)), flush=True)


def show_graph(conn, session) -> None:
    """The traffic graph of the statistics root over the last day, one row per point."""
    db = conn.db
    cid = session.stat_graph("-1d", "now", "/", db.STATISTICS_VALUETYPE_TRAFFICSTATS, 24,
                             db.STATISTICS_GRAPH_MODE_SPEED)
    points = gather(conn, session.stat_graph_handle, cid).convert(None)
    step(f"statistics graph of /: {len(points)} points")
    keys = sorted({k for p in points for k in p if k != "subitem count"})
    table(["#"] + keys, [[i] + [f"{p[k]:.1f}" if k in p else "-" for k in keys] for i, p in enumerate(points)])


def show_connections(conn, session) -> None:
    """The first connections of the log that went to port 80."""
    cid = session.connlog_search(serverport=80, max_hits=10)
    entries = gather(conn, session.connlog_search_handle, cid).convert(None)
    step(f"connection log, server port 80: {len(entries)} connections")
    fields = ["starttime", "client", "server", "server_port", "service", "serverhostname", "bytein"]
    table(fields, [[e[f] for f in fields] for e in entries])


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
    args = p.parse_args(argv)
    if args.host:
        if args.port is None:
            p.error("a port is needed with a host")
        run((args.host, args.port), args.user, getpass.getpass(), args.level)
    else:
        step("starting the fake appliance on 127.0.0.1")
        with fake_appliance(args.level) as address:
            run(address, args.user, "demo password", args.level)
    step("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
