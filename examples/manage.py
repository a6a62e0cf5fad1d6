"""Demo management script: connects to an appliance, checks its protocol version, logs in, opens a
session, pings it, reads the appliance's feature mask, and takes and releases a resource lock,
printing each step.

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
