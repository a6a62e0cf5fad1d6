"""Frames and body fields of the appliance's messages, and the database message codes.

Field formats for pack()/unpack()/Reader.unpack(), all big-endian:
  B u8, H u16, I u32, Q u64 (a count repeats them: "3I");
  s string: u32 length counting the NUL, the bytes, the NUL; None is the missing string (u32 0);
  r raw bytes: "16r" is 16 bytes, a bare "r" the rest of the body when reading.
Strings are str (UTF-8 with surrogateescape, so any bytes round-trip) or bytes when packing.
"""
from __future__ import annotations

import re
import struct
from collections.abc import Mapping
from dataclasses import dataclass

MAX_BODY = 32768
HEADER_SIZE = 6  # u32 code, u16 body length

_INT_SIZE = {"B": 1, "H": 2, "I": 4, "Q": 8}
_TOKEN = re.compile(r"(\d*)([BHIQsr])|(\S)")


class WireError(ValueError):
    """A body that does not hold the fields asked for."""


def _tokens(fmt: str):
    for m in _TOKEN.finditer(fmt):
        if m.group(3):
            raise ValueError(f"bad field format {fmt!r}")
        count, code = m.group(1), m.group(2)
        if code == "r":
            yield code, int(count) if count else None
        else:
            yield from ((code, None) for _ in range(int(count or 1)))


def _text(value: str | bytes) -> bytes:
    return value.encode("utf-8", "surrogateescape") if isinstance(value, str) else bytes(value)


def pack(fmt: str, *values) -> bytes:
    """Encodes values as body fields."""
    out = bytearray()
    tokens = list(_tokens(fmt))
    if len(tokens) != len(values):
        raise ValueError(f"format {fmt!r} takes {len(tokens)} values, got {len(values)}")
    for (code, size), value in zip(tokens, values):
        if code in _INT_SIZE:
            out += int(value).to_bytes(_INT_SIZE[code], "big")  # OverflowError when out of range
        elif code == "s":
            if value is None:
                out += b"\0\0\0\0"
            else:
                text = _text(value)
                out += (len(text) + 1).to_bytes(4, "big") + text + b"\0"
        else:
            raw = bytes(value)
            if size is not None and len(raw) != size:
                raise ValueError(f"raw field of {size} bytes given {len(raw)}")
            out += raw
    return bytes(out)


class Reader:
    """Reads body fields from a cursor; every read is checked against the bytes that are there."""

    def __init__(self, data: bytes, pos: int = 0):
        self.data, self.pos = bytes(data), pos

    @property
    def remaining(self) -> int:
        return len(self.data) - self.pos

    def take(self, n: int) -> bytes:
        if n > self.remaining:
            raise WireError(f"{n} bytes wanted at offset {self.pos}, {self.remaining} there")
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def string(self) -> str | None:
        n = int.from_bytes(self.take(4), "big")
        if n == 0:
            return None
        raw = self.take(n)
        if raw[-1] != 0:
            raise WireError(f"string of length {n} at offset {self.pos - n} does not end in NUL")
        return raw[:-1].decode("utf-8", "surrogateescape")

    def unpack(self, fmt: str) -> tuple:
        out = []
        for code, size in _tokens(fmt):
            if code in _INT_SIZE:
                out.append(int.from_bytes(self.take(_INT_SIZE[code]), "big"))
            elif code == "s":
                out.append(self.string())
            else:
                out.append(self.take(self.remaining if size is None else size))
        return tuple(out)


def unpack(fmt: str, data: bytes) -> tuple:
    """Decodes exactly the fields of fmt from data; leftover bytes are an error."""
    r = Reader(data)
    values = r.unpack(fmt)
    if r.remaining:
        raise WireError(f"{r.remaining} bytes left after {fmt!r}")
    return values


def frame(code: int, body: bytes = b"", length: int | None = None) -> bytes:
    """One frame on the wire; `length` overrides the length field (for broken frames)."""
    return struct.pack(">IH", code, len(body) if length is None else length) + bytes(body)


@dataclass(repr=False, eq=False)
class Frame:
    """A message: code and body. Received database requests also carry their header (sid, cid)."""
    code: int
    body: bytes = b""
    sid: int | None = None
    cid: int | None = None

    def __bytes__(self) -> bytes:
        return frame(self.code, self.body)

    def reader(self) -> Reader:
        """A reader positioned behind the request header, if the frame has one."""
        return Reader(self.body, 0 if self.sid is None else 8)

    def fields(self, fmt: str) -> tuple:
        """Exactly the fields behind the request header."""
        return unpack(fmt, self.body[0 if self.sid is None else 8:])

    def __repr__(self) -> str:
        # Never shows the body: a login request carries the password.
        head = "" if self.sid is None else f", sid={self.sid}, cid={self.cid}"
        return f"Frame({self.code:#x}{head}, {len(self.body)} body bytes)"


# Database requests answered by the default responder.
REQ_AUTH = 0x10001          # no request header: string user, string password
REQ_RESTART = 0x10002       # string reason
REQ_RELOAD = 0x10003        # string reason
REQ_SESSION_NEW = 0x10101   # u8 flag
REQ_SESSION_OP02 = 0x10102  # u32 value (session id 0 in the header)
REQ_PING = 0x10103          # string
REQ_SESSION_OP04 = 0x10104  # nothing
REQ_SESSION_OP05 = 0x10105  # nothing
REQ_FEATURES_GET = 0x1a601  # nothing
REQ_FILESERV_LIST = 0x1a201            # u32 category
REQ_FILESERVE_REMOVE = 0x1a202         # u32 category, string name
REQ_FILESERV_DOWNLOAD = 0x1a203        # u32 category, string name
REQ_FILESERVE_UPLOAD = 0x1a204         # u32 category, string name
REQ_FILESERVE_UPLOAD_FINAL = 0x1a205   # u32 category, u32 transfer, string name
REQ_FILESERVE_UPLOAD_DATA = 0x1a206    # u32 transfer, chunks
REQ_FILESERV_TYPES = 0x1a207           # nothing
REQ_BACKUP_LIST = 0x19f01              # nothing
REQ_BACKUP_DOWNLOAD = 0x19f02          # string name
REQ_BACKUP_UPLOAD = 0x19f03            # string name
REQ_BACKUP_DUMP = 0x19f04              # nothing
REQ_BACKUP_RESTORE = 0x19f05           # string name, string section, string machine id
REQ_BACKUP_REMOVE = 0x19f06            # string name
REQ_BACKUP_UPLOAD_DATA = 0x19f07       # chunks
REQ_BACKUP_UPLOAD_FINAL = 0x19f08      # nothing
REQ_BACKUP_STRING_LIST = 0x19f09       # string, string, strings to the end
REQ_LEVEL_LIST = 0x19e01    # nothing
REQ_LEVEL_UPDATE = 0x19e02  # u32 zone, u32 id, u64 minimum, maximum, minimum_mom, maximum_mom, string comment
REQ_TRANSACTION_BEGIN = 0x10201     # u32 resource, u8 flag
REQ_TRANSACTION_COMMIT = 0x10202    # string message
REQ_TRANSACTION_ROLLBACK = 0x10203  # nothing
REQ_RESOURCE_OP01 = 0x19301         # nothing
REQ_RESOURCE_OP02 = 0x19302         # nothing
REQ_RESOURCE_OP03 = 0x19303         # u32, u8, u8, string, string, string
REQ_RESOURCE_LIST = 0x19304         # nothing
REQ_RESOURCE_STEAL = 0x19305        # u32 resource
REQ_OBJECT_ATTR_LIST = 0x1100c          # u8 type, u32 id, string machineid
REQ_OBJECT_ATTR_SET = 0x1100d           # u8 type, u32 id, string key, string value
REQ_OBJECT_ATTR_REMOVE = 0x1100e        # u8 type, u32 id, string key
REQ_SHAPINGOBJECT_ATTR_LIST = 0x1600b   # u32 id, string machineid
REQ_SHAPINGOBJECT_ATTR_SET = 0x1600c    # u32 id, string key, string value
REQ_SHAPINGOBJECT_ATTR_REMOVE = 0x1600d  # u32 id, string key
REQ_RULE_ATTR_LIST = 0x12801            # u8 rule type, u32 id, string machineid
REQ_RULE_ATTR_SET = 0x12802             # u8 rule type, u32 id, string key, string value
REQ_RULE_ATTR_REMOVE = 0x12803          # u8 rule type, u32 id, string key

# Database replies: code -> (kind, carries session id, carries cid, carries error text).
REPLY_AUTH = 0x20001
REPLY_COMMIT = 0x20002
REPLY_OK = 0x20003
REPLY_ERROR = 0x20004
REPLY_CRITICAL = 0x20005
REPLY_LOCK = 0x20006
REPLY_VERSION = 0x20007
REPLY_KIND8 = 0x20008
REPLY_RESTARTING = 0x20009
REPLY_RELOADING = 0x20010
REPLY_KIND11 = 0x20012
REPLY_DATA = 0x21000

REPLY_HEADER = {
    REPLY_AUTH: (0, False, False, False),
    REPLY_COMMIT: (1, True, False, True),
    REPLY_OK: (2, True, True, False),
    REPLY_ERROR: (3, True, True, True),
    REPLY_CRITICAL: (4, True, True, True),
    REPLY_LOCK: (5, True, True, True),
    REPLY_DATA: (6, True, True, False),
    REPLY_VERSION: (7, False, False, False),
    REPLY_KIND8: (8, True, False, True),
    REPLY_RESTARTING: (9, False, False, False),
    REPLY_RELOADING: (10, False, False, False),
    REPLY_KIND11: (11, True, False, True),
}
KIND = {code: spec[0] for code, spec in REPLY_HEADER.items()}


def has_request_header(code: int) -> bool:
    return code >> 16 == 1 and code != REQ_AUTH


def parse_request(code: int, body: bytes) -> Frame:
    """A received database message, with its header decoded when it has one and it is there."""
    if has_request_header(code) and len(body) >= 8:
        sid, cid = struct.unpack_from(">II", body)
        return Frame(code, body, sid, cid)
    return Frame(code, body)


def reply(code: int, req: Frame | None = None, fields: bytes = b"", *,
          error: str | bytes | None = "", sid: int | None = None, cid: int | None = None) -> Frame:
    """A database reply with the header its code carries; sid and cid default to the request's.

    A code that is no reply code gets no header, only the fields."""
    _, has_sid, has_cid, has_error = REPLY_HEADER.get(code, (None, False, False, False))
    if sid is None:
        sid = req.sid if req is not None and req.sid is not None else 0
    if cid is None:
        cid = req.cid if req is not None and req.cid is not None else 0
    head = (pack("I", sid) if has_sid else b"") + (pack("I", cid) if has_cid else b"")
    if has_error:
        head += pack("s", error)
    return Frame(code, head + bytes(fields))


class NotHeld(LookupError):
    """A request names something the appliance does not hold. The connection answers the request
    with an error reply whose text is the exception's ("no net object 9999"), as an appliance
    refuses such a request."""


def held(store, key, what: str):
    """What `store` holds under `key`: its value for a mapping, the key itself for any other
    collection. NotHeld("no <what>") when the key is not there, so every answer that names an id
    or a name of the appliance's state looks it up here and is refused the same way."""
    if key not in store:
        raise NotHeld(f"no {what}")
    return store[key] if isinstance(store, Mapping) else key


def ok_answer(fields: str):
    """An answer for requests whose reply carries nothing: OK once their fields check out."""
    def answer(conn, req: Frame) -> Frame:
        req.fields(fields)
        return reply(REPLY_OK, req)
    return answer


def version_greeting(version: int, first: str | None, second: str | None) -> Frame:
    return Frame(REPLY_VERSION, pack("Iss", version, first, second))


def login_answer(result: int, first: int = 0, second: int = 0) -> Frame:
    return Frame(REPLY_AUTH, pack("BQQ", result, first, second))
