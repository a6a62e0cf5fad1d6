"""What a new user meets first: the demo's usage (scripts/demo.sh, examples/manage.py), printed
before anything is set up or built; the demo run against an appliance of their own, which it
changes only after a yes and leaves as it found it; and the error of an example client whose module
is not on the import path."""
import contextlib
import os
import select
import shutil
import signal
import subprocess
import sys

import pytest

import CXDBv12_3
from appliance import REPLY_CRITICAL, REPLY_DATA, REPLY_ERROR, REPLY_LOCK, pack, reply
from appliance.objects import REQ_OBJECT_ADD, REQ_OBJECT_ITEM_ADD, REQ_OBJECT_ITEM_REMOVE
from appliance.rules import FWRULE
from appliance.shobj import (REQ_CHANNEL_LIST, REQ_SHAPING_OBJECT_ADD, REQ_SHAPING_OBJECT_LIST,
                             REQ_SHAPING_OBJECT_REMOVE, REQ_USER_LIST)
from appliance.stats import REQ_CONNLOG_SEARCH, REQ_STAT_GRAPH
from appliance.wire import (REQ_FEATURES_GET, REQ_FILESERV_DOWNLOAD, REQ_FILESERVE_REMOVE, REQ_FILESERVE_UPLOAD,
                            REQ_FILESERVE_UPLOAD_FINAL, REQ_PING, REQ_RESOURCE_LIST, REQ_TRANSACTION_BEGIN,
                            REQ_TRANSACTION_ROLLBACK)

from demo_support import (ADDED, DEMO_ENV, MANAGE, REMOVALS, ROOT, WAIT, Held, answered,
                          going_on, held_at, holdings, removals, still_there)
import manage  # noqa: E402
from dbclient import DbConnection, import_built  # noqa: E402
from liveclient import LiveConnection  # noqa: E402

FWRULE_ADD = FWRULE | 0x02

# Wide enough that argparse wraps no help line.
WIDE = dict(os.environ, COLUMNS="400")

USAGE_TEXTS = [
    "[-h] [--level {12_3,12_2,12_1,12_0,11}] [--live-port LPORT] [HOST] [PORT] [USER]",
    "HOST                  address of a real appliance to manage: an IPv4 address or a name that resolves to one; "
    "without it the fake appliance of tests/appliance is started on 127.0.0.1",
    "PORT                  the appliance's database port (needed with HOST)",
    "USER                  user to log in as (default: admin). With HOST the password is asked for on the "
    "terminal, without echo, before connecting (without a terminal the demo stops). The fake appliance's "
    "database side takes any password, its live daemon only 'demo password', which the demo gives both",
    "With HOST PORT USER the same database steps run against a real appliance instead, and change it:",
    "- the net object 'office' with the items 192.168.1.0/255.255.255.0 and 10.0.0.1;\n"
    "- the firewall rule 'office to anywhere' (action accept, quick, logged), for clients in that net object;\n"
    "- the shaping object 'demo' with an inbound and an outbound limit;\n"
    "- the file cxclient-demo.txt in the file service's documentation category",
    "Before it ends it removes what\nit added, newest first, printing each removal, also when a later step fails or a "
    "signal ends it\n(Ctrl-C, SIGTERM, the terminal closed); a second Ctrl-C or SIGTERM stops the removals, a closed\n"
    "terminal never does.",
    "protocol level of the appliance: 12_3 (default), 12_2, 12_1, 12_0 or 11",
    "--live-port LPORT     with HOST: the port of the appliance's live daemon",
    "-h, --help            show this help message and exit",
]


@pytest.fixture
def bare_copy(tmp_path):
    """A copy of the scripts and examples with nothing set up, whose setup step fails: the usage
    must come without it."""
    shutil.copytree(ROOT / "scripts", tmp_path / "scripts")
    shutil.copytree(ROOT / "examples", tmp_path / "examples", ignore=shutil.ignore_patterns("__pycache__"))
    (tmp_path / "scripts" / "setup.sh").write_text("#!/usr/bin/env bash\necho SETUP RAN >&2\nexit 1\n")
    return tmp_path


@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_demo_sh_prints_the_usage_before_any_setup(bare_copy, flag):
    script = bare_copy / "scripts" / "demo.sh"
    out = subprocess.run(["bash", str(script), "--level", "11", flag], env=WIDE, capture_output=True, text=True,
                         timeout=WAIT)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.startswith(f"usage: {script} [-h]")
    for text in USAGE_TEXTS + [f"  {script} HOST PORT USER --live-port LPORT"]:
        assert text in out.stdout
    assert "manage.py [" not in out.stdout
    assert not (bare_copy / "build-demo").exists()


@pytest.mark.parametrize("args, error", [
    (["--level", "13"], "error: argument --level: invalid choice: '13'"),
    (["appliance.example"], "error: a port is needed with a host"),
    (["--live-port", "4712"], "error: --live-port needs HOST and PORT (USER is optional)"),
    (["appliance.example", "99999"], "error: argument PORT: 99999 is not a port: a port is 1 to 65535"),
    (["appliance.example", "0", "admin"], "error: argument PORT: 0 is not a port: a port is 1 to 65535"),
    (["appliance.example", "4711", "--live-port", "70000"],
     "error: argument --live-port: 70000 is not a port: a port is 1 to 65535"),
    (["appliance.example", "http"], "error: argument PORT: not a port number: 'http'"),
])
def test_demo_sh_stops_at_a_wrong_command_line_before_any_setup(bare_copy, args, error):
    script = bare_copy / "scripts" / "demo.sh"
    out = subprocess.run(["bash", str(script), *args], env=WIDE, capture_output=True, text=True, timeout=WAIT)
    assert out.returncode == 2
    assert f"{script}: {error}" in out.stderr and "SETUP RAN" not in out.stderr
    assert not (bare_copy / "build-demo").exists()


def test_manage_py_prints_the_same_usage_under_its_own_name():
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "manage.py"), "--help"], env=WIDE,
                         capture_output=True, text=True, timeout=WAIT)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.startswith("usage: manage.py [-h]")
    for text in USAGE_TEXTS:
        assert text in out.stdout


HINT = ("`bash scripts/build.sh` builds every module into build/python; `bash scripts/demo.sh` builds only "
        "the modules of the demo's level into build-demo/python.")


@pytest.mark.parametrize("make, what, name", [
    (lambda: DbConnection(("127.0.0.1", 1), level="9_9"), "the database module", "CXDBv9_9"),
    (lambda: LiveConnection(("127.0.0.1", 1), level="12_1"), "the live module", "CXdv12_1"),
])
def test_a_module_not_built_is_named_with_the_path_searched(make, what, name):
    with pytest.raises(ModuleNotFoundError) as caught:
        make()
    text = str(caught.value)
    assert text.startswith(f"cannot import {what} {name}: not found. Searched (sys.path):\n")
    assert all(f"\n  {d}\n" in text for d in sys.path if d)
    assert HINT in text
    assert isinstance(caught.value.__cause__, ModuleNotFoundError)
    assert caught.value.name == name


def test_the_demo_s_own_message_over_several_lines_keeps_its_line_breaks(tmp_path):
    """Run without the built modules on the path, the demo names the directories it searched, one a
    line."""
    out = subprocess.run([sys.executable, str(MANAGE)], env=dict(os.environ, PYTHONPATH=str(ROOT / "tests")),
                         cwd=tmp_path, capture_output=True, text=True, timeout=WAIT)
    lines = out.stderr.splitlines()
    assert (out.returncode, lines[0]) == (1, "manage.py: cannot import the database module CXDBv12_3: not found. "
                                             "Searched (sys.path):"), out.stderr
    assert lines[1:3] == [f"  {ROOT / 'examples'}", f"  {ROOT / 'tests'}"], out.stderr
    assert lines[-1].startswith(HINT), out.stderr


def test_a_module_whose_own_import_is_missing_names_both(tmp_path, monkeypatch):
    (tmp_path / "cxdemo_needs_more.py").write_text("import cxdemo_not_there\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    with pytest.raises(ModuleNotFoundError, match="^cannot import the I/O module cxdemo_needs_more: the module "
                                                   "cxdemo_not_there it imports was not found. Searched") as caught:
        import_built("cxdemo_needs_more", "the I/O module")
    assert caught.value.name == "cxdemo_not_there"
    assert HINT in str(caught.value)


# ---- the demo against an appliance of the user's own

@pytest.mark.parametrize("level, answer", [("12_3", "yes"), ("12_3", " Y "), ("11", "YES")])
def test_answered_yes_the_demo_leaves_the_appliance_as_it_found_it(own_appliance, level, answer, terminal):
    appliance = own_appliance(level)
    before = holdings(appliance)
    status, out = answered(terminal(appliance, "--level", level), answer)
    assert status == 0, out
    assert "The demo will change the appliance. It adds:\n- the net object 'office' with the items" in out, out
    assert "-- net object office added: id 101" in out and "-- uploaded cxclient-demo.txt" in out, out
    assert REMOVALS + "-- done\n" in out, out
    assert holdings(appliance) == before


@pytest.mark.parametrize("answer", ["no", "", "n", "yess", "\x04"])  # \x04: the end of the input
def test_answered_anything_else_the_demo_changes_nothing(own_appliance, answer, terminal):
    appliance = own_appliance()
    status, out = answered(terminal(appliance), answer)
    assert (status, out.splitlines()[-1]) == (0, "Not going on: nothing was changed on the appliance.")
    assert len(appliance.connections) == 1  # the one that planted the user's own things


def test_the_end_of_the_input_alone_at_the_question_ends_its_line(own_appliance, terminal):
    appliance = own_appliance()
    demo = terminal(appliance)
    demo.expect("Password: ")
    demo.type("their password")
    demo.expect("Go on? [y/N] ")
    os.write(demo.master, b"\x04")  # Ctrl-D with nothing typed: the end of the input, and no echo
    status, out = demo.finish()
    assert status == 0, out
    assert out.endswith("Go on? [y/N] \nNot going on: nothing was changed on the appliance.\n"), out
    assert len(appliance.connections) == 1


def refused(text: str, kind: int = REPLY_ERROR):
    """A reply of this failure kind where the usual answer would come."""
    return lambda demo: lambda c, req: reply(kind, req, error=text)


def without_an_id(demo):
    """The reply to an addition, with 0 where the new id goes."""
    return lambda c, req: reply(REPLY_DATA, req, pack("IQ", 0, 0))


def ctrl_c(demo):
    return lambda conn, req: demo.proc.send_signal(signal.SIGINT) or []


FILE_REMOVAL = "-- removed the file cxclient-demo.txt in the documentation category\n"
NO_FILE = "-- the file cxclient-demo.txt in the documentation category: not there\n"

# How the appliance answers one request of the demo's, how many of its additions it holds by then,
# and how the demo ends: the removal of its file where that is not a plain one, its status and last
# line; every addition is removed again. One row for each way the demo reads a reply: a plain call
# (an addition, the ping, the feature query, the resource list), a list over several messages
# (shaping objects, channels, users), a streamed list (the graph, the connection-log search), and
# an upload and a download; and for each kind of reply the module reads as a failure.
FAILED_STEPS = [
    (REQ_PING, refused("not today"), 0, "", 1, "manage.py: the appliance refused the ping: not today"),
    (REQ_FEATURES_GET, refused("no features", REPLY_CRITICAL), 0, "", 1,
     "manage.py: the appliance refused the feature query: no features"),
    (REQ_OBJECT_ADD, refused("name taken"), 0, "", 1,
     "manage.py: the appliance refused the addition of the net object 'office': name taken"),
    (REQ_OBJECT_ITEM_ADD, refused("bad mask", REPLY_LOCK), 1, "", 1,
     "manage.py: the appliance refused the addition of the item 192.168.1.0/255.255.255.0 of the net object "
     "'office': bad mask"),
    (FWRULE_ADD, refused("rules locked", REPLY_CRITICAL), 3, "", 1,
     "manage.py: the appliance refused the addition of the firewall rule 'office to anywhere': rules locked"),
    (REQ_RESOURCE_LIST, refused("no resources", REPLY_LOCK), 4,
     "-- released the lock on the levels resource\n", 1, "manage.py: the appliance refused the resource list: "
     "no resources"),
    (REQ_SHAPING_OBJECT_ADD, without_an_id, 4, "", 1,
     "manage.py: the appliance answered the addition of the shaping object 'demo' without an id"),
    (REQ_SHAPING_OBJECT_ADD, refused("no shaping", REPLY_LOCK), 4, "", 1,
     "manage.py: the appliance refused the addition of the shaping object 'demo': no shaping"),
    (REQ_SHAPING_OBJECT_LIST, refused("list locked", REPLY_LOCK), 5, "", 1,
     "manage.py: the appliance refused the shaping object list: list locked"),
    (REQ_CHANNEL_LIST, refused("no channels"), 5, "", 1, "manage.py: the appliance refused the channel list: no channels"),
    (REQ_USER_LIST, refused("no users", REPLY_CRITICAL), 5, "", 1,
     "manage.py: the appliance refused the user list: no users"),
    (REQ_STAT_GRAPH, refused("no statistics kept"), 5, "", 1,
     "manage.py: the appliance refused the statistics graph: no statistics kept"),
    (REQ_STAT_GRAPH, refused("statistics busy", REPLY_CRITICAL), 5, "", 1,
     "manage.py: the appliance refused the statistics graph: statistics busy"),
    (REQ_CONNLOG_SEARCH, refused("log rotating", REPLY_LOCK), 5, "", 1,
     "manage.py: the appliance refused the connection log search: log rotating"),
    (REQ_CONNLOG_SEARCH, refused("no log"), 5, "", 1, "manage.py: the appliance refused the connection log search: no log"),
    # the module raises for an upload refused at its start; no file was made
    (REQ_FILESERVE_UPLOAD, refused("refused here"), 5, NO_FILE, 1,
     "manage.py: the upload of cxclient-demo.txt failed: refused here"),
    # an error reply the demo turns into its own failure
    (REQ_FILESERV_DOWNLOAD, refused("disk gone"), 5, FILE_REMOVAL, 1,
     "manage.py: the download of cxclient-demo.txt failed: disk gone"),
    # Ctrl-C while the demo waits for the download, which the appliance never answers
    (REQ_FILESERV_DOWNLOAD, ctrl_c, 5, FILE_REMOVAL, 130, "manage.py: interrupted"),
]


# The reply paths that other levels read differently: the graph at 11, the connection search in
# place of the connection log at 12.1 and below.
OTHER_LEVELS = [
    ("11", REQ_STAT_GRAPH, refused("no graphs here"), 5, "", 1,
     "manage.py: the appliance refused the statistics graph: no graphs here"),
    ("12_1", REQ_CONNLOG_SEARCH, refused("search busy", REPLY_CRITICAL), 5, "", 1,
     "manage.py: the appliance refused the connection search: search busy"),
    ("11", REQ_CONNLOG_SEARCH, refused("no search"), 5, "", 1,
     "manage.py: the appliance refused the connection search: no search"),
]


@pytest.mark.parametrize("level, code, answer, made, first, status, last",
                         [("12_3", *row) for row in FAILED_STEPS] + OTHER_LEVELS)
def test_a_failed_step_or_ctrl_c_still_leaves_the_appliance_as_it_was(own_appliance, level, code, answer, made,
                                                                       first, status, last, terminal):
    appliance = own_appliance(level)
    before = holdings(appliance)
    demo = terminal(appliance, "--level", level)
    appliance.reply_next(code, answer(demo))
    done, out = answered(demo, "y")
    assert done == status, out
    assert out.endswith(removals(made, first) + last + "\n"), out
    assert "Traceback" not in out, out
    assert holdings(appliance) == before


# An addition that the appliance carries out while its reply is on the way, with what the demo
# names it by until the reply comes, and how many additions come before it.
ADDITIONS_ON_THE_WAY = [
    (REQ_OBJECT_ADD, "the net object 'office'", 0),
    (REQ_OBJECT_ITEM_ADD, "the item 192.168.1.0/255.255.255.0 of the net object 'office'", 1),
    (FWRULE_ADD, "the firewall rule 'office to anywhere'", 3),
    (REQ_TRANSACTION_BEGIN, "the lock on the levels resource", 4),
    (REQ_SHAPING_OBJECT_ADD, "the shaping object 'demo'", 4),
    (REQ_FILESERVE_UPLOAD_FINAL, "the file cxclient-demo.txt in the documentation category", 5),
]


@pytest.mark.parametrize("code, pending, made", ADDITIONS_ON_THE_WAY)
def test_ctrl_c_while_an_addition_s_reply_is_on_the_way_still_removes_it(own_appliance, code, pending, made, terminal):
    appliance = own_appliance()
    before = holdings(appliance)
    demo = terminal(appliance)
    held = Held(appliance, code, then=lambda conn: demo.proc.send_signal(signal.SIGINT))
    going_on(demo)
    demo.expect("-- removing what the demo added, newest first")
    held.release()  # the reply comes after all, and tells the demo the new id
    status, out = demo.finish()
    assert status == 130, out
    lock = code == REQ_TRANSACTION_BEGIN
    expected = removals(made, "-- released the lock on the levels resource\n") if lock else removals(made + 1)
    assert out.endswith(expected + "manage.py: interrupted\n"), out
    assert holdings(appliance) == before


@pytest.mark.parametrize("code, pending, made", ADDITIONS_ON_THE_WAY)
def test_an_addition_whose_reply_is_lost_with_the_connection_is_named(own_appliance, code, pending, made, terminal):
    appliance = own_appliance()
    demo = terminal(appliance)
    Held(appliance, code, then=lambda conn: conn.reset())  # carried out; then the connection drops
    status, out = answered(demo, "y")
    assert status == 1, out
    assert "Traceback" not in out, out
    earlier = [what for what, _ in reversed(ADDED[:made])]
    closing = ["manage.py: the connection to the appliance was lost: connection reset by the appliance (104)"] + \
        [f"manage.py: left on the appliance: {'; '.join(earlier)}"] * bool(earlier) + \
        [f"manage.py: perhaps left on the appliance (no reply said either way): {pending}"]
    assert out.splitlines()[-len(closing):] == closing, out
    # what is named is what the appliance holds: the additions before, and the one carried out
    lock = code == REQ_TRANSACTION_BEGIN
    assert still_there(appliance) == [what for what, _ in reversed(ADDED[:made + (not lock)])] + \
        ["the lock on the levels resource"] * lock


def test_a_connection_dropped_after_the_additions_names_every_one_as_left(own_appliance, terminal):
    appliance = own_appliance()
    appliance.reply_next(REQ_FILESERV_DOWNLOAD, lambda c, req: c.reset() or [])
    status, out = answered(terminal(appliance), "yes")
    assert status == 1, out
    assert "Traceback" not in out, out
    assert out.endswith(
        "-- removing what the demo added, newest first\n"
        "-- the file cxclient-demo.txt in the documentation category not removed: the connection was lost\n"
        "-- the shaping object 'demo' (id 256) not removed: the connection was lost\n"
        "-- the firewall rule 'office to anywhere' (id 2) not removed: the connection was lost\n"
        "-- item 103 (10.0.0.1) of the net object 'office' not removed: the connection was lost\n"
        "-- item 102 (192.168.1.0/255.255.255.0) of the net object 'office' not removed: the connection was lost\n"
        "-- the net object 'office' (id 101) not removed: the connection was lost\n"
        "manage.py: the connection to the appliance was lost: connection reset by the appliance (104)\n"
        "manage.py: left on the appliance: the file cxclient-demo.txt in the documentation category; "
        "the shaping object 'demo' (id 256); the firewall rule 'office to anywhere' (id 2); "
        "item 103 (10.0.0.1) of the net object 'office'; item 102 (192.168.1.0/255.255.255.0) of the net "
        "object 'office'; the net object 'office' (id 101)\n"), out
    assert still_there(appliance) == [
        "the file cxclient-demo.txt in the documentation category", "the shaping object 'demo' (id 256)",
        "the firewall rule 'office to anywhere' (id 2)", "item 103 (10.0.0.1) of the net object 'office'",
        "item 102 (192.168.1.0/255.255.255.0) of the net object 'office'", "the net object 'office' (id 101)"]


@pytest.mark.parametrize("host, args, last", [
    ("127.0.0.1", ["--level", "11"], "manage.py: Bad version 123"),  # the appliance answers at 12.3
    ("no-such-host.invalid", [], None),  # the resolver's own words, whichever it gives
])
def test_a_connection_that_cannot_start_ends_in_one_line(own_appliance, host, args, last, terminal):
    appliance = own_appliance()
    before = holdings(appliance)
    status, out = answered(terminal(appliance, *args, host=host), "yes")
    lines = out.splitlines()
    assert status == 1, out
    assert lines[-2].startswith(f"-- connecting to {host}:") or lines[-2].startswith("-- connected"), out
    assert lines[-1] == last if last else lines[-1].startswith("manage.py: "), out
    assert "Traceback" not in out, out
    assert holdings(appliance) == before


def test_a_failed_removal_is_named_as_left_on_the_appliance(own_appliance, terminal):
    appliance = own_appliance()
    before = holdings(appliance)
    appliance.reply_next(REQ_SHAPING_OBJECT_REMOVE, lambda c, req: reply(REPLY_ERROR, req, error="in use"))
    status, out = answered(terminal(appliance), "yes")
    assert status == 1, out
    assert "-- the shaping object 'demo' (id 256) not removed: in use\n-- removed the firewall rule" in out
    assert out.endswith("-- removed the net object 'office' (id 101)\n"
                        "manage.py: left on the appliance: the shaping object 'demo' (id 256)\n"), out
    objects, rules, shaping, files, locks = holdings(appliance)
    assert (objects, rules, files, locks) == (before[0], before[1], before[3], before[4])
    assert list(shaping) == [10, 11, 256]


def test_an_item_whose_removal_was_refused_goes_with_its_net_object(own_appliance, terminal):
    appliance = own_appliance()
    before = holdings(appliance)
    appliance.reply_next(REQ_OBJECT_ITEM_REMOVE, lambda c, req: reply(REPLY_ERROR, req, error="in use"))
    status, out = answered(terminal(appliance), "yes")
    assert status == 0, out
    assert out.endswith("-- item 103 (10.0.0.1) of the net object 'office' not removed: in use\n"
                        "-- removed item 102 (192.168.1.0/255.255.255.0) of the net object 'office'\n"
                        "-- removed the net object 'office' (id 101)\n-- done\n"), out
    assert holdings(appliance) == before


def test_a_refused_removal_of_a_file_still_listed_is_named_as_left(own_appliance, terminal):
    appliance = own_appliance()
    appliance.reply_next(REQ_FILESERVE_REMOVE, lambda c, req: reply(REPLY_ERROR, req, error="file busy"))
    status, out = answered(terminal(appliance), "yes")
    assert status == 1, out
    assert ("-- removing what the demo added, newest first\n"
            "-- the file cxclient-demo.txt in the documentation category not removed: file busy\n"
            "-- removed the shaping object 'demo' (id 256)\n") in out, out
    assert out.endswith("-- removed the net object 'office' (id 101)\nmanage.py: left on the appliance: the file "
                        "cxclient-demo.txt in the documentation category\n"), out
    assert still_there(appliance) == ["the file cxclient-demo.txt in the documentation category"]


def test_a_lock_that_is_not_released_is_named_as_left(own_appliance, terminal):
    appliance = own_appliance()
    appliance.reply_next(REQ_TRANSACTION_ROLLBACK, lambda c, req: reply(REPLY_ERROR, req, error="no rollback now"))
    status, out = answered(terminal(appliance), "yes")
    assert status == 1, out
    assert "-- levels resource locked by admin\n-- the lock on the levels resource not released: no rollback now\n" \
        in out, out
    assert out.endswith(REMOVALS + "manage.py: left on the appliance: the lock on the levels resource\n"), out
    assert still_there(appliance) == ["the lock on the levels resource"]


def test_a_file_of_the_demo_s_name_is_left_alone(own_appliance, terminal):
    appliance = own_appliance()
    appliance.files.files[(CXDBv12_3.FILESERV_ID_DOCUMENTATION, "cxclient-demo.txt")] = b"theirs"
    before = holdings(appliance)
    status, out = answered(terminal(appliance), "yes")
    assert status == 0, out
    assert ("-- the documentation category already holds a file cxclient-demo.txt; the file steps leave it "
            "alone\n-- removing what the demo added, newest first\n-- removed the shaping object") in out
    assert holdings(appliance) == before


@pytest.mark.parametrize("stdin", [subprocess.DEVNULL, "yes\n"])
def test_without_a_terminal_the_demo_stops_with_one_line(fake_appliance, stdin):
    out = subprocess.run([sys.executable, str(MANAGE), "127.0.0.1", str(fake_appliance.port), "admin"],
                         env=DEMO_ENV, capture_output=True, text=True, timeout=WAIT, start_new_session=True,
                         **({"input": stdin} if isinstance(stdin, str) else {"stdin": stdin}))
    assert (out.returncode, out.stdout) == (1, "")
    assert out.stderr == "manage.py: there is no terminal to ask for the password on: run the demo from a terminal\n"
    assert fake_appliance.connections == []


@pytest.mark.parametrize("typed, said", [
    (b"\x04", "no password given"),  # the end of the input
    # Latin-1 on a UTF-8 terminal: nothing of it is shown, neither a byte nor its place
    (b"caf\xe9 au lait\n", "the password typed is not in the terminal's encoding (UTF-8); nothing of it is shown"),
], ids=["none", "not in the terminal's encoding"])
def test_no_password_at_the_terminal_stops_the_demo_with_one_line(fake_appliance, terminal, typed, said):
    demo = terminal(fake_appliance, env=dict(DEMO_ENV, LC_ALL="C.UTF-8"))
    demo.expect("Password: ")
    os.write(demo.master, typed)
    assert demo.finish() == (1, f"Password: \nmanage.py: {said}\n")
    assert fake_appliance.connections == []


@pytest.mark.parametrize("port, args, error", [
    ("65536", [], "argument PORT: 65536 is not a port: a port is 1 to 65535"),
    (None, ["--live-port", "-1"], "argument --live-port: -1 is not a port: a port is 1 to 65535"),
])
def test_a_port_out_of_range_is_a_usage_error_before_the_password(fake_appliance, port, args, error, terminal):
    status, out = terminal(fake_appliance, *args, port=port).finish()
    assert status == 2, out
    assert out.endswith(f"manage.py: error: {error}\n") and "Password" not in out
    assert fake_appliance.connections == []


@pytest.mark.parametrize("argv, ports", [
    (["appliance.example", "1", "--live-port", "65535"], (1, 65535)),
    (["appliance.example", "65535", "--live-port", "1"], (65535, 1)),
])
def test_the_first_and_last_port_are_taken(argv, ports):
    args = manage.parse_args(argv)
    assert (args.port, args.live_port) == ports


def read_now(pipe) -> bytes:
    """What a pipe holds now."""
    data = b""
    while select.select([pipe], [], [], 0)[0] and (got := os.read(pipe.fileno(), 65536)):
        data += got
    return data


# The reader of the demo's output goes away while the demo waits for the statistics graph: `| head`
# (the graph's lines find nobody to read them), or `| tee` and Ctrl-C (which stops tee as well).
@pytest.mark.parametrize("then, status, last", [
    (lambda held, demo: held.release(), 1, "manage.py: the standard output was closed"),
    (lambda held, demo: demo.proc.send_signal(signal.SIGINT), 130, "manage.py: interrupted"),
])
def test_output_that_nobody_reads_stops_nothing_the_removals_need(own_appliance, then, status, last, terminal):
    appliance = own_appliance()
    before = holdings(appliance)
    demo = terminal(appliance, piped=True)
    held = held_at(demo, appliance, REQ_STAT_GRAPH)
    piped = read_now(demo.proc.stdout).decode()
    demo.proc.stdout.close()
    then(held, demo)
    done, out = demo.finish()
    assert done == status, out
    # the question came to the terminal, not into the pipe
    assert out.startswith("Password: \nThe demo will change the appliance. It adds:\n- the net object 'office'"), out
    assert out.endswith("Go on? [y/N] y\n" + last + "\n"), out
    assert piped.startswith("-- connecting to 127.0.0.1:") and "Go on?" not in piped and "It adds" not in piped
    assert piped.endswith("-- user 2 'viewer' hosts any\n"), piped
    assert holdings(appliance) == before


def test_a_fault_in_the_script_is_named_by_its_type(own_appliance, monkeypatch, capfd):
    appliance = own_appliance()
    before = holdings(appliance)
    monkeypatch.setattr(manage, "fake_appliance", lambda level: contextlib.nullcontext(appliance.address))

    def edited(conn, session):
        return {}["id"]
    monkeypatch.setattr(manage, "show_graph", edited)
    assert manage.main([], prog="manage.py") == 1
    assert capfd.readouterr().err == "manage.py: KeyError: 'id'\n"
    assert holdings(appliance) == before


def test_a_live_port_that_is_the_database_port_gives_the_live_client_s_message(own_appliance, terminal):
    appliance = own_appliance()
    before = holdings(appliance)
    status, out = answered(terminal(appliance, "--live-port", str(appliance.port)), "yes")
    assert status == 1, out
    assert "With --live-port it registers the client statistics zone 'manage.py'" in out
    assert out.endswith(REMOVALS + f"-- live daemon: connecting to 127.0.0.1:{appliance.port} and exchanging keys\n"
                        "manage.py: the appliance did not answer in time in the live daemon protocol: check that the "
                        "port is the live daemon's (the database port speaks another protocol)\n")
    assert "Traceback" not in out, out
    assert holdings(appliance) == before


def test_the_demo_removes_what_it_added_to_the_fake_appliance(own_appliance, monkeypatch, capfd):
    appliance = own_appliance()
    before = holdings(appliance)
    monkeypatch.setattr(manage, "fake_appliance", lambda level: contextlib.nullcontext(appliance.address))
    assert manage.main([]) == 0
    out, err = capfd.readouterr()
    assert REMOVALS in out and out.endswith("-- done\n"), out
    assert err == ""  # the fake live daemon stopped, and the zone with it: nothing to name
    assert holdings(appliance) == before


@pytest.mark.parametrize("level, rows", [
    ("11", ["   point    in  out", "       0  1000    0", "       1  2000  250", "       2  3000  500"]),
    ("12_3", ["   point  bytes in  bytes out", "       0    1000.0        0.0", "       1    2000.0      250.0",
              "       2    3000.0      500.0"]),
])
def test_the_demo_prints_graph_values_as_convert_gives_them(capfd, level, rows):
    assert manage.main(["--level", level]) == 0
    lines = capfd.readouterr().out.splitlines()
    at = lines.index("-- statistics graph of /: 3 points")
    assert lines[at + 1:at + 5] == rows
