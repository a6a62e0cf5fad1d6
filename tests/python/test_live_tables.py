"""Live daemon reply parsers of the host table, services, shaping objects, string tables, BGP
dumps, the signature engine, rule tests and the firewall log: worked replies, replies cut at every
byte, the script's containers updated in place, and errors raised by the script's own objects."""
import pytest

from appliance import live as wire
from appliance.wire import pack
from live_support import level, s, tb_names  # noqa: F401  (fixture)

U64_MAX, U32_MAX = 2**64 - 1, 2**32 - 1


def cuts(body: bytes, start: int = 0):
    return [body[:n] for n in range(start, len(body))]


class Host:
    made = []

    def __init__(self, id):
        self.hostid = id
        Host.made.append(id)


@pytest.fixture(autouse=True)
def _fresh_hosts():
    Host.made = []


H1 = wire.Host(7, "192.168.0.1", [1, U32_MAX], (-1, 2**63 - 1), (3, U32_MAX), (5, 6), 17, "name")
H2 = wire.Host(2**31, "10.0.0.1", [], (0, 1), (2, 3), (4, 5), 255)
ADD = wire.host_record(H1) + wire.host_record(H2)


def host_attrs(h):
    return (h.netobjects, h.addr, h.speed, h.connections, h.cps, h.connprot)


def want(h: wire.Host):
    return (h.netobjects, h.addr, h.speed, h.connections, h.cps, h.connprot)


# ---- host table

def test_host_add_makes_hosts_with_typ_and_stores_them(level):
    hosts = {}
    for stray in range(4):
        assert level.live.handleHostAdd(level.msg(ADD + b"\xee" * stray), Host, hosts) is None
    assert sorted(hosts) == [7, 2**31] and type(list(hosts)[1]) is int
    assert host_attrs(hosts[7]) == want(H1) and host_attrs(hosts[2**31]) == want(H2)
    assert hosts[7].hostid == 7


def test_host_add_empty_body_changes_nothing(level):
    hosts = {1: "kept"}
    assert level.live.handleHostAdd(level.msg(b""), Host, hosts) is None
    assert hosts == {1: "kept"} and Host.made == []


def test_host_add_cut_anywhere_after_the_id_raises_and_stores_nothing_of_that_record(level):
    first = wire.host_record(H1)
    for cut in cuts(wire.host_record(H2), 4):
        hosts = {}
        with pytest.raises(level.live.BadMessageError) as excinfo:
            level.live.handleHostAdd(level.msg(first + cut), Host, hosts)
        assert list(hosts) == [7]   # the record before it stays
        assert Host.made == [7]     # the factory never sees a cut record
        assert tb_names(excinfo)[-1] == f"{level.name}.handleHostAdd"
        Host.made = []


def test_host_add_of_a_known_id_prints_the_notice_and_replaces_the_host(level, capsys):
    hosts = {7: "old"}
    level.live.handleHostAdd(level.msg(ADD + wire.host_record(H1)), Host, hosts)
    assert capsys.readouterr().out == "Strang! hostid already in hosts\n" * 2
    assert isinstance(hosts[7], Host)


def test_host_notice_goes_to_the_scripts_stdout(level, monkeypatch):
    import io
    import sys
    out = io.StringIO()
    monkeypatch.setattr(sys, "stdout", out)
    level.live.handleHostAdd(level.msg(wire.host_record(H1)), Host, {7: None})
    assert out.getvalue() == "Strang! hostid already in hosts\n"


def test_host_net_object_count_sizes_nothing_before_the_data_is_there(level):
    body = pack("II", 1, U32_MAX) + pack("I", 5)
    with pytest.raises(level.live.BadMessageError):
        level.live.handleHostAdd(level.msg(body), Host, {})
    with pytest.raises(level.live.BadMessageError):
        level.live.handleHostUpdate(level.msg(pack("IHI", 1, 0x40, U32_MAX)), {1: Host(1)})


# (mask, attributes the update sets): groups in their fixed order, ignored bits.
UPDATES = [
    (0x0000, {}),
    (0x0009, {}),
    (0xFF00, {}),
    (0x0002, {"speed": H2.speed}),
    (0x0082, {"speed": H2.speed}),
    (0x0040, {"netobjects": H2.netobjects}),
    (0x0024, {"connections": H2.connections, "connprot": H2.connprot}),
    (0x00FF, {"speed": H2.speed, "connections": H2.connections, "cps": H2.cps, "connprot": 255,
              "netobjects": []}),
]


@pytest.mark.parametrize("mask, sets", UPDATES, ids=[f"{m:#06x}" for m, _ in UPDATES])
def test_host_update_groups(level, mask, sets):
    target, other = Host(H2.id), Host(1)
    hosts = {H2.id: target, 1: other}
    tail = wire.host_update_record(wire.Host(1, "0.0.0.0", connprot=9), 0x20)  # the next record
    assert level.live.handleHostUpdate(level.msg(wire.host_update_record(H2, mask) + tail), hosts) is None
    assert {k: v for k, v in vars(target).items() if k != "hostid"} == sets
    assert other.connprot == 9


def test_host_update_cut_keeps_the_groups_read_before_the_cut(level):
    rec = wire.host_update_record(H1, 0xF6)
    boundaries = {4: set(), 6: set(), 22: {"speed"}, 30: {"speed", "connections"},
                  38: {"speed", "connections", "cps"}, 39: {"speed", "connections", "cps", "connprot"},
                  63: {"speed", "connections", "cps", "connprot"}}
    for cut in cuts(rec, 4):
        h = Host(7)
        with pytest.raises(level.live.BadMessageError) as excinfo:
            level.live.handleHostUpdate(level.msg(cut), {7: h})
        got = set(vars(h)) - {"hostid"}
        assert got == boundaries[max(b for b in boundaries if b <= len(cut))]
        names = tb_names(excinfo)
        if len(cut) >= 6:
            assert names[-2:] == [f"{level.name}.handleHostUpdate", f"{level.name}._handleHostUpdateData"]
        else:
            assert names[-1] == f"{level.name}.handleHostUpdate"


def test_host_update_of_an_unknown_id_raises_the_lookups_error(level):
    h = Host(1)
    body = wire.host_update_record(H1, 0x20) + wire.host_update_record(wire.Host(1, "0.0.0.0"), 0x20)
    with pytest.raises(KeyError):
        level.live.handleHostUpdate(level.msg(body), {1: h})
    assert not hasattr(h, "connprot")


def test_host_remove(level):
    assert level.live.handleHostRemove(level.msg(pack("I", U32_MAX))) == U32_MAX
    with pytest.raises(level.live.BadMessageError):
        level.live.handleHostRemove(level.msg(b"\0\0\0"))


class Refusing(dict):
    def __setitem__(self, key, value):
        raise RuntimeError("table full")


def failing_typ(id):
    if id == H2.id:
        raise LookupError("no room")
    return Host(id)


@pytest.mark.parametrize("typ, hosts, exc", [
    (failing_typ, {}, LookupError),
    (Host, Refusing(), RuntimeError),
    (lambda id: 5, {}, AttributeError),   # an object without attributes
])
def test_host_add_errors_of_the_scripts_objects_propagate(level, typ, hosts, exc):
    with pytest.raises(exc):
        level.live.handleHostAdd(level.msg(ADD), typ, hosts)
    assert H2.id not in hosts


def test_host_table_may_be_any_mapping(level):
    class Table:
        def __init__(self):
            self.d, self.asked = {}, []

        def __contains__(self, key):
            self.asked.append(key)
            return key in self.d

        def __setitem__(self, key, value):
            self.d[key] = value

        def __getitem__(self, key):
            return self.d[key]

    t = Table()
    level.live.handleHostAdd(level.msg(ADD), Host, t)
    level.live.handleHostUpdate(level.msg(wire.host_update_record(H1, 0x20)), t)
    assert t.asked == [7, 2**31] and t.d[7].connprot == 17


# ---- services

FIG = {k: i + 1 for i, k in enumerate(wire.SERVICE_FIGURES)}
FIG_MAX = {k: (U64_MAX if i < 4 else U32_MAX) for i, k in enumerate(wire.SERVICE_FIGURES)}


def test_service_add_and_update(level):
    add = wire.service_record(80, FIG, [1, 2]) + wire.service_record(443, FIG_MAX, [])
    got = level.live.handleServiceAdd(level.msg(add + b"\0\0\0"))
    assert got == {80: dict(FIG, objs=[1, 2]), 443: dict(FIG_MAX, objs=[])}
    assert list(got[80]) == ["objs"] + wire.SERVICE_FIGURES
    upd = wire.service_record(80, FIG) + wire.service_record(80, FIG_MAX)
    assert level.live.handleServiceUpdate(level.msg(upd)) == {80: FIG_MAX}
    assert level.live.handleServiceAdd(level.msg(b"")) == {} and level.live.handleServiceUpdate(level.msg(b"")) == {}


@pytest.mark.parametrize("name, objs", [("handleServiceAdd", [1]), ("handleServiceUpdate", None)])
def test_service_record_cut_anywhere_raises(level, name, objs):
    rec = wire.service_record(9, FIG, objs)
    first = wire.service_record(8, FIG, objs)
    for cut in cuts(rec, 4):
        with pytest.raises(level.live.BadMessageError) as excinfo:
            getattr(level.live, name)(level.msg(first + cut))
        names = tb_names(excinfo)
        in_figures = len(cut) >= (12 if objs else 4)
        assert names[-1] == f"{level.name}." + ("_handleServiceData" if in_figures else name)
        assert f"{level.name}.{name}" in names


def test_service_object_count_sizes_nothing(level):
    with pytest.raises(level.live.BadMessageError):
        level.live.handleServiceAdd(level.msg(pack("II", 1, U32_MAX) + pack("I", 3)))


def test_service_remove_reads_nothing(level):
    msg = level.msg(pack("I", 5))
    assert level.live.handleServiceRemove(msg) is None
    assert level.hooks.msg_record(msg)[2] == 0


# ---- shaping object counters

def counter_groups(base=0):
    return [[base + g * 100 + i for i in range(15)] for g in range(3)]


def counter_keys(direction):
    keys = [f"{direction} {name}" for name, _ in wire.COUNTER_GROUP]
    return [k.replace("in total drops", "in tolal drops") for k in keys]


def test_shaping_object_counter_record(level):
    groups = counter_groups()
    groups[1][2] = U32_MAX   # "in RX bps": times 8 in 64 bits
    groups[2][0] = U64_MAX
    d = {}
    msg = wire.shaping_object_counters(5, 3, 4, groups)
    assert len(msg.body) == 254
    assert level.live.shapingobjectUpdateHandle(level.msg(msg.body + b"extra"), d) is None
    entry = d[5]
    assert list(entry) == ["copies", "connections"] + counter_keys("in") + counter_keys("out")
    assert entry["copies"] == 3 and entry["connections"] == 4
    assert entry["in RX bps"] == U32_MAX * 8 and entry["in TX bps"] == (103) * 8
    assert entry["in tolal drops"] == 108 and entry["out total drops"] == 208
    assert entry["out RX bytes"] == U64_MAX and entry["out max Q"] == 214
    assert entry["in RX bytes"] == 100  # the first group is under no key


def test_shaping_object_name_record(level):
    d = {5: {"copies": 1}}
    body = pack("IIII", 5, 0, 1, 601) + b"n" * 511 + b"m" * 90
    level.live.shapingobjectUpdateHandle(level.msg(body), d)
    assert d == {5: {"copies": 1, "name": "n" * 511}}
    level.live.shapingobjectUpdateHandle(level.msg(pack("IIII", 5, 0, 1, 0)), d)
    assert d[5]["name"] == ""


def test_shaping_object_other_kind_makes_an_empty_entry(level):
    d = {}
    level.live.shapingobjectUpdateHandle(level.msg(pack("III", U32_MAX, 0, 3)), d)
    assert d == {U32_MAX: {}}


def test_shaping_object_cut_keeps_what_was_read(level):
    body = wire.shaping_object_counters(5, 3, 4, counter_groups()).body
    ends = [12, 16, 20] + [20 + 78 + sum(8 if f == "Q" else 4 if f == "I" else 2
                                         for _, f in wire.COUNTER_GROUP[:i + 1]) + 78 * g
                           for g in range(2) for i in range(15)]
    for cut in cuts(body):
        d = {}
        with pytest.raises(level.live.BadMessageError):
            level.live.shapingobjectUpdateHandle(level.msg(cut), d)
        if len(cut) < 4:
            assert d == {}
        else:
            stored = sum(len(cut) >= e for e in ends[1:])
            assert len(d[5]) == stored


def test_shaping_object_errors_of_the_scripts_table_leave_it_as_it_was(level):
    class Lost(dict):
        def __getitem__(self, key):
            raise LookupError(key)

    class Refusing(dict):
        def update(self, other):
            raise RuntimeError("read only")

    lost = Lost()
    body = wire.shaping_object_counters(5, 3, 4, counter_groups()).body
    with pytest.raises(LookupError):
        level.live.shapingobjectUpdateHandle(level.msg(body), lost)
    assert dict(lost) == {}
    table = {5: Refusing(name="kept")}
    with pytest.raises(RuntimeError, match="read only"):
        level.live.shapingobjectUpdateHandle(level.msg(body), table)
    assert table == {5: {"name": "kept"}}


def test_shaping_object_refuses_none_and_leaves_the_table(level):
    d = {}
    with pytest.raises(TypeError):
        level.live.shapingobjectUpdateHandle(None, d)
    assert d == {}


# ---- string tables

def test_strtbl_messages(level):
    entries = wire.strtbl_entries([(1, "a"), (U32_MAX, ""), (3, "x" * 5000), (4, "after")])
    assert level.live.handleStrtblEntries(level.msg(entries + b"\0\0")) == \
        [(1, "a"), (U32_MAX, ""), (3, "x" * 4095), (4, "after")]
    assert level.live.handleStrtblEntries(level.msg(b"")) == []
    assert level.live.handleStrtblBegin(level.msg(pack("I", 9))) == (9, [])
    assert level.live.handleStrtblBegin(level.msg(pack("I", 9) + entries[:14])) == (9, [(1, "a")])
    assert level.live.handleStrtblEnd(level.msg(b"anything")) is None


def test_strtbl_entry_cut(level):
    first, second = wire.strtbl_entries([(1, "a")]), wire.strtbl_entries([(2, "bcd")])
    for cut in cuts(second):
        msg = level.msg(first + cut)
        if 4 <= len(cut) < 12:  # inside the string
            with pytest.raises(level.live.BadMessageError) as excinfo:
                level.live.handleStrtblBegin(level.msg(pack("I", 1) + first + cut))
            assert tb_names(excinfo)[-2:] == [f"{level.name}.handleStrtblBegin", f"{level.name}.handleStrtblEntries"]
        else:
            assert level.live.handleStrtblEntries(msg) == [(1, "a")]
    with pytest.raises(level.live.BadMessageError):
        level.live.handleStrtblBegin(level.msg(b"\0\0\0"))


# ---- BGP, signature engine

# (name, body, result, bytes needed): a body cut below the bytes needed raises, one cut at or
# above them gives the result (elements past the count, the rest of a long string).
ONE_REPLY = [
    ("handleBgpEntry", pack("4I", 1, 2, 3, U32_MAX), (1, 2, 3, U32_MAX), 16),
    ("handleBgpPath", pack("IB", 5, 0), (5, []), 5),
    ("handleBgpPath", pack("IB3H", 5, 2, 65535, 1, 9), (5, [65535, 1]), 9),
    ("handleQsmxRevision", pack("I", 0), "", 4),
    ("handleQsmxRevision", s("r" * 5000), "r" * 4095, 4 + 4095),
    ("handleFWEntryStart", pack("Q", U64_MAX), {"logentries": U64_MAX}, 8),
    ("handleVcrcTest", wire.vcrc_result(1, 2, 3, 4, -1, [(5, U32_MAX)], []).body,
     {"test_id": 1, "ruleset_state": 2, "rewrite_obj": 3, "monitor_iface": 4, "fwrule": -1,
      "fwrules": [(5, U32_MAX)], "shapingrules": []}, 33),
]


@pytest.mark.parametrize("name, body, result, needed", ONE_REPLY, ids=[f"{r[0]}-{i}" for i, r in enumerate(ONE_REPLY)])
def test_worked_reply_and_every_cut(level, name, body, result, needed):
    for n in range(len(body) + 1):
        msg = level.msg(body[:n])
        if n >= needed:
            assert getattr(level.live, name)(msg) == result
            continue
        with pytest.raises(level.live.BadMessageError) as excinfo:
            getattr(level.live, name)(msg)
        assert tb_names(excinfo)[-1] == f"{level.name}.{name}"


def test_bgp_path_with_fewer_elements_than_its_count(level):
    with pytest.raises(level.live.BadMessageError):
        level.live.handleBgpPath(level.msg(pack("IB2H", 1, 3, 1, 2)))


def test_rule_test_counts_size_nothing(level):
    body = pack("IBIII", 1, 2, 3, 4, 5) + pack("I", U32_MAX)
    with pytest.raises(level.live.BadMessageError):
        level.live.handleVcrcTest(level.msg(body))


def test_qsmx_stats_dump(level):
    got = []
    assert level.live.handleQsmxStatsDump(level.msg(pack("2Q", 1, U64_MAX) + b"1234"), got) is None
    assert got == [1, U64_MAX]
    level.live.handleQsmxStatsDump(level.msg(b""), lst=got)
    assert got == [1, U64_MAX]

    class Full(list):
        def append(self, item):
            if len(self) == 1:
                raise MemoryError("full")
            super().append(item)

    full = Full()
    with pytest.raises(MemoryError):
        level.live.handleQsmxStatsDump(level.msg(pack("3Q", 1, 2, 3)), full)
    assert full == [1]


# ---- firewall log

ENTRY = wire.FwLogEntry(U32_MAX, 2, "192.168.1.10", "10.0.0.1", 65535, 80, 6, "", "srv", "http", "rule 1",
                        "p" * 2000)
ENTRY_DICT = {"time": U32_MAX, "type": 2, "client": "192.168.1.10", "server": "10.0.0.1", "clientport": 65535,
              "serverport": 80, "protocol": 6, "clienthostname": "", "serverhostname": "srv",
              "service": "http", "rule": "rule 1", "properties": "p" * 1023}


def test_fw_entry(level):
    body = wire.fwlog_entry(ENTRY).body
    msg = level.msg(body + b"more")
    assert level.live.handleFWEntry(msg) == ENTRY_DICT
    assert level.hooks.msg_record(msg)[2] == len(body)
    rule_end = len(body) - 4 - 2001
    for cut in cuts(body):
        if len(cut) >= rule_end:
            # properties missing or cut: left out
            want = {k: v for k, v in ENTRY_DICT.items() if k != "properties"}
            if len(cut) >= rule_end + 4 + 1023:
                want = ENTRY_DICT
            assert level.live.handleFWEntry(level.msg(cut)) == want
        else:
            with pytest.raises(level.live.BadMessageError):
                level.live.handleFWEntry(level.msg(cut))


@pytest.mark.parametrize("name", ["handleHostAdd", "handleHostUpdate", "handleHostRemove", "handleServiceAdd",
                                  "handleServiceRemove", "handleServiceUpdate", "shapingobjectUpdateHandle",
                                  "handleStrtblBegin", "handleStrtblEntries", "handleStrtblEnd", "handleBgpEntry",
                                  "handleBgpPath", "handleQsmxRevision", "handleQsmxStatsDump", "handleVcrcTest",
                                  "handleFWEntryStart", "handleFWEntry"])
def test_parsers_refuse_what_is_no_cxmsg(level, name):
    args = {"handleHostAdd": (Host, {}), "handleHostUpdate": ({},), "shapingobjectUpdateHandle": ({},),
            "handleQsmxStatsDump": ([],)}.get(name, ())
    with pytest.raises(TypeError, match=rf"^Argument 'm' has incorrect type \(expected "
                                        rf"{level.msgmod.__name__}.CXMsg, got NoneType\)$"):
        getattr(level.live, name)(None, *args)
