"""Running the demo (examples/manage.py) as a user does, against a fake appliance started apart
from it that stands in for the user's own: on a terminal of its own, answered at its prompts, and
what the appliance holds before and after."""
import contextlib
import copy
import io
import os
import pathlib
import select
import signal
import subprocess
import sys
import threading
import time

import CXDBv12_3
from appliance import Frame
from appliance.rules import FWRULE

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
from dbclient import DbConnection  # noqa: E402

NETOBJECT = CXDBv12_3.OBJECT_TYPE_NETOBJECT
DEMO_FILE = "cxclient-demo.txt"

# The longest wait for a script or the demo to show what a test waits for: well under a test's time
# limit, so that the test's own message says what did not come.
WAIT = 30

MANAGE = ROOT / "examples" / "manage.py"
DEMO_ENV = dict(os.environ, PYTHONPATH=os.pathsep.join([*sys.path, str(ROOT / "examples")]))


def holdings(appliance):
    """What the appliance holds that a script can add or change: objects with their items, rules
    with their conditions, shaping objects, files and resource locks."""
    return copy.deepcopy((appliance.db.objects, appliance.rules.rules, appliance.stores.shaping.records,
                          appliance.files.files, appliance.levels.locks))


def own_appliance(make_appliance, level: str = "12_3"):
    """A fake appliance started apart from the demo (by conftest's make_appliance), as a user's own
    appliance stands in, already holding a net object, a firewall rule and a file of its user's."""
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


class Terminal:
    """The demo run as a subprocess against appliance with HOST PORT USER, on a pseudo-terminal of
    its own as its standard input and output (and with no controlling terminal, so that the
    password is read from the standard input, without echo), as a user at a terminal runs it. Made
    by the `terminal` fixture, which stops the demo's process group and closes the terminal however
    the test ends."""

    def __init__(self, appliance, *args, host: str = "127.0.0.1", port: str | None = None, piped: bool = False,
                 env: dict | None = None, **popen):
        """piped: standard output goes to a pipe (proc.stdout), as with `| head` or `| tee`."""
        master, slave = os.openpty()
        self.proc = subprocess.Popen([sys.executable, str(MANAGE), host, port or str(appliance.port), "admin",
                                      *args], stdin=slave, stdout=subprocess.PIPE if piped else slave,
                                     stderr=slave, env=env or DEMO_ENV, start_new_session=True, **popen)
        os.close(slave)
        self.master, self.seen, self.read_to = master, b"", 0

    def expect(self, text: str) -> None:
        """Reads until text comes (after what was expected before)."""
        deadline = time.monotonic() + WAIT
        while (at := self.seen.find(text.encode(), self.read_to)) < 0:
            assert self._read(deadline), f"no {text!r} in:\n{self.output}"
        self.read_to = at + len(text)

    def type(self, line: str) -> None:
        os.write(self.master, line.encode() + b"\n")

    def signal(self, signum: int) -> None:
        self.proc.send_signal(signum)

    def finish(self) -> tuple[int, str]:
        """Reads to the end of the output and waits for the demo to end, within WAIT seconds in
        all: (exit status, output)."""
        deadline = time.monotonic() + WAIT
        while self._read(deadline):
            pass
        return self.proc.wait(timeout=max(0.1, deadline - time.monotonic())), self.output

    def hang_up(self) -> None:
        """Closes the terminal, as a closed window or a dropped ssh connection does: the demo gets
        SIGHUP, and its terminal is gone."""
        self.signal(signal.SIGHUP)
        self.close_terminal()

    def close_terminal(self) -> None:
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def stop(self) -> None:
        """Stops the demo's process group if it still runs, and closes the terminal."""
        if self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(timeout=WAIT)
        if self.proc.stdout:
            self.proc.stdout.close()
        self.close_terminal()

    @property
    def output(self) -> str:
        return self.seen.decode(errors="backslashreplace").replace("\r\n", "\n")

    def _read(self, deadline: float) -> bool:
        """Reads what came; False at the end of the output."""
        left = deadline - time.monotonic()
        if self.master is None:
            return False
        if left <= 0 or not select.select([self.master], [], [], left)[0]:
            raise TimeoutError(f"the demo stalled; its output so far:\n{self.output}")
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every end of the terminal is closed
            return False
        self.seen += data
        return bool(data)


@contextlib.contextmanager
def stopped_at_the_end(kind):
    """make(*args, **options): a `kind` (a Terminal); each one made is stopped at the end, whichever
    stop() raises."""
    with contextlib.ExitStack() as stopping:
        def make(*args, **options):
            each = kind(*args, **options)
            stopping.callback(each.stop)
            return each
        yield make


def answered(demo: Terminal, answer: str) -> tuple[int, str]:
    """Gives the demo a password and answer at its prompt: (exit status, output)."""
    going_on(demo, answer)
    return demo.finish()


def going_on(demo: Terminal, answer: str = "y") -> None:
    demo.expect("Password: ")
    demo.type("their password")
    demo.expect("Go on? [y/N] ")
    demo.type(answer)


REMOVALS = """\
-- removing what the demo added, newest first
-- removed the file cxclient-demo.txt in the documentation category
-- removed the shaping object 'demo' (id 256)
-- removed the firewall rule 'office to anywhere' (id 2)
-- removed item 103 (10.0.0.1) of the net object 'office'
-- removed item 102 (192.168.1.0/255.255.255.0) of the net object 'office'
-- removed the net object 'office' (id 101)
"""


# The demo's additions in the order it makes them, by the names it gives them once their ids are
# known, and the appliance holding each (the ids are the fake appliance's next free ones).
ADDED = [
    ("the net object 'office' (id 101)", lambda objects, rules, shaping, files: (NETOBJECT, 101) in objects),
    ("item 102 (192.168.1.0/255.255.255.0) of the net object 'office'",
     lambda objects, rules, shaping, files: 102 in item_ids(objects)),
    ("item 103 (10.0.0.1) of the net object 'office'", lambda objects, rules, shaping, files: 103 in item_ids(objects)),
    ("the firewall rule 'office to anywhere' (id 2)", lambda objects, rules, shaping, files: 2 in rules[FWRULE]),
    ("the shaping object 'demo' (id 256)", lambda objects, rules, shaping, files: 256 in shaping),
    ("the file cxclient-demo.txt in the documentation category",
     lambda objects, rules, shaping, files: (CXDBv12_3.FILESERV_ID_DOCUMENTATION, DEMO_FILE) in files),
]


def item_ids(objects):
    office = objects.get((NETOBJECT, 101))
    return {item.id for item in office.items} if office else set()


def still_there(appliance) -> list[str]:
    """Which of the demo's additions the appliance holds, newest first, as the demo names them;
    and the levels lock when some session holds it."""
    objects, rules, shaping, files, locks = holdings(appliance)
    return [what for what, holds in reversed(ADDED) if holds(objects, rules, shaping, files)] + \
        ["the lock on the levels resource"] * bool(locks)


def removals(made: int, first: str = "") -> str:
    """The removal lines of the first `made` additions (with a line of their own for what the demo
    undoes first, when given), as a run that leaves the appliance as found prints them."""
    lines = [f"-- removed {what}\n" for what, _ in reversed(ADDED[:made])]
    return "".join(["-- removing what the demo added, newest first\n", first, *lines]) if made or first else ""


class Held:
    """Answers the next request with this code: the appliance carries it out as usual, but holds
    its reply back until release(); `then(conn)` runs when it came (a Ctrl-C, a dropped
    connection). `came` is set once the request is there."""

    def __init__(self, appliance, code, then=lambda conn: None):
        self.usual, self.then, self.came = appliance.usual(code), then, threading.Event()
        appliance.reply_next(code, self)

    def __call__(self, conn, req):
        out = self.usual(conn, req)
        self.conn, self.frames = conn, [out] if isinstance(out, Frame) else list(out)
        self.came.set()
        self.then(conn)
        return []

    def release(self):
        self.conn.send(*self.frames)


def held_at(demo, appliance, code) -> Held:
    """Lets the demo go on, and returns once it waits for the reply to its request with this code,
    which the appliance carries out and holds back."""
    held = Held(appliance, code)
    going_on(demo)
    assert held.came.wait(WAIT)
    return held
