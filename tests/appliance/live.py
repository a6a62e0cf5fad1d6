"""The live daemon side of the fake appliance: message codes, its live state (statistics zones,
channels, shaping counters, net objects, dynamic lists, volume-based shaping objects, hosts,
services, shaping objects, string tables, BGP table, signature engine, rule tests, firewall log)
and the default answers of a connection that speaks the live protocol.

Written from the wire format alone: every body is built with wire.pack, every request is checked
with Frame.fields, so the tests compare the modules against an independent encoder.
"""
from __future__ import annotations

import threading
from dataclasses import dataclass, field

from .wire import Frame, Reader, WireError, pack

# Requests.
AUTH = 0x20001                  # string user, string password
REQUEST_UPDATE = 0x20002
FORCE_STATISTICS_WRITE = 0x21900
DYN_ADD = 0x2044c               # u32 net object, string ip, string subscriber
DYN_REMOVE = 0x2044d            # u32 net object, string ip
DYN_LIST = 0x2044e
DYN_LIST_NO = 0x2044f           # u32 net object
DYN_LIST_MASK = 0x20450         # string ip, string mask
VBS_QUERY = 0x205aa             # string machine, u32 no, u32 extra
VBS_LIST = 0x205ab
VBS_RESET = 0x205ac             # string machine, u32 soid, extra, invalue, outvalue
STATS_SHOW = 0x202bc
STATS_HIDE = 0x202bd
CLIENT_ZONE_REGISTER = 0x202bf  # u8 id, u32 count, string name, count x (string name, u8 type)
CLIENT_ZONE_DATA = 0x202c0      # u8 id, per value u64 value, [u64 value2], u64 max
STATS_SHOW_DEBUG = 0x202c1
CHANNELS_SHOW = 0x204b0
CHANNELS_HIDE = 0x204b1
SHAPINGCOUNTER_SHOW = 0x2073a
SHAPINGCOUNTER_HIDE = 0x2073b
SHAPINGCOUNTER_REQUEST_ALL = 0x2073c
NETOBJECT_SHOW = 0x200c8        # u32 id
NETOBJECT_HIDE = 0x200c9        # u32 id
NETOBJECTS_SHOW = 0x200d3
NETOBJECTS_HIDE = 0x200d4
SERVICES_SHOW = 0x201f4
SERVICES_HIDE = 0x201f5
SHAPINGOBJECT_SHOW = 0x20352
SHAPINGOBJECT_HIDE = 0x20353
BGP_DUMP = 0x205dc
QSMX_STATS_DUMP = 0x10640
QSMX_RELOAD = 0x10641
QSMX_REVISION_GET = 0x10642
INJECT_PACKET = 0x106a4         # string interface, u32 length, the packet bytes
VCRC_TEST = 0x10708             # u32 test id, u32 mask, the fields of the mask (VCRC_FIELDS)
FWLOG_QUERY = 0x203e8           # u8 type, s64 start, s64 end, u8 clear, u8 no reverse
FWLOG_CLEAR = 0x203e9

# Replies.
VERSION = 0x10001
UPDATE_DONE = 0x10002
AUTHENTICATION_OK = 0x10003
FEATURES = 0x10007
EPERM = 0x10008
NOT_AVAILABLE = 0x10009
NO_RESET, NO_ADD, NO_UPDATE, NO_REMOVE = 0x11000, 0x11001, 0x11002, 0x11003
STATS_ZONEINFO, STATS_ZONEDATA, STATS_ZONEINFO_BEGIN, STATS_ZONEINFO_END = \
    0x16000, 0x16001, 0x16002, 0x16003
DYN_ADDED, DYN_REMOVED, DYN_LIST_BEGIN, DYN_LIST_ENTRIES, DYN_LIST_END, DYN_LIST_NAME, \
    DYN_LIST_SUBSCRIBERS = range(0x1a000, 0x1a007)
CHANNEL_STATS_INFO, CHANNEL_STATS_DATA = 0x1b000, 0x1b001
VBS_REPLY_START, VBS_REPLY, VBS_REPLY_END, VBS_OBJECT_LIST = 0x1b200, 0x1b201, 0x1b202, 0x1b203
SHAPINGCOUNTER_ENTRY = 0x1b580
HOST_ADD, HOST_UPDATE, HOST_REMOVE = 0x12000, 0x12001, 0x12002
STRTABLE_BEGIN, STRTABLE_ENTRIES, STRTABLE_END = 0x14000, 0x14001, 0x14002
SERVICE_ADD, SERVICE_REMOVE, SERVICE_UPDATE = 0x15000, 0x15001, 0x15002
SHAPING_OBJECTS_INIT, SHAPING_OBJECT = 0x17500, 0x17501
FWLOG_ENTRY_START, FWLOG_ENTRY, FWLOG_ENTRY_END = 0x19000, 0x19001, 0x19002
BGP_DUMP_DONE, BGP_DUMP_ENTRY, BGP_DUMP_PATH = 0x1b300, 0x1b301, 0x1b302
QSMX_STATS_BEGIN, QSMX_STATS_ENTRIES, QSMX_STATS_END, QSMX_REVISION = 0x1b400, 0x1b401, 0x1b402, 0x1b410
VCRC_TEST_RESULT = 0x1b500

# Host update groups, in the order their fields follow the mask: (bit, attribute, format).
HOST_GROUPS = [(0x02, "speed", "QQ"), (0x04, "connections", "II"), (0x10, "cps", "II"),
               (0x20, "connprot", "B"), (0x80, None, "6I"), (0x40, "netobjects", None)]
HOST_ADD_MASK = 0xb6
SERVICE_FIGURES = ["in_speed", "out_speed", "in", "out", "in_cps", "out_cps", "conns",
                   "in_quality_pkts", "out_quality_pkts", "in_quality_int_issues",
                   "in_quality_ext_issues", "out_quality_int_issues", "out_quality_ext_issues"]
SERVICE_FORMAT = "4Q9I"
# A counter group of a shaping object: its 15 fields and their names.
COUNTER_GROUP = [("RX bytes", "Q"), ("TX bytes", "Q"), ("RX bps", "I"), ("TX bps", "I"),
                 ("RX packets", "Q"), ("TX packets", "Q"), ("RX pps", "I"), ("TX pps", "I"),
                 ("total drops", "Q"), ("drops/s", "I"), ("total marks", "Q"), ("marks/s", "I"),
                 ("max latency", "H"), ("avg Q", "H"), ("max Q", "H")]
# Rule-test criteria in the order their fields follow the mask: (key, bit number, format);
# "p" is the properties (u8 count, pairs of strings).
VCRC_FIELDS = [("vlanin", 0, "I"), ("vlanout", 1, "I"), ("mplsin", 2, "I"), ("mplsout", 3, "I"),
               ("dscpin", 14, "I"), ("dscpout", 15, "I"), ("channelin", 16, "I"),
               ("channelout", 17, "I"), ("protocol", 4, "B"), ("clientip", 5, "I"),
               ("serverip", 6, "I"), ("clientport", 7, "H"), ("serverport", 8, "H"),
               ("service", 9, "s"), ("hxb", 11, "I"), ("properties", 12, "p")]

PAIR_TYPES = (3, 4)             # client zone values that carry two numbers
SHAPING_KEY_IS_TEXT = 0x4000


def momentary(stats_type: int, version: int) -> bool:
    """Whether a zone data record of this value type carries a momentary value."""
    return stats_type in ((0, 2, 3, 4, 10) if version >= 123 else (0, 2, 3, 4, 9))


def ip_u32(text: str) -> int:
    a, b, c, d = (int(x) for x in text.split("."))
    return a << 24 | b << 16 | c << 8 | d


def u32_ip(value: int) -> str:
    return ".".join(str(value >> shift & 0xff) for shift in (24, 16, 8, 0))


def s64(value: int) -> int:
    """A signed 64-bit value as the u64 of its two's complement."""
    return value & (2**64 - 1)


def cut(frame: Frame, n: int) -> Frame:
    """The frame with its body cut to n bytes: a malformed reply."""
    return Frame(frame.code, frame.body[:n])


@dataclass
class StatsValue:
    name: str
    comments: str
    type: int
    flags: int = 0


@dataclass
class Zone:
    id: int
    name: str
    values: list


@dataclass
class NetObject:
    id: int
    parent: int
    name: str
    speed: tuple = (0, 0)
    connections: tuple = (0, 0)
    cps: tuple = (0, 0)


@dataclass
class Host:
    id: int
    addr: str
    netobjects: list = field(default_factory=list)
    speed: tuple = (0, 0)
    connections: tuple = (0, 0)
    cps: tuple = (0, 0)
    connprot: int = 0
    name: str = ""


@dataclass
class FwLogEntry:
    time: int
    type: int
    client: str
    server: str
    clientport: int
    serverport: int
    protocol: int
    clienthostname: str
    serverhostname: str
    service: str
    rule: str
    properties: str | None = None


def host_record(h: Host) -> bytes:
    """An addition record."""
    return (pack("II", h.id, len(h.netobjects)) + pack(f"{len(h.netobjects)}I", *h.netobjects)
            + pack("BIs", 0, ip_u32(h.addr), h.name) + host_groups(h, HOST_ADD_MASK))


def host_groups(h: Host, mask: int) -> bytes:
    """The groups of mask, in their wire order; the passed-over words are 0 to 5."""
    out = b""
    for bit, attr, fmt in HOST_GROUPS:
        if not mask & bit:
            continue
        if attr == "netobjects":
            out += pack("I", len(h.netobjects)) + pack(f"{len(h.netobjects)}I", *h.netobjects)
        elif attr is None:
            out += pack(fmt, *range(6))
        elif attr == "speed":
            out += pack(fmt, *map(s64, h.speed))
        elif attr == "connprot":
            out += pack(fmt, h.connprot)
        else:
            out += pack(fmt, *getattr(h, attr))
    return out


def host_update_record(h: Host, mask: int) -> bytes:
    return pack("IH", h.id, mask) + host_groups(h, mask)


def in_messages(code: int, records) -> list:
    """Records back to back in as few frames of at most 32768 body bytes as they fit."""
    frames, body = [], b""
    for rec in records:
        if len(body) + len(rec) > 32768:
            frames.append(Frame(code, body))
            body = b""
        body += rec
    return frames + ([Frame(code, body)] if body else [])


def service_record(sid: int, figures: dict, objs: list | None = None) -> bytes:
    head = pack("I", sid) if objs is None else pack("II", sid, len(objs)) + pack(f"{len(objs)}I", *objs)
    return head + pack(SERVICE_FORMAT, *(figures[k] for k in SERVICE_FIGURES))


def shaping_object_name(soid: int, name: str) -> Frame:
    return Frame(SHAPING_OBJECT, pack("IIIs", soid, 0, 1, name))


def shaping_object_counters(soid: int, copies: int, connections: int, groups: list) -> Frame:
    """groups: three lists of 15 values (the first passed over, then in and out)."""
    body = pack("IIIII", soid, 0, 2, copies, connections)
    for values in groups:
        body += pack("".join(fmt for _, fmt in COUNTER_GROUP), *values)
    return Frame(SHAPING_OBJECT, body)


def strtbl_entries(entries: list) -> bytes:
    return b"".join(pack("IsI", no, text, 0) for no, text in entries)


def vcrc_result(test_id: int, state: int, rewrite: int, iface: int, fwrule: int,
                fwrules: list, shapingrules: list) -> Frame:
    body = pack("IBIII", test_id, state, rewrite, iface, fwrule & 0xffffffff)
    for rules in (fwrules, shapingrules):
        body += pack("I", len(rules)) + b"".join(pack("II", a, b) for a, b in rules)
    return Frame(VCRC_TEST_RESULT, body)


def fwlog_entry(e: FwLogEntry) -> Frame:
    body = pack("IBIIHHBssss", e.time, e.type, ip_u32(e.client), ip_u32(e.server), e.clientport,
                e.serverport, e.protocol, e.clienthostname, e.serverhostname, e.service, e.rule)
    if e.properties is not None:
        body += pack("s", e.properties)
    return Frame(FWLOG_ENTRY, body)


def read_vcrc_test(body: bytes) -> tuple[int, dict]:
    """(test id, criteria) of a rule-test request, the criteria decoded by its mask."""
    r = Reader(body)
    test_id, mask = r.unpack("II")
    criteria = {}
    for key, bit, fmt in VCRC_FIELDS:
        if not mask >> bit & 1:
            continue
        if fmt == "p":
            (n,) = r.unpack("B")
            criteria[key] = [r.unpack("ss") for _ in range(n)]
        else:
            (criteria[key],) = r.unpack(fmt)
        if key in ("clientip", "serverip"):
            criteria[key] = u32_ip(criteria[key])
    if mask & ~sum(1 << bit for _, bit, _ in VCRC_FIELDS):
        raise WireError(f"rule-test mask {mask:#x} has bits no criterion sets")
    if r.remaining:
        raise WireError(f"{r.remaining} bytes left after the rule-test criteria")
    return test_id, criteria


def demo_hosts() -> tuple[list, list, list]:
    """A small host table for the demo: (hosts, updates, removals) as LiveState takes them."""
    hosts = [Host(i, f"192.168.1.{i}", [1, 2] if i % 2 else [1], (1000 * i, 250 * i), (i, 2 * i),
                  (i % 3, i % 5), 6 if i % 3 else 17, f"host{i}") for i in range(1, 9)]
    updates = [(Host(h.id, h.addr, h.netobjects, (h.speed[0] + 1, h.speed[1] + 1), (h.connections[0] + 1, 0)),
                0x02 | 0x04) for h in hosts[:3]]
    return hosts, updates, [8]


def _default_zones(version: int) -> list:
    types = range(11 if version >= 123 else 10)
    return [Zone(1, "system", [StatsValue(f"value{t}", f"type {t}", t, t & 1) for t in types]),
            Zone(7, "links", [StatsValue("rx", "received", 1), StatsValue("load", "", 6)])]


@dataclass
class LiveState:
    """What the live side of the fake appliance knows and answers with."""
    version: int = 123
    users: dict = field(default_factory=lambda: {"admin": "demo password"})
    features: int = 0x1FF
    zones: list | None = None
    counters: list = field(default_factory=lambda: [(1, "packets"), (2, "bytes")])
    channels: list = field(default_factory=lambda: [(10, 1, "uplink"), (11, 0, "backup")])
    netobjects: list = field(default_factory=lambda: [
        NetObject(1, 0, "all", (1000, 2000), (3, 4), (5, 6)),
        NetObject(2, 1, "servers", (2**64 - 1, 0), (1, 0), (0, 1))])
    dyn: list = field(default_factory=lambda: [(2, "10.0.0.1", "alice"), (2, "192.168.1.7", "bob")])
    vbs: list = field(default_factory=lambda: [("m1", 1, "object one", 10), ("m2", 2, "", 20)])
    shaping: list = field(default_factory=lambda: [(1, 2, 0, 17, 100, 200),
                                                   (3, 4, SHAPING_KEY_IS_TEXT, "key", 2**64 - 1, 0)])
    # Hosts sent after requestUpdate (none by default), then the updates as (host with its new
    # values, mask), then the ids removed.
    hosts: list = field(default_factory=list)
    host_updates: list = field(default_factory=list)
    host_removals: list = field(default_factory=list)
    services: dict = field(default_factory=lambda: {
        80: ([1, 2], {k: i * 1000 + 80 for i, k in enumerate(SERVICE_FIGURES)}),
        443: ([], {k: (2**64 - 1 if i < 4 else 2**32 - 1) for i, k in enumerate(SERVICE_FIGURES)})})
    shaping_objects: list = field(default_factory=lambda: [(5, "gold", 2, 10), (6, "bronze", 1, 0)])
    strtables: list = field(default_factory=lambda: [(1, [(1, "first"), (2, "second")], [(3, "x" * 5000)])])
    bgp: list = field(default_factory=lambda: [((1, 0x0A000000, 8, 2), (1, [65001, 65535]))])
    qsmx_revision: str = "qsmx 4711"
    qsmx_stats: list = field(default_factory=lambda: [1, 2**64 - 1, 3])
    fwlog: list = field(default_factory=lambda: [
        FwLogEntry(1000, 1, "192.168.1.10", "10.0.0.1", 40000, 80, 6, "client", "server", "http",
                   "allow web", "p=1"),
        FwLogEntry(1001, 2, "10.0.0.2", "10.0.0.3", 53, 53, 17, "", "dns", "dns", "deny", None)])
    injected: list = field(default_factory=list)     # (interface, packet) of injectPacket
    rule_tests: list = field(default_factory=list)   # (test id, criteria) of vcrcTest
    fwlog_queries: list = field(default_factory=list)  # (type, start, end, clear, no reverse)
    tick: int = 0
    lock: threading.Lock = field(default_factory=threading.Lock, repr=False)

    def __post_init__(self):
        if self.zones is None:
            self.zones = _default_zones(self.version)

    # --- encoders of the replies

    def zone_info(self, zone: Zone) -> Frame:
        body = pack("IsI", zone.id, zone.name, len(zone.values))
        for v in zone.values:
            body += pack("ssBB", v.name, v.comments, v.type, v.flags)
        return Frame(STATS_ZONEINFO, body)

    def zone_figures(self, zone: Zone, index: int, tick: int) -> dict:
        """The figures of one value in one zone data message."""
        base = zone.id * 1000 + index * 10 + tick
        out = {"value": base, "maxval": base + 5, "minval": base - 5 if base >= 5 else 0,
               "minlast": tick, "maxlast": tick + 1, "levels": index & 0xff}
        if momentary(zone.values[index].type, self.version):
            out["momvalue"] = base + 1
        return out

    def zone_data(self, zones: list, tick: int) -> Frame:
        body = pack("I", len(zones))
        for zone in zones:
            body += pack("II", zone.id, len(zone.values))
            for i, v in enumerate(zone.values):
                f = self.zone_figures(zone, i, tick)
                body += pack("Q", f["value"])
                if "momvalue" in f:
                    body += pack("Q", f["momvalue"])
                body += pack("QQIIBB", f["maxval"], f["minval"], f["minlast"], f["maxlast"],
                             f["levels"], 0)
        return Frame(STATS_ZONEDATA, body)

    def stats_stream(self, ticks: int = 1) -> list:
        frames = [Frame(STATS_ZONEINFO_BEGIN)] + [self.zone_info(z) for z in self.zones]
        frames.append(Frame(STATS_ZONEINFO_END))
        for _ in range(ticks):
            with self.lock:
                self.tick += 1
                tick = self.tick
            frames.append(self.zone_data(self.zones, tick))
        return frames

    def channel_figures(self, channel_id: int, counter: int, slot: int) -> tuple:
        a = channel_id * 100 + counter * 10 + slot
        return a, a + 1

    def channels_info(self) -> Frame:
        body = pack("I", len(self.counters))
        for cid, name in self.counters:
            body += pack("Is", cid, name)
        body += pack("I", len(self.channels))
        for chid, active, name in self.channels:
            body += pack("IBs", chid, active, name)
        return Frame(CHANNEL_STATS_INFO, body)

    def channels_data(self) -> Frame:
        body = pack("I", len(self.channels))
        for chid, _, _ in self.channels:
            body += pack("IBBBBII", chid, 1, 2, 3, 4, 5, 6)
            for k in range(len(self.counters)):
                for slot in range(6):
                    body += pack("QQ" if slot < 4 else "II", *self.channel_figures(chid, k, slot))
        return Frame(CHANNEL_STATS_DATA, body)

    def shaping_entry(self, entry) -> Frame:
        a, b, flags, key, c, d = entry
        key_field = pack("s", key) if flags & SHAPING_KEY_IS_TEXT else pack("I", key)
        return Frame(SHAPINGCOUNTER_ENTRY, pack("IIH", a, b, flags) + key_field + pack("QQ", c, d))

    def netobject_add(self, objects: list) -> Frame:
        body = b""
        for o in objects:
            body += pack("IIsQQIIIIB6IB", o.id, o.parent, o.name, *o.speed, *o.connections, *o.cps,
                         0, 1, 2, 3, 4, 5, 6, 0)
        return Frame(NO_ADD, body)

    def netobject_update(self, objects: list) -> Frame:
        body = b""
        for o in objects:  # every group, the unkept ones included
            body += pack("IHQQIIIIB6I", o.id, 0x02 | 0x04 | 0x10 | 0x20 | 0x80, *o.speed,
                         *o.connections, *o.cps, 0, 1, 2, 3, 4, 5, 6)
        return Frame(NO_UPDATE, body)

    def dyn_entries(self, entries: list) -> list:
        body = b"".join(pack("II", no, ip_u32(ip)) for no, ip, _ in entries)
        subscribers = b"".join(pack("s", sub) for _, _, sub in entries)
        return [Frame(DYN_LIST_BEGIN), Frame(DYN_LIST_ENTRIES, body),
                Frame(DYN_LIST_SUBSCRIBERS, subscribers), Frame(DYN_LIST_END)]

    def host_stream(self) -> list:
        """The host table: additions, updates, removals."""
        return (in_messages(HOST_ADD, [host_record(h) for h in self.hosts])
                + in_messages(HOST_UPDATE, [host_update_record(h, mask) for h, mask in self.host_updates])
                + [Frame(HOST_REMOVE, pack("I", i)) for i in self.host_removals])

    def service_frames(self) -> list:
        adds = [service_record(sid, figures, objs) for sid, (objs, figures) in self.services.items()]
        updates = [service_record(sid, figures) for sid, (_, figures) in self.services.items()]
        return [Frame(SERVICE_ADD, b"".join(adds)), Frame(SERVICE_UPDATE, b"".join(updates))]

    def shaping_object_frames(self) -> list:
        frames = [Frame(SHAPING_OBJECTS_INIT)]
        for soid, name, copies, base in self.shaping_objects:
            frames.append(shaping_object_name(soid, name))
            frames.append(shaping_object_counters(
                soid, copies, base + 1, [[base + g * 100 + i for i in range(15)] for g in range(3)]))
        return frames

    def strtable_frames(self) -> list:
        frames = []
        for table, first, more in self.strtables:
            frames += [Frame(STRTABLE_BEGIN, pack("I", table) + strtbl_entries(first)),
                       Frame(STRTABLE_ENTRIES, strtbl_entries(more)), Frame(STRTABLE_END)]
        return frames

    # --- the default answers: request code -> (connection, request) -> frames

    def answers(self) -> dict:
        return {
            AUTH: self._auth,
            FORCE_STATISTICS_WRITE: self._empty(None),
            STATS_SHOW: lambda conn, req: (req.fields(""), self.stats_stream())[1],
            STATS_SHOW_DEBUG: lambda conn, req: (req.fields(""), self.stats_stream())[1],
            STATS_HIDE: self._empty(None),
            CLIENT_ZONE_REGISTER: self._client_zone_register,
            CLIENT_ZONE_DATA: self._client_zone_data,
            CHANNELS_SHOW: lambda conn, req: (req.fields(""),
                                              [self.channels_info(), self.channels_data()])[1],
            CHANNELS_HIDE: self._empty(None),
            SHAPINGCOUNTER_SHOW: self._empty(None),
            SHAPINGCOUNTER_HIDE: self._empty(None),
            SHAPINGCOUNTER_REQUEST_ALL: lambda conn, req: (
                req.fields(""), [self.shaping_entry(e) for e in self.shaping])[1],
            NETOBJECTS_SHOW: lambda conn, req: (req.fields(""), [
                Frame(NO_RESET), self.netobject_add(self.netobjects),
                self.netobject_update(self.netobjects)])[1],
            NETOBJECTS_HIDE: self._empty(None),
            NETOBJECT_SHOW: self._netobject_show,
            NETOBJECT_HIDE: lambda conn, req: (req.fields("I"), None)[1],
            DYN_ADD: self._dyn_add,
            DYN_REMOVE: self._dyn_remove,
            DYN_LIST: lambda conn, req: (req.fields(""), self.dyn_entries(self.dyn))[1],
            DYN_LIST_NO: self._dyn_list_no,
            DYN_LIST_MASK: lambda conn, req: (req.fields("ss"), self.dyn_entries(self.dyn))[1],
            VBS_LIST: self._vbs_list,
            VBS_QUERY: self._vbs_query,
            VBS_RESET: lambda conn, req: (req.fields("sIIII"), None)[1],
            REQUEST_UPDATE: lambda conn, req: (req.fields(""), self.host_stream() + [Frame(UPDATE_DONE)])[1],
            SERVICES_SHOW: lambda conn, req: (req.fields(""), self.service_frames())[1],
            SERVICES_HIDE: self._empty(None),
            SHAPINGOBJECT_SHOW: lambda conn, req: (req.fields(""), self.shaping_object_frames())[1],
            SHAPINGOBJECT_HIDE: self._empty(None),
            BGP_DUMP: self._bgp_dump,
            QSMX_RELOAD: self._empty(None),
            QSMX_REVISION_GET: lambda conn, req: (req.fields(""), Frame(QSMX_REVISION, pack("s", self.qsmx_revision)))[1],
            QSMX_STATS_DUMP: lambda conn, req: (req.fields(""), [
                Frame(QSMX_STATS_BEGIN), Frame(QSMX_STATS_ENTRIES, pack(f"{len(self.qsmx_stats)}Q", *self.qsmx_stats)),
                Frame(QSMX_STATS_END)])[1],
            INJECT_PACKET: self._inject_packet,
            VCRC_TEST: self._vcrc_test,
            FWLOG_QUERY: self._fwlog_query,
            FWLOG_CLEAR: self._fwlog_clear,
        }

    @staticmethod
    def _empty(code):
        def answer(conn, req):
            req.fields("")
            return None if code is None else Frame(code)
        return answer

    def _auth(self, conn, req):
        user, password = req.fields("ss")
        conn.user = user
        if self.users.get(user) != password:
            return Frame(AUTHENTICATION_OK, pack("B", 0))
        return [Frame(AUTHENTICATION_OK, pack("B", 1)), Frame(FEATURES, pack("Q", self.features))]

    def _client_zone_register(self, conn, req):
        r = Reader(req.body)
        zone_id, count, name = r.unpack("BIs")
        values = [r.unpack("sB") for _ in range(count)]
        if r.remaining:
            raise WireError(f"{r.remaining} bytes left after the registration")
        conn.client_zones[zone_id] = (name, values)

    def _client_zone_data(self, conn, req):
        r = Reader(req.body)
        (zone_id,) = r.unpack("B")
        if zone_id not in conn.client_zones:
            raise WireError(f"data for client zone {zone_id}, which is not registered")
        figures = []
        for _, typ in conn.client_zones[zone_id][1]:
            raw = r.unpack("QQQ" if typ in PAIR_TYPES else "QQ")
            figures.append(tuple(x - (1 << 64) if x >> 63 else x for x in raw))
        if r.remaining:
            raise WireError(f"{r.remaining} bytes left after the client zone data")
        conn.client_zone_data.setdefault(zone_id, []).append(figures)

    def _netobject_show(self, conn, req):
        (noid,) = req.fields("I")
        objects = [o for o in self.netobjects if o.id == noid]
        return [self.netobject_add(objects)] if objects else Frame(NOT_AVAILABLE, pack("s", "no such object"))

    def _dyn_add(self, conn, req):
        no, ip, sub = req.fields("Iss")
        ip_u32(ip)
        with self.lock:
            self.dyn.append((no, ip, sub))
        return Frame(DYN_ADDED, pack("B", 1))

    def _dyn_remove(self, conn, req):
        no, ip = req.fields("Is")
        with self.lock:
            before = len(self.dyn)
            self.dyn[:] = [e for e in self.dyn if (e[0], e[1]) != (no, ip)]
            removed = before != len(self.dyn)
        return Frame(DYN_REMOVED, pack("B", int(removed)))

    def _dyn_list_no(self, conn, req):
        (no,) = req.fields("I")
        return self.dyn_entries([e for e in self.dyn if e[0] == no])

    def _vbs_list(self, conn, req):
        req.fields("")
        body = b"".join(pack("sIsI", *entry) for entry in self.vbs)
        return Frame(VBS_OBJECT_LIST, body)

    def _vbs_query(self, conn, req):
        machine, no, extra = req.fields("sII")
        record = pack("sIIQQQssIII", machine, no, extra, 1, 2, 3, f"object {no}", "split", 4, 5, 6)
        return [Frame(VBS_REPLY_START), Frame(VBS_REPLY, record), Frame(VBS_REPLY_END)]

    def _bgp_dump(self, conn, req):
        req.fields("")
        frames = []
        for entry, (path_id, path) in self.bgp:
            frames += [Frame(BGP_DUMP_ENTRY, pack("4I", *entry)),
                       Frame(BGP_DUMP_PATH, pack("IB", path_id, len(path)) + pack(f"{len(path)}H", *path))]
        return frames + [Frame(BGP_DUMP_DONE)]

    def _inject_packet(self, conn, req):
        r = Reader(req.body)
        iface, n = r.unpack("sI")
        (packet,) = r.unpack(f"{n}r")
        if n > 4096 or r.remaining:
            raise WireError(f"packet of {n} bytes, {r.remaining} bytes left")
        with self.lock:
            self.injected.append((iface, packet))

    def _vcrc_test(self, conn, req):
        test_id, criteria = read_vcrc_test(req.body)
        with self.lock:
            self.rule_tests.append((test_id, criteria))
        return vcrc_result(test_id, 1, 2, 3, -1 if "service" in criteria else 7, [(10, 1), (11, 2)], [(20, 3)])

    def _fwlog_query(self, conn, req):
        qtype, start, end, clear, no_reverse = req.fields("BQQBB")
        start, end = (x - (1 << 64) if x >> 63 else x for x in (start, end))
        with self.lock:
            self.fwlog_queries.append((qtype, start, end, clear, no_reverse))
            entries = [e for e in self.fwlog if qtype != 1 or start <= e.time <= end or end < 0]
            if clear:
                self.fwlog[:] = []
        return ([Frame(FWLOG_ENTRY_START, pack("Q", len(entries)))] + [fwlog_entry(e) for e in entries]
                + [Frame(FWLOG_ENTRY_END)])

    def _fwlog_clear(self, conn, req):
        req.fields("")
        with self.lock:
            self.fwlog[:] = []
