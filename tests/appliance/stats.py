"""The fake appliance's statistics queries, connection log and system overview: what the default
answers send, written from the message layouts. Every list answer is streamed over several data
replies (`per_message` records each, and never more than a body holds) and ended by an OK reply to
the same cid; tests change the data, including malformed forms (masks naming more values than are
sent, rows and points announcing more values than they carry, a string table claiming 4 000 000 000 entries, more condition matches than a client keeps).
The queries are answered from these figures whatever path, day or conditions they name; a system
graph of a system or template the overview does not hold is refused with an error reply (wire.held).
"""
from __future__ import annotations

import struct
import threading
from dataclasses import dataclass, field

from .wire import MAX_BODY, REPLY_DATA, REPLY_OK, Frame, Reader, held, pack, reply

REQ_STAT_DATE_LIST = 0x19a01        # nothing
REQ_STAT_LIST = 0x19a02             # string start, end, path, u16 type, filter
REQ_STAT_GRAPH = 0x19a03            # string start, end, path, u16 type, u32 numvals, u8 mode
REQ_STAT_IS_EXPANDABLE = 0x19a04    # string start, end, path, u16 type
REQ_STAT_TRANSFER_GET = 0x19a05     # string from, to, path, u16 type
REQ_STAT_TOP_LIST = 0x19a06         # string start, end, path, u16 type, u32 max, u32 extra, filter
REQ_STAT_LIST_FIELDS = 0x19a07      # nothing
REQ_STAT_FIELD_INFO = 0x19a08       # nothing
REQ_STAT_OP0A = 0x19a0a             # string start, end, path, u16 type
REQ_CONNLOG_SEARCH = 0x19b01        # u32 max_hits, u64 offset, u8 count, conditions
REQ_CONNLOG_SERVICELIST = 0x19b02   # string day
REQ_CONNLOG_INFO = 0x19b03          # nothing
REQ_CONNLOG_TRANSFER = 0x19b04      # u32 1, string name, u8 code, u32 count, u32 value, items
REQ_SYSTEM_OVERVIEW_TEMPLATE_LIST = 0x1a401   # nothing
REQ_SYSTEM_OVERVIEW_TEMPLATE_PUT = 0x1a402    # templates: string name, 6 u32
REQ_SYSTEM_OVERVIEW_LIST = 0x1a403            # nothing
REQ_SYSTEM_OVERVIEW_SYSTEM_PUT = 0x1a404      # 4 strings, values (u32, string), u16 minute
REQ_SYSTEM_OVERVIEW_SYSTEM_GRAPH = 0x1a406    # string systemid, u32 templateid

BODY_ROOM = MAX_BODY - 8  # behind the reply header


def f32(v: float) -> int:
    """The bits of v as a big-endian IEEE-754 single."""
    return struct.unpack(">I", struct.pack(">f", v))[0]


def values(vs) -> bytes:
    return b"".join(pack("I", f32(v)) for v in vs)


def field_list_body(totals: list[tuple], graphs: list[tuple]) -> bytes:
    """A field catalogue: the counts, then (id, type, desc) of the total and the graph fields."""
    return pack("BB", len(totals), len(graphs)) + b"".join(pack("IBs", *f) for f in totals + graphs)


def field_info_body(entries: list[tuple]) -> bytes:
    """A short field catalogue: (id, type, desc, text) each."""
    return b"".join(pack("HBss", *f) for f in entries)


def stream(req: Frame, items: list[bytes], per_message: int, first: bytes = b"",
           each=None, last: bool = True) -> list[Frame]:
    """Data replies holding the items in order, then (when last) the OK reply that ends the list:
    `first` leads the first data reply, `each(n)` every reply of n items; each reply holds at most
    per_message items and fits into one body."""
    out, chunk, size = [], [], len(first)
    lead = (lambda n: b"") if each is None else each

    def flush():
        nonlocal chunk, size
        head = (first if not out else b"") + lead(len(chunk))
        out.append(reply(REPLY_DATA, req, head + b"".join(chunk)))
        chunk, size = [], 0
    for item in items:
        if chunk and (len(chunk) >= per_message or size + len(item) + 4 > BODY_ROOM):
            flush()
        chunk.append(item)
        size += len(item)
    if chunk or not out:
        flush()
    return out + [reply(REPLY_OK, req)] * last


@dataclass
class Row:
    """A statistics row: its total and sub-item values are sent as given, whatever the masks say."""
    name: str
    total_mask: int = 0
    totals: list = field(default_factory=list)
    subitem_mask: int = 0
    subitems: list = field(default_factory=list)
    type: int = 512
    flags: int = 0
    topmask: int = 0
    topmask_subitem: int = 0
    # The (total, sub-item) value counts the row announces; None: as many as it carries. A row
    # that announces more than it carries must end its message.
    announced: tuple | None = None

    def counts(self) -> tuple:
        return self.announced or (len(self.totals), len(self.subitems))

    def wire(self, top: bool, name_first: bool = True) -> bytes:
        body = pack("sBBHIHI", self.name, *self.counts(), self.type,
                    self.total_mask, self.flags, self.subitem_mask)
        if top:
            body += pack("II", self.topmask, self.topmask_subitem)
        return body + values(self.totals) + values(self.subitems)


@dataclass
class Point:
    """A graph point: graph value of bit b at slot b (A values), sub-items from slot 24 (B values)."""
    graph_mask: int
    graph: list
    subitem_mask: int = 0
    subitems: list = field(default_factory=list)
    word: int = 0
    announced: tuple | None = None  # as for Row: the (graph, sub-item) value counts sent

    def counts(self) -> tuple:
        return self.announced or (len(self.graph), len(self.subitems))

    def wire(self) -> bytes:
        graph, subitems = self.counts()
        return (pack("IBIBI", self.graph_mask, graph, self.subitem_mask, subitems,
                     self.word) + values(self.graph) + values(self.subitems))


@dataclass
class LogEntry:
    starttime: int
    endtime: int
    protocol: int = 6
    client: int = 0xC0A80001
    server: int = 0x0A000001
    client_port: int = 40000
    server_port: int = 80
    bytein: int = 0
    byteout: int = 0
    flags: int = 0
    service: int = 1
    serverhostname: int = 2
    netobjects: list = field(default_factory=list)  # ids in wire order

    def item(self) -> bytes:
        return pack("BIIBBIIHHQQIIII", 1, self.starttime, self.endtime, 0, self.protocol, self.client,
                    self.server, self.client_port, self.server_port, self.bytein, self.byteout,
                    self.flags, self.service, self.serverhostname, len(self.netobjects)) + \
            b"".join(pack("I", i) for i in self.netobjects)


@dataclass
class System:
    systemid: str
    name: str = ""
    host: str = ""
    lastupdate: str = ""
    firstupdate: str = ""
    distversion: str = ""
    qsmxrevision: str = ""
    values: list = field(default_factory=list)  # (name, value) in the order they are sent

    def wire(self) -> bytes:
        return pack("sssssss", self.systemid, self.name, self.host, self.lastupdate, self.firstupdate,
                    self.distversion, self.qsmxrevision)


# Condition fields behind the type byte, by type (server/client: u8 op, u32, and u32 when op is 1
# or 2; ports: u8 op, u16, and u16 when op is 2; times: u8 op, u32, and u32 when op is 1).
def _condition(r: Reader, kind: int) -> tuple:
    if kind in (0, 1, 9):
        op, v1 = r.unpack("BI")
        return (kind, op, v1) + (r.unpack("I") if op in (1, 2) else ())
    if kind in (2, 3):
        op, v1 = r.unpack("BH")
        return (kind, op, v1) + (r.unpack("H") if op == 2 else ())
    if kind == 4:
        return (kind,) + r.unpack("B")
    if kind in (5, 6):
        op, v1 = r.unpack("BI")
        return (kind, op, v1) + (r.unpack("I") if op == 1 else ())
    if kind in (7, 8, 10):
        return (kind,) + r.unpack("s")
    raise ValueError(f"condition type {kind}")


def search_request(req: Frame) -> tuple[int, int, list[tuple]]:
    """(max_hits, offset, conditions) of a connection-log search, each condition a tuple whose
    first item is its type."""
    r = req.reader()
    max_hits, offset, count = r.unpack("IQB")
    conds = [_condition(r, r.unpack("B")[0]) for _ in range(count)]
    if r.remaining:
        raise ValueError(f"{r.remaining} bytes after the conditions")
    return max_hits, offset, conds


class Statistics:
    """What the default answers of these groups send; tests change the attributes."""

    def __init__(self):
        self.lock = threading.Lock()
        self.per_message = 2
        self.dates = ["2026-12-13", "2026-12-14"]
        self.fields = ([(1, 1, "bytes in"), (2, 1, "bytes out")], [(1, 2, "bps in")])
        self.field_info = [(1, 1, "bytes", "B"), (2, 2, "connections", "c")]
        self.word, self.pairs = 0, [(1, 2)]
        self.rows = [Row("tcp", 0x5, [10.0, 20.0], 0x2, [3.0]), Row("udp", 0x1, [1.5]),
                     Row("icmp", 0x0, [])]
        self.points = [Point(0x3, [1000.0 * (i + 1), 250.0 * i], word=i) for i in range(3)]
        self.expandable = 1
        self.transfer = Row("total", 0x1C00, [1.0, 2.0, 3.0], 0x1, [9.0], type=256, flags=3)
        self.op0a = [("a", 1, 2)]
        # Connection log: entries, the string table (id -> text) and its claimed size, metadata.
        self.log = [LogEntry(100 + i, 200 + i, bytein=1 << 40, netobjects=[3, 4]) for i in range(3)]
        self.texts = {1: "http", 2: "www.example.org", 3: "lan", 4: "dmz"}
        self.table_size: int | None = None  # None: the number of texts
        self.meta = (1, 2, 3, 4)
        self.cond_matches: list[int] | None = None  # None: one 7 per condition of the search
        self.services = {"2026-12-14": ["http", "dns"]}
        self.info = (1, 2, 3, 4, 5)
        self.templates = [(1, "cpu", 2, 1, 0, 0, 7, 0), (2, "link", 3, 0, 1, 4, 8, 1)]
        self.systems = [System("sys-a", "alpha", "10.0.0.1", "2026-12-14 08:00", "2026-01-01", "12.3", "r1",
                               [("load", 5), ("users", 7)]),
                        System("sys-b", "beta", "10.0.0.2", values=[("load", 9)])]
        self.overview_graph = [("100", "12.5"), ("160", "13")]
        self.system_head = "ssss"  # the strings of a system record request (three at level 12.1)
        self.requests: list[tuple] = []  # (code, fields) of the requests these answers read

    def answers(self) -> dict:
        return {
            REQ_STAT_DATE_LIST: self._date_list, REQ_STAT_LIST: self._rows(False),
            REQ_STAT_TOP_LIST: self._rows(True), REQ_STAT_GRAPH: self._graph,
            REQ_STAT_IS_EXPANDABLE: self._is_expandable, REQ_STAT_TRANSFER_GET: self._transfer,
            REQ_STAT_LIST_FIELDS: self._field_list, REQ_STAT_FIELD_INFO: self._field_info,
            REQ_STAT_OP0A: self._op0a,
            REQ_CONNLOG_SEARCH: self._search, REQ_CONNLOG_SERVICELIST: self._servicelist,
            REQ_CONNLOG_INFO: self._info, REQ_CONNLOG_TRANSFER: self._transfer_in,
            REQ_SYSTEM_OVERVIEW_TEMPLATE_LIST: self._templates,
            REQ_SYSTEM_OVERVIEW_TEMPLATE_PUT: self._template_put,
            REQ_SYSTEM_OVERVIEW_LIST: self._systems,
            REQ_SYSTEM_OVERVIEW_SYSTEM_PUT: self._system_put,
            REQ_SYSTEM_OVERVIEW_SYSTEM_GRAPH: self._system_graph,
        }

    def _note(self, req: Frame, fields: tuple) -> None:
        with self.lock:
            self.requests.append((req.code, fields))

    # --- statistics queries ---

    def _date_list(self, conn, req: Frame):
        req.fields("")
        return stream(req, [pack("s", d) for d in self.dates], self.per_message)

    def _rows(self, top: bool):
        def answer(conn, req: Frame):
            r = req.reader()
            fields = r.unpack("sssHIII" if top else "sssHI")
            if r.remaining:
                raise ValueError("a filter with pairs")
            self._note(req, fields)
            first = pack("IB", self.word, len(self.pairs)) + b"".join(pack("II", *p) for p in self.pairs)
            return stream(req, [row.wire(top) for row in self.rows], self.per_message, first)
        return answer

    def _graph(self, conn, req: Frame):
        self._note(req, req.fields("sssHIB"))
        return stream(req, [p.wire() for p in self.points], self.per_message, pack("I", 77))

    def _is_expandable(self, conn, req: Frame):
        self._note(req, req.fields("sssH"))
        return reply(REPLY_DATA, req, pack("B", self.expandable))

    def _transfer(self, conn, req: Frame):
        self._note(req, req.fields("sssH"))
        return reply(REPLY_DATA, req, self.transfer.wire(False))

    def _field_list(self, conn, req: Frame):
        req.fields("")
        return reply(REPLY_DATA, req, field_list_body(*self.fields))

    def _field_info(self, conn, req: Frame):
        req.fields("")
        return reply(REPLY_DATA, req, field_info_body(self.field_info))

    def _op0a(self, conn, req: Frame):
        req.fields("sssH")
        return reply(REPLY_DATA, req, b"".join(pack("sHI", *e) for e in self.op0a))

    # --- connection log ---

    def _search(self, conn, req: Frame):
        search = search_request(req)
        self._note(req, search)
        texts = [pack("BIs", 3, i, t) for i, t in self.texts.items()]
        size = len(self.texts) if self.table_size is None else self.table_size
        matches = [7] * len(search[2]) if self.cond_matches is None else self.cond_matches
        half = len(texts) // 2
        # The table and half of its texts, the entries, then the other texts and the metadata.
        items = ([pack("BI", 2, size)] + texts[:half] + [e.item() for e in self.log] + texts[half:] +
                 [pack("BIIQQB", 4, *self.meta, len(matches)) + b"".join(pack("BQ", 0, m) for m in matches)])
        return stream(req, items, self.per_message)

    def _servicelist(self, conn, req: Frame):
        (day,) = req.fields("s")
        return stream(req, [pack("s", s) for s in self.services.get(day, [])], self.per_message)

    def _info(self, conn, req: Frame):
        req.fields("")
        return reply(REPLY_DATA, req, pack("IIIQQ", *self.info))

    def _transfer_in(self, conn, req: Frame):
        r = req.reader()
        self._note(req, r.unpack("IsBII") + (r.unpack("r"),))
        return reply(REPLY_OK, req)

    # --- system overview ---

    def _templates(self, conn, req: Frame):
        req.fields("")
        return stream(req, [pack("IsIIIIII", *t) for t in self.templates], self.per_message)

    def _template_put(self, conn, req: Frame):
        r = req.reader()
        templates = []
        while r.remaining:
            templates.append(r.unpack("sIIIIII"))
        self._note(req, tuple(templates))
        return reply(REPLY_OK, req)

    def _systems(self, conn, req: Frame):
        req.fields("")
        # The systems first, then their values in replies of their own (count 0).
        items = [pack("sIs", s.systemid, v, n) for s in self.systems for n, v in s.values]
        replies = stream(req, [s.wire() for s in self.systems], self.per_message,
                         each=lambda n: pack("I", n), last=not items)
        if items:
            replies += stream(req, items, self.per_message, each=lambda n: pack("I", 0))
        return replies

    def _system_put(self, conn, req: Frame):
        r = req.reader()
        head = r.unpack(self.system_head)
        vals = []
        while r.remaining > 2:
            vals.append(r.unpack("Is"))
        (minute,) = r.unpack("H")
        self._note(req, head + (tuple(vals), minute))
        return reply(REPLY_OK, req)

    def graph_request(self, req: Frame, systemids) -> None:
        """Notes a system graph request and checks that it names one of these systems and a template."""
        systemid, templateid = fields = req.fields("sI")
        self._note(req, fields)
        with self.lock:
            held(systemids, systemid, f"system {systemid!r}")
            held({t[0] for t in self.templates}, templateid, f"system overview template {templateid}")

    def _system_graph(self, conn, req: Frame):
        self.graph_request(req, {s.systemid for s in self.systems})
        return stream(req, [pack("ss", *p) for p in self.overview_graph], self.per_message)
