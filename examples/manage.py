"""Demo management script: connects to an appliance, checks its protocol version, logs in, opens a
session, pings it, reads the appliance's feature mask, lists the configuration, adds a net object
with two items and lists the objects, adds a firewall rule with a condition on that object and
lists the firewall rules, takes and releases a resource lock, printing each step.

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


class Condition:
    def __init__(self, *, systemid, type, op, fq_objects):
        self.type, self.op, self.objects = type, op, fq_objects


class RuleFlags:
    def _set_flags(self, **flags):
        self.__dict__.update(flags)


class FwRule:
    """A firewall rule as CXFwList.convert makes it: the fields, then its conditions by type."""
    Condition = Condition

    def __init__(self, **fields):
        self.fields, self.systemid, self._prop = fields, fields["systemid"], Prop()
        self._prop.flags = RuleFlags()


def add_firewall_rule(conn, session, objid: int, name: str = "office to anywhere") -> int:
    """Adds an accepting rule whose client side is the net object objid."""
    db = conn.db
    ruleid, _, stamp = session.fwrule_add_handle(
        conn.call(session.fwrule_add(name, db.FWRULE_ACTION_ACCEPT, quick=True, log=1)))
    if not ruleid:
        raise SystemExit(f"firewall rule {name} was not added")
    step(f"firewall rule {name!r} added: id {ruleid} at {stamp}")
    cid = session.fwrule_condition_set(ruleid, db.RULESET_CONDITION_TYPE_NETOBJECT_CLIENT,
                                       db.RULESET_CONDITION_OP_EQ, [objid])
    step(f"  condition: client in net object {objid} ({session.fwrule_condition_set_handle(conn.call(cid))})")
    return ruleid


def list_firewall_rules(conn, session) -> None:
    db = conn.db
    kinds = {getattr(db, k): k[len("RULESET_CONDITION_TYPE_"):].lower() for k in dir(db)
             if k.startswith("RULESET_CONDITION_TYPE_")}
    rules, _ = conn.stream(session.fwrule_list(), session.fwrule_list_handle)
    for r in rules.convert(FwRule) if rules else []:
        f = r.fields
        conds = "; ".join(f"{kinds.get(c.type, c.type)} {'==' if c.op == db.RULESET_CONDITION_OP_EQ else '!='} "
                          f"{[i for i, _ in c.objects]}" for c in r._prop.conditions.values())
        step(f"firewall rule {f['id']} {f['name']!r} at {f['position']}: action {f['action']}, "
             f"quick {f['quick']}, active {f['active']}; {conds or 'no conditions'}")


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

        list_configuration(conn, session)
        objid = add_net_object(conn, session)
        list_objects(conn, session)
        add_firewall_rule(conn, session, objid)
        list_firewall_rules(conn, session)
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
