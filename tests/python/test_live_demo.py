"""The demo's live daemon steps (examples/manage.py, examples/liveclient.py) against the fake
appliance: login, features, one client statistics zone, the statistics zones and the hosts it
prints; the zone named in the demo's last lines however it ends; and what the example clients say
when pointed at the other protocol's port."""
import pathlib
import re
import signal
import socket
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
import manage  # noqa: E402
from changes import Failure, Record  # noqa: E402
from appliance import LiveState  # noqa: E402
from appliance.live import AUTH, CLIENT_ZONE_REGISTER, STATS_SHOW, demo_hosts  # noqa: E402
from demo_support import answered, holdings  # noqa: E402
from dbclient import ConnectionLost, DbConnection  # noqa: E402
from liveclient import LiveConnection  # noqa: E402


def test_live_steps(make_appliance, capfd):
    appl = make_appliance(protocol="live", live=LiveState())
    manage.run_live(appl.address, "admin", "demo password", "12_3", Record())
    out = capfd.readouterr().out
    assert "features 0x1ff: BGP, FW" in out
    assert "statistics zone 1 'system', 11 values" in out and "statistics zone 7 'links', 2 values" in out
    assert "     value0     type STATS_TYPE_MOMENT    value   1001 now 1002  min 996 max 1006\n" in out
    assert "     value9     type STATS_TYPE_SIZE_K    value   1091  min 1086 max 1096\n" in out
    assert "     value10    type 10                   value   1101 now 1102" in out  # a type without a name
    assert "host table of 0 hosts; the first 0 (" in out
    conn = appl.conn
    assert conn.client_zones == {1: ("manage.py", [("steps", 0), ("latency", 3)])}
    assert conn.client_zone_data == {1: [[(4, 4), (12, 30, 12)]]}


KEPT_ZONE = ("manage.py: perhaps left on the live daemon (the live protocol has no request that removes it, and "
             "whether the daemon drops it when the connection closes is not known): the client statistics zone "
             "'manage.py'\n")


def ctrl_c(demo):
    return lambda conn, req: demo.proc.send_signal(signal.SIGINT) or []


# How the live daemon answers the demo's request for the statistics zones, which follows the zone's
# registration, and how the demo ends: with the zone's line last, its status as without the zone.
@pytest.mark.parametrize("answer, status, ending", [
    (None, 0, "-- done\n"),
    (lambda demo: lambda conn, req: conn.close() or [], 1,
     "manage.py: the connection to the appliance was lost: the appliance closed it\n"),
    (ctrl_c, 130, "manage.py: interrupted\n"),
], ids=["every step done", "connection lost", "Ctrl-C"])
def test_the_registered_zone_is_named_last_however_the_demo_ends(own_appliance, make_appliance, terminal, answer,
                                                                 status, ending):
    appliance = own_appliance()
    before = holdings(appliance)
    daemon = make_appliance(protocol="live", live=LiveState(users={"admin": "their password"}))
    demo = terminal(appliance, "--live-port", str(daemon.port))
    if answer:
        daemon.reply_next(STATS_SHOW, answer(demo))
    done, out = answered(demo, "yes")
    assert done == status, out
    assert out.endswith(ending + KEPT_ZONE), out
    assert "Traceback" not in out, out
    assert daemon.conn.client_zones == {1: ("manage.py", [("steps", 0), ("latency", 3)])}
    assert holdings(appliance) == before


class FullQueue:
    """A live connection's CXIO whose queue takes no zone registration: writeMsg queues nothing for it
    and says so."""

    def __init__(self, io):
        self.io = io

    def writeMsg(self, msg):
        return False if msg.cmd() == CLIENT_ZONE_REGISTER else self.io.writeMsg(msg)

    def __getattr__(self, name):
        return getattr(self.io, name)


def test_a_registration_not_queued_fails_the_step_and_names_no_zone(make_appliance, monkeypatch):
    appl = make_appliance(protocol="live", live=LiveState())
    logged_in = LiveConnection.login

    def login(conn, user, password):
        answer = logged_in(conn, user, password)
        conn.io = FullQueue(conn.io)
        return answer
    monkeypatch.setattr(LiveConnection, "login", login)
    record = Record()
    with pytest.raises(Failure) as stopped:
        manage.run_live(appl.address, "admin", "demo password", "12_3", record)
    assert str(stopped.value) == "the registration of the client statistics zone 'manage.py' was not queued"
    assert record.closing() == []
    assert appl.conn.client_zones == {}


def test_a_refused_login_stops_the_live_steps(make_appliance):
    appl = make_appliance(protocol="live", live=LiveState(users={}))
    with pytest.raises(Failure, match="live daemon login refused"):
        manage.run_live(appl.address, "admin", "demo password", "12_3", Record())


@pytest.mark.parametrize("level, reason", [
    ("12_2", "the live module CXdv12_2 exists, but no I/O module of level 12.2 (CXv12_2) is built to carry "
             "its CXMsgv12_2 messages: CXv12_3.CXIO takes CXMsgv12_3 messages only"),
    ("12_1", "there is no live module at level 12.1 (no CXdv12_1)"),
    ("12_0", "there is no live module at level 12.0 (no CXdv12_0)"),
    ("11", "there is no live module at level 11 (no CXdv11)"),
])
def test_the_live_steps_are_skipped_with_their_reason(capfd, level, reason):
    manage.run_live(("127.0.0.1", 1), "admin", "x", level, Record())
    assert capfd.readouterr().out == f"-- live daemon: {reason}; live steps skipped\n"


@pytest.mark.parametrize("client, protocol, message", [
    (LiveConnection, "db", "the appliance did not answer in time in the live daemon protocol: check that the port "
                           "is the live daemon's (the database port speaks another protocol)"),
    (DbConnection, "live", "the appliance did not answer in time in the database protocol: check that the port is "
                           "the database port (the live daemon's port speaks another protocol)"),
])
def test_a_client_at_the_other_protocol_s_port_is_told_to_check_the_port(make_appliance, client, protocol, message):
    appliance = make_appliance(protocol=protocol)
    with client(appliance.address, timeout=0.5) as conn:
        with pytest.raises(TimeoutError, match=f"^{re.escape(message)}$"):
            conn.login("admin", "demo password")


@pytest.fixture
def closed_port():
    """A port on 127.0.0.1 where nothing listens: bound, so that no other process takes it while
    the test connects, but not listening."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        yield sock.getsockname()[1]


@pytest.fixture
def silent_port():
    """A port on 127.0.0.1 that takes connections and never answers."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        sock.listen()
        yield sock.getsockname()[1]


HINT = ": check that the port is the live daemon's (the database port speaks another protocol)"


@pytest.mark.parametrize("port, failure", [
    (lambda appliance, ports: ports[0], "[Errno 111] Connection refused"),
    (lambda appliance, ports: ports[1], "the appliance did not answer in time"),
    (lambda appliance, ports: appliance.port, "the key exchange failed"),
])
def test_a_live_port_that_is_not_the_live_daemon_s_ends_with_the_hint(make_appliance, closed_port, silent_port, port,
                                                                       failure):
    appliance = make_appliance(protocol="live", server_greeting=b"HTTP")  # another protocol's opening
    with pytest.raises(Failure) as stopped:
        manage.run_live(("127.0.0.1", port(appliance, (closed_port, silent_port))), "admin", "demo password", "12_3",
                        Record())
    assert str(stopped.value) == failure + HINT


def test_live_steps_print_the_first_hosts(make_appliance, capfd):
    hosts, updates, removals = demo_hosts()
    appl = make_appliance(protocol="live", live=LiveState(hosts=hosts, host_updates=updates,
                                                          host_removals=removals))
    manage.run_live(appl.address, "admin", "demo password", "12_3", Record())
    out = capfd.readouterr().out
    assert ("host table of 7 hosts; the first 5 (each pair of figures in the order it came; the live "
            "protocol names no direction or unit for them):") in out
    assert ("     host 1    192.168.1.1     net objects [1, 2]  speed first 1001 second 251  "
            "connections first 2 second 0  cps first 1 second 1  connprot 6\n") in out
    assert "     host 5    192.168.1.5     net objects [1, 2]  speed first 5000 second 1250  " in out
    assert "host 6 " not in out


def test_a_live_daemon_that_hangs_up_on_the_login_ends_with_the_hint(make_appliance):
    appliance = make_appliance(protocol="live", live=LiveState())
    appliance.reply_next(AUTH, lambda conn, req: conn.close() or [])
    with pytest.raises(Failure) as stopped:
        manage.run_live(appliance.address, "admin", "demo password", "12_3", Record())
    assert str(stopped.value) == "the connection to the appliance was lost: the appliance closed it" + HINT


def test_a_lost_live_connection_stays_lost(make_appliance):
    """Every later send or read raises the same ConnectionLost, without touching the module."""
    appliance = make_appliance(protocol="live", live=LiveState())
    appliance.reply_next(AUTH, lambda conn, req: conn.close() or [])
    with LiveConnection(appliance.address) as conn:
        with pytest.raises(ConnectionLost) as first:
            conn.login("admin", "demo password")
        assert str(first.value) == "the connection to the appliance was lost: the appliance closed it"
        conn.io = None  # the module is not asked again
        for later in (conn.flush, conn.read):
            with pytest.raises(ConnectionLost) as again:
                later()
            assert again.value is first.value is conn.lost
