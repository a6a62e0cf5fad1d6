"""The live daemon side of the fake appliance: message codes, its live state (statistics zones,
channels, shaping counters, net objects, dynamic lists, volume-based shaping objects) and the
default answers of a connection that speaks the live protocol.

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

PAIR_TYPES = (3, 4)             # client zone values that carry two numbers
SHAPING_KEY_IS_TEXT = 0x4000


def momentary(stats_type: int, version: int) -> bool:
    """Whether a zone data record of this value type carries a momentary value."""
    return stats_type in ((0, 2, 3, 4, 10) if version >= 123 else (0, 2, 3, 4, 9))


def ip_u32(text: str) -> int:
    a, b, c, d = (int(x) for x in text.split("."))
    return a << 24 | b << 16 | c << 8 | d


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

    # --- the default answers: request code -> (connection, request) -> frames

    def answers(self) -> dict:
        return {
            AUTH: self._auth,
            REQUEST_UPDATE: self._empty(UPDATE_DONE),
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
