"""The demo's live daemon steps (examples/manage.py, examples/liveclient.py) against the fake
appliance: login, features, one client statistics zone, the statistics zones and the hosts it
prints."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
import manage  # noqa: E402
from appliance import LiveState  # noqa: E402
from appliance.live import demo_hosts  # noqa: E402


def test_live_steps(make_appliance, capsys):
    appl = make_appliance(protocol="live", live=LiveState())
    manage.run_live(appl.address, "admin", "demo password", "12_3")
    out = capsys.readouterr().out
    assert "features 0x1ff: BGP, FW" in out
    assert "statistics zone 1 'system', 11 values" in out and "statistics zone 7 'links', 2 values" in out
    assert "value10    type 10  value   1101 now 1102" in out
    assert "host table of 0 hosts; the first 0:" in out
    conn = appl.conn
    assert conn.client_zones == {1: ("manage.py", [("steps", 0), ("latency", 3)])}
    assert conn.client_zone_data == {1: [[(4, 4), (12, 30, 12)]]}


def test_a_refused_login_stops_the_live_steps(make_appliance):
    appl = make_appliance(protocol="live", live=LiveState(users={}))
    with pytest.raises(SystemExit, match="live daemon login refused"):
        manage.run_live(appl.address, "admin", "demo password", "12_3")


def test_a_level_without_an_io_module_skips_the_live_steps(capsys):
    manage.run_live(("127.0.0.1", 1), "admin", "x", "12_2")
    assert "no I/O module for level 12.2; live steps skipped" in capsys.readouterr().out


def test_live_steps_print_the_first_hosts(make_appliance, capsys):
    hosts, updates, removals = demo_hosts()
    appl = make_appliance(protocol="live", live=LiveState(hosts=hosts, host_updates=updates,
                                                          host_removals=removals))
    manage.run_live(appl.address, "admin", "demo password", "12_3")
    out = capsys.readouterr().out
    assert "host table of 7 hosts; the first 5:" in out
    assert ("host 1    192.168.1.1     net objects [1, 2]  speed (1001, 251)  connections (2, 0)  "
            "cps (1, 1)  protocol 6") in out
    assert "host 5    192.168.1.5     net objects [1, 2]  speed (5000, 1250)" in out
    assert "host 6 " not in out
