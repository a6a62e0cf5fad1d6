"""The answers of an appliance at protocol level 12.1 where its requests or replies differ from
level 12.3: statistics entries, graph samples, transfer and field list, the connection search in
place of the connection log, the commit without a message and the configuration entries that end
after their description, statistics objects with 16-bit masks and without their flag and
second text, user masks without the masks, and systems without the QSMX revision whose graph
entries are single texts. Level 12.0 answers the same, except that its top-list request names max
before the type. Level 11 answers as 12.0 except for its statistics entries (a priority and two
counters), graph pairs and transfer totals, requests without a type, no field list, its features
query code, object lists asked for by type alone and channels without their last word. Written
from the wire format, independently of the client code."""
from __future__ import annotations

from . import shobj
from .objects import REQ_CONFIG_LIST
from .stats import (REQ_CONNLOG_SEARCH, REQ_CONNLOG_SERVICELIST, REQ_STAT_GRAPH, REQ_STAT_IS_EXPANDABLE,
                    REQ_STAT_LIST,
                    REQ_STAT_LIST_FIELDS, REQ_STAT_TOP_LIST, REQ_STAT_TRANSFER_GET,
                    REQ_SYSTEM_OVERVIEW_LIST, REQ_SYSTEM_OVERVIEW_SYSTEM_GRAPH,
                    stream, values)
from .wire import (REPLY_DATA, REPLY_ERROR, REPLY_OK, REQ_FEATURES_GET, REQ_TRANSACTION_COMMIT, Frame, pack,
                   reply)

# The features query of level 11.
REQ_FEATURES_GET_11 = 0x1a501

# Statistics object settings behind the name (add) or the id and flag (modify).
STATISTICS_SETTINGS = "HHHIIIIs"
# Systems and their graph entries.
SYSTEMS = [("sys-a", "alpha", "10.0.0.1", "2026-12-14 08:00", "2026-01-01", "12.1")]
SYSTEM_VALUES = [("sys-a", 5, "load"), ("sys-a", 7, "users")]
GRAPH = ["100", "-1", "160"]


def statistics_object(id_: int, name: str, total: int = 0xFFFF, graph: int = 3, *, no_root=2, so_root=3,
                      graph_freq=60, graph_freq2=60, min_bytes_in=8, min_bytes_out=9, split="host",
                      creator="admin", creation_date="2026-12-14", modified_by="admin",
                      modification_date="2026-12-14", is_global=1) -> bytes:
    """A statistics object of the list reply: the byte after the id (is_global) is not kept by the
    client."""
    return pack("IBssIIHHHHIIsssss", id_, is_global, "SYS-1", name, no_root, so_root, total, graph,
                graph_freq, graph_freq2, min_bytes_in, min_bytes_out, split, creator, creation_date,
                modified_by, modification_date)


STATISTICS_OBJECTS = {20: dict(name="stats"), 21: dict(name="more", total=1, graph=2)}
# The names the settings of an add or modify are kept under.
STATISTICS_NAMES = ("total", "graph", "graph_freq2", "min_bytes_in", "min_bytes_out", "no_root", "so_root",
                    "split")


# Criterion types of a connection search and the field each carries behind its type byte.
CRITERION_FORMATS = {0: "I", 1: "I", 2: "H", 3: "H", 4: "B", 5: "I", 6: "I", 7: "s", 8: "s"}


def entry(row, top: bool) -> bytes:
    """A statistics entry: name, value count, type, value mask, flags, top mask (top list), values."""
    body = pack("sBHHB", row.name, row.counts()[0], row.type, row.total_mask, row.flags)
    return body + (pack("H", row.topmask) if top else b"") + values(row.totals)


def counters(row, top: bool) -> bytes:
    """A level-11 statistics entry: name, priority (the row's flags), in and out (its first two
    totals), top flags (its top mask, top list)."""
    in_, out = (int(v) & (2**64 - 1) for v in (list(row.totals) + [0, 0])[:2])
    return pack("sBQQ", row.name, row.flags, in_, out) + (pack("B", row.topmask & 0xFF) if top else b"")


def pair(point) -> bytes:
    """A level-11 graph pair: the point's first two graph values as u32."""
    return pack("II", *(int(v) & 0xFFFFFFFF for v in (list(point.graph) + [0, 0])[:2]))


def sample(point) -> bytes:
    return pack("HB", point.graph_mask, point.counts()[0]) + values(point.graph)


def search_request(req: Frame) -> tuple[int, int, list[tuple]]:
    """(max_hits, offset, criteria) of a connection search, each criterion (type, value)."""
    r = req.reader()
    max_hits, offset, count = r.unpack("IQB")
    criteria = []
    for _ in range(count):
        (kind,) = r.unpack("B")
        criteria.append((kind,) + r.unpack(CRITERION_FORMATS[kind]))
    if r.remaining:
        raise ValueError(f"{r.remaining} bytes after the criteria")
    return max_hits, offset, criteria


def hit(e, texts: dict) -> bytes:
    return pack("IBBIIHHss", e.starttime, 0, e.protocol, e.client, e.server, e.client_port, e.server_port,
                texts.get(e.service, ""), texts.get(e.serverhostname, ""))


def answers(appliance) -> dict:
    """The level-12.1 answers of an appliance, over its stores."""
    stats, db, levels, stores = appliance.stats, appliance.db, appliance.levels, appliance.stores
    stats.system_head = "sss"  # no QSMX revision
    stores.statistics.reset(statistics_object, STATISTICS_OBJECTS)

    # A top list names its type before max at level 12.1, after it at level 12.0.
    top_format = "sssIH" if appliance.version == 120 else "sssHI"

    def rows(top: bool):
        def answer(conn, req: Frame):
            stats._note(req, req.fields(top_format if top else "sssH"))
            return stream(req, [entry(row, top) for row in stats.rows], stats.per_message)
        return answer

    def graph(conn, req: Frame):
        stats._note(req, req.fields("sssHIB"))
        return stream(req, [sample(p) for p in stats.points], stats.per_message)

    def transfer(conn, req: Frame):
        stats._note(req, req.fields("sssH"))
        return reply(REPLY_DATA, req, entry(stats.transfer, False))

    def field_list(conn, req: Frame):
        req.fields("")
        totals, graphs = stats.fields
        return reply(REPLY_DATA, req, pack("BB", len(totals), len(graphs)) +
                     b"".join(pack("HBs", *f) for f in totals + graphs))

    def search(conn, req: Frame):
        stats._note(req, search_request(req))
        return stream(req, [hit(e, stats.texts) for e in stats.log], stats.per_message)

    def servicelist(conn, req: Frame):
        req.fields("")
        return stream(req, [pack("s", s) for day in stats.services.values() for s in day], stats.per_message)

    def commit(conn, req: Frame):
        req.fields("")
        with levels._lock:
            if not levels._release(req.sid):
                return reply(REPLY_ERROR, req, error="no transaction")
            levels.commits.append((req.sid, None))
        return reply(REPLY_OK, req)

    def config_list(conn, req: Frame):
        req.fields("")
        with db.lock:
            body = b"".join(pack("ssBssss", k, *v[:6]) for k, v in db.config.items())
        return reply(REPLY_DATA, req, body)

    def systems(conn, req: Frame):
        req.fields("")
        body = pack("I", len(SYSTEMS)) + b"".join(pack("ssssss", *y) for y in SYSTEMS)
        return [reply(REPLY_DATA, req, body + b"".join(pack("sIs", *v) for v in SYSTEM_VALUES)),
                reply(REPLY_OK, req)]

    def system_graph(conn, req: Frame):
        stats.graph_request(req, {y[0] for y in SYSTEMS})
        return stream(req, [pack("s", g) for g in GRAPH], stats.per_message)

    table = {REQ_STAT_LIST: rows(False), REQ_STAT_TOP_LIST: rows(True), REQ_STAT_GRAPH: graph,
            REQ_STAT_TRANSFER_GET: transfer, REQ_STAT_LIST_FIELDS: field_list,
            REQ_CONNLOG_SEARCH: search, REQ_CONNLOG_SERVICELIST: servicelist,
            REQ_TRANSACTION_COMMIT: commit, REQ_CONFIG_LIST: config_list,
            shobj.REQ_STATISTICS_OBJECT_ADD: shobj.adding(
                stores.statistics, shobj.fields("s" + STATISTICS_SETTINGS), ("name",) + STATISTICS_NAMES,
                shobj._added, is_global=0),
            shobj.REQ_STATISTICS_OBJECT_MODIFY: shobj.changing(
                stores.statistics, shobj.fields("IB" + STATISTICS_SETTINGS), (None,) + STATISTICS_NAMES,
                shobj._stamp),
            shobj.REQ_USER_MASKS: shobj.for_user(shobj.fields("s"), stores.users, shobj._ok),
            REQ_SYSTEM_OVERVIEW_LIST: systems,
            REQ_SYSTEM_OVERVIEW_SYSTEM_GRAPH: system_graph}
    if appliance.version == 11:
        table.update(level11_answers(appliance))
    return table


def level11_answers(appliance) -> dict:
    """The answers of level 11 where they differ from level 12.0."""
    stats = appliance.stats
    appliance.db.list_request = "B"

    def rows(top: bool):
        def answer(conn, req: Frame):
            stats._note(req, req.fields("sssI" if top else "sss"))
            return stream(req, [counters(row, top) for row in stats.rows], stats.per_message)
        return answer

    def graph(conn, req: Frame):
        stats._note(req, req.fields("sssI"))
        return stream(req, [pair(p) for p in stats.points], stats.per_message)

    def transfer(conn, req: Frame):
        stats._note(req, req.fields("sss"))
        return reply(REPLY_DATA, req, counters(stats.transfer, False))

    def is_expandable(conn, req: Frame):
        stats._note(req, req.fields("sss"))
        return reply(REPLY_DATA, req, pack("B", stats.expandable))

    # Each channel record of the later levels ends in a u32 that level 11 does not send.
    appliance.stores.channels.encode = lambda id_, **fields: shobj.channel(id_, **fields)[:-4]

    return {REQ_STAT_LIST: rows(False), REQ_STAT_TOP_LIST: rows(True), REQ_STAT_GRAPH: graph,
            REQ_STAT_TRANSFER_GET: transfer, REQ_STAT_IS_EXPANDABLE: is_expandable,
            REQ_STAT_LIST_FIELDS: None, REQ_FEATURES_GET: None,
            REQ_FEATURES_GET_11: appliance._features}
