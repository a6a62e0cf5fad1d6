"""What a new user meets first: the demo's usage (scripts/demo.sh, examples/manage.py), printed
before anything is set up or built; the demo run against an appliance of their own, which it
changes only after a yes and leaves as it found it; and the error of an example client whose module
is not on the import path."""
import contextlib
import copy
import io
import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import time

import pytest

import CXDBv12_3
from appliance import REPLY_ERROR, reply
from appliance.wire import REQ_FILESERV_DOWNLOAD, REQ_FILESERVE_UPLOAD
from appliance.shobj import REQ_SHAPING_OBJECT_REMOVE
from appliance.stats import REQ_STAT_GRAPH

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
import manage  # noqa: E402
from dbclient import DbConnection, import_built  # noqa: E402
from liveclient import LiveConnection  # noqa: E402

# Wide enough that argparse wraps no help line.
WIDE = dict(os.environ, COLUMNS="400")

USAGE_TEXTS = [
    "[-h] [--level {12_3,12_2,12_1,12_0,11}] [--live-port LPORT] [HOST] [PORT] [USER]",
    "HOST                  address of a real appliance to manage; without it the fake appliance of "
    "tests/appliance is started on 127.0.0.1",
    "PORT                  the appliance's database port (needed with HOST)",
    "USER                  user to log in as (default: admin). With HOST the password is asked for on the "
    "terminal, without echo, before connecting (without a terminal the demo stops). The fake appliance's "
    "database side takes any password, its live daemon only 'demo password', which the demo gives both",
    "With HOST PORT USER the same database steps run against a real appliance instead, and change it:",
    "- the net object 'office' with the items 192.168.1.0/255.255.255.0 and 10.0.0.1;\n"
    "- the firewall rule 'office to anywhere' (action accept, quick, logged), for clients in that net object;\n"
    "- the shaping object 'demo' with an inbound and an outbound limit;\n"
    "- the file cxclient-demo.txt in the file service's documentation category",
    "Before it ends it removes what\nit added, newest first, also when a later step fails or on Ctrl-C",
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
                         timeout=60)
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
    out = subprocess.run(["bash", str(script), *args], env=WIDE, capture_output=True, text=True, timeout=60)
    assert out.returncode == 2
    assert f"{script}: {error}" in out.stderr and "SETUP RAN" not in out.stderr
    assert not (bare_copy / "build-demo").exists()


def test_manage_py_prints_the_same_usage_under_its_own_name():
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "manage.py"), "--help"], env=WIDE,
                         capture_output=True, text=True, timeout=60)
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


def test_a_module_whose_own_import_is_missing_names_both(tmp_path, monkeypatch):
    (tmp_path / "cxdemo_needs_more.py").write_text("import cxdemo_not_there\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    with pytest.raises(ModuleNotFoundError, match="^cannot import the I/O module cxdemo_needs_more: the module "
                                                   "cxdemo_not_there it imports was not found. Searched") as caught:
        import_built("cxdemo_needs_more", "the I/O module")
    assert caught.value.name == "cxdemo_not_there"
    assert HINT in str(caught.value)


# ---- the demo against an appliance of the user's own

MANAGE = ROOT / "examples" / "manage.py"
DEMO_ENV = dict(os.environ, PYTHONPATH=os.pathsep.join([*sys.path, str(ROOT / "examples")]))


def holdings(appliance):
    """What the appliance holds that a script can add or change: objects with their items, rules
    with their conditions, shaping objects, files and resource locks."""
    return copy.deepcopy((appliance.db.objects, appliance.rules.rules, appliance.stores.shaping.records,
                          appliance.files.files, appliance.levels.locks))


@pytest.fixture
def own_appliance(make_appliance):
    """make(level="12_3"): a fake appliance started apart from the demo, as a user's own appliance
    stands in, already holding a net object, a firewall rule and a file of its user's."""
    def make(level="12_3"):
        version = int(level.replace("_", ""))
        appliance = make_appliance(greeting=(version, level.replace("_", "."), "fake appliance"))
        with DbConnection(appliance.address, level=level) as conn:
            conn.check_version()
            conn.login("admin", "theirs")
            s, db = conn.open_session(), conn.db
            conn.call(s.object_add(db.OBJECT_TYPE_NETOBJECT, "lab", 0))
            conn.call(s.fwrule_add("keep", db.FWRULE_ACTION_DROP, 0, 0))
            conn.upload(s.fileserve_upload(db.FILESERV_ID_DOCUMENTATION, "notes.txt", io.BytesIO(b"mine")),
                        s.fileserve_upload_handle)
        return appliance
    return make


class Terminal:
    """The demo run as a subprocess against appliance with HOST PORT USER, on a pseudo-terminal of
    its own as its standard input and output (and with no controlling terminal, so that getpass
    asks on the standard input, without echo), as a user at a terminal runs it."""

    def __init__(self, appliance, *args, host: str = "127.0.0.1", port: str | None = None):
        master, slave = os.openpty()
        self.proc = subprocess.Popen([sys.executable, str(MANAGE), host, port or str(appliance.port), "admin",
                                      *args], stdin=slave, stdout=slave, stderr=slave, env=DEMO_ENV,
                                     start_new_session=True)
        os.close(slave)
        self.master, self.seen, self.read_to = master, b"", 0

    def expect(self, text: str) -> None:
        """Reads until text comes (after what was expected before)."""
        deadline = time.monotonic() + 60
        while (at := self.seen.find(text.encode(), self.read_to)) < 0:
            assert self._read(deadline), f"no {text!r} in:\n{self.output}"
        self.read_to = at + len(text)

    def type(self, line: str) -> None:
        os.write(self.master, line.encode() + b"\n")

    def finish(self) -> tuple[int, str]:
        """Reads to the end of the output: (exit status, output)."""
        deadline = time.monotonic() + 60
        while self._read(deadline):
            pass
        os.close(self.master)
        return self.proc.wait(timeout=60), self.output

    @property
    def output(self) -> str:
        return self.seen.decode().replace("\r\n", "\n")

    def _read(self, deadline: float) -> bool:
        """Reads what came; False at the end of the output."""
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([self.master], [], [], left)[0]:
            raise TimeoutError(f"the demo stalled; its output so far:\n{self.output}")
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every end of the terminal is closed
            return False
        self.seen += data
        return bool(data)


def answered(demo: Terminal, answer: str) -> tuple[int, str]:
    """Gives the demo a password and answer at its prompt: (exit status, output)."""
    demo.expect("Password: ")
    demo.type("their password")
    demo.expect("Go on? [y/N] ")
    demo.type(answer)
    return demo.finish()


REMOVALS = """\
-- removing what the demo added, newest first
-- removed the file cxclient-demo.txt in the documentation category
-- removed the shaping object 'demo' (id 256)
-- removed the firewall rule 'office to anywhere' (id 2)
-- removed item 103 (10.0.0.1) of the net object 'office'
-- removed item 102 (192.168.1.0/255.255.255.0) of the net object 'office'
-- removed the net object 'office' (id 101)
"""


@pytest.mark.parametrize("level, answer", [("12_3", "yes"), ("12_3", " Y "), ("11", "YES")])
def test_answered_yes_the_demo_leaves_the_appliance_as_it_found_it(own_appliance, level, answer):
    appliance = own_appliance(level)
    before = holdings(appliance)
    status, out = answered(Terminal(appliance, "--level", level), answer)
    assert status == 0, out
    assert "The demo will change the appliance. It adds:\n- the net object 'office' with the items" in out
    assert "-- net object office added: id 101" in out and "-- uploaded cxclient-demo.txt" in out
    assert REMOVALS + "-- done\n" in out
    assert holdings(appliance) == before


@pytest.mark.parametrize("answer", ["no", "", "n", "yess", "\x04"])  # \x04: the end of the input
def test_answered_anything_else_the_demo_changes_nothing(own_appliance, answer):
    appliance = own_appliance()
    status, out = answered(Terminal(appliance), answer)
    assert (status, out.splitlines()[-1]) == (0, "Not going on: nothing was changed on the appliance.")
    assert len(appliance.connections) == 1  # the one that planted the user's own things


def refused(text: str):
    return lambda demo: lambda c, req: reply(REPLY_ERROR, req, error=text)


FILE_REMOVAL = "-- removed the file cxclient-demo.txt in the documentation category\n"

# What the appliance does to one request of the demo's, whether the demo's file is on the appliance
# by then, and how the demo ends: its status and last line, after every addition is removed again.
FAILED_STEPS = [
    # an error reply the demo turns into its own failure
    (REQ_FILESERV_DOWNLOAD, refused("disk gone"), True, 1,
     "manage.py: the download of cxclient-demo.txt failed: disk gone"),
    # an error reply the module reports by raising
    (REQ_FILESERVE_UPLOAD, refused("refused here"), False, 1,
     "manage.py: the upload of cxclient-demo.txt failed: refused here"),
    # an error reply where a query's list would have come
    (REQ_STAT_GRAPH, refused("no statistics kept"), False, 1,
     "manage.py: the appliance refused the statistics graph: no statistics kept"),
    # Ctrl-C while the demo waits for the download, which the appliance never answers
    (REQ_FILESERV_DOWNLOAD, lambda demo: lambda c, req: demo.proc.send_signal(signal.SIGINT) or [], True, 130,
     "manage.py: interrupted"),
]


@pytest.mark.parametrize("code, answer, file_added, status, last", FAILED_STEPS)
def test_a_failed_step_or_ctrl_c_still_leaves_the_appliance_as_it_was(own_appliance, code, answer, file_added,
                                                                       status, last):
    appliance = own_appliance()
    before = holdings(appliance)
    demo = Terminal(appliance)
    appliance.reply_next(code, answer(demo))
    done, out = answered(demo, "y")
    assert done == status, out
    removals = REMOVALS if file_added else REMOVALS.replace(FILE_REMOVAL, "")
    assert out.endswith(removals + last + "\n") and "Traceback" not in out
    assert holdings(appliance) == before


def test_a_connection_dropped_after_the_additions_names_every_one_as_left(own_appliance):
    appliance = own_appliance()
    appliance.reply_next(REQ_FILESERV_DOWNLOAD, lambda c, req: c.close() or [])
    status, out = answered(Terminal(appliance), "yes")
    assert status == 1
    assert "Traceback" not in out
    assert out.endswith(
        "-- removing what the demo added, newest first\n"
        "-- the file cxclient-demo.txt in the documentation category not removed: Disconnected\n"
        "-- the shaping object 'demo' (id 256) not removed: Disconnected\n"
        "-- the firewall rule 'office to anywhere' (id 2) not removed: Disconnected\n"
        "-- item 103 (10.0.0.1) of the net object 'office' not removed: Disconnected\n"
        "-- item 102 (192.168.1.0/255.255.255.0) of the net object 'office' not removed: Disconnected\n"
        "-- the net object 'office' (id 101) not removed: Disconnected\n"
        "manage.py: Disconnected\n"
        "manage.py: left on the appliance: the file cxclient-demo.txt in the documentation category; "
        "the shaping object 'demo' (id 256); the firewall rule 'office to anywhere' (id 2); "
        "item 103 (10.0.0.1) of the net object 'office'; item 102 (192.168.1.0/255.255.255.0) of the net "
        "object 'office'; the net object 'office' (id 101)\n")


@pytest.mark.parametrize("host, args, last", [
    ("127.0.0.1", ["--level", "11"], "manage.py: Bad version 123"),  # the appliance answers at 12.3
    ("no-such-host.invalid", [], "manage.py: [Errno -2] Name or service not known"),
])
def test_a_connection_that_cannot_start_ends_in_one_line(own_appliance, host, args, last):
    appliance = own_appliance()
    before = holdings(appliance)
    status, out = answered(Terminal(appliance, *args, host=host), "yes")
    assert (status, out.splitlines()[-1]) == (1, last), out
    assert "Traceback" not in out
    assert holdings(appliance) == before


def test_a_failed_removal_is_named_as_left_on_the_appliance(own_appliance):
    appliance = own_appliance()
    before = holdings(appliance)
    appliance.reply_next(REQ_SHAPING_OBJECT_REMOVE, lambda c, req: reply(REPLY_ERROR, req, error="in use"))
    status, out = answered(Terminal(appliance), "yes")
    assert status == 1
    assert "-- the shaping object 'demo' (id 256) not removed: in use\n-- removed the firewall rule" in out
    assert out.endswith("-- done\nmanage.py: left on the appliance: the shaping object 'demo' (id 256)\n")
    objects, rules, shaping, files, locks = holdings(appliance)
    assert (objects, rules, files, locks) == (before[0], before[1], before[3], before[4])
    assert list(shaping) == [10, 11, 256]


def test_a_file_of_the_demo_s_name_is_left_alone(own_appliance):
    appliance = own_appliance()
    appliance.files.files[(CXDBv12_3.FILESERV_ID_DOCUMENTATION, "cxclient-demo.txt")] = b"theirs"
    before = holdings(appliance)
    status, out = answered(Terminal(appliance), "yes")
    assert status == 0, out
    assert ("-- the documentation category already holds a file cxclient-demo.txt; the file steps leave it "
            "alone\n-- removing what the demo added, newest first\n-- removed the shaping object") in out
    assert holdings(appliance) == before


@pytest.mark.parametrize("stdin", [subprocess.DEVNULL, "yes\n"])
def test_without_a_terminal_the_demo_stops_with_one_line(fake_appliance, stdin):
    out = subprocess.run([sys.executable, str(MANAGE), "127.0.0.1", str(fake_appliance.port), "admin"],
                         env=DEMO_ENV, capture_output=True, text=True, timeout=60, start_new_session=True,
                         **({"input": stdin} if isinstance(stdin, str) else {"stdin": stdin}))
    assert (out.returncode, out.stdout) == (1, "")
    assert out.stderr == "manage.py: there is no terminal to ask for the password on: run the demo from a terminal\n"
    assert fake_appliance.connections == []


def test_no_password_at_the_terminal_stops_the_demo_with_one_line(fake_appliance):
    demo = Terminal(fake_appliance)
    demo.expect("Password: ")
    demo.type("\x04")  # the end of the input
    assert demo.finish() == (1, "Password: \nmanage.py: no password given\n")
    assert fake_appliance.connections == []


@pytest.mark.parametrize("port, args, error", [
    ("65536", [], "argument PORT: 65536 is not a port: a port is 1 to 65535"),
    (None, ["--live-port", "-1"], "argument --live-port: -1 is not a port: a port is 1 to 65535"),
])
def test_a_port_out_of_range_is_a_usage_error_before_the_password(fake_appliance, port, args, error):
    status, out = Terminal(fake_appliance, *args, port=port).finish()
    assert status == 2
    assert out.endswith(f"manage.py: error: {error}\n") and "Password" not in out
    assert fake_appliance.connections == []


def test_a_live_port_that_is_the_database_port_gives_the_live_client_s_message(own_appliance):
    appliance = own_appliance()
    before = holdings(appliance)
    status, out = answered(Terminal(appliance, "--live-port", str(appliance.port)), "yes")
    assert status == 1
    assert "With --live-port it registers the client statistics zone 'manage.py'" in out
    assert out.endswith(REMOVALS + f"-- live daemon: connecting to 127.0.0.1:{appliance.port} and exchanging keys\n"
                        "manage.py: the appliance did not answer in time in the live daemon protocol: check that the "
                        "port is the live daemon's (the database port speaks another protocol)\n")
    assert "Traceback" not in out
    assert holdings(appliance) == before


def test_the_demo_removes_what_it_added_to_the_fake_appliance(own_appliance, monkeypatch, capsys):
    appliance = own_appliance()
    before = holdings(appliance)
    monkeypatch.setattr(manage, "fake_appliance", lambda level: contextlib.nullcontext(appliance.address))
    assert manage.main([]) == 0
    assert REMOVALS in capsys.readouterr().out
    assert holdings(appliance) == before


@pytest.mark.parametrize("level, rows", [
    ("11", ["   point    in  out", "       0  1000    0", "       1  2000  250", "       2  3000  500"]),
    ("12_3", ["   point  bytes in  bytes out", "       0    1000.0        0.0", "       1    2000.0      250.0",
              "       2    3000.0      500.0"]),
])
def test_the_demo_prints_graph_values_as_convert_gives_them(capsys, level, rows):
    assert manage.main(["--level", level]) == 0
    lines = capsys.readouterr().out.splitlines()
    at = lines.index("-- statistics graph of /: 3 points")
    assert lines[at + 1:at + 5] == rows
