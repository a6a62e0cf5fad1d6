"""Shaping objects, statistics objects, channels and users: request codes, record encoders and the
default answers of the fake appliance.

The encoders write records the way the appliance lists them, so a test can script a reply from
changed or cut records (`shaping_object(...)[:n]`). The appliance keeps each kind in a Records
store: the default records, then those a script adds; a request that names a record by an id (or
a user by name) the store does not hold is refused with an error reply naming it (wire.held).
"""
from __future__ import annotations

import itertools
import threading

from .wire import REPLY_DATA, REPLY_OK, Frame, Reader, WireError, held, pack, reply
from .stats import field_info_body, field_list_body

REQ_SHAPING_OBJECT_LIST = 0x16001
REQ_SHAPING_OBJECT_ADD = 0x16002      # s name, B split, I vbs_hours, I max_connections, I flags, limits
REQ_SHAPING_OBJECT_REMOVE = 0x16003   # I id
REQ_SHAPING_OBJECT_RENAME = 0x16004   # I id, s name
REQ_SHAPING_OBJECT_MODIFY = 0x16005   # I id, B split, I vbs_hours, I max_connections, I flags, limits
REQ_SHAPING_OBJECT_OP09 = 0x16009     # I id, s
REQ_SHAPING_OBJECT_OP0A = 0x1600A     # I id, s
REQ_STATISTICS_OBJECT_LIST = 0x18501
REQ_STATISTICS_OBJECT_ADD = 0x18502     # s name, then STATISTICS_SETTINGS
REQ_STATISTICS_OBJECT_REMOVE = 0x18503  # I id
REQ_STATISTICS_OBJECT_RENAME = 0x18504  # I id, s name
REQ_STATISTICS_OBJECT_MODIFY = 0x18505  # I id, B modify flag, then STATISTICS_SETTINGS
REQ_STATISTICS_OBJECT_OP09 = 0x18509    # I id, s
REQ_STATISTICS_OBJECT_OP0A = 0x1850A    # I id, s
REQ_STATISTICS_OBJECT_FIELDS = 0x1850B      # nothing
REQ_STATISTICS_OBJECT_FIELD_INFO = 0x1850C  # nothing
REQ_CHANNEL_LIST = 0x12001
REQ_CHANNEL_UPDATE = 0x12002      # I id, B active, s description, B internal media, B external media
REQ_CHANNEL_SET_ACTIVE = 0x12003  # I id, B active
REQ_USER_LIST = 0x19201
REQ_USER_ADD = 0x19202     # s name, s password, I flags, Q readbm, Q writebm, Q survbm, I count, count s
REQ_USER_MODIFY = 0x19203  # I id, then the add fields
REQ_USER_REMOVE = 0x19204  # I id
REQ_USER_AUTH = 0x19205    # s user, s password, s ip address
REQ_USER_MASKS = 0x19206   # s user, Q, Q, Q

# Settings of statistics object add and modify: option flag, total and graph field masks, graph
# frequency, minimum bytes in and out, the two roots, split text and extra text.
STATISTICS_SETTINGS = "BIIHIIIIss"
STAMP = "2026-12-14 08:00:00"  # change timestamp of every change answer
DIRECTIONS = {0: "bidir", 1: "inbound", 2: "outbound"}


def limits_block(limits: list[tuple]) -> bytes:
    """A limit block: count, then (direction, value0, value1, value2[, word3, word4, word5]) each,
    value2 travelling before value1."""
    out = pack("I", len(limits))
    for direction, v0, v1, v2, *words in limits:
        out += pack("B6I", direction, v0, v2, v1, *(list(words) + [0, 0, 0])[:3])
    return out


def read_limits(r: Reader) -> list[tuple]:
    """The limit block of a request, as limits_block() takes it; nothing may follow it."""
    (count,) = r.unpack("I")
    limits = []
    for _ in range(count):
        direction, v0, v2, v1, *words = r.unpack("B6I")
        if direction not in DIRECTIONS:
            raise WireError(f"limit direction {direction}")
        limits.append((direction, v0, v1, v2, *words))
    if r.remaining:
        raise WireError(f"{r.remaining} bytes after the limits")
    return limits


def shaping_object(id=10, name="shaper", *, is_global=1, systemid="sys1", split=5, vbs_hours=6,
                   max_connections=7, flags=8, creator="admin", creation_date="2026-01-01",
                   modified_by="ops", modification_date="2026-01-02", limits=()) -> bytes:
    return pack("IBssBIIIssss", id, is_global, systemid, name, split, vbs_hours, max_connections,
                flags, creator, creation_date, modified_by, modification_date) + limits_block(list(limits))


def statistics_object(id=20, name="stats", *, is_global=1, systemid="sys1", option_flag=0,
                      no_root=1, so_root=2, total_fields=3, graph_fields=4, graph_freq=300,
                      graph_freq2=60, min_bytes_in=5, min_bytes_out=6, split="host", extra_text="",
                      creator="admin", creation_date="2026-01-01", modified_by="ops",
                      modification_date="2026-01-02") -> bytes:
    return pack("IBssBIIIIHHIIssssss", id, is_global, systemid, name, option_flag, no_root, so_root,
                total_fields, graph_fields, graph_freq, graph_freq2, min_bytes_in, min_bytes_out, split,
                extra_text, creator, creation_date, modified_by, modification_date)


def channel(id=1, *, active=1, description="uplink", internal="eth0", internal_media=4,
            external="eth1", external_media=5, tail_value=0) -> bytes:
    return pack("IBssBsBI", id, active, description, internal, internal_media, external,
                external_media, tail_value)


def user(id=1, name="admin", *, flags=1, readbm=2**64 - 1, writebm=2, survbm=3, hosts=(),
         host_count=None) -> bytes:
    hosts = list(hosts)
    count = len(hosts) if host_count is None else host_count
    return pack("IsIQQQI", id, name, flags, readbm, writebm, survbm, count) \
        + b"".join(pack("s", h) for h in hosts)


# The records the stores start with, as the keywords of their encoders by id.
SHAPING_OBJECTS = {10: dict(name="shaper", limits=[(1, 1000, 2000, 3000), (2, 4, 5, 6), (1, 7, 8, 9)]),
                   11: dict(name="empty", is_global=0)}
STATISTICS_OBJECTS = {20: dict(name="stats"), 21: dict(name="more", is_global=0)}
CHANNELS = {1: {}, 2: dict(active=0, description="backup")}
USERS = {1: dict(name="admin", hosts=["10.0.0.1", "10.0.0.2"]), 2: dict(name="viewer", readbm=1, writebm=0)}
# The field catalogues of the statistics objects: (total fields, graph fields) and the short one.
STATISTICS_OBJECT_FIELDS = ([(1, 1, "bytes in"), (4, 1, "connections")], [(2, 2, "bps out")])
STATISTICS_OBJECT_FIELD_INFO = [(513, 1, "hosts", "h")]

NEW_ID = 0x100  # the id of the first record added to each store, counting up from there
AUTH_MASKS = (7, 2**64 - 1, 0)
# What a script adds carries these audit fields.
ADDED = dict(is_global=0, creation_date=STAMP, modified_by="admin", modification_date=STAMP)
# The add fields of a statistics object after its name, and the names they are kept under.
STATISTICS_NAMES = ("option_flag", "total_fields", "graph_fields", "graph_freq2", "min_bytes_in",
                    "min_bytes_out", "no_root", "so_root", "split", "extra_text")


class Records:
    """Records of one kind by id, in the order they came, each kept as the keywords of `encode`
    (which takes the id first). `what` is what an error reply calls one; `lock` guards the records."""

    def __init__(self, what: str, encode, records: dict[int, dict]):
        self.lock = threading.Lock()
        self.reset(encode, records)
        self.what, self.ids = what, itertools.count(NEW_ID)

    def reset(self, encode, records: dict[int, dict]) -> None:
        """Another encoder and other records (a level whose records differ)."""
        self.encode, self.records = encode, {id_: dict(fields) for id_, fields in records.items()}

    def get(self, id_: int) -> dict:
        return held(self.records, id_, f"{self.what} {id_}")

    def named(self, name: str) -> dict:
        return held({r.get("name"): r for r in self.records.values()}, name, f"{self.what} {name!r}")

    def add(self, fields: dict) -> int:
        id_ = next(self.ids)
        self.records[id_] = fields
        return id_

    def remove(self, id_: int) -> None:
        self.get(id_)
        del self.records[id_]

    def body(self) -> bytes:
        with self.lock:
            return b"".join(self.encode(id_, **fields) for id_, fields in self.records.items())


class Stores:
    """The shaping objects, statistics objects, channels and users of one appliance."""

    def __init__(self):
        self.shaping = Records("shaping object", shaping_object, SHAPING_OBJECTS)
        self.statistics = Records("statistics object", statistics_object, STATISTICS_OBJECTS)
        self.channels = Records("channel", channel, CHANNELS)
        self.users = Records("user", user, USERS)


# --- readers of request fields: each gives the fields as a tuple

def fields(fmt: str):
    return lambda req: req.fields(fmt)


def with_limits(head: str):
    """Requests that end in a limit block: the head's fields, then the limits."""
    def read(req: Frame) -> tuple:
        r = req.reader()
        return r.unpack(head) + (read_limits(r),)
    return read


def with_hosts(head: str):
    """User requests that end in a host count and the hosts: the head's fields, then the hosts."""
    def read(req: Frame) -> tuple:
        r = req.reader()
        values = r.unpack(head)
        (count,) = r.unpack("I")
        hosts = list(r.unpack("s" * count))
        if r.remaining:
            raise WireError(f"{r.remaining} bytes after the hosts")
        return values + (hosts,)
    return read


# --- answers over a store

def _kept(names: tuple, values) -> dict:
    """The request's values by name; a field named None is not kept."""
    return {n: v for n, v in zip(names, values) if n}


def adding(store: Records, read, names: tuple, then, **extra):
    """An add: a new record of the named fields and `extra`, answered by then(req, new id)."""
    def answer(conn, req: Frame):
        record = dict(extra, **_kept(names, read(req)))
        with store.lock:
            id_ = store.add(record)
        return then(req, id_)
    return answer


def changing(store: Records, read, names: tuple, then):
    """A request whose first field names a record: refused when the store lacks it; otherwise
    the fields named after the first are set, and then(req) answers."""
    def answer(conn, req: Frame):
        id_, *values = read(req)
        with store.lock:
            store.get(id_).update(_kept(names, values))
        return then(req)
    return answer


def removing(store: Records, then):
    def answer(conn, req: Frame):
        (id_,) = req.fields("I")
        with store.lock:
            store.remove(id_)
        return then(req)
    return answer


def for_user(read, store: Records, then):
    """A request whose first field names a user: refused when there is none of that name."""
    def answer(conn, req: Frame):
        name = read(req)[0]
        with store.lock:
            store.named(name)
        return then(req)
    return answer


def listing(store: Records):
    def answer(conn, req: Frame):
        req.fields("")
        return reply(REPLY_DATA, req, store.body())
    return answer


def _check(fmt: str, then):
    """Checks the request's fields against fmt, then answers with then(req)."""
    def answer(conn, req: Frame):
        req.fields(fmt)
        return then(req)
    return answer


def _stamp(req):
    return reply(REPLY_DATA, req, pack("s", STAMP))


def _added(req, id_):
    return reply(REPLY_DATA, req, pack("Is", id_, STAMP))


def _ok(req):
    return reply(REPLY_OK, req)


def _text(text: str):
    return lambda req: reply(REPLY_DATA, req, pack("s", text))


def default_answers(stores: Stores) -> dict:
    """code -> answer(conn, req) for every request of these groups, over the appliance's stores."""
    shaping, statistics, channels, users = stores.shaping, stores.statistics, stores.channels, stores.users
    limits = ("split", "vbs_hours", "max_connections", "flags", "limits")
    return {
        REQ_SHAPING_OBJECT_LIST: listing(shaping),
        REQ_SHAPING_OBJECT_ADD: adding(shaping, with_limits("sBIII"), ("name",) + limits, _added, **ADDED),
        REQ_SHAPING_OBJECT_REMOVE: removing(shaping, _stamp),
        REQ_SHAPING_OBJECT_RENAME: changing(shaping, fields("Is"), ("name",), _stamp),
        REQ_SHAPING_OBJECT_MODIFY: changing(shaping, with_limits("IBIII"), limits, _stamp),
        REQ_SHAPING_OBJECT_OP09: changing(shaping, fields("Is"), (), _text("op09")),
        REQ_SHAPING_OBJECT_OP0A: changing(shaping, fields("Is"), (), _ok),
        REQ_STATISTICS_OBJECT_LIST: listing(statistics),
        REQ_STATISTICS_OBJECT_ADD: adding(statistics, fields("s" + STATISTICS_SETTINGS),
                                          ("name",) + STATISTICS_NAMES, _added, **ADDED),
        REQ_STATISTICS_OBJECT_REMOVE: removing(statistics, _stamp),
        REQ_STATISTICS_OBJECT_RENAME: changing(statistics, fields("Is"), ("name",), _stamp),
        # The modify flag is not kept; the settings replace the object's.
        REQ_STATISTICS_OBJECT_MODIFY: changing(statistics, fields("IB" + STATISTICS_SETTINGS),
                                               (None,) + STATISTICS_NAMES, _stamp),
        REQ_STATISTICS_OBJECT_OP09: changing(statistics, fields("Is"), (), _text("op09")),
        REQ_STATISTICS_OBJECT_OP0A: changing(statistics, fields("Is"), (), _ok),
        REQ_STATISTICS_OBJECT_FIELDS: _check("", lambda req: reply(
            REPLY_DATA, req, field_list_body(*STATISTICS_OBJECT_FIELDS))),
        REQ_STATISTICS_OBJECT_FIELD_INFO: _check("", lambda req: reply(
            REPLY_DATA, req, field_info_body(STATISTICS_OBJECT_FIELD_INFO))),
        REQ_CHANNEL_LIST: listing(channels),
        REQ_CHANNEL_UPDATE: changing(channels, fields("IBsBB"),
                                     ("active", "description", "internal_media", "external_media"), _ok),
        REQ_CHANNEL_SET_ACTIVE: changing(channels, fields("IB"), ("active",), _ok),
        REQ_USER_LIST: listing(users),
        # The password is not kept.
        REQ_USER_ADD: adding(users, with_hosts("ssIQQQ"),
                             ("name", None, "flags", "readbm", "writebm", "survbm", "hosts"),
                             lambda req, id_: reply(REPLY_DATA, req, pack("I", id_))),
        REQ_USER_MODIFY: changing(users, with_hosts("IssIQQQ"),
                                  ("name", None, "flags", "readbm", "writebm", "survbm", "hosts"), _ok),
        REQ_USER_REMOVE: removing(users, _ok),
        REQ_USER_AUTH: for_user(fields("sss"), users,
                                lambda req: reply(REPLY_DATA, req, pack("3Q", *AUTH_MASKS))),
        REQ_USER_MASKS: for_user(fields("sQQQ"), users, _ok),
    }
