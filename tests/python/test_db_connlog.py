"""Connection-log searches and service lists end to end against the fake appliance: the
conditions a search sends, CXConnlogList with its string table, and malformed search replies."""
import ipaddress

import pytest

from appliance import REPLY_DATA, REPLY_ERROR, pack, reply
from appliance.stats import LogEntry, search_request
from stats_helpers import gather, refused, sent, tb_names
from test_db_connection import connect, session  # noqa: F401  (fixtures)

LEVELS = ["CXDBv12_3", "CXDBv12_2"]


def search(conn, s, appliance, **kw):
    cid = s.connlog_search(**kw)
    return gather(conn, s.connlog_search_handle, cid), cid


@pytest.mark.parametrize("kw, conditions", [
    ({}, []),
    (dict(starttime=(100, 200)), [(5, 1, 100, 200)]),
    (dict(server=int(ipaddress.IPv4Address("10.0.0.1")), serverport=80), [(3, 1, 80), (0, 1, 0x0A000001, 0)]),
    (dict(starttime=[1, 2], endtime={0: 3, 1: 4}, server=5, serverport=6, client=7, clientport=2**16 + 8,
          service="http", serverhostname=b"host", protocol=0x106, netobject="lan"),
     [(10, "lan"), (4, 6), (7, "http"), (8, "host"), (2, 1, 8), (1, 1, 7, 0), (3, 1, 6), (0, 1, 5, 0),
      (6, 1, 3, 4), (5, 1, 1, 2)]),
    (dict(service="s" * 300, client=2**32 + 1, starttime=(-1, 2**33)), [(7, "s" * 254), (1, 1, 1, 0), (5, 1, 2**32 - 1, 0)]),
])
def test_search_conditions_go_out_newest_first(session, kw, conditions):
    conn, s, appliance = session()
    _, cid = search(conn, s, appliance, **kw)
    assert search_request(sent(appliance, cid)) == (50, 0, conditions)


# Positional arguments in their documented order: starttime, endtime, server, serverport, client,
# clientport, service, serverhostname, protocol, netobject, max_hits, offset.
@pytest.mark.parametrize("args, sent_as", [
    (((1, 2),), (50, 0, [(5, 1, 1, 2)])),
    ((None, (3, 4), 5, 6, 7, 8), (50, 0, [(2, 1, 8), (1, 1, 7, 0), (3, 1, 6), (0, 1, 5, 0), (6, 1, 3, 4)])),
    ((None,) * 6 + ("svc", "host", 17, "lan", 9, 10), (9, 10, [(10, "lan"), (4, 17), (7, "svc"), (8, "host")])),
    ((None,) * 10 + (3,), (3, 0, [])),
])
def test_search_arguments_by_position(session, args, sent_as):
    conn, s, appliance = session()
    cid = s.connlog_search(*args)
    gather(conn, s.connlog_search_handle, cid)
    assert search_request(sent(appliance, cid)) == sent_as


def test_hits_and_offset(session):
    conn, s, appliance = session("CXDBv12_2")
    _, cid = search(conn, s, appliance, max_hits=-1, offset=2**32 + 5)
    assert search_request(sent(appliance, cid))[:2] == (2**32 - 1, 5)


@pytest.mark.parametrize("kw, error", [
    (dict(starttime=5), TypeError),
    (dict(starttime=(1,)), IndexError),
    (dict(endtime=("a", 1)), TypeError),
    (dict(server="10.0.0.1"), TypeError),
    (dict(service=5), TypeError),
    (dict(netobject="a\0b"), TypeError),
    (dict(max_hits=2**31), OverflowError),
    (dict(unknown=1), TypeError),
])
def test_conversion_errors_send_nothing(session, kw, error):
    conn, s, appliance = session()
    refused(conn, error, s.connlog_search, **kw)


@pytest.mark.parametrize("module", LEVELS)
def test_entries_convert_with_their_texts(session, module):
    conn, s, appliance = session(module)
    stats = appliance.appliance.stats
    stats.per_message = 1
    stats.log = [LogEntry(10, 20, 17, 0xC0A80001, 0, 53, 1024, 2**64 - 1, 5, 0xFFFFFFFF, 1, 2, [3, 4]),
                 LogEntry(30, 40, service=0xFFFFFFFF, serverhostname=99, netobjects=[])]
    lst, _ = search(conn, s, appliance)
    assert type(lst) is conn.db.CXConnlogList
    assert lst.convert(None) == [
        {"client_port": 53, "server_port": 1024, "protocol": 17, "time": 10, "starttime": 10, "endtime": 20,
         "bytein": 2**64 - 1, "byteout": 5, "flags": 0xFFFFFFFF, "server": "0.0.0.0", "client": "192.168.0.1",
         "serverhostname": "www.example.org", "service": "http", "netobjects": ["dmz", "lan"]},
        # Ids without a text show unsigned, in parentheses.
        {"client_port": 40000, "server_port": 80, "protocol": 6, "time": 30, "starttime": 30, "endtime": 40,
         "bytein": 0, "byteout": 0, "flags": 0, "server": "10.0.0.1", "client": "192.168.0.1",
         "serverhostname": "(99)", "service": "(4294967295)", "netobjects": []},
    ]
    first, again = lst.convert(typ=None), lst.convert(None)
    assert first == again and first[0] is not again[0]


def test_malformed_replies_are_read_safely(session):
    conn, s, appliance = session()
    stats = appliance.appliance.stats
    # A table claiming 4 000 000 000 entries, and more condition matches than a result keeps.
    stats.table_size = 4_000_000_000
    stats.cond_matches = list(range(12))
    stats.per_message = 100
    lst, _ = search(conn, s, appliance, service="http")
    assert [e["netobjects"] for e in lst.convert(None)] == [["dmz", "lan"]] * 3

    # An entry cut short raises with the fault's text; the list keeps the entries before it.
    sid = appliance.sessions[0]
    good = LogEntry(1, 2).item()
    appliance.send(reply(REPLY_DATA, sid=sid, cid=70, fields=good + good[:20]),
                   reply(REPLY_DATA, sid=sid, cid=70, fields=pack("B", 9)),
                   reply(REPLY_DATA, sid=sid, cid=70, fields=good))
    with pytest.raises(ValueError, match="^Error parsing entry$") as e:
        s.connlog_search_handle(conn.reply_to(70), lst)
    assert tb_names(e.value)[-1] == "CXDBv12_3.Session.connlog_search_handle"
    with pytest.raises(ValueError, match="^Unknown reply type$"):
        s.connlog_search_handle(conn.reply_to(70), lst)
    assert s.connlog_search_handle(conn.reply_to(70), lst) is lst
    assert [e["time"] for e in lst.convert(None)] == [100, 101, 102, 1, 1]


def test_error_replies_and_argument_types(session):
    conn, s, appliance = session()
    sid = appliance.sessions[0]
    appliance.send(reply(REPLY_ERROR, sid=sid, cid=80, error="no log"))
    fresh = s.connlog_search_handle(conn.reply_to(80), None)
    assert type(fresh) is conn.db.CXConnlogList and fresh.convert(None) == []
    assert conn.db.CXConnlogList().convert(None) == []
    with pytest.raises(TypeError, match=r"^Argument 'l' has incorrect type \(expected CXDBv12_3.CXConnlogList"):
        s.connlog_search_handle(conn.db.CXMessage(), conn.db.CXGraphList())
    with pytest.raises(TypeError, match=r"^Argument 'msg' has incorrect type"):
        s.connlog_servicelist_handle(None, None)


def test_services_of_a_day(session):
    conn, s, appliance = session("CXDBv12_2")
    stats = appliance.appliance.stats
    stats.services["2026-12-01"] = ["http", "s" * 2000, "dns"]
    cid = s.connlog_servicelist("2026-12-01")
    lst = gather(conn, s.connlog_servicelist_handle, cid)
    assert type(lst) is conn.db.CXServicesList
    assert lst.convert(None) == ["http", "s" * 1023, "dns"]
    assert sent(appliance, cid).fields("s") == ("2026-12-01",)
    with pytest.raises(TypeError):
        s.connlog_servicelist(None)
    empty = s.connlog_servicelist_handle(conn.call(s.connlog_servicelist("1999-01-01")), None)
    assert empty.convert(None) == []
    appliance.send(reply(REPLY_ERROR, sid=appliance.sessions[0], cid=81, error="no day"))
    assert s.connlog_servicelist_handle(conn.reply_to(81), lst) is lst
    assert lst.convert(None) == ["http", "s" * 1023, "dns"]
