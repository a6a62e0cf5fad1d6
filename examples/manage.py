"""Demo management script: connects to an appliance, checks its protocol version, logs in, opens a
session, pings it, reads the appliance's feature mask, takes and releases a resource lock, lists
the configuration, adds a net object with two items and lists the objects, and queries one
statistics graph and one connection-log search, printing each step.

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


class Prop:
    """The fields of an object or item, as convert and update give them."""
    def update(self, **fields):
        self.__dict__.update(fields)


class NetItem:
    def __init__(self, obj, **audit):
        self.audit, self._prop = audit, Prop()

    def __getattr__(self, name):  # the fields setup_item reads: type, value1, value2, exclude
        return getattr(self.__dict__["_prop"], name)


class NetObject:
    Item = NetItem

    def __init__(self, **fields):
        self.fields, self._prop = fields, Prop()


def list_configuration(conn, session) -> None:
    config = session.config_list_handle(conn.call(session.config_list()), None)
    for entry in config.convert(None):
        step(f"config {entry['key']} = {entry['value']!r} ({entry['description']})")


def add_net_object(conn, session, name: str = "office") -> int:
    db = conn.db
    objid, stamp = session.object_add_handle(conn.call(session.object_add(db.OBJECT_TYPE_NETOBJECT, name, 0)))
    if not objid:
        raise SystemExit(f"object {name} was not added")
    step(f"net object {name} added: id {objid} at {stamp}")
    for value1, value2 in (("192.168.1.0", "255.255.255.0"), ("10.0.0.1", None)):
        item = NetItem(None)
        item._prop.update(type=db.NETOBJECT_ITEM_TYPE_IPV4_NETWORK if value2 else db.NETOBJECT_ITEM_TYPE_IPV4_ADDRESS,
                          value1=value1, value2=value2, exclude=False)
        itemid, _ = session.object_item_add_handle(
            conn.call(session.object_item_add(db.OBJECT_TYPE_NETOBJECT, objid, item)))
        step(f"  item {itemid}: {value1}{'/' + value2 if value2 else ''}")
    return objid


def list_objects(conn, session) -> None:
    objs, _ = conn.stream(session.object_list(conn.db.OBJECT_TYPE_NETOBJECT), session.object_list_handle)
    for o in objs.convert(NetObject) if objs else []:
        items = ", ".join(f"{i.value1}{'/' + i.value2 if i.value2 else ''}" for i in o._prop.items)
        step(f"net object {o.fields['id']} {o.fields['name']!r}: {items or 'no items'}")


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
        list_configuration(conn, session)
        add_net_object(conn, session)
        list_objects(conn, session)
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


def table(header: list[str], rows: list[list]) -> None:
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    for row in [header] + rows:
        print("   " + "  ".join(str(x).rjust(w) for x, w in zip(row, widths)), flush=True)


def show_graph(conn, session) -> None:
    """The traffic graph of the statistics root over the last day, one row per point."""
    db = conn.db
    cid = session.stat_graph("-1d", "now", "/", db.STATISTICS_VALUETYPE_TRAFFICSTATS, 24,
                             db.STATISTICS_GRAPH_MODE_SPEED)
    graph, _ = conn.stream(cid, session.stat_graph_handle)
    points = graph.convert(None) if graph else []
    step(f"statistics graph of /: {len(points)} points")
    keys = sorted({k for p in points for k in p if k != "subitem count"})
    table(["#"] + keys, [[i] + [f"{p[k]:.1f}" if k in p else "-" for k in keys] for i, p in enumerate(points)])


def show_connections(conn, session) -> None:
    """The first connections of the log that went to port 80."""
    cid = session.connlog_search(serverport=80, max_hits=10)
    log, _ = conn.stream(cid, session.connlog_search_handle)
    entries = log.convert(None) if log else []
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
