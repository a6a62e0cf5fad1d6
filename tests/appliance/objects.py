"""The fake appliance's configuration, services and objects: a small database that the default
answers read and change, and the wire forms of its records, written from the message layouts.
A request that names a configuration key, an object or an item the database does not hold is
refused with an error reply naming it (wire.held); the requests whose meaning the layouts leave
open (0x11007, 0x11009 to 0x1100b, 0x11013 to 0x11016) get their canned answers whatever they name.

Object list replies are streamed: `per_message` entries (object headers and items) go into each
kind-6 reply, so a list of many objects arrives over many messages, items continuing the last
object of the message before; an OK reply with the same cid ends the stream.
"""
from __future__ import annotations

import itertools
import threading
from dataclasses import dataclass, field

from .wire import REPLY_DATA, REPLY_OK, Frame, held, ok_answer, pack, reply

REQ_CONFIG_LIST = 0x19400          # nothing
REQ_CONFIG_SET = 0x19401           # string key, string value
REQ_CONFIG_OP02 = 0x19402          # a configuration record without its two texts
REQ_CONFIG_OP03_LIST = 0x19403     # nothing
REQ_CONFIG_OP04_LIST = 0x19404     # nothing
REQ_SERVICES_CMD = 0x19600         # items: u32 kind, string text ...
REQ_SERVICES_LIST = 0x19601        # nothing
REQ_SERVICES_PROP_LIST = 0x19602   # nothing
SERVICES_CMD_MORE = 0x19603        # more items of the services command
REQ_OBJECT_LIST = 0x11001          # u8 type, u32 value, string options
REQ_OBJECT_ADD = 0x11002           # u8 type, string name, u32 parent
REQ_OBJECT_REMOVE = 0x11003        # u8 type, u32 id
REQ_OBJECT_RENAME = 0x11004        # u8 type, u32 id, string name
REQ_OBJECT_SET_VISIBLE = 0x11005   # u8 type, u32 id, u8 visible
REQ_OBJECT_MOVE = 0x11006          # u8 type, u32 id, u32 newparent
REQ_OBJECT_OP07 = 0x11007          # u8 type, string text, u32, u32
REQ_OBJECT_UNLINK = 0x11008        # u8 type, u32 id
REQ_OBJECT_OP09 = 0x11009          # u8 type, u32 value, string text (also 0a, 0b, 15, 16)
REQ_OBJECT_OP0A = 0x1100A
REQ_OBJECT_OP0B = 0x1100B
REQ_OBJECT_ITEM_ADD = 0x11010      # u8 type, u32 object id, item body
REQ_OBJECT_ITEM_UPDATE = 0x11011   # u8 type, u32 item id, item body
REQ_OBJECT_ITEM_REMOVE = 0x11012   # u8 type, u32 item id
REQ_OBJECT_OP13 = 0x11013          # u8 type, u32, u32 (also 14)
REQ_OBJECT_OP14 = 0x11014
REQ_OBJECT_OP15 = 0x11015
REQ_OBJECT_OP16 = 0x11016

STAMP = "2026-12-14 08:00:00"

# What an error reply calls an object of each type.
OBJECT_NAMES = {0: "net object", 1: "port object", 2: "service object", 3: "VLAN object",
                4: "protocol object", 5: "time object", 6: "AS-path object", 7: "system object",
                8: "property object", 9: "rewrite object", 10: "flag object", 11: "MPLS object",
                12: "DSCP object", 13: "channel object"}


def object_name(type_: int) -> str:
    return OBJECT_NAMES.get(type_, f"object of type {type_}")

# Item body by kind: its fields' formats and names, in wire order.
ITEM_BODY = {
    0: ("BssB", ("type", "value1", "value2", "exclude")),
    1: ("BHHB", ("type", "value1", "value2", "exclude")),
    2: ("s", ("value",)),
    3: ("BHHB", ("type", "value1", "value2", "exclude")),
    4: ("B", ("protocol",)),
    5: ("BIIHB", ("type", "value1", "value2", "days", "exclude")),
    6: ("HH", ("pos", "asnumber")),
    7: ("s", ("value",)),
    8: ("ss", ("property", "value")),
    9: ("Is", ("field", "value")),
    10: ("sB", ("value", "exclude")),
    11: ("BIIB", ("type", "value1", "value2", "exclude")),
    12: ("BBBB", ("type", "value1", "value2", "exclude")),
    13: ("BIB", ("type", "value", "exclude")),
}
AUDIT = {"creator": "admin", "creation_date": STAMP, "modified_by": "admin", "modification_date": STAMP}


@dataclass
class Item:
    kind: int
    id: int
    values: dict
    audit: dict = field(default_factory=lambda: dict(AUDIT))

    def entry(self) -> bytes:
        fmt, names = ITEM_BODY[self.kind]
        return (pack("BBI", 1, self.kind, self.id) + pack(fmt, *(self.values[n] for n in names))
                + pack("ssss", *(self.audit[k] for k in AUDIT)))


@dataclass
class Object:
    type: int
    id: int
    name: str
    parent: int = 0
    visible: int = 1
    is_global: int = 0
    systemid: str = "sys"
    audit: dict = field(default_factory=lambda: dict(AUDIT))
    items: list = field(default_factory=list)

    def header(self) -> bytes:
        a = self.audit
        return pack("BIBssIssssB", 0, self.id, self.is_global, self.systemid, self.name, self.parent,
                    a["creator"], a["creation_date"], a["modified_by"], a["modification_date"],
                    self.visible)


# Configuration record: key, value, type, maxvalue, minvalue, defvalue, description, visible,
# two texts, two numbers.
CONFIG_FORMAT = "ssBssssBssII"


def config_record(key, value, type_=1, maxvalue="", minvalue="", defvalue="", description="",
                  visible=1, text1="", text2="", number1=0, number2=0) -> bytes:
    return pack(CONFIG_FORMAT, key, value, type_, maxvalue, minvalue, defvalue, description, visible,
                text1, text2, number1, number2)


def read_item(r, kind: int) -> dict:
    fmt, names = ITEM_BODY[kind]
    return dict(zip(names, r.unpack(fmt)))


class Database:
    """What the default answers keep: configuration, services and objects with their items, the
    objects by (type, id) and the items by (object type, id)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.config = {"log_level": ("3", 2, "9", "0", "3", "log level", 1),
                       "hostname": ("fake", 1, "", "", "fake", "host name", 1)}
        self.services = ["firewall", "shaper"]
        self.properties = ["autostart"]
        self.commands: list[list[tuple[int, str]]] = []  # items of each services command message
        self.objects: dict[tuple[int, int], Object] = {}
        self.items: dict[tuple[int, int], tuple[Object, Item]] = {}
        self.ids = itertools.count(100)
        self.per_message = 2
        self.list_request = "BIs"  # the fields of an object list request: "B" at level 11

    def add_object(self, type_: int, name: str, parent: int = 0, **kw) -> Object:
        o = Object(type_, next(self.ids), name, parent, **kw)
        self.objects[(type_, o.id)] = o
        return o

    def add_item(self, o: Object, kind: int, **values) -> Item:
        it = Item(kind, next(self.ids), values)
        o.items.append(it)
        self.items[(o.type, it.id)] = (o, it)
        return it

    def object(self, type_: int, objid: int) -> Object:
        """The object of this type and id; NotHeld when there is none."""
        return held(self.objects, (type_, objid), f"{object_name(type_)} {objid}")

    def item(self, type_: int, itemid: int) -> tuple[Object, Item]:
        """The item of this id in an object of this type, with its object; NotHeld when there is none."""
        return held(self.items, (type_, itemid), f"{object_name(type_)} item {itemid}")

    def entries(self, type_: int) -> list[bytes]:
        out = []
        for o in self.objects.values():
            if o.type == type_:
                out.append(o.header())
                out.extend(it.entry() for it in o.items)
        return out

    # --- answers ---

    def answers(self) -> dict:
        change = self._change
        return {
            REQ_CONFIG_LIST: self._config_list, REQ_CONFIG_SET: self._config_set,
            REQ_CONFIG_OP02: self._ok("ssBssssBII"),  # the record without its two texts
            REQ_CONFIG_OP03_LIST: self._pairs, REQ_CONFIG_OP04_LIST: self._pairs,
            REQ_SERVICES_CMD: self._services_cmd, SERVICES_CMD_MORE: self._services_cmd,
            REQ_SERVICES_LIST: self._texts(lambda: self.services),
            REQ_SERVICES_PROP_LIST: self._texts(lambda: self.properties),
            REQ_OBJECT_LIST: self._object_list, REQ_OBJECT_ADD: self._object_add,
            REQ_OBJECT_REMOVE: change("BI", self._remove_object),
            REQ_OBJECT_RENAME: change("BIs", lambda t, i, n: setattr(self.object(t, i), "name", n)),
            REQ_OBJECT_MOVE: change("BII", lambda t, i, p: setattr(self.object(t, i), "parent", p)),
            REQ_OBJECT_SET_VISIBLE: change("BIB", lambda t, i, v: setattr(self.object(t, i), "visible", v),
                                           stamped=False),
            REQ_OBJECT_UNLINK: change("BI", self.object, stamped=False),
            REQ_OBJECT_ITEM_ADD: self._item_add, REQ_OBJECT_ITEM_UPDATE: self._item_update,
            REQ_OBJECT_ITEM_REMOVE: change("BI", self._item_remove),
            REQ_OBJECT_OP07: self._op07,
            REQ_OBJECT_OP09: self._text_reply, REQ_OBJECT_OP15: self._text_reply,
            REQ_OBJECT_OP0A: self._ok("BIs"), REQ_OBJECT_OP0B: self._ok("BIs"),
            REQ_OBJECT_OP16: self._ok("BIs"),
            REQ_OBJECT_OP13: change("BII", lambda *a: None),
            REQ_OBJECT_OP14: lambda conn, req: reply(REPLY_DATA, req,
                                                     pack("Is", req.fields("BII")[1], STAMP)),
        }

    _ok = staticmethod(ok_answer)  # requests whose reply carries nothing

    def _change(self, fields: str, apply, stamped: bool = True):
        """A change answered by its timestamp (or, not stamped, by OK)."""
        def answer(conn, req: Frame):
            with self.lock:
                apply(*req.fields(fields))
            return reply(REPLY_DATA, req, pack("s", STAMP)) if stamped else reply(REPLY_OK, req)
        return answer

    @staticmethod
    def _texts(values):
        return lambda conn, req: (req.fields(""), reply(REPLY_DATA, req, b"".join(
            pack("s", v) for v in values())))[1]

    def _config_list(self, conn, req: Frame):
        req.fields("")
        with self.lock:
            body = b"".join(config_record(k, v[0], *v[1:]) for k, v in self.config.items())
        return reply(REPLY_DATA, req, body)

    def _config_set(self, conn, req: Frame):
        key, value = req.fields("ss")
        with self.lock:
            old = held(self.config, key, f"configuration key {key!r}")
            self.config[key] = (value, *old[1:])
        return reply(REPLY_OK, req)

    def _pairs(self, conn, req: Frame):
        req.fields("")
        return reply(REPLY_DATA, req, pack("sBsB", "a", 1, "b", 0))

    def _services_cmd(self, conn, req: Frame):
        r = req.reader()
        items = []
        while r.remaining:
            items.append(r.unpack("Is"))
        with self.lock:
            self.commands.append(items)
        return reply(REPLY_OK, req)

    def _object_list(self, conn, req: Frame):
        type_ = req.fields(self.list_request)[0]
        with self.lock:
            entries, n = self.entries(type_), self.per_message
        parts = [b"".join(entries[i:i + n]) for i in range(0, len(entries), n)] or [b""]
        return [reply(REPLY_DATA, req, p) for p in parts] + [reply(REPLY_OK, req)]

    def _object_add(self, conn, req: Frame):
        type_, name, parent = req.fields("BsI")
        with self.lock:
            o = self.add_object(type_, name or "", parent)
        return reply(REPLY_DATA, req, pack("Is", o.id, STAMP))

    def _item_add(self, conn, req: Frame):
        r = req.reader()
        kind, objid = r.unpack("BI")
        values = read_item(r, kind) if kind in ITEM_BODY else {}
        if r.remaining:
            raise ValueError(f"{r.remaining} bytes after the item")
        with self.lock:
            it = self.add_item(self.object(kind, objid), kind, **values)
        return reply(REPLY_DATA, req, pack("Is", it.id, STAMP))

    def _item_update(self, conn, req: Frame):
        r = req.reader()
        kind, itemid = r.unpack("BI")
        values = read_item(r, kind)
        with self.lock:
            self.item(kind, itemid)[1].values = values
        return reply(REPLY_DATA, req, pack("s", STAMP))

    def _remove_object(self, type_, objid):
        o = self.object(type_, objid)
        del self.objects[(type_, objid)]
        for it in o.items:
            del self.items[(type_, it.id)]

    def _item_remove(self, type_, itemid):
        o, it = self.item(type_, itemid)
        del self.items[(type_, itemid)]
        o.items.remove(it)

    def _op07(self, conn, req: Frame):
        req.fields("BsII")
        return reply(REPLY_DATA, req, pack("ss", "op07", STAMP) + pack("BIII", 1, 2, 3, 4))

    def _text_reply(self, conn, req: Frame):
        return reply(REPLY_DATA, req, pack("s", req.fields("BIs")[2] or ""))
