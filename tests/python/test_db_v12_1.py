"""The database module of protocol level 12.1 where it differs from level 12.3: its frame (types,
Session methods, constants, accepted version) and, against the fake appliance speaking 12.1, the
requests and replies of the features whose form is older."""
import pathlib
import struct
import sys

import pytest

import CXDBv12_1
import CXDBv12_3
from appliance.wire import pack
from stats_helpers import gather

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from dbclient import DbConnection  # noqa: E402

MODULE = "CXDBv12_1"

TYPES = ("CXMessage CXResList LevelList CXObjList CXShapingObjList CXStatisticsObjList CXIntList "
         "CXFwList CXMonitorIfaceList CXShapingList CXStatisticsList CXGraphList CXConnsearchList "
         "CXServicesList CXConfigList CXBackupList CXSystemOverviewSystemList CXSystemOverviewTemplateList "
         "CXSystemOverviewSystemGraph CXChannelList ResultList CXFileservTypeList CXFileservList CXUserList "
         "CXFileServe CXBackup Session CXDBAPIHandle").split()


def constants(db):
    return {n: getattr(db, n) for n in dir(db) if n.isupper() and isinstance(getattr(db, n), int)}


def family(db, prefix):
    return {n: v for n, v in constants(db).items() if n.startswith(prefix)}


# Families given in full at this level.
FULL = {
    "RESOURCE_": dict(RESOURCE_RULESET=1, RESOURCE_CHANNELS=2, RESOURCE_USERS=3, RESOURCE_CONFIG=4,
                      RESOURCE_STATREADER=5, RESOURCE_CONNSEARCH=6, RESOURCE_LEVELS=7, RESOURCE_BACKUPS=8,
                      RESOURCE_LOGS=9, RESOURCE_FILESERV=10, RESOURCE_RESOURCE=11, RESOURCE_SYSTEM_OVERVIEW=13),
    "FILESERV_ID_": dict(FILESERV_ID_HOSTTRIGGER=0, FILESERV_ID_FWTRIGGER=1, FILESERV_ID_DHCP_SNOOPER=2,
                         FILESERV_ID_RADIUS_SNOOPER=3, FILESERV_ID_SIP_SNOOPER=4, FILESERV_ID_SNMP_MIB=5,
                         FILESERV_ID_DOCUMENTATION=7, FILESERV_ID_PCAP_1=8, FILESERV_ID_PCAP_2=9,
                         FILESERV_ID_FIRMWARE_UPLOAD=10),
    "RULESET_CONDITION_TYPE_": {f"RULESET_CONDITION_TYPE_{n}": v for v, n in enumerate(
        "NETOBJECT_CLIENT NETOBJECT_SERVER NETOBJECT_HOST PORTOBJECT_CLIENT PORTOBJECT_SERVER SERVICEOBJECT "
        "VLANOBJECT PROTOCOLOBJECT TIMEOBJECT ASPATHOBJECT PROPERTYOBJECT SYSTEMOBJECT FLAGOBJECT MPLSOBJECT "
        "NETOBJECT_LOCAL".split())},
    "FEATURES_": dict(FEATURES_BGP=1, FEATURES_FW=2, FEATURES_SHAPING=4, FEATURES_STATISTICS=8,
                      FEATURES_CONNSEARCH=16, FEATURES_ENTERPRISE=32, FEATURES_MONITOR=64, FEATURES_DIVERT=128,
                      FEATURES_VBS=256),
    "SYSTEM_OVERVIEW_TYPE_": {f"SYSTEM_OVERVIEW_TYPE_{n}": v for v, n in enumerate(
        "STRING INT RATE BANDWIDTH TRANSFER DURATION TIMESTAMP".split())},
    "STATISTICS_VALUETYPE_": dict(STATISTICS_VALUETYPE_DUMMY=0, STATISTICS_VALUETYPE_AGGREGATION=256,
                                  STATISTICS_VALUETYPE_TRAFFICSTATS=512, STATISTICS_VALUETYPE_ZONESTATS=768,
                                  STATISTICS_VALUETYPE_CHANNELSTATS=1024, STATISTICS_VALUETYPE_NETOBJECT=513,
                                  STATISTICS_VALUETYPE_HOST=514, STATISTICS_VALUETYPE_LOCALVHOST=515,
                                  STATISTICS_VALUETYPE_REMOTEVHOST=516, STATISTICS_VALUETYPE_SERVOBJECT=517,
                                  STATISTICS_VALUETYPE_SERVICE=518, STATISTICS_VALUETYPE_INTASPATH=519,
                                  STATISTICS_VALUETYPE_EXTASPATH=520, STATISTICS_VALUETYPE_VLAN=521),
    "STATISTICS_TOTALFIELD_": dict(STATISTICS_TOTALFIELD_BYTES_IN=1, STATISTICS_TOTALFIELD_BYTES_OUT=2,
                                   STATISTICS_TOTALFIELD_CONNS=4, STATISTICS_TOTALFIELD_UCONNS=8,
                                   STATISTICS_TOTALFIELD_CONNS_IN=16, STATISTICS_TOTALFIELD_CONNS_OUT=32,
                                   STATISTICS_TOTALFIELD_QUALITY_IN=256, STATISTICS_TOTALFIELD_QUALITY_OUT=512),
    "STATISTICS_GRAPHFIELD_": dict(STATISTICS_GRAPHFIELD_BPS_IN=1, STATISTICS_GRAPHFIELD_BPS_OUT=2,
                                   STATISTICS_GRAPHFIELD_CPS=4, STATISTICS_GRAPHFIELD_UCPS=8,
                                   STATISTICS_GRAPHFIELD_CPS_IN=16, STATISTICS_GRAPHFIELD_CPS_OUT=32,
                                   STATISTICS_GRAPHFIELD_QUALITY_IN=1024, STATISTICS_GRAPHFIELD_QUALITY_OUT=2048),
}
ABSENT_FAMILIES = ("RULESET_RULE_TYPE_", "DSCPOBJECT_ITEM_TYPE_", "CHANNELOBJECT_ITEM_TYPE_")


def test_types_are_registered_in_the_order_of_the_level():
    registered = [n for n, v in vars(CXDBv12_1).items() if isinstance(v, type)]
    assert registered == TYPES
    assert CXDBv12_1.CXConnsearchList.__qualname__ == "CXConnsearchList"
    assert CXDBv12_1.CXConnsearchList.__module__ == MODULE


@pytest.mark.parametrize("prefix", sorted(FULL))
def test_constant_families_given_in_full(prefix):
    assert family(CXDBv12_1, prefix) == FULL[prefix]


def test_other_constants_are_those_of_level_12_3():
    c1, c3 = constants(CXDBv12_1), constants(CXDBv12_3)
    for prefix in ABSENT_FAMILIES:
        assert not family(CXDBv12_1, prefix)
    changed = set(FULL) | set(ABSENT_FAMILIES) | {"OBJECT_TYPE_"}
    same = {n: v for n, v in c3.items() if not n.startswith(tuple(changed))}
    assert {n: c1.get(n) for n in same} == same
    assert family(CXDBv12_3, "OBJECT_TYPE_").keys() - family(CXDBv12_1, "OBJECT_TYPE_").keys() == {
        "OBJECT_TYPE_DSCPOBJECT", "OBJECT_TYPE_CHANNELOBJECT"}
    assert c1["FWRULE_ACTION_INJECT"] == 6


def session_methods(db):
    return [k for k in db.Session.__dict__ if not k.startswith("__")]


def test_session_methods_differ_where_the_level_does():
    m1, m3 = session_methods(CXDBv12_1), session_methods(CXDBv12_3)
    absent = {"divertinterface_list", "divertiface_list_handle", "stat_top_list", "stat_top_list_handle",
              "connlog_search", "connlog_search_handle", "connlog_servicelist", "connlog_servicelist_handle"}
    absent |= {f"{g}_attr_{op}" for g in ("object", "shapingobject", "rule")
               for op in ("set", "remove", "list", "list_handle")}
    assert set(m3) - set(m1) == absent
    added = ["top_list", "top_list_handle", "connsearch_search", "connsearch_search_handle"]
    assert set(m1) - set(m3) == set(added)
    # The added methods stand where their counterparts stood.
    at = m1.index("stat_list_handle")
    assert m1[at + 1:at + 3] == added[:2]
    at = m1.index("stat_list_fields_handle")
    assert m1[at + 1:at + 3] == added[2:]
    assert [m for m in m1 if m not in added] == [m for m in m3 if m not in absent]


@pytest.mark.parametrize("call", [
    lambda s: s.resource_commit("text"),
    lambda s: s.fwrule_add("r", 1, True, 0, divert_iface=1),
    lambda s: s.fwrule_update(1, 1, True, 0, 0, 0, 0, "", ""),
    lambda s: s.stat_list_handle(CXDBv12_1.CXMessage(), lst=None),
])
def test_arguments_the_level_does_not_take_are_refused(call):
    with pytest.raises(TypeError):
        call(CXDBv12_1.Session())


# ---- against the fake appliance speaking 12.1


def level_session(make_appliance, module, version):
    """Yields (DbConnection, Session, Appliance) of a fake appliance at version, after version
    check, login and session."""
    text = f"{version // 10}.{version % 10}"
    appliance = make_appliance(greeting=(version, text, "fake"))
    conn = DbConnection(appliance.address, module=module)
    assert conn.check_version() == (version, text, "fake")
    conn.login("admin", "secret")
    yield conn, conn.open_session(), appliance
    conn.close()


def check_refused(make_appliance, module, version):
    appliance = make_appliance(greeting=(version, "x", "y"))
    with DbConnection(appliance.address, module=module) as conn:
        with pytest.raises(RuntimeError, match=f"^Bad version {version}$"):
            conn.check_version()


@pytest.fixture
def level121(make_appliance):
    yield from level_session(make_appliance, MODULE, 121)


@pytest.mark.parametrize("version", [123, 122, 120])
def test_other_versions_are_refused(make_appliance, version):
    check_refused(make_appliance, MODULE, version)


def body_of(appliance, cid):
    """The request body (after session id and cid) the appliance received under cid."""
    for f in appliance.conn.frames:
        if f.sid is not None and struct.unpack(">I", f.body[4:8])[0] == cid:
            return f.code, f.body[8:]
    raise AssertionError(f"no request with cid {cid}")


def s(text):
    return pack("s", text)


@pytest.mark.parametrize("call, code, body", [
    (lambda s_: s_.stat_list("a", "b", "/", 0x10203), 0x19a02, s("a") + s("b") + s("/") + pack("H", 0x0203)),
    (lambda s_: s_.top_list("a", "b", "/", 10, 3), 0x19a06, s("a") + s("b") + s("/") + pack("HI", 3, 10)),
    (lambda s_: s_.connsearch_search(1, 2), 0x19b01, pack("IQB", 50, 0, 2) + pack("BIBI", 6, 2, 5, 1)),
    (lambda s_: s_.connsearch_search(1, 2, protocol=0x106, serverport=0x10050, service="x" * 300,
                                     max_hits=7, offset=2**32 + 5), 0x19b01,
     pack("IQB", 7, 5, 5) + pack("BB", 4, 6) + pack("B", 7) + s("x" * 254) + pack("BH", 3, 0x50) +
     pack("BIBI", 6, 2, 5, 1)),
    (lambda s_: s_.resource_begin(1) and s_.resource_commit(), 0x10202, b""),
    (lambda s_: s_.fwrule_add("r", 3, [], 300), 0x13002, s("r") + pack("IBBII", 3, 0, 44, 0, 0) + s("") + s("")),
    # the update names the rule the add before it made
    (lambda s_: s_.fwrule_add("r", 3, 1, 2) and s_.fwrule_update(1, 1, "x", 7, 4, 5, "in", "tr"), 0x13003,
     pack("IIBBII", 1, 1, 1, 7, 4, 5) + s("in") + s("tr")),
])
def test_changed_requests_carry_the_fields_of_the_level(level121, call, code, body):
    assert sent_request(level121, call) == (code, body)


def sent_request(level, call):
    """(code, body) of the request that call queues on the session, once answered."""
    conn, sess, appliance = level
    cid = call(sess)
    msg = conn.call(cid)
    assert msg.get_type() in (conn.db.MSG_TYPE_OK, conn.db.MSG_TYPE_DATA)
    return body_of(appliance, cid)


def test_statistics_lists_are_one_python_list_per_message(level121):
    conn, sess, appliance = level121
    stats = appliance.stats
    stats.per_message = 2
    lists, msg = [], None
    cid = sess.stat_list("a", "b", "/", 1)
    while (msg := conn.reply_to(cid)).get_type() == conn.db.MSG_TYPE_DATA:
        lists.append(sess.stat_list_handle(msg, None))
    assert sess.stat_list_handle(msg, typ_Priority=int) == []
    # "tcp" has mask 0x5 and two values; "udp" a mask bit without its value; "icmp" none.
    assert lists == [[{"name": "tcp", "values": {"bytes in": 10.0, "connections": 20.0}, "type": 512, "flags": 0},
                      {"name": "udp", "values": {"bytes in": 1.5}, "type": 512, "flags": 0}],
                     [{"name": "icmp", "values": {}, "type": 512, "flags": 0}]]


def test_top_list_entries_carry_their_top_keys(level121):
    conn, sess, appliance = level121
    from appliance.stats import Row
    appliance.stats.rows = [Row("a", 0x0341, [1.0, 2.0, 3.0], topmask=0x01C1)]
    got = sess.top_list_handle(conn.call(sess.top_list("a", "b", "/", 10, 3)), None)
    # Bit 6 of the value mask takes no value in a top list; top-mask bits 6 and 7 give no key.
    assert got == [{"name": "a", "values": {"bytes in": 1.0, "inbound Quality of Experience": 2.0,
                                            "outbound Quality of Experience": 3.0},
                    "type": 512, "flags": 0, "top_in_bytes": True, "top_in_qoe": True}]


def test_graph_samples_keep_their_own_mask_over_messages_and_other_replies(level121):
    conn, sess, appliance = level121
    from appliance.stats import Point
    appliance.stats.points = [Point(0x3, [1.0, 2.0]), Point(0x401, [3.0]), Point(0xc00, [0] * 10 + [4.0, 5.0])]
    appliance.stats.per_message = 1
    lst, last = conn.stream(sess.stat_graph("a", "b", "/", 1, 10, 1), sess.stat_graph_handle)
    # The OK reply that ends the stream leaves the samples as they were.
    assert sess.stat_graph_handle(last, lst) is lst
    assert lst.convert(None) == [{"bytes in": 1.0, "bytes out": 2.0}, {"bytes in": 3.0},
                                 {"inbound quality of experience": 4.0, "outbound quality of experience": 5.0}]
    assert CXDBv12_1.CXGraphList().convert(None) == []


@pytest.fixture(params=[("CXDBv12_1", 121), ("CXDBv12_0", 120)], ids=["v12_1", "v12_0"])
def older_form(make_appliance, request):
    """A session at a level whose statistics entries and samples carry one value count."""
    yield from level_session(make_appliance, *request.param)


# An entry or sample whose count announces more values than its message carries: only the figures
# that arrived are converted (a sample cut short is dropped), never memory behind the values.
@pytest.mark.parametrize("request_of, handle", [
    (lambda s_: s_.stat_list("a", "b", "/", 1), "stat_list_handle"),
    (lambda s_: s_.top_list("a", "b", "/", 10, 1), "top_list_handle"),
])
def test_an_entry_announcing_more_values_than_arrived_converts_only_those_there(older_form, request_of, handle):
    conn, sess, appliance = older_form
    from appliance.stats import Row
    appliance.stats.per_message = 2
    appliance.stats.rows = [Row("whole", 0x3, [5.0, 6.0]), Row("cut", 0x7, [1.0, 2.0], announced=(3, 0))]
    entries = getattr(sess, handle)(conn.call(request_of(sess)), None)
    assert [(e["name"], e["values"]) for e in entries] == [("whole", {"bytes in": 5.0, "bytes out": 6.0}),
                                                           ("cut", {"bytes in": 1.0, "bytes out": 2.0})]


def test_transfer_and_samples_announcing_more_values_than_arrived(older_form):
    conn, sess, appliance = older_form
    from appliance.stats import Point, Row
    appliance.stats.transfer = Row("t", 0x7, [1.0, 2.0], announced=(3, 0))
    got = sess.stat_transfer_get_handle(conn.call(sess.stat_transfer_get("a", "b", "/", 1)))
    assert got["values"] == {"bytes in": 1.0, "bytes out": 2.0}
    appliance.stats.per_message = 2
    appliance.stats.points = [Point(0x1, [4.0]), Point(0x7, [1.0, 2.0], announced=(3, 0))]
    assert gather(conn, sess.stat_graph_handle, sess.stat_graph("a", "b", "/", 1, 10, 1)).convert(None) == [
        {"bytes in": 4.0}]


def test_transfer_and_field_list(level121):
    conn, sess, appliance = level121
    from appliance.stats import Row
    appliance.stats.transfer = Row("t" * 70, 0x0701, [1.0, 2.0, 3.0], type=7, flags=2)
    appliance.stats.fields = ([(65535, 1, "in"), (2, 1, "out")], [(3, 2, "bps")])
    got = sess.stat_transfer_get_handle(conn.call(sess.stat_transfer_get("a", "b", "/", 1)))
    # Bit 10 has no key; the values go to bits 0, 8 and 9.
    assert got == {"name": "t" * 62, "flags": 2, "type": 7,
                   "values": {"bytes in": 1.0, "inbound Quality of Experience": 2.0,
                              "outbound Quality of Experience": 3.0}}
    assert sess.stat_list_fields_handle(conn.call(sess.stat_list_fields())) == {
        "totals": [{"id": 65535, "type": 1, "desc": "in"}, {"id": 2, "type": 1, "desc": "out"}],
        "graphs": [{"id": 3, "type": 2, "desc": "bps"}]}
    ok = conn.call(sess.resource_begin(1))
    assert ok.get_type() == conn.db.MSG_TYPE_OK
    assert sess.stat_list_fields_handle(ok) == {"graphs": [], "totals": []}
    with pytest.raises(RuntimeError, match="^Could not retrieve data for path$"):
        sess.stat_transfer_get_handle(ok)


def test_connection_search_gathers_hits_of_every_message(level121):
    conn, sess, appliance = level121
    appliance.stats.per_message = 2
    lst, last = conn.stream(sess.connsearch_search(1, 2), sess.connsearch_search_handle)
    assert last.get_type() == conn.db.MSG_TYPE_OK
    assert sess.connsearch_search_handle(last, lst) is lst
    hits = lst.convert(None)
    assert len(hits) == len(appliance.stats.log) == 3
    assert hits[0] == {"client_port": 40000, "server_port": 80, "protocol": 6, "service": "http",
                       "serverhostname": "www.example.org", "time": 100, "server": "10.0.0.1",
                       "client": "192.168.0.1"}
    assert lst.convert(object()) == hits
    assert sess.connsearch_search_handle(last, None).convert(None) == []


def test_configuration_entries_are_all_visible(level121):
    conn, sess, appliance = level121
    got = conn.call(sess.config_list())
    entries = sess.config_list_handle(got, None).convert(None)
    assert entries and all(e["visible"] is True for e in entries)
    first = dict(zip(("value", "type", "maxvalue", "minvalue", "defvalue", "description"),
                     next(iter(appliance.db.config.values()))))
    assert entries[0]["maxvalue"] == first["maxvalue"] and entries[0]["minvalue"] == first["minvalue"]


def test_firewall_rules_have_no_divert_interface(level121):
    conn, sess, appliance = level121
    assert conn.call(sess.fwrule_add("r", 1, True, 2, 3, 4, "in", "tr")).get_type() == conn.db.MSG_TYPE_DATA
    kw = only_rule(conn, sess)
    assert "divert_iface" not in kw
    assert (kw["name"], kw["monitor_iface"], kw["inject_data"]) == ("r", 4, "in")


class Rule:
    """A script's rule class: keeps the keywords it is made with."""

    def __init__(self, **kw):
        self.kw = kw
        self._prop = self

    def update(self, **kw):
        pass


def only_rule(conn, sess):
    """The keywords of the one firewall rule the appliance lists."""
    rules, _ = conn.stream(sess.fwrule_list(), sess.fwrule_list_handle)
    (rule,) = rules.convert(Rule)
    return rule.kw


class Item:
    type, value1, value2, value, exclude = 1, 2, 3, 4, False


@pytest.mark.parametrize("method", ["object_item_add", "object_item_update"])
def test_dscp_and_channel_items_are_unknown_object_types(method):
    for t in (12, 13):
        with pytest.raises(RuntimeError, match="^Unknown objecttype$"):
            getattr(CXDBv12_1.Session(), method)(t, 1, Item())
        # Level 12.3 knows them: without a connection nothing is queued.
        assert getattr(CXDBv12_3.Session(), method)(t, 1, Item()) == 0


def test_statistics_objects_have_16_bit_masks_and_no_global_flag(level121):
    conn, sess, appliance = level121
    objects = sess.statistics_object_list_handle(conn.call(sess.statistics_object_list()), None)
    got = objects.convert(lambda **kw: kw)
    assert [(o["id"], o["is_global"], o["total_fields"], o["graph_fields"], o["no_root"], o["split"])
            for o in got] == [(20, False, 0xFFFF, 3, 2, "host"), (21, False, 1, 2, 2, "host")]
    cid = sess.statistics_object_add("s", 65537, 2, "sp", 6, 7, 70000, 4, 5)
    assert conn.call(cid).get_type() == conn.db.MSG_TYPE_DATA
    assert body_of(appliance, cid) == (0x18502, s("s") + pack("HHHIIII", 1, 2, 4464, 4, 5, 6, 7) + s("sp"))


def test_systems_have_no_qsmx_revision_and_graph_entries_are_integers(level121):
    conn, sess, appliance = level121
    systems, _ = conn.stream(sess.system_overview_list(), sess.system_overview_list_handle)
    (system,) = systems.convert(lambda **kw: kw)
    assert "qsmxrevision" not in system
    assert (system["systemid"], system["distversion"], system["values"]) == (
        "sys-a", "12.1", [("users", 7), ("load", 5)])
    graph, _ = conn.stream(sess.system_overview_system_graph("sys-a", 1), sess.system_overview_system_graph_handle)
    marker = object()
    assert graph.convert(marker) == [100, marker, 160]
