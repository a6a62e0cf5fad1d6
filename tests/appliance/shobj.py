"""Shaping objects, statistics objects, channels and users: request codes, record encoders and the
default answers of the fake appliance.

Records are plain dicts; the encoders write them the way the appliance lists them, so a test can
script a reply from changed or cut records (`shaping_objects(...)[:n]`). The shaping objects a
script adds are kept and listed after the default ones.
"""
from __future__ import annotations

import itertools
import threading

from .wire import REPLY_DATA, REPLY_OK, Frame, Reader, WireError, pack, reply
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


# What the list requests answer with by default.
SHAPING_OBJECTS = [shaping_object(10, "shaper", limits=[(1, 1000, 2000, 3000), (2, 4, 5, 6),
                                                         (1, 7, 8, 9)]),
                   shaping_object(11, "empty", is_global=0)]
STATISTICS_OBJECTS = [statistics_object(20, "stats"), statistics_object(21, "more", is_global=0)]
# The field catalogues of the statistics objects: (total fields, graph fields) and the short one.
STATISTICS_OBJECT_FIELDS = ([(1, 1, "bytes in"), (4, 1, "connections")], [(2, 2, "bps out")])
STATISTICS_OBJECT_FIELD_INFO = [(513, 1, "hosts", "h")]
CHANNELS = [channel(1), channel(2, active=0, description="backup")]
USERS = [user(1, "admin", hosts=["10.0.0.1", "10.0.0.2"]), user(2, "viewer", readbm=1, writebm=0)]

NEW_ID = 0x100  # the id of every statistics-object and user add, and of the first shaping object added
AUTH_MASKS = (7, 2**64 - 1, 0)


def _check(fmt: str, then):
    """Checks the request's fields against fmt, then answers with then(req)."""
    def answer(conn, req: Frame):
        req.fields(fmt)
        return then(req)
    return answer


def _with_limits(head: str, then):
    """Requests that end in a limit block."""
    def answer(conn, req: Frame):
        r = req.reader()
        r.unpack(head)
        read_limits(r)
        return then(req)
    return answer


def _with_hosts(head: str, then):
    """User requests that end in a host count and the hosts."""
    def answer(conn, req: Frame):
        r = req.reader()
        r.unpack(head)
        (count,) = r.unpack("I")
        r.unpack("s" * count)
        if r.remaining:
            raise WireError(f"{r.remaining} bytes after the hosts")
        return then(req)
    return answer


def _stamp(req):
    return reply(REPLY_DATA, req, pack("s", STAMP))


def _added(req):
    return reply(REPLY_DATA, req, pack("Is", NEW_ID, STAMP))


def _ok(req):
    return reply(REPLY_OK, req)


class ShapingObjects:
    """The shaping objects the list answers with: the default ones, then those added, each added one
    with the next id from NEW_ID on."""

    def __init__(self):
        self.lock = threading.Lock()
        self.records = list(SHAPING_OBJECTS)
        self.ids = itertools.count(NEW_ID)

    def answers(self) -> dict:
        return {REQ_SHAPING_OBJECT_LIST: self._list, REQ_SHAPING_OBJECT_ADD: self._add}

    def _list(self, conn, req: Frame):
        req.fields("")
        with self.lock:
            body = b"".join(self.records)
        return reply(REPLY_DATA, req, body)

    def _add(self, conn, req: Frame):
        r = req.reader()
        name, split, vbs_hours, max_connections, flags = r.unpack("sBIII")
        limits = read_limits(r)
        with self.lock:
            id_ = next(self.ids)
            self.records.append(shaping_object(
                id_, name or "", is_global=0, split=split, vbs_hours=vbs_hours,
                max_connections=max_connections, flags=flags, creation_date=STAMP, modified_by="admin",
                modification_date=STAMP, limits=limits))
        return reply(REPLY_DATA, req, pack("Is", id_, STAMP))


def default_answers(shaping: ShapingObjects) -> dict:
    """code -> answer(conn, req) for every request of these groups; shaping keeps the shaping objects."""
    return {
        **shaping.answers(),
        REQ_SHAPING_OBJECT_REMOVE: _check("I", _stamp),
        REQ_SHAPING_OBJECT_RENAME: _check("Is", _stamp),
        REQ_SHAPING_OBJECT_MODIFY: _with_limits("IBIII", _stamp),
        REQ_SHAPING_OBJECT_OP09: _check("Is", lambda req: reply(REPLY_DATA, req, pack("s", "op09"))),
        REQ_SHAPING_OBJECT_OP0A: _check("Is", _ok),
        REQ_STATISTICS_OBJECT_LIST: _check("", lambda req: reply(REPLY_DATA, req,
                                                                 b"".join(STATISTICS_OBJECTS))),
        REQ_STATISTICS_OBJECT_ADD: _check("s" + STATISTICS_SETTINGS, _added),
        REQ_STATISTICS_OBJECT_REMOVE: _check("I", _stamp),
        REQ_STATISTICS_OBJECT_RENAME: _check("Is", _stamp),
        REQ_STATISTICS_OBJECT_MODIFY: _check("IB" + STATISTICS_SETTINGS, _stamp),
        REQ_STATISTICS_OBJECT_OP09: _check("Is", lambda req: reply(REPLY_DATA, req, pack("s", "op09"))),
        REQ_STATISTICS_OBJECT_OP0A: _check("Is", _ok),
        REQ_STATISTICS_OBJECT_FIELDS: _check("", lambda req: reply(
            REPLY_DATA, req, field_list_body(*STATISTICS_OBJECT_FIELDS))),
        REQ_STATISTICS_OBJECT_FIELD_INFO: _check("", lambda req: reply(
            REPLY_DATA, req, field_info_body(STATISTICS_OBJECT_FIELD_INFO))),
        REQ_CHANNEL_LIST: _check("", lambda req: reply(REPLY_DATA, req, b"".join(CHANNELS))),
        REQ_CHANNEL_UPDATE: _check("IBsBB", _ok),
        REQ_CHANNEL_SET_ACTIVE: _check("IB", _ok),
        REQ_USER_LIST: _check("", lambda req: reply(REPLY_DATA, req, b"".join(USERS))),
        REQ_USER_ADD: _with_hosts("ssIQQQ", lambda req: reply(REPLY_DATA, req, pack("I", NEW_ID))),
        REQ_USER_MODIFY: _with_hosts("IssIQQQ", _ok),
        REQ_USER_REMOVE: _check("I", _ok),
        REQ_USER_AUTH: _check("sss", lambda req: reply(REPLY_DATA, req, pack("3Q", *AUTH_MASKS))),
        REQ_USER_MASKS: _check("sQQQ", _ok),
    }
