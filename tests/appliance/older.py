"""The answers of an appliance at protocol level 12.1 where its requests or replies differ from
level 12.3: statistics entries, graph samples, transfer and field list, the connection search in
place of the connection log, the commit without a message and the configuration entries that end
after their description. Level 12.0 answers the same, except that its top-list request names max
before the type. Written from the wire format, independently of the client code."""
from __future__ import annotations

from .objects import REQ_CONFIG_LIST
from .stats import (REQ_CONNLOG_SEARCH, REQ_CONNLOG_SERVICELIST, REQ_STAT_GRAPH, REQ_STAT_LIST,
                    REQ_STAT_LIST_FIELDS, REQ_STAT_TOP_LIST, REQ_STAT_TRANSFER_GET, stream, values)
from .wire import REPLY_DATA, REPLY_ERROR, REPLY_OK, REQ_TRANSACTION_COMMIT, Frame, pack, reply

# Criterion types of a connection search and the field each carries behind its type byte.
CRITERION_FORMATS = {0: "I", 1: "I", 2: "H", 3: "H", 4: "B", 5: "I", 6: "I", 7: "s", 8: "s"}


def entry(row, top: bool) -> bytes:
    """A statistics entry: name, value count, type, value mask, flags, top mask (top list), values."""
    body = pack("sBHHB", row.name, len(row.totals), row.type, row.total_mask, row.flags)
    return body + (pack("H", row.topmask) if top else b"") + values(row.totals)


def sample(point) -> bytes:
    return pack("HB", point.graph_mask, len(point.graph)) + values(point.graph)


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
    stats, db, levels = appliance.stats, appliance.db, appliance.levels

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

    return {REQ_STAT_LIST: rows(False), REQ_STAT_TOP_LIST: rows(True), REQ_STAT_GRAPH: graph,
            REQ_STAT_TRANSFER_GET: transfer, REQ_STAT_LIST_FIELDS: field_list,
            REQ_CONNLOG_SEARCH: search, REQ_CONNLOG_SERVICELIST: servicelist,
            REQ_TRANSACTION_COMMIT: commit, REQ_CONFIG_LIST: config_list}
