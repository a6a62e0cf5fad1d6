"""Demo management script: connects to an appliance, checks its protocol version, logs in, opens a
session, pings it, reads the appliance's feature mask, lists the configuration, adds a net object
with two items and lists the objects, adds a firewall rule with a condition on that object and
lists the firewall rules, takes and releases a resource lock, adds a shaping object with limits
and lists the shaping objects, channels and users, queries one statistics graph and one
connection-log search, sends a small file to the file service, lists it and fetches it back,
printing each step. Before it ends it removes what it added, newest first, also when a later step
fails or a signal ends it (changes.py keeps the record of what it changed, console.py the output,
the prompts and the signals). A second connection speaks the live daemon protocol: it logs in, reads
the features, registers a client statistics zone (which nothing removes: the last lines name it),
prints the statistics zones the appliance sends and reads the host table, printing the first hosts
with their fields.

    python examples/manage.py                      # against the fake appliance of tests/appliance
    python examples/manage.py HOST PORT USER       # against a real one (asks for the password, lists
                                                   # what it will add and asks whether to go on)
    python examples/manage.py HOST PORT USER --live-port LPORT   # live daemon steps as well

Needs the built modules on the import path, and tests/ for the fake appliance: scripts/build.sh
fills build/python with every module (PYTHONPATH=$CX/build/python:$CX/tests, $CX the clone's
path), scripts/demo.sh fills build-demo/python with the modules of the level it runs
(PYTHONPATH=$CX/build-demo/python:$CX/tests).
"""
from __future__ import annotations

import argparse
import contextlib
import hashlib
import importlib.util
import pathlib
import sys
import tempfile

from changes import Addition, ClientZone, Failure, Lock, LockHeld, Record, Upload, accepted, line, refused
from console import SIGNALS, Console, Interrupted, OutputLost, Unreadable, err_note, guard_standard_descriptors, \
    one_line, out_line, out_note
from dbclient import DbConnection, ModuleNotBuilt
from liveclient import LIVE_PORT_HINT, LiveConnection

FEATURE_NAMES = ("BGP", "FW", "SHAPING", "STATISTICS", "CONNLOG", "ENTERPRISE", "MONITOR", "DIVERT",
                 "VBS")
HOSTS_SHOWN = 5


def item_text(value1: str, value2: str | None) -> str:
    """A net object item as network/mask, or the address alone."""
    return f"{value1}{'/' + value2 if value2 else ''}"


# What the demo adds to the appliance, and removes again before it ends.
NET_OBJECT = "office"
NET_ITEMS = (("192.168.1.0", "255.255.255.0"), ("10.0.0.1", None))  # network and mask; an address
RULE_NAME = "office to anywhere"
SHAPING_NAME = "demo"
DEMO_FILE = "cxclient-demo.txt"
ZONE_NAME = "manage.py"  # the client statistics zone registered with the live daemon
ADDITIONS = f"""\
- the net object {NET_OBJECT!r} with the items {' and '.join(item_text(*item) for item in NET_ITEMS)};
- the firewall rule {RULE_NAME!r} (action accept, quick, logged), for clients in that net object;
- the shaping object {SHAPING_NAME!r} with an inbound and an outbound limit;
- the file {DEMO_FILE} in the file service's documentation category (a file of that name
  already there is left alone, and the file steps are skipped).
It also locks the levels resource for a moment and releases it again. Before it ends it removes what
it added, newest first, printing each removal, also when a later step fails or a signal ends it
(Ctrl-C, SIGTERM, the terminal closed); a second Ctrl-C or SIGTERM stops the removals, a closed
terminal never does. What it could not remove it names. It exits with status 0 when every step is
done and nothing is left, 128 plus the signal's number after a signal (130 after Ctrl-C), else 1."""
LIVE_ADDITION = f"""\
With --live-port it registers the client statistics zone {ZONE_NAME!r} with the live daemon and sends
its values. The live protocol has no request that removes a zone, and whether the daemon drops it
when the connection closes is not known: the demo names it in its last lines, also when every step
is done (status 0)."""


def step(text: str) -> None:
    """A step's line on standard output (console.out_line: OutputLost when nobody reads it)."""
    out_line(f"-- {text}")


def why(e: BaseException) -> str:
    """A failure in words. The demo's own failures say it in their text, as they wrote it (over
    several lines where they need them); the connection's and the module's say it in their text,
    escaped; any other exception, a fault in the script itself, is named by its type as well."""
    if isinstance(e, (Failure, OutputLost, Unreadable, ModuleNotBuilt)):
        return str(e)
    text = one_line(str(e))
    if isinstance(e, (OSError, RuntimeError, ImportError)):
        return text or type(e).__name__
    return f"{type(e).__name__}: {text}" if text else type(e).__name__


def named(module, prefix: str, value):
    """The name of the module's constant that starts with prefix and has this value (the first in
    name order when several do), or the value itself when the module names none."""
    names = {}
    for key in sorted(dir(module), reverse=True):
        if key.startswith(prefix) and isinstance(getattr(module, key), int):
            names[getattr(module, key)] = key
    return names.get(value, value)


def reply_to(conn, cid: int, what: str):
    """The reply to the request queued under cid; a refusal fails the step (accepted)."""
    return accepted(conn, conn.call(cid), what)


def streamed(conn, cid: int, handle, what: str):
    """The list a streamed reply built (None when empty); an error reply fails the step."""
    built, last = conn.stream(cid, handle)
    accepted(conn, last, what)
    return built


def gathered(conn, cid: int, handle, what: str):
    """The list of a reply that may span several messages; an error reply fails the step."""
    return conn.gather(cid, lambda msg, lst: handle(accepted(conn, msg, what), lst), wait=0.1)


def run(address, user: str, password: str, level: str, record: Record) -> None:
    """The database steps; what they add is removed again before the connection closes, also when
    a step fails or a signal ends the demo. A lost connection ends the steps where it is found."""
    step(f"connecting to {address[0]}:{address[1]} and exchanging keys")
    with DbConnection(address, level=level, waiting=SIGNALS.waiting) as conn:
        db = conn.db
        step(f"connected; {db.__name__} speaks protocol {level.replace('_', '.')}")

        version, first, second = conn.check_version()
        step(f"version check passed: protocol version {version}; the greeting's two texts: first {first!r}, "
             f"second {second!r}")

        answer, msg = conn.login_reply(user, password)
        if answer is None:
            raise refused("the login", msg)
        step(f"logged in as {user}; the login answer's two values: first {answer[0]:#x}, second {answer[1]:#x}")

        session = conn.handle.session_new_handle(reply_to(conn, conn.handle.session_new(), "the session"))
        step("session opened")

        text = session.ping_handle(reply_to(conn, session.ping("hello appliance"), "the ping"))
        step(f"ping answered: {text!r}")

        mask = session.features_get_handle(reply_to(conn, session.features_get(), "the feature query"))
        # Bit 16 is the connection search at level 12.1.
        names = [n for n in FEATURE_NAMES + ("CONNSEARCH",) if mask & getattr(db, f"FEATURES_{n}", 0)]
        step(f"features {mask:#x}: {', '.join(names) or 'none'}")

        list_configuration(conn, session)
        failure = None  # what ended the steps, if anything did
        try:
            objid = add_net_object(conn, session, record)
            list_objects(conn, session)
            add_firewall_rule(conn, session, record, objid)
            list_firewall_rules(conn, session)
            take_and_release_lock(conn, session, record)
            add_shaping_object(conn, session, record)
            list_channels_and_users(conn, session)
            show_graph(conn, session)
            show_connections(conn, session)
            file_round_trip(conn, session, record)
        except BaseException as e:
            failure = e
            raise
        finally:
            remove_additions(record, failure)
        if conn.lost:  # found by a removal
            raise conn.lost


def remove_additions(record: Record, failure: BaseException | None) -> None:
    """Removes what the steps added, newest first (Record.undo_all). failure: what ended the steps,
    None when they ran to their end. A signal that stops the removals carries that failure when it
    is one (`cut_short`; a signal that ended the steps is none), so that the failure is still said."""
    with SIGNALS.removing():
        try:
            record.undo_all(out_note)
        except Interrupted as stop:
            stop.cut_short = failure if isinstance(failure, Exception) else None
            raise


def list_configuration(conn, session) -> None:
    config = session.config_list_handle(reply_to(conn, session.config_list(), "the configuration list"), None)
    for entry in config.convert(None):
        step(f"config {one_line(entry['key'])} = {entry['value']!r} ({one_line(entry['description'])})")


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


def add_net_object(conn, session, record: Record) -> int:
    db = conn.db
    kind, name = db.OBJECT_TYPE_NETOBJECT, NET_OBJECT
    net_object = record.sent(Addition(conn, session.object_add(kind, name, 0), f"the net object {name!r}",
                                      handle=session.object_add_handle,
                                      remove=lambda objid: session.object_remove(kind, objid),
                                      removed=session.object_remove_handle))
    objid, stamp = net_object.reply()
    step(f"net object {name} added: id {objid} at {stamp}")
    for value1, value2 in NET_ITEMS:
        item = NetItem(None)
        item._prop.update(type=db.NETOBJECT_ITEM_TYPE_IPV4_NETWORK if value2 else db.NETOBJECT_ITEM_TYPE_IPV4_ADDRESS,
                          value1=value1, value2=value2, exclude=False)
        text = item_text(value1, value2)
        added = record.sent(Addition(conn, session.object_item_add(kind, objid, item),
                                     f"the item {text} of the net object {name!r}",
                                     handle=session.object_item_add_handle,
                                     remove=lambda itemid: session.object_item_remove(kind, objid, itemid),
                                     removed=session.object_item_remove_handle, within=net_object,
                                     name=lambda itemid, text=text: f"item {itemid} ({text}) of the net object "
                                                                    f"{name!r}"))
        itemid, _ = added.reply()
        step(f"  item {itemid}: {text}")
    return objid


def list_objects(conn, session) -> None:
    objs = streamed(conn, session.object_list(conn.db.OBJECT_TYPE_NETOBJECT), session.object_list_handle,
                    "the net object list")
    for o in objs.convert(NetObject) if objs else []:
        items = ", ".join(one_line(item_text(i.value1, i.value2)) for i in o._prop.items)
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


def add_firewall_rule(conn, session, record: Record, objid: int) -> int:
    """Adds an accepting rule whose client side is the net object objid."""
    db, name = conn.db, RULE_NAME
    rule = record.sent(Addition(conn, session.fwrule_add(name, db.FWRULE_ACTION_ACCEPT, quick=True, log=1),
                                f"the firewall rule {name!r}", handle=session.fwrule_add_handle,
                                remove=session.fwrule_remove))
    ruleid, _, stamp = rule.reply()
    step(f"firewall rule {name!r} added: id {ruleid} at {stamp}")
    cid = session.fwrule_condition_set(ruleid, db.RULESET_CONDITION_TYPE_NETOBJECT_CLIENT,
                                       db.RULESET_CONDITION_OP_EQ, [objid])
    stamp = session.fwrule_condition_set_handle(reply_to(conn, cid, f"the condition of the firewall rule {name!r}"))
    step(f"  condition: client in net object {objid} (rule changed at {stamp})")
    return ruleid


def list_firewall_rules(conn, session) -> None:
    db = conn.db
    kinds = {getattr(db, k): k[len("RULESET_CONDITION_TYPE_"):].lower() for k in dir(db)
             if k.startswith("RULESET_CONDITION_TYPE_")}
    rules = streamed(conn, session.fwrule_list(), session.fwrule_list_handle, "the firewall rule list")
    for r in rules.convert(FwRule) if rules else []:
        f = r.fields
        conds = "; ".join(f"{kinds.get(c.type, c.type)} {'==' if c.op == db.RULESET_CONDITION_OP_EQ else '!='} "
                          f"{[i for i, _ in c.objects]}" for c in r._prop.conditions.values())
        step(f"firewall rule {f['id']} {f['name']!r} at position {f['position']}: "
             f"action {named(db, 'FWRULE_ACTION_', f['action'])}, "
             f"quick {f['quick']}, active {f['active']}; {conds or 'no conditions'}")


def take_and_release_lock(conn, session, record: Record) -> None:
    """Locks the levels resource for a change, shows who holds it, and releases it again by rolling
    the (empty) change back. A lock that someone else holds (a lock reply) is shown and the demo
    goes on; any other refusal fails the step."""
    lock = record.sent(Lock(conn, session.resource_begin(conn.db.RESOURCE_LEVELS), "the lock on the levels resource",
                            release=session.resource_rollback))
    try:
        lock.reply()
    except LockHeld as e:
        step(f"levels resource not locked: {e}")
        return
    resources = session.resource_resource_list_handle(
        reply_to(conn, session.resource_resource_list(), "the resource list"), None)
    lockers = {r["name"]: r["locker"] for r in resources.convert(None)}
    step(f"levels resource locked by {one_line(lockers.get('levels') or 'nobody')}")
    record.undo(lock)
    if conn.lost:
        raise conn.lost
    step(line(lock))


class ShapingObject:
    """What the demo keeps of a listed shaping object."""

    def __init__(self, *, id, name, inbound, outbound, bidir, **_):
        self.id, self.name, self.limits = id, name, (inbound, outbound, bidir)


def add_shaping_object(conn, session, record: Record) -> None:
    """Adds a shaping object with an inbound and an outbound limit, then lists the shaping objects."""
    limits = ([(1000, 2000, 3000)], [(4000, 5000, 6000)], [])  # inbound, outbound, bidir
    cid = session.shaping_object_add(SHAPING_NAME, 0, limits, conn.db.SHAPINGOBJECT_SPLIT_LOCALHOST, 100, 0)
    shaping = record.sent(Addition(conn, cid, f"the shaping object {SHAPING_NAME!r}",
                                   handle=session.shaping_object_add_handle, remove=session.shaping_object_remove,
                                   removed=session.shaping_object_remove_handle))
    new_id, stamp = shaping.reply()
    step(f"shaping object {SHAPING_NAME!r} added: id {new_id} at {stamp}")
    objects = gathered(conn, session.shaping_object_list(), session.shaping_object_list_handle,
                       "the shaping object list")
    step("shaping objects (a limit's three numbers by their field names; the protocol gives them no unit):")
    for o in objects.convert(ShapingObject):
        inbound, outbound, bidir = (", ".join(map(limit_text, limits)) for limits in o.limits)
        step(f"shaping object {o.id} {o.name!r}: inbound {inbound}; outbound {outbound}; both directions {bidir}")


def limit_text(limit) -> str:
    """One limit by the names of its three numbers; the protocol passes them as plain numbers and
    gives them no unit."""
    return "({})".format(" ".join(f"value{i} {v}" for i, v in enumerate(limit)))


class Channel:
    def __init__(self, *, id, active, description, **_):
        self.id, self.active, self.description = id, active, description


def list_channels_and_users(conn, session) -> None:
    channels = gathered(conn, session.channel_list(), session.channel_list_handle, "the channel list")
    for c in channels.convert(Channel):
        step(f"channel {c.id} {c.description!r} {'active' if c.active else 'inactive'}")
    users = gathered(conn, session.user_list(), session.user_list_handle, "the user list")
    for u in users.convert(None):
        step(f"user {u['id']} {u['name']!r} hosts {one_line(', '.join(u['hosts'])) or 'any'}")


def table(header: list[str], rows: list[list]) -> None:
    """Rows of the appliance's values under their header, each column as wide as its widest."""
    cells = [[one_line(str(x)) for x in row] for row in [header] + rows]
    widths = [max(map(len, col)) for col in zip(*cells)]
    for row in cells:
        out_line("   " + "  ".join(x.rjust(w) for x, w in zip(row, widths)))


def show_graph(conn, session) -> None:
    """The traffic graph of the statistics root over the last day, one row per point."""
    db = conn.db
    if hasattr(db, "STATISTICS_GRAPH_MODE_SPEED"):
        cid = session.stat_graph("-1d", "now", "/", db.STATISTICS_VALUETYPE_TRAFFICSTATS, 24,
                                 db.STATISTICS_GRAPH_MODE_SPEED)
    else:  # level 11: a graph of (in, out) pairs, without value type or mode
        cid = session.stat_graph("-1d", "now", "/", 24)
    graph = streamed(conn, cid, session.stat_graph_handle, "the statistics graph")
    points = graph.convert(None) if graph else []
    step(f"statistics graph of /: {len(points)} points")
    keys = sorted({k for p in points for k in p if k != "subitem count"})
    table(["point"] + keys, [[i] + [p.get(k, "-") for k in keys] for i, p in enumerate(points)])


def show_connections(conn, session) -> None:
    """The first connections of the log that went to port 80 (at level 12.1 the connection search
    over all times, which has no log)."""
    if hasattr(session, "connsearch_search"):
        cid = session.connsearch_search(0, 0xFFFFFFFF, serverport=80, max_hits=10)
        found = streamed(conn, cid, session.connsearch_search_handle, "the connection search")
        what, fields = "connection search", ["time", "client", "server", "server_port", "service",
                                             "serverhostname"]
    else:
        cid = session.connlog_search(serverport=80, max_hits=10)
        found = streamed(conn, cid, session.connlog_search_handle, "the connection log search")
        what, fields = "connection log", ["starttime", "client", "server", "server_port", "service",
                                          "serverhostname", "bytein"]
    entries = found.convert(None) if found else []
    step(f"{what}, server port 80: {len(entries)} connections")
    table(fields, [[e[f] for f in fields] for e in entries])


def documentation_files(conn, session) -> list[str]:
    listed = session.fileserv_list_handle(reply_to(conn, session.fileserv_list(conn.db.FILESERV_ID_DOCUMENTATION),
                                                   "the documentation category's file list"), None)
    return [f["r_path"] for f in listed.convert(None)]


@contextlib.contextmanager
def transfer(what: str):
    """A failed upload or download (RuntimeError with the appliance's text) fails the step, naming it."""
    try:
        yield
    except RuntimeError as e:
        raise Failure(f"the {what} of {DEMO_FILE} failed: {one_line(str(e))}") from None


def file_round_trip(conn: DbConnection, session, record: Record) -> None:
    """Uploads a small file to the documentation category, lists the category and downloads the
    file again; the bytes must come back unchanged. A file of the same name already there is left
    alone: the steps are skipped. The file counts from the moment the upload starts; a refused
    removal of a file that the category does not list (an upload that did not get that far) leaves
    nothing to remove."""
    docs = conn.db.FILESERV_ID_DOCUMENTATION
    if DEMO_FILE in documentation_files(conn, session):
        step(f"the documentation category already holds a file {DEMO_FILE}; the file steps leave it alone")
        return
    data = b"".join(b"line %04d of the file-service demo\n" % i for i in range(300))
    with tempfile.TemporaryDirectory() as tmp:
        sent, fetched = pathlib.Path(tmp, "sent"), pathlib.Path(tmp, "fetched")
        sent.write_bytes(data)
        uploaded = record.sent(Upload(conn, f"the file {DEMO_FILE} in the documentation category",
                                      remove=lambda: session.fileserve_remove(docs, DEMO_FILE),
                                      listed=lambda: DEMO_FILE in documentation_files(conn, session)))
        with open(sent, "rb") as f, transfer("upload"):
            conn.upload(session.fileserve_upload(docs, DEMO_FILE, f), session.fileserve_upload_handle)
        uploaded.mark_made()
        step(f"uploaded {DEMO_FILE} ({len(data)} bytes) to the file service")
        step(f"files in the documentation category: {documentation_files(conn, session)}")

        with open(fetched, "wb") as f, transfer("download"):
            size = conn.download(session.fileserv_download(docs, DEMO_FILE), session.fileserv_download_handle, f)
        back = fetched.read_bytes()
    same = back == data
    step(f"downloaded {size} bytes: sha256 sent {hashlib.sha256(data).hexdigest()[:16]}, "
         f"received {hashlib.sha256(back).hexdigest()[:16]}: {'identical' if same else 'DIFFERENT'}")
    if not same:
        raise Failure("the file came back changed")


def live_skip_reason(level: str) -> str | None:
    """Why the live steps cannot run at this level, or None when they can: they need the level's
    live module and an I/O module of the same level, whose writeMsg takes the live module's
    messages (the database connections' CXv12_3.CXIO takes CXMsgv12_3 messages only)."""
    dotted = level.replace("_", ".")
    if importlib.util.find_spec(f"CXdv{level}") is None:
        return f"there is no live module at level {dotted} (no CXdv{level})"
    if importlib.util.find_spec(f"CXv{level}") is None:
        return (f"the live module CXdv{level} exists, but no I/O module of level {dotted} (CXv{level}) is "
                f"built to carry its CXMsgv{level} messages: CXv12_3.CXIO takes CXMsgv12_3 messages only")
    return None


def hinted(e: OSError) -> str:
    """A live connection that failed before its login was answered, with the live client's hint."""
    text = why(e)
    return text if text.endswith(LIVE_PORT_HINT) else f"{text}: {LIVE_PORT_HINT}"


def run_live(address, user: str, password: str, level: str, record: Record) -> None:
    """The live daemon steps. The client statistics zone counts in the record from the moment its
    registration is queued: nothing removes it, and the closing lines name it."""
    skipped = live_skip_reason(level)
    if skipped:
        step(f"live daemon: {skipped}; live steps skipped")
        return
    step(f"live daemon: connecting to {address[0]}:{address[1]} and exchanging keys")
    try:
        conn = LiveConnection(address, level=level, waiting=SIGNALS.waiting)
    except OSError as e:  # nothing, something silent or another protocol at the port
        raise Failure(hinted(e)) from None
    with conn:
        live = conn.live
        try:
            result, mask = conn.login(user, password)
        except OSError as e:  # another protocol at the port, or a daemon that hung up on the login
            raise Failure(hinted(e)) from None
        if mask is None:
            raise Failure(f"live daemon login refused ({result})")
        names = [n for n in FEATURE_NAMES if mask & getattr(live, f"FEATURES_{n}")]
        step(f"live daemon: logged in as {user}; features {mask:#x}: {', '.join(names) or 'none'}")

        zone = live.ClientStatsZone(ZONE_NAME, 1)
        zone.add("steps", live.STATS_TYPE_MOMENT)
        zone.add("latency", live.STATS_TYPE_AVG)
        what = f"the client statistics zone {ZONE_NAME!r}"
        if not zone.register(conn.io):
            raise Failure(f"the registration of {what} was not queued")
        record.sent(ClientZone(conn, what))
        zone.set("steps", 4)
        zone.set("latency", (12, 30))
        zone.send(conn.io)
        step(f"live daemon: client statistics zone {ZONE_NAME!r} registered with "
             f"{len(zone.datalist)} values and sent")

        for zone_id, (name, values) in sorted(conn.statistics_zones().items()):
            step(f"live daemon: statistics zone {zone_id} {name!r}, {len(values)} values")
            for v in values:
                mom = f" now {v['momvalue']}" if "momvalue" in v else ""
                kind = named(live, "STATS_TYPE_", v["type"])
                out_line(f"     {one_line(v['name']):<10} type {kind:<19}  value {v['value']:>6}{mom}  "
                         f"min {v['minval']} max {v['maxval']}")

        hosts = conn.host_table()
        first = sorted(hosts)[:HOSTS_SHOWN]
        step(f"live daemon: host table of {len(hosts)} hosts; the first {len(first)} (each pair of figures "
             f"in the order it came; the live protocol names no direction or unit for them):")
        for hid in first:
            h = hosts[hid]
            out_line(f"     host {hid:<4} {one_line(str(h.addr)):<15} net objects {one_line(str(h.netobjects))}  "
                     f"speed {pair_text(h.speed)}  connections {pair_text(h.connections)}  cps {pair_text(h.cps)}  "
                     f"connprot {h.connprot}")


def pair_text(pair) -> str:
    return f"first {pair[0]} second {pair[1]}"


@contextlib.contextmanager
def fake_appliance(level: str):
    """The fake appliance of the tests, on loopback, in a background thread."""
    from appliance import Appliance
    version = int(level.replace("_", ""))
    with Appliance(greeting=(version, level.replace("_", "."), "fake appliance")) as appliance:
        yield appliance.address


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


LEVELS = ("12_3", "12_2", "12_1", "12_0", "11")


DESCRIPTION = """\
Demo management script. Without HOST it starts the fake appliance of tests/appliance on 127.0.0.1
and runs every step against it: key exchange, version check, login, a session, ping, the feature
mask, the configuration, a net object with two items, a firewall rule, a resource lock, a shaping
object, the channels and users, a statistics graph, a connection search, a file sent to the file
service and fetched back; then, on a second connection to the fake appliance's live daemon, the live
login, a client statistics zone, the statistics zones and the first hosts of the host table. What
the database steps add to the fake appliance they remove again, as below.

With HOST PORT USER the same database steps run against a real appliance instead, and change it:
after the password the demo lists what it will add and asks whether to go on (y or yes goes on;
anything else, or the end of the input, stops it before any change). It adds:
""" + ADDITIONS + "\n" + LIVE_ADDITION


EPILOG = """\
examples:
  %(prog)s                             against the fake appliance, protocol level 12.3
  %(prog)s --level 11                  against the fake appliance, answering at level 11
  %(prog)s HOST PORT USER              against a real appliance (asks for the password, lists
                                       what it adds and asks whether to go on)
  %(prog)s HOST PORT USER --live-port LPORT
                                       the live daemon steps as well

scripts/demo.sh sets up the machine, builds the modules of the level in build-demo/python and runs
this script. examples/manage.py run by itself needs the built modules and tests/ on PYTHONPATH,
with $CX the clone's path: PYTHONPATH=$CX/build/python:$CX/tests after `bash scripts/build.sh`
(every module), or PYTHONPATH=$CX/build-demo/python:$CX/tests after `bash scripts/demo.sh` (the
demo level's modules only)."""


def port_number(text: str) -> int:
    """A TCP port, 1 to 65535; anything else is a usage error."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port number: {text!r}") from None
    if not 1 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"{value} is not a port: a port is 1 to 65535")
    return value


def parser(prog: str | None = None) -> argparse.ArgumentParser:
    """The command line of the demo; scripts/demo.sh gives its own name as prog."""
    p = argparse.ArgumentParser(prog=prog, description=DESCRIPTION, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("host", nargs="?", metavar="HOST",
                   help="address of a real appliance to manage: an IPv4 address or a name that resolves to "
                        "one; without it the fake appliance of tests/appliance is started on 127.0.0.1")
    p.add_argument("port", nargs="?", type=port_number, metavar="PORT",
                   help="the appliance's database port (needed with HOST)")
    p.add_argument("user", nargs="?", default="admin", metavar="USER",
                   help="user to log in as (default: admin). With HOST the password is asked for on "
                        "the terminal, without echo, before connecting (without a terminal the demo "
                        "stops). The fake appliance's database side takes any password, its live daemon "
                        "only 'demo password', which the demo gives both")
    p.add_argument("--level", default="12_3", choices=LEVELS,
                   help="protocol level of the appliance: 12_3 (default), 12_2, 12_1, 12_0 or 11, the "
                        "levels 12.3, 12.2, 12.1, 12.0 and 11; picks the database module CXDBv<level> "
                        "and makes the fake appliance answer in the forms of that level. The live steps "
                        "run at 12_3 only: 12_2's live module has no I/O module of its level to carry "
                        "its messages, and the levels below have no live module")
    p.add_argument("--live-port", type=port_number, metavar="LPORT",
                   help="with HOST: the port of the appliance's live daemon, whose steps then run after "
                        "the database steps with the same user and password; without it they are "
                        "skipped. The fake appliance's live daemon always runs, on a port of its own")
    return p


def parse_args(argv=None, prog: str | None = None) -> argparse.Namespace:
    """The arguments; exits after printing the usage for --help or a wrong command line."""
    p = parser(prog)
    args = p.parse_args(argv)
    if args.host and args.port is None:
        p.error("a port is needed with a host")
    if args.live_port is not None and not args.host:
        p.error("--live-port needs HOST and PORT (USER is optional); the fake appliance's live daemon "
                "runs on a port of its own")
    args.prog = p.prog
    return args


def go_on(console: Console, live: bool) -> bool:
    """Lists what the demo will add and asks whether to go on: y or yes (any case) does."""
    console.say(f"The demo will change the appliance. It adds:\n{ADDITIONS}\n"
                + (f"{LIVE_ADDITION}\n" if live else ""))
    try:
        answer = console.answer("Go on? [y/N] ")
    except EOFError:
        return False
    return answer.strip().lower() in ("y", "yes")


def demo(args, record: Record) -> None:
    """The demo's steps, against the fake appliance or, after the password and a yes, a real one."""
    if not args.host:
        step("starting the fake appliance on 127.0.0.1")
        with fake_appliance(args.level) as address:
            run(address, args.user, "demo password", args.level, record)
        with fake_live_appliance(args.level) as address:
            # the fake daemon stops before the demo ends, and its zone with it: nothing to name
            run_live(address, args.user, "demo password", args.level, Record())
    else:
        with Console() as console:
            try:
                password = console.password()
            except EOFError:
                raise Failure("no password given") from None
            if password is None:
                raise Failure("there is no terminal to ask for the password on: run the demo from a terminal")
            going_on = go_on(console, args.live_port is not None)
        if not going_on:
            out_note("Not going on: nothing was changed on the appliance.")
            return
        run((args.host, args.port), args.user, password, args.level, record)
        if args.live_port is not None:
            run_live((args.host, args.live_port), args.user, password, args.level, record)
    if not record.left():  # nothing it removes is still there
        step("done")


def main(argv=None, prog: str | None = None, exiting: bool = False) -> int:
    """Runs the demo. Whatever ends it early (a failed or refused step, a connection that fails,
    drops or times out, an output nobody reads any more, Ctrl-C, SIGTERM, SIGHUP) ends it with a
    line on stderr giving the failure in words, after what it added is removed; the last lines name
    what may still be on the appliance, and the client statistics zone once registered. The
    signals' line and the status are Signals' (console): a failure, or something the removals undo
    left or perhaps left, fails the demo; the zone alone does not.
    exiting: the process exits after, with the ending signals ignored (Signals.installed)."""
    guard_standard_descriptors()
    args = parse_args(argv, prog)
    record = Record()
    with SIGNALS.installed(exiting):
        failure = None  # the failure in words, if one ended the demo
        try:
            demo(args, record)
        except Interrupted as e:
            failure = why(e.cut_short) if e.cut_short else None
        except Exception as e:  # noqa: BLE001 - every failure ends in one line, never a traceback
            failure = why(e)
        SIGNALS.ending()
        for text in [text for text in (failure, SIGNALS.ending_line()) if text] + record.closing():
            err_note(f"{args.prog}: {text}")
    return SIGNALS.status(failed=failure is not None or record.left())


if __name__ == "__main__":
    sys.exit(main(exiting=True))
