"""The appliance's firewall, shaping and statistics rules and its interfaces.

A RuleStore keeps the rules the clients add and answers every request of the three rule groups
and the interface lists. A rule list is streamed as items (a rule header, then each condition
followed by its objects) over as many data replies as it takes, and ended by an OK reply;
`list_body` caps the items' bytes per reply so tests can force many replies. The item encoders are exported so tests can
build malformed streams (a rule cut at a field, items before any rule, huge counts).

A request that names a rule the store does not hold, or a condition or condition object the rule
does not have, is refused with an error reply naming it (wire.held).
"""
from __future__ import annotations

import itertools
import threading
from dataclasses import dataclass, field

from .wire import MAX_BODY, REPLY_DATA, REPLY_OK, Frame, held, pack, reply

# Requests of the rule groups: group | operation.
FWRULE, SHAPINGRULE, STATISTICSRULE = 0x13000, 0x17000, 0x18000
OP_LIST, OP_ADD, OP_CONDITION_SET, OP_CONDITION_REMOVE = 0x01, 0x02, 0x12, 0x13
OP_CONDITION_OBJECT_ADD, OP_CONDITION_OBJECT_REMOVE = 0x15, 0x16
REQ_MONITORINTERFACE_LIST = 0x1a001
REQ_DIVERTINTERFACE_LIST = 0x1a051
FAMILY = {FWRULE: "firewall rule", SHAPINGRULE: "shaping rule", STATISTICSRULE: "statistics rule"}
RULE_TYPES = {0: FWRULE, 1: SHAPINGRULE, 2: STATISTICSRULE}  # the rule type byte of the attribute requests

ITEM_RULE, ITEM_CONDITION, ITEM_OBJECT = 0, 1, 3
SYSTEM_ID = "appliance-1"
REPLY_HEADER_SIZE = 8  # session id and cid of a data reply


@dataclass
class Condition:
    op: int
    objects: list[tuple[int, str]] = field(default_factory=list)  # (object id, machine id)


@dataclass
class Rule:
    """One rule of any family; `fields` holds the family's header values by name."""
    id: int
    fields: dict
    conditions: dict[int, Condition] = field(default_factory=dict)  # by condition type


# Rule header fields of each family in wire order: (name, format, default).
_AUDIT = [("creator", "s", "admin"), ("creation_date", "s", ""), ("modified_by", "s", "admin"),
          ("modification_date", "s", "")]
HEADERS = {
    FWRULE: [("id", "I", 0), ("is_global", "B", 0), ("systemid", "s", SYSTEM_ID), ("active", "B", 1),
             ("name", "s", ""), ("quick", "B", 0), ("action", "I", 1), ("log_level", "B", 0),
             ("position", "I", 0), ("orderby", "I", 0), ("rewriteobject", "I", 0),
             ("monitor_iface", "I", 0), ("divert_iface", "I", 0), ("inject_data", "s", ""),
             ("trigger", "s", "")] + _AUDIT,
    SHAPINGRULE: [("id", "I", 0), ("is_global", "B", 0), ("systemid", "s", SYSTEM_ID), ("flags", "I", 1),
                  ("name", "s", ""), ("priority", "B", 5)] + _AUDIT + [("objects", "ids", ())],
    STATISTICSRULE: [("id", "I", 0), ("is_global", "B", 0), ("systemid", "s", SYSTEM_ID), ("flags", "B", 1),
                     ("objectid", "I", 0), ("name", "s", "")] + _AUDIT,
}


def header_fields(group: int, values: dict, without: tuple = ()) -> list[bytes]:
    """The encoded fields of a rule header (after its item byte), one bytes per field; a shaping
    rule's object list is its count and then one field per id. Fields named in `without` are
    not on the wire (at levels that lack them)."""
    out = []
    for name, fmt, default in HEADERS[group]:
        if name in without:
            continue
        value = values.get(name, default)
        if fmt == "ids":
            out.append(pack("I", len(value)))
            out.extend(pack("I", v) for v in value)
        else:
            out.append(pack(fmt, value))
    return out


def rule_item(group: int, values: dict, without: tuple = ()) -> bytes:
    return pack("B", ITEM_RULE) + b"".join(header_fields(group, values, without))


def condition_item(type_: int, op: int) -> bytes:
    return pack("BII", ITEM_CONDITION, type_, op)


def object_item(object_id: int, machine_id: str) -> bytes:
    return pack("BIs", ITEM_OBJECT, object_id, machine_id)


def rule_items(group: int, rule: Rule, without: tuple = ()) -> list[bytes]:
    items = [rule_item(group, dict(rule.fields, id=rule.id), without)]
    for type_, cond in rule.conditions.items():
        items.append(condition_item(type_, cond.op))
        items.extend(object_item(i, m) for i, m in cond.objects)
    return items


def data_replies(req: Frame, items, body: int = MAX_BODY - REPLY_HEADER_SIZE) -> list[Frame]:
    """Data replies to req carrying the items in order, each reply at most `body` bytes of items
    (an item longer than that goes alone; at least one reply), then an OK that ends the list."""
    replies, chunk = [], b""
    for item in items:
        if chunk and len(chunk) + len(item) > body:
            replies.append(chunk)
            chunk = b""
        chunk += item
    replies.append(chunk)
    return [reply(REPLY_DATA, req, c) for c in replies] + [reply(REPLY_OK, req)]


@dataclass
class Interface:
    id: int
    description: str
    iface: str = ""
    media: int = 0


# The fields of a firewall-rule change after the rule id (an add sends the name before them).
FW_UPDATE = (("action", "I"), ("quick", "B"), ("log_level", "B"), ("rewriteobject", "I"), ("monitor_iface", "I"),
             ("divert_iface", "I"), ("inject_data", "s"), ("trigger", "s"))


class RuleStore:
    """Rules and interfaces of one appliance, shared by its connections."""

    def __init__(self, answers: dict | None = None, without: tuple = ()):
        """Adds its answers to `answers` (an appliance's default responder) when given; the
        firewall-rule fields named in `without` are not on the wire (level 12.1: divert_iface;
        level 12.0: inject_data too)."""
        self.without = without
        self.rules: dict[int, dict[int, Rule]] = {g: {} for g in HEADERS}
        self.monitor_ifaces = [Interface(1, "monitor port", "eth2", 4)]
        self.divert_ifaces = [Interface(1, "divert port")]
        self.list_body = MAX_BODY - REPLY_HEADER_SIZE
        self._ids = itertools.count(1)
        self._clock = itertools.count(0)
        self._lock = threading.Lock()
        self._pending: dict[tuple, Condition] = {}  # condition sets that continue
        if answers is not None:
            answers.update(self.answers())

    def stamp(self) -> str:
        n = next(self._clock)
        return f"2026-12-14 {8 + n // 3600 % 16:02}:{n // 60 % 60:02}:{n % 60:02}"

    def answers(self) -> dict:
        """Request code -> answer(conn, req), for Appliance's default responder."""
        a = {REQ_MONITORINTERFACE_LIST: self._interfaces(lambda: self.monitor_ifaces, "IssB"),
             REQ_DIVERTINTERFACE_LIST: self._interfaces(lambda: self.divert_ifaces, "Is")}
        for group in HEADERS:
            a.update({group | OP_LIST: self._list(group),
                      group | OP_CONDITION_SET: self._condition_set(group),
                      group | OP_CONDITION_REMOVE: self._change(group, "II", self._remove_condition),
                      group | OP_CONDITION_OBJECT_ADD: self._change(group, "IIIs", self._add_object),
                      group | OP_CONDITION_OBJECT_REMOVE: self._change(group, "IIIs", self._remove_object)})
        a.update({
            FWRULE | 0x02: self._fw_add,
            FWRULE | 0x03: self._change(FWRULE, "I" + self._fw_format(FW_UPDATE), self._fw_update),
            FWRULE | 0x04: self._remove(FWRULE), FWRULE | 0x05: self._change(FWRULE, "Is", self._rename),
            FWRULE | 0x06: self._change(FWRULE, "II", self._swap),
            FWRULE | 0x07: self._change(FWRULE, "IB", self._set("active")),
            FWRULE | 0x08: self._result_text(FWRULE, True), FWRULE | 0x0a: self._text(FWRULE),
            FWRULE | 0x0b: self._looked_up(FWRULE),
            SHAPINGRULE | 0x02: self._add(SHAPINGRULE, "sBI", ("name", "priority", None)),
            SHAPINGRULE | 0x03: self._remove(SHAPINGRULE),
            SHAPINGRULE | 0x04: self._change(SHAPINGRULE, "Is", self._rename),
            SHAPINGRULE | 0x05: self._change(SHAPINGRULE, "IBIBB", self._shaping_update),
            SHAPINGRULE | 0x06: self._change(SHAPINGRULE, "IB", self._set_active_bit),
            SHAPINGRULE | 0x07: self._set_objects,
            SHAPINGRULE | 0x08: self._result_text(SHAPINGRULE, False), SHAPINGRULE | 0x0a: self._text(SHAPINGRULE),
            SHAPINGRULE | 0x0b: self._looked_up(SHAPINGRULE),
            STATISTICSRULE | 0x02: self._add(STATISTICSRULE, "sB", ("name", "flags")),
            STATISTICSRULE | 0x03: self._remove(STATISTICSRULE),
            STATISTICSRULE | 0x04: self._change(STATISTICSRULE, "Is", self._rename),
            STATISTICSRULE | 0x05: self._change(STATISTICSRULE, "IIB", self._statistics_update),
            STATISTICSRULE | 0x06: self._change(STATISTICSRULE, "IB", self._set_active_bit),
            STATISTICSRULE | 0x07: self._result_text(STATISTICSRULE, False),
            STATISTICSRULE | 0x09: self._text(STATISTICSRULE), STATISTICSRULE | 0x0a: self._looked_up(STATISTICSRULE),
        })
        return a

    def rule(self, group: int, rule_id: int) -> Rule:
        """The rule of this family and id; NotHeld when the store has none."""
        return held(self.rules[group], rule_id, f"{FAMILY[group]} {rule_id}")

    @staticmethod
    def condition(group: int, rule: Rule, type_: int) -> Condition:
        return held(rule.conditions, type_, f"condition of type {type_} on {FAMILY[group]} {rule.id}")

    # --- answers

    def _changed(self, req: Frame) -> Frame:
        return reply(REPLY_DATA, req, pack("s", self.stamp()))

    def _list(self, group: int):
        def answer(conn, req):
            req.fields("B")
            with self._lock:
                rules = sorted(self.rules[group].values(), key=lambda r: r.fields.get("position", r.id))
                items = [item for rule in rules for item in rule_items(group, rule, self.without)]
            return data_replies(req, items, self.list_body)
        return answer

    def new_rule(self, group: int, values: dict, rule_id: int | None = None) -> Rule:
        """Adds a rule of the family with these header values (audit dates and position set here),
        under the next free id or the one given."""
        with self._lock:
            rule_id = next(self._ids) if rule_id is None else rule_id
            now = self.stamp()
            values.update(creation_date=now, modification_date=now)
            if group == FWRULE:
                values["position"] = values["orderby"] = len(self.rules[group]) + 1
            rule = self.rules[group][rule_id] = Rule(rule_id, values)
        return rule

    def _fw_format(self, fields: tuple) -> str:
        return "".join(fmt for name, fmt in fields if name not in self.without)

    def _fw_add(self, conn, req):
        fields = (("name", "s"),) + FW_UPDATE
        names = [n for n, _ in fields if n not in self.without]
        rule = self.new_rule(FWRULE, dict(zip(names, req.fields(self._fw_format(fields)))))
        return reply(REPLY_DATA, req, pack("IIs", rule.id, rule.fields["position"], self.stamp()))

    def _add(self, group: int, fmt: str, names: tuple):
        def answer(conn, req):
            values = {n: v for n, v in zip(names, req.fields(fmt)) if n}
            rule = self.new_rule(group, values)
            return reply(REPLY_DATA, req, pack("Is", rule.id, self.stamp()))
        return answer

    def _remove(self, group: int):
        def answer(conn, req):
            (rule_id,) = req.fields("I")
            with self._lock:
                self.rule(group, rule_id)
                del self.rules[group][rule_id]
            return reply(REPLY_OK, req)
        return answer

    def _change(self, group: int, fmt: str, apply):
        """A change of the rule whose id leads the fields: apply(group, rule, the other fields),
        answered with a timestamp."""
        def answer(conn, req):
            values = req.fields(fmt)
            with self._lock:
                rule = self.rule(group, values[0])
                apply(group, rule, *values[1:])
                rule.fields["modification_date"] = self.stamp()
            return self._changed(req)
        return answer

    @staticmethod
    def _rename(group, rule, name):
        rule.fields["name"] = name

    def _swap(self, group, rule, other_id):
        a, b = rule.fields, self.rule(group, other_id).fields
        a["position"], b["position"] = b["position"], a["position"]

    @staticmethod
    def _set(name):
        def apply(group, rule, value):
            rule.fields[name] = value
        return apply

    @staticmethod
    def _set_active_bit(group, rule, active):
        rule.fields["flags"] = rule.fields.get("flags", 1) & ~1 | (1 if active else 0)

    def _fw_update(self, group, rule, *values):
        names = [n for n, _ in FW_UPDATE if n not in self.without]
        rule.fields.update(zip(names, values))

    @staticmethod
    def _shaping_update(group, rule, priority, max_connections, exclusive, flags):
        rule.fields["priority"] = priority
        rule.fields["flags"] = rule.fields.get("flags", 1) & 1 | (2 if exclusive else 0) | flags & 0x7c

    @staticmethod
    def _statistics_update(group, rule, objectid, connlog):
        rule.fields["objectid"] = objectid
        rule.fields["flags"] = rule.fields.get("flags", 1) & ~4 | (4 if connlog else 0)

    def _set_objects(self, conn, req):
        r = req.reader()
        (rule_id,) = r.unpack("I")
        ids = [v for (v,) in (r.unpack("I") for _ in range(r.remaining // 4))]
        if r.remaining:
            raise ValueError(f"set_objects with {r.remaining} bytes after the ids")
        with self._lock:
            self.rule(SHAPINGRULE, rule_id).fields["objects"] = tuple(ids)
        return self._changed(req)

    def _condition_set(self, group: int):
        """A condition set, continued by messages whose first-message flag is 0."""
        def answer(conn, req):
            r = req.reader()
            first, rule_id, type_, op = r.unpack("BIII")
            if r.remaining % 4:
                raise ValueError(f"condition set with {r.remaining} bytes of ids")
            ids = [v for (v,) in (r.unpack("I") for _ in range(r.remaining // 4))]
            key = (id(conn), group, rule_id, type_)
            with self._lock:
                rule = self.rule(group, rule_id)
                cond = Condition(op) if first else self._pending.get(key)
                if cond is None:
                    raise ValueError("a continued condition set without its first message")
                cond.objects += [(i, SYSTEM_ID) for i in ids]
                self._pending[key] = rule.conditions[type_] = cond
            return self._changed(req)
        return answer

    def _remove_condition(self, group, rule, type_):
        self.condition(group, rule, type_)
        del rule.conditions[type_]

    @staticmethod
    def _add_object(group, rule, type_, object_id, machine_id):
        rule.conditions.setdefault(type_, Condition(0)).objects.append((object_id, machine_id))

    def _remove_object(self, group, rule, type_, object_id, machine_id):
        objects = self.condition(group, rule, type_).objects
        objects.remove(held(objects, (object_id, machine_id), f"object {object_id} of {machine_id} in the "
                                                              f"condition of type {type_} on {FAMILY[group]} {rule.id}"))

    def _id_text(self, group: int, then):
        """Requests of a rule id and a text, answered by then(req, rule id, text) once the rule is found."""
        def answer(conn, req):
            rule_id, text = req.fields("Is")
            with self._lock:
                self.rule(group, rule_id)
            return then(req, rule_id, text)
        return answer

    def _result_text(self, group: int, with_value: bool):
        return self._id_text(group, lambda req, rule_id, text: reply(
            REPLY_DATA, req, pack("Is", rule_id, text) + (pack("I", len(text or "")) if with_value else b"")
            + pack("s", self.stamp())))

    def _text(self, group: int):
        return self._id_text(group, lambda req, rule_id, text: reply(REPLY_DATA, req, pack("s", text)))

    def _looked_up(self, group: int):
        return self._id_text(group, lambda req, rule_id, text: reply(REPLY_OK, req))

    def _interfaces(self, ifaces, fmt: str):
        def answer(conn, req):
            req.fields("")
            items = [pack(fmt, *(i.id, i.description, i.iface, i.media)[:len(fmt)]) for i in ifaces()]
            return data_replies(req, items, self.list_body)
        return answer

