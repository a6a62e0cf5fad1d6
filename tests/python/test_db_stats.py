"""Statistics queries end to end against the fake appliance: requests, the rows of lists and top
lists (CXStatreaderList), graphs (CXGraphList), one node's totals and the field catalogue, in
both levels of the database module."""
import struct

import pytest

from appliance import REPLY_DATA, REPLY_ERROR, reply
from appliance.stats import Point, Row
from stats_helpers import gather, refused, sent, tb_names
from test_db_connection import connect, session  # noqa: F401  (fixtures)

LEVELS = ["CXDBv12_3", "CXDBv12_2"]


def single(v):
    """v as the 32-bit float the appliance sends."""
    return struct.unpack(">f", struct.pack(">f", v))[0]


@pytest.mark.parametrize("module", LEVELS)
@pytest.mark.parametrize("method, args, fmt, fields", [
    ("stat_date_list", (), "", ()),
    ("stat_list", ("a", "b", "/x", 70000), "sssHI", ("a", "b", "/x", 4464, 0)),
    ("stat_list", dict(start="", end=b"e", path="\udcff", type=-1), "sssHI", ("", "e", "\udcff", 65535, 0)),
    ("stat_top_list", ("a", "b", "/", -1, 512), "sssHIII", ("a", "b", "/", 512, 2**32 - 1, 0, 0)),
    ("stat_graph", ("a", "b", "/", 513, 100, 258), "sssHIB", ("a", "b", "/", 513, 100, 2)),
    ("stat_graph", dict(start="a", end="b", path="/", typ=1, numvals=-1, mode=1), "sssHIB",
     ("a", "b", "/", 1, 2**32 - 1, 1)),
    ("stat_is_expandable", ("a", "b", "/", 256), "sssH", ("a", "b", "/", 256)),
    ("stat_transfer_get", dict(f="a", to="b", path="/", type=2), "sssH", ("a", "b", "/", 2)),
    ("stat_list_fields", (), "", ()),
])
def test_requests_carry_their_fields(session, module, method, args, fmt, fields):
    conn, s, appliance = session(module)
    call = getattr(s, method)
    cid = call(**args) if isinstance(args, dict) else call(*args)
    conn.call(cid)
    assert sent(appliance, cid).fields(fmt) == fields


@pytest.mark.parametrize("method, args, error", [
    ("stat_list", ("a", "b", "/"), TypeError),
    ("stat_list", ("a\0", "b", "/", 1), TypeError),
    ("stat_list", ("a", None, "/", 1), TypeError),
    ("stat_list", ("a", "b", "/", "1"), TypeError),
    ("stat_top_list", ("a", "b", "/", 2**31, 1), OverflowError),
    ("stat_graph", ("a", "b", "/", 1, 1, 2**31), OverflowError),
    ("stat_graph", ("a", "b", "/", 1.0, 1, 1), TypeError),
    ("stat_transfer_get", dict(start="a", to="b", path="/", type=1), TypeError),
    ("stat_date_list", (1,), TypeError),
])
def test_argument_errors_send_nothing(session, method, args, error):
    conn, s, appliance = session()
    call = getattr(s, method)
    refused(conn, error, call, **args) if isinstance(args, dict) else refused(conn, error, call, *args)


@pytest.mark.parametrize("module", LEVELS)
def test_rows_of_a_list_over_several_messages(session, module):
    conn, s, appliance = session(module)
    stats = appliance.appliance.stats
    stats.per_message = 1
    stats.rows = [Row("tcp", 0x5, [10.0, 20.0]), Row("x" * 100, 0x20001, [1.0, 9.0], 0x2, [3.0], type=70, flags=9),
                  Row("both", 0x400 | 0x800, [5.0, 6.0]), Row("\udcff", 0, [])]
    lst = gather(conn, s.stat_list_handle, s.stat_list("a", "b", "/", 512))
    assert type(lst) is conn.db.CXStatreaderList
    assert lst.convert(dict) == [
        {"name": "tcp", "values": {"bytes in": 10.0, "connections": 20.0}, "type": 512, "flags": 0,
         "subitemcounts": {}},
        # The value of bit 17 belongs to no key.
        {"name": "x" * 63, "values": {"bytes in": 1.0}, "type": 70, "flags": 9, "subitemcounts": {514: 3.0}},
        {"name": "both", "values": {"bytes total": 5.0, "concurrent connections in": 6.0}, "type": 512,
         "flags": 0, "subitemcounts": {}},
        {"name": "\udcff", "values": {}, "type": 512, "flags": 0, "subitemcounts": {}},
    ]
    assert lst.convert(lambda r: r["name"])[0] == "tcp"
    first, again = lst.convert(dict), lst.convert(dict)
    assert first == again and first[0] is not again[0]


def test_top_list_rows_carry_the_top_masks(session):
    conn, s, appliance = session()
    stats = appliance.appliance.stats
    stats.rows = [Row("t", 0x1, [1.5], topmask=0xFFFFFFFF, topmask_subitem=3)]
    top = gather(conn, s.stat_top_list_handle, s.stat_top_list("a", "b", "/", 5, 512))
    assert top.convert(dict) == [{"name": "t", "values": {"bytes in": 1.5}, "type": 512, "flags": 0,
                                  "subitemcounts": {}, "topmask": 4294967295, "topmask_subitem": 3}]
    plain = gather(conn, s.stat_list_handle, s.stat_list("a", "b", "/", 512))
    assert "topmask" not in plain.convert(dict)[0]


@pytest.mark.parametrize("row, values, subitems", [
    # Masks naming more values than the row holds: the figures without a value have no key.
    (Row("r", 0x7, [1.0, 2.0]), {"bytes in": 1.0, "bytes out": 2.0}, {}),
    (Row("r", 0x1, [1.0], 0x3, [4.0]), {"bytes in": 1.0}, {513: 4.0}),
    (Row("r", 0xFFFFFFFF, [], 0xFFFFFFFF, []), {}, {}),
    (Row("r", 0x1000000, [7.0], 0x100000, [8.0]), {}, {}),  # bits above 23 / 19 take no value
])
def test_rows_read_only_the_values_they_hold(session, row, values, subitems):
    conn, s, appliance = session()
    appliance.appliance.stats.rows = [row]
    lst = gather(conn, s.stat_list_handle, s.stat_list("a", "b", "/", 512))
    [r] = lst.convert(dict)
    assert (r["values"], r["subitemcounts"]) == (values, subitems)


# A row or point whose counts announce more values than its message carries: only the figures that
# arrived are converted (a point cut short is dropped), never memory behind the values.
CUT_ROW = Row("cut", 0x7, [1.0, 2.0], 0x1, [], announced=(3, 1))
CUT_CASES = {
    "list": (lambda s: s.stat_list("a", "b", "/", 512), "stat_list_handle"),
    "top list": (lambda s: s.stat_top_list("a", "b", "/", 5, 512), "stat_top_list_handle"),
}


@pytest.mark.parametrize("module", LEVELS)
@pytest.mark.parametrize("case", sorted(CUT_CASES))
def test_a_row_announcing_more_values_than_arrived_converts_only_those_there(session, module, case):
    conn, s, appliance = session(module)
    stats = appliance.appliance.stats
    stats.per_message = 2
    stats.rows = [Row("whole", 0x3, [5.0, 6.0], 0x1, [7.0]), CUT_ROW]
    request, handle = CUT_CASES[case]
    rows = gather(conn, getattr(s, handle), request(s)).convert(dict)
    assert [(r["name"], r["values"], r["subitemcounts"]) for r in rows] == [
        ("whole", {"bytes in": 5.0, "bytes out": 6.0}, {513: 7.0}),
        ("cut", {"bytes in": 1.0, "bytes out": 2.0}, {})]


@pytest.mark.parametrize("module", LEVELS)
def test_transfer_totals_announcing_more_values_than_arrived_convert_only_those_there(session, module):
    conn, s, appliance = session(module)
    # Bits 11 and 12 take their values before bit 10: 11 and 12 arrived, 10 did not.
    appliance.appliance.stats.transfer = Row("total", 0x1C01, [1.0, 2.0, 3.0], 0x1, [], announced=(4, 1))
    got = s.stat_transfer_get_handle(conn.call(s.stat_transfer_get("a", "b", "/", 1)))
    assert got["values"] == {"bytes in": 1.0, "concurrent connections in": 2.0, "concurrent connections out": 3.0}


@pytest.mark.parametrize("module", LEVELS)
@pytest.mark.parametrize("announced", [(3, 0), (2, 1)])
def test_a_graph_point_announcing_more_values_than_arrived_is_dropped(session, module, announced):
    conn, s, appliance = session(module)
    stats = appliance.appliance.stats
    stats.per_message = 2
    stats.points = [Point(0x1, [4.0]), Point(0x7, [1.0, 2.0], 0x1, [], announced=announced)]
    g = gather(conn, s.stat_graph_handle, s.stat_graph("a", "b", "/", 1, 10, 1))
    assert g.convert(None) == [{"bytes in": 4.0}]


def test_list_replies_of_another_kind_change_nothing(session):
    conn, s, appliance = session()
    sid = appliance.sessions[0]
    lst = s.stat_list_handle(conn.call(s.stat_list("a", "b", "/", 1)), None)
    before = lst.convert(dict)
    appliance.send(reply(REPLY_ERROR, sid=sid, cid=99, error="locked"))
    assert s.stat_list_handle(conn.reply_to(99), lst) is lst
    assert lst.convert(dict) == before
    appliance.send(reply(REPLY_ERROR, sid=sid, cid=98, error="no"))
    fresh = s.stat_top_list_handle(conn.reply_to(98), None)
    assert type(fresh) is conn.db.CXStatreaderList and fresh.convert(dict) == []
    graph = gather(conn, s.stat_graph_handle, s.stat_graph("a", "b", "/", 1, 3, 1))
    points = graph.convert(None)
    appliance.send(reply(REPLY_ERROR, sid=sid, cid=97, error="locked"))
    assert s.stat_graph_handle(conn.reply_to(97), graph) is graph and graph.convert(None) == points
    assert conn.db.CXStatreaderList(0).convert(dict) == []


def test_a_raising_typ_ends_convert_and_keeps_the_rows(session):
    conn, s, appliance = session()
    lst = gather(conn, s.stat_list_handle, s.stat_list("a", "b", "/", 1))

    def typ(row):
        if row["name"] == "udp":
            raise KeyError("udp")
        return row["name"]
    with pytest.raises(KeyError) as e:
        lst.convert(typ)
    assert tb_names(e.value)[-2:] == ["CXDBv12_3.CXStatreaderList.convert", "typ"]
    assert lst.convert(lambda r: r["name"]) == ["tcp", "udp", "icmp"]


@pytest.mark.parametrize("points, expected", [
    # Each point keeps its own masks: the first is not read with the second's.
    ([Point(0x3, [1.0, 2.0]), Point(0x1, [1.5])], [{"bytes in": 1.0, "bytes out": 2.0}, {"bytes in": 1.5}]),
    # Graph bits beyond the point's values have no key; bit 12 has none of its own.
    ([Point(0x2007, [1.0, 2.0])], [{"bytes in": 1.0, "bytes out": 2.0}]),
    ([Point(0x1000, [])], [{}]),
    ([Point(0x1000 | 0x2000, [0.0] * 13 + [7.0] + [0.0] * 10, 0x5, [1.0, 2.0, 3.0])],
     [{"bytes total": 7.0, "subitem count": {513: 1.0, 515: 3.0}}]),
    # Sub-items at slots 24 on: a point with fewer values gives them no key.
    ([Point(0x1, [1.0], 0x1, [9.0])], [{"bytes in": 1.0}]),
    ([Point(0xFFFFFF, [float(i) for i in range(24)])],
     [{k: float(i) for i, k in enumerate(
         ["bytes in", "bytes out", "connections", "unest. connections", "inbound connections",
          "outbound connections", "inbound unest. connections", "outbound unest. connections",
          "inbound concurrent connections", "outbound concurrent connections", "inbound quality of experience",
          "outbound quality of experience", None, "bytes total", "shaping drops in", "shaping drops out",
          "avg shaping latency in", "avg shaping latency out", "in quality internal", "out quality internal",
          "in quality external", "out quality external", "in quality packets", "out quality packets"]) if k}]),
])
def test_graph_points_convert_with_their_own_masks(session, points, expected):
    conn, s, appliance = session()
    appliance.appliance.stats.points = points
    g = gather(conn, s.stat_graph_handle, s.stat_graph("a", "b", "/", 1, 10, 1))
    assert type(g) is conn.db.CXGraphList
    assert g.convert(None) == expected
    assert g.convert(typ=int) == expected


def test_graph_over_many_messages_keeps_arrival_order(session):
    conn, s, appliance = session("CXDBv12_2")
    stats = appliance.appliance.stats
    stats.per_message = 7
    stats.points = [Point(0x1, [float(i)]) for i in range(50)]
    g = gather(conn, s.stat_graph_handle, s.stat_graph("a", "b", "/", 1, 50, 2))
    assert [p["bytes in"] for p in g.convert(None)] == [float(i) for i in range(50)]
    assert conn.db.CXGraphList().convert(None) == []
    with pytest.raises(TypeError):
        conn.db.CXGraphList(1)
    with pytest.raises(TypeError):
        g.convert()


def test_totals_of_one_node(session):
    conn, s, appliance = session()
    stats = appliance.appliance.stats
    cases = [
        (Row("total", 0x1C00, [1.0, 2.0, 3.0], 0x1, [9.0], type=256, flags=3),
         {"name": "total", "flags": 3, "type": 256,
          "values": {"concurrent connections in": 1.0, "concurrent connections out": 2.0, "bytes total": 3.0}}),
        (Row("q", 0x60000, [7.0, 8.0]), {"name": "q", "flags": 0, "type": 512,
                                         "values": {"in Quality internal": 8.0}}),
        # More bits than values: the figures without one have no key.
        (Row("n" * 100, 0x7, [0.1]), {"name": "n" * 62, "flags": 0, "type": 512, "values": {"bytes in": single(0.1)}}),
    ]
    for row, expected in cases:
        stats.transfer = row
        assert s.stat_transfer_get_handle(conn.call(s.stat_transfer_get("a", "b", "/", 1))) == expected
    sid = appliance.sessions[0]
    appliance.send(reply(REPLY_DATA, sid=sid, cid=50))
    assert s.stat_transfer_get_handle(msg=conn.reply_to(50)) == {"name": "", "flags": 0, "type": 0, "values": {}}
    appliance.send(reply(REPLY_ERROR, sid=sid, cid=51, error="no path"))
    msg = conn.reply_to(51)
    with pytest.raises(RuntimeError, match="^Could not retrieve data for path$") as e:
        s.stat_transfer_get_handle(msg)
    assert tb_names(e.value)[-1] == "CXDBv12_3.Session.stat_transfer_get_handle"
    assert msg.get_error() == "no path"


def test_expandable_dates_and_field_catalogue(session):
    conn, s, appliance = session()
    stats = appliance.appliance.stats
    stats.expandable = 200
    stats.dates = ["2026-12-%02d" % d for d in range(1, 6)] + ["too-long-for-a-date"]
    stats.fields = ([(0x80000000, 1, "in"), (2, 255, "d" * 300)], [(3, 2, "")])
    assert s.stat_is_expandable_handle(conn.call(s.stat_is_expandable("a", "b", "/", 1))) == 200
    cid = s.stat_date_list()
    dates = []
    while (msg := conn.reply_to(cid)).get_type() == conn.db.MSG_TYPE_DATA:
        dates += s.stat_date_list_handle(msg)
    assert s.stat_date_list_handle(msg) == []  # the OK that ends the list
    assert dates == ["2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04", "2026-12-05", "too-long-fo"]
    assert s.stat_list_fields_handle(conn.call(s.stat_list_fields())) == {
        "graphs": [{"id": 3, "type": 2, "desc": ""}],
        "totals": [{"id": -2147483648, "type": 1, "desc": "in"}, {"id": 2, "type": 255, "desc": "d" * 255}]}
    sid = appliance.sessions[0]
    appliance.send(*(reply(REPLY_ERROR, sid=sid, cid=c, error="x") for c in (60, 61, 62)))
    assert s.stat_is_expandable_handle(conn.reply_to(60)) == 0
    assert s.stat_date_list_handle(conn.reply_to(61)) == []
    assert s.stat_list_fields_handle(conn.reply_to(62)) == {"graphs": [], "totals": []}


@pytest.mark.parametrize("method, args, message", [
    ("stat_list_handle", (None, None), "Argument 'msg' has incorrect type (expected CXDBv12_3.CXMessage, got NoneType)"),
    ("stat_graph_handle", ("m", "CXStatreaderList"),
     "Argument 'l' has incorrect type (expected CXDBv12_3.CXGraphList, got CXDBv12_3.CXStatreaderList)"),
    ("stat_top_list_handle", ("m", "CXGraphList"),
     "Argument 'lst' has incorrect type (expected CXDBv12_3.CXStatreaderList, got CXDBv12_3.CXGraphList)"),
    ("stat_transfer_get_handle", (1,), "Argument 'msg' has incorrect type (expected CXDBv12_3.CXMessage, got int)"),
])
def test_reply_argument_types(session, method, args, message):
    conn, s, appliance = session()
    db = conn.db
    made = {"m": db.CXMessage(), "CXStatreaderList": db.CXStatreaderList(1), "CXGraphList": db.CXGraphList()}
    with pytest.raises(TypeError) as e:
        getattr(s, method)(*(made.get(a, a) if isinstance(a, str) else a for a in args))
    assert str(e.value) == message


def test_a_message_the_script_made_gives_the_neutral_results(session):
    conn, s, appliance = session()
    m = conn.db.CXMessage()
    assert s.stat_list_handle(m, None).convert(dict) == []
    assert s.stat_graph_handle(m, None).convert(None) == []
    assert s.stat_date_list_handle(m) == [] and s.stat_is_expandable_handle(m) == 0
    with pytest.raises(RuntimeError):
        s.stat_transfer_get_handle(m)
