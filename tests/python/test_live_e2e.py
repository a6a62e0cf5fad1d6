"""End to end: the live daemon modules over a real loopback socket and CXIO against the fake
appliance, driven from a select loop. CXv12_3.CXIO takes only CXMsgv12_3 messages, so level 12.2
runs through a script-side io that carries its messages over the same connection."""
import dataclasses

import pytest

import CXTestv12_3
import CXv12_3
from appliance import LiveState
from appliance import live as wire_live
from helpers import Script
from live_support import LEVEL_IDS, LEVELS


class Bridge:
    """The script's io for a level without an I/O module of its own: writeMsg re-frames the
    level's message as a CXMsgv12_3 one on the connection's CXIO."""

    def __init__(self, level, io):
        self.level, self.io = level, io

    def writeMsg(self, msg):
        return self.io.writeMsg(CXTestv12_3.make_msg(msg.cmd(), self.level.hooks.msg_body(msg)))


class Client:
    """One live connection: requests go through `io`, replies come back as the level's messages."""

    def __init__(self, level, script):
        self.level, self.script = level, script
        self.live = level.live
        self.io = script.io if level.version == 123 else Bridge(level, script.io)

    def flush(self):
        self.script.run(lambda: not self.script.io.wantWrite(), read=False)

    def receive(self, n):
        msgs = self.script.receive(n)
        assert len(msgs) == n, "the appliance closed the connection"
        if self.level.version == 123:
            return msgs
        return [self.level.hooks.make_msg(m.cmd(), CXTestv12_3.msg_body(m)) for m in msgs]

    def until(self, code, limit=50):
        """Messages up to and including the first with this code."""
        out = []
        while len(out) < limit:
            (m,) = self.receive(1)
            out.append(m)
            if m.cmd() == code:
                return out
        raise AssertionError(f"no message {code:#x}")


@pytest.fixture(params=LEVELS, ids=LEVEL_IDS)
def client(request, make_appliance):
    level = request.param
    appl = make_appliance(protocol="live", live=LiveState(version=level.version))
    sock = appl.client_socket()
    script = Script(CXv12_3.CXIO(sock.fileno()), sock)
    assert script.negotiate() == 1
    c = Client(level, script)
    c.appliance = appl
    yield c
    sock.close()


def test_session_login_features_and_update(client):
    d = client.live
    assert d.doAuth(client.io, "admin", "demo password") is True
    client.flush()
    auth, features = client.receive(2)
    assert (auth.cmd(), features.cmd()) == (d.PROTOCOL_SERVER_AUTHENTICATION_OK, d.PROTOCOL_SERVER_FEATURES)
    assert d.handleAuth(auth) == 1
    mask = d.handleFeatures(features)
    assert mask == 0x1FF and mask & d.FEATURES_VBS
    assert client.appliance.conn.user == "admin"
    d.requestUpdate(client.io)
    client.flush()
    (done,) = client.receive(1)
    assert done.cmd() == d.PROTOCOL_SERVER_UPDATE_DONE


def test_a_wrong_password_is_refused(client):
    client.live.doAuth(client.io, "admin", "wrong")
    client.flush()
    (auth,) = client.receive(1)
    assert client.live.handleAuth(auth) == 0


def test_statistics_zone_stream(client):
    """Zone infos build the script's table; zone data messages update it in place."""
    d, state = client.live, client.appliance.live
    assert d.statsShow(client.io) is True
    d.statsShowDebug(client.io)
    client.flush()
    zones = {}
    for _ in range(2):  # one stream per request: info begin, infos, end, data
        for m in client.until(d.PROTOCOL_SERVER_STATS_ZONEDATA):
            if m.cmd() == d.PROTOCOL_SERVER_STATS_ZONEINFO:
                zone_id, desc = d.handleStatsZoneInfo(m)
                zones.setdefault(zone_id, desc)
            elif m.cmd() == d.PROTOCOL_SERVER_STATS_ZONEDATA:
                assert d.handleStatsZoneData(m, zones) is None
    assert sorted(zones) == [z.id for z in state.zones]
    for zone in state.zones:
        name, values = zones[zone.id]
        assert name == zone.name
        for i, (v, want) in enumerate(zip(values, zone.values)):
            assert (v["name"], v["comments"], v["type"], v["flags"]) == \
                (want.name, want.comments, want.type, want.flags)
            figures = state.zone_figures(zone, i, state.tick)
            assert {k: v[k] for k in figures} == figures
            assert ("momvalue" in v) == wire_live.momentary(want.type, client.level.version)


def test_client_statistics_zone(client):
    d = client.live
    zone = d.ClientStatsZone("script", 42)
    zone.add("requests", d.STATS_TYPE_MOMENT)
    zone.add("latency", d.STATS_TYPE_AVG)
    assert zone.register(client.io) is True and zone.registred is True
    zone.set("requests", 10)
    zone.set("requests", 4)
    zone.set("latency", (-3, 9))
    assert zone.send(client.io) is True
    client.flush()
    conn = client.appliance.conn
    conn.wait_frames(2)
    assert conn.client_zones == {42: ("script", [("requests", 0), ("latency", 3)])}
    assert conn.client_zone_data == {42: [[(4, 10), (-3, 9, 0)]]}


def test_channels_shaping_counters_net_objects_and_dynamic_lists(client):
    d, state = client.live, client.appliance.live
    d.channelsShow(client.io)
    d.shapingcounterRequestAll(client.io)
    d.netobjectsShow(client.io)
    d.dynAdd(client.io, 3, "172.16.0.9", "carol")
    d.dynList(client.io)
    d.vbsQuery(client.io, "m1", 1, 2)
    client.flush()
    info_msg, data_msg = client.receive(2)
    info = d.handleChannelsInfo(info_msg)
    table = d.handleChannelsData(data_msg, info)
    assert table[10]["packets(rate max last)"] == state.channel_figures(10, 0, 5)
    entries = [d.shapingcounterHandleEntry(m) for m in client.receive(len(state.shaping))]
    assert entries == [(1, 2, 17, 0, 100, 200), (3, 4, "key", 0x4000, 2**64 - 1, 0)]

    class NetObject:
        pass

    reset, add, update = client.receive(3)
    table = d.handleNOReset(reset)
    for o in d.handleNOAdd(add, NetObject):
        table[o.id] = o
    d.handleNOUpdate(update, table)
    assert {o.id: (o.parent, o.name, o.speed) for o in table.values()} == \
        {o.id: (o.parent, o.name, o.speed) for o in state.netobjects}
    (added,) = client.receive(1)
    assert d.handleDynAdd(added) == 1
    begin, entries_msg, subscribers_msg, end = client.receive(4)
    entries, subscribers = [], []
    d.handleDynEntries(entries_msg, entries)
    d.handleDynSubscriberEntries(subscribers_msg, subscribers)
    assert entries[-1] == (3, "172.16.0.9") and subscribers[-1] == "carol"
    start, reply, stop = client.receive(3)
    got = []
    d.handleVbsQuery(reply, got)
    assert got[0]["machineid"] == "m1" and got[0]["name"] == "object 1"


def test_malformed_replies_raise_badmessageerror(client):
    d, state = client.live, client.appliance.live
    good = state.zone_info(state.zones[0])
    client.appliance.reply_next(wire_live.STATS_SHOW, [wire_live.cut(good, 9), good])
    d.statsShow(client.io)
    client.flush()
    bad, fine = client.receive(2)
    with pytest.raises(d.BadMessageError):
        d.handleStatsZoneInfo(bad)
    assert d.handleStatsZoneInfo(fine)[0] == state.zones[0].id


class HostObject:
    def __init__(self, hostid):
        self.hostid = hostid


def test_host_table_with_updates_and_removals(client):
    """Additions over several messages, updates of some groups, removals: the script's table ends
    as the appliance's."""
    d, state = client.live, client.appliance.live
    state.hosts = [wire_live.Host(i, f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}", [i % 7, 100 + i % 3],
                                  (i, -i), (i, 2 * i), (3 * i, 4 * i), i & 255) for i in range(1, 3001)]
    updated = {h.id: dataclasses.replace(h, speed=(-5, 5), netobjects=[9])
               for h in state.hosts[::10]}
    state.host_updates = [(h, 0x02 | 0x40) for h in updated.values()]
    state.host_removals = [1, 2, 3000]
    d.requestUpdate(client.io)
    client.flush()
    hosts, counts = {}, {}
    for m in client.until(d.PROTOCOL_SERVER_UPDATE_DONE, limit=100):
        counts[m.cmd()] = counts.get(m.cmd(), 0) + 1
        if m.cmd() == d.PROTOCOL_SERVER_HOST_ADD:
            d.handleHostAdd(m, HostObject, hosts)
        elif m.cmd() == d.PROTOCOL_SERVER_HOST_UPDATE:
            d.handleHostUpdate(m, hosts)
        elif m.cmd() == d.PROTOCOL_SERVER_HOST_REMOVE:
            del hosts[d.handleHostRemove(m)]
    assert counts[d.PROTOCOL_SERVER_HOST_ADD] > 1  # the table spans several messages
    want = {h.id: updated.get(h.id, h) for h in state.hosts if h.id not in (1, 2, 3000)}
    assert sorted(hosts) == sorted(want)
    for hid, h in hosts.items():
        w = want[hid]
        assert (h.hostid, h.addr, h.netobjects, h.speed, h.connections, h.cps, h.connprot) == \
            (hid, w.addr, w.netobjects, w.speed, w.connections, w.cps, w.connprot)


def test_firewall_log_query_and_clear(client):
    d, state = client.live, client.appliance.live
    assert d.fwlog_query(client.io, d.PROTOCOL_FWRULE_QTYPE_FROMTO, 0, -1, False, True) is True
    client.flush()
    start, *entries, end = client.until(d.PROTOCOL_SERVER_FWLOG_ENTRY_END)
    assert d.handleFWEntryStart(start) == {"logentries": len(state.fwlog)}
    got = [d.handleFWEntry(m) for m in entries]
    want = [{k: v for k, v in dataclasses.asdict(e).items() if v is not None} for e in state.fwlog]
    assert got == want and "properties" not in got[1]
    assert state.fwlog_queries == [(1, 0, -1, 0, 1)]
    d.fwlog_clear(client.io)
    d.fwlog_query(client.io, qtype=d.PROTOCOL_FWRULE_QTYPE_ID, s=1, e=2, clear=0, no_reverse=0)
    client.flush()
    start, end = client.until(d.PROTOCOL_SERVER_FWLOG_ENTRY_END)
    assert d.handleFWEntryStart(start) == {"logentries": 0}


def test_services_shaping_objects_bgp_signature_engine_rule_test_and_injection(client):
    d, state = client.live, client.appliance.live
    d.servicesShow(client.io)
    d.shapingobjectShow(client.io)
    d.bgpDump(client.io)
    d.qsmxRevision(client.io)
    d.qsmxStatsDump(client.io)
    d.injectPacket(client.io, "eth1", b"\0packet\0")
    d.vcrcTest(client.io, 77, {"clientip": "192.168.1.10", "service": "http", "properties": [("k", "v")]})
    client.flush()
    add, update = client.receive(2)
    assert d.handleServiceAdd(add) == {sid: dict(figures, objs=objs) for sid, (objs, figures) in state.services.items()}
    assert d.handleServiceUpdate(update) == {sid: figures for sid, (_, figures) in state.services.items()}
    table = {}
    for m in client.receive(1 + 2 * len(state.shaping_objects))[1:]:
        d.shapingobjectUpdateHandle(m, table)
    assert table[5]["name"] == "gold" and table[5]["copies"] == 2 and table[5]["in RX bps"] == 112 * 8
    assert len(table[6]) == 33
    entry, path, done = client.receive(3)
    assert (d.handleBgpEntry(entry), d.handleBgpPath(path)) == (state.bgp[0][0], state.bgp[0][1])
    assert done.cmd() == d.PROTOCOL_SERVER_BGP_DUMP_DONE
    (revision,) = client.receive(1)
    assert d.handleQsmxRevision(revision) == state.qsmx_revision
    values = []
    for m in client.receive(3):
        if m.cmd() == d.PROTOCOL_SERVER_QSMX_STATS_ENTRIES:
            d.handleQsmxStatsDump(m, values)
    assert values == state.qsmx_stats
    (result,) = client.receive(1)
    assert d.handleVcrcTest(result) == {"test_id": 77, "ruleset_state": 1, "rewrite_obj": 2, "monitor_iface": 3,
                                        "fwrule": -1, "fwrules": [(10, 1), (11, 2)], "shapingrules": [(20, 3)]}
    assert state.injected == [("eth1", b"\0packet\0")]
    assert state.rule_tests == [(77, {"clientip": "192.168.1.10", "service": "http", "properties": [("k", "v")]})]


def test_malformed_host_and_firewall_replies(client):
    d, state = client.live, client.appliance.live
    state.hosts = [wire_live.Host(1, "10.0.0.1", [1])]
    good_entry = wire_live.fwlog_entry(state.fwlog[0])
    client.appliance.reply_next(wire_live.FWLOG_QUERY, [wire_live.cut(good_entry, 20), good_entry])
    d.fwlog_query(client.io, 0, 0, 0, False, False)
    client.flush()
    bad, fine = client.receive(2)
    with pytest.raises(d.BadMessageError):
        d.handleFWEntry(bad)
    assert d.handleFWEntry(fine)["rule"] == state.fwlog[0].rule
