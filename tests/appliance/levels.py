"""What the fake appliance keeps of levels, resource locks (transactions with commit and
rollback) and attributes, and its answers to their requests.

Locks: a session begins a transaction on a resource (REPLY_LOCK naming the holder when another
session holds it), commit ends every transaction of the session and records its message
(REPLY_ERROR when the session began none), rollback ends them without a record, steal takes a
resource's lock over. The resource list shows each lock's holder as `locker`.

A transaction or steal on a resource id the appliance does not have, and an attribute request for
an object, shaping object or rule it does not hold (or the removal of a key the item does not
carry), is refused with an error reply naming it (wire.held). A level update creates or replaces
the level it names.
"""
from __future__ import annotations

import threading
from dataclasses import dataclass

from .wire import (MAX_BODY, REPLY_DATA, REPLY_ERROR, REPLY_LOCK, REPLY_OK, REQ_LEVEL_LIST,
                   REQ_LEVEL_UPDATE, REQ_OBJECT_ATTR_LIST, REQ_OBJECT_ATTR_REMOVE,
                   REQ_OBJECT_ATTR_SET, REQ_RESOURCE_LIST, REQ_RESOURCE_OP01, REQ_RESOURCE_OP02,
                   REQ_RESOURCE_OP03, REQ_RESOURCE_STEAL, REQ_RULE_ATTR_LIST, REQ_RULE_ATTR_REMOVE,
                   REQ_RULE_ATTR_SET, REQ_SHAPINGOBJECT_ATTR_LIST, REQ_SHAPINGOBJECT_ATTR_REMOVE,
                   REQ_SHAPINGOBJECT_ATTR_SET, REQ_TRANSACTION_BEGIN, REQ_TRANSACTION_COMMIT,
                   REQ_TRANSACTION_ROLLBACK, Frame, held, ok_answer, pack, reply)

LEVEL_FORMAT = "IIQQQQs"
RESOURCE_FORMAT = "IssssBBssIQs"

RESOURCE_NAMES = {1: "ruleset", 2: "channels", 3: "users", 4: "config", 5: "statreader", 6: "connlog",
                  7: "levels", 8: "backups", 9: "logs", 10: "fileserv", 11: "resource",
                  13: "system_overview"}


@dataclass
class Resource:
    id: int
    name: str
    proxyaddress: str = ""
    proxyuser: str = ""
    proxypassword: str = ""
    proxy: int = 0
    enterprise: int = 0
    last_query: str = ""
    avg_query_time: int = 0
    queries: int = 0
    status: str = "ok"

    def record(self, locker: str) -> bytes:
        return pack(RESOURCE_FORMAT, self.id, self.name, self.proxyaddress, self.proxyuser,
                    self.proxypassword, self.proxy, self.enterprise, locker, self.last_query,
                    self.avg_query_time, self.queries, self.status)


def data_replies(req: Frame, records: list[bytes], per_message: int | None = None) -> list[Frame]:
    """A list reply: the records in data replies to req, `per_message` records each (as many as
    fit when None), then the OK reply that ends the list; an empty list is one empty data reply."""
    room = MAX_BODY - 8
    frames, body, count = [], b"", 0
    for rec in records:
        if body and (len(body) + len(rec) > room or count == per_message):
            frames.append(reply(REPLY_DATA, req, body))
            body, count = b"", 0
        body, count = body + rec, count + 1
    frames.append(reply(REPLY_DATA, req, body))
    return frames + [reply(REPLY_OK, req)]


class Levels:
    """The appliance's levels, resources with their locks, commit log and attributes."""

    def __init__(self, owner):
        """owner(group, *key) checks that the item an attribute request names is held and gives
        what an error reply calls it (group "object": type, id; "shapingobject": id; "rule":
        rule type, id)."""
        self._owner = owner
        self._lock = threading.Lock()
        self.levels: dict[tuple[int, int], tuple] = {}   # (zone, id) -> the fields of LEVEL_FORMAT
        self.resources = {rid: Resource(rid, name) for rid, name in RESOURCE_NAMES.items()}
        self.resources[4] = Resource(4, "config", "10.0.0.1", "proxy", "proxy-secret", proxy=1)
        self.locks: dict[int, tuple[int, str]] = {}      # resource -> (session id, user)
        self.commits: list[tuple[int, str | None]] = []  # (session id, message) of each commit
        self.attributes: dict[tuple, dict[str, str]] = {}  # (group, type, id) -> key -> value
        self.per_message: int | None = None              # records per list reply message

    def answers(self) -> dict:
        attr = self._attr
        return {REQ_LEVEL_LIST: self._level_list, REQ_LEVEL_UPDATE: self._level_update,
                REQ_TRANSACTION_BEGIN: self._begin, REQ_TRANSACTION_COMMIT: self._commit,
                REQ_TRANSACTION_ROLLBACK: self._rollback, REQ_RESOURCE_LIST: self._resource_list,
                REQ_RESOURCE_STEAL: self._steal, REQ_RESOURCE_OP01: self._ok(""),
                REQ_RESOURCE_OP02: self._ok(""), REQ_RESOURCE_OP03: self._ok("IBBsss"),
                REQ_OBJECT_ATTR_LIST: attr("object", "B", "list"),
                REQ_OBJECT_ATTR_SET: attr("object", "B", "set"),
                REQ_OBJECT_ATTR_REMOVE: attr("object", "B", "remove"),
                REQ_SHAPINGOBJECT_ATTR_LIST: attr("shapingobject", "", "list"),
                REQ_SHAPINGOBJECT_ATTR_SET: attr("shapingobject", "", "set"),
                REQ_SHAPINGOBJECT_ATTR_REMOVE: attr("shapingobject", "", "remove"),
                REQ_RULE_ATTR_LIST: attr("rule", "B", "list"),
                REQ_RULE_ATTR_SET: attr("rule", "B", "set"),
                REQ_RULE_ATTR_REMOVE: attr("rule", "B", "remove")}

    _ok = staticmethod(ok_answer)  # requests whose reply carries nothing

    # --- levels ---

    def _level_list(self, conn, req):
        req.fields("")
        with self._lock:
            records = [pack(LEVEL_FORMAT, *lv) for lv in self.levels.values()]
        return data_replies(req, records, self.per_message)

    def _level_update(self, conn, req):
        level = req.fields(LEVEL_FORMAT)
        with self._lock:
            self.levels[level[:2]] = level
        return reply(REPLY_OK, req)

    # --- transactions and resources ---

    def _begin(self, conn, req):
        resource, _flag = req.fields("IB")
        with self._lock:
            self.resource(resource)
            holder = self.locks.get(resource)
            if holder and holder[0] != req.sid:
                return reply(REPLY_LOCK, req, error=f"locked by {holder[1]}")
            self.locks[resource] = (req.sid, conn.user or "")
        return reply(REPLY_OK, req)

    def resource(self, rid: int) -> Resource:
        return held(self.resources, rid, f"resource {rid}")

    def _release(self, sid: int) -> list[int]:
        released = [r for r, (s, _) in self.locks.items() if s == sid]
        for r in released:
            del self.locks[r]
        return released

    def _commit(self, conn, req):
        message, = req.fields("s")
        with self._lock:
            if not self._release(req.sid):
                return reply(REPLY_ERROR, req, error="no transaction")
            self.commits.append((req.sid, message))
        return reply(REPLY_OK, req)

    def _rollback(self, conn, req):
        req.fields("")
        with self._lock:
            self._release(req.sid)
        return reply(REPLY_OK, req)

    def _steal(self, conn, req):
        resource, = req.fields("I")
        with self._lock:
            self.resource(resource)
            self.locks[resource] = (req.sid, conn.user or "")
        return reply(REPLY_OK, req)

    def _resource_list(self, conn, req):
        req.fields("")
        with self._lock:
            records = [r.record(self.locks.get(rid, (0, ""))[1]) for rid, r in self.resources.items()]
        return data_replies(req, records, self.per_message)

    # --- attributes ---

    def _attr(self, group: str, kind: str, op: str):
        """Answers of one group's list, set or remove; kind is the item type's format ("B" or "")."""
        fmt = {"list": "Is", "set": "Iss", "remove": "Is"}[op]

        def answer(conn, req):
            fields = req.fields(kind + fmt)
            key = fields[:len(kind) + 1]
            owner = self._owner(group, *key)
            with self._lock:
                values = self.attributes.setdefault((group,) + key, {})
                if op == "set":
                    values[fields[-2]] = fields[-1]
                elif op == "remove":
                    held(values, fields[-1], f"attribute {fields[-1]!r} on {owner}")
                    del values[fields[-1]]
                else:
                    pairs = [pack("ss", k, v) for k, v in values.items()]
                    return data_replies(req, pairs, self.per_message)
            return reply(REPLY_OK, req)
        return answer
