"""The demo (examples/manage.py) run from an interactive shell in a terminal window, as a job of the
shell's: stopped with Ctrl-Z at the password prompt and taken on again with fg or ended with
`kill %1`, started with a signal the shell ignores, and ended by the window closing, which hangs up
the shell, the shell hangs up its jobs, and the kernel hangs up the terminal's foreground job once
more as the shell exits. Each case checks the demo's exit status and that the appliance holds what
it held before."""
import contextlib
import os
import pathlib
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import termios
import time

import pytest

from appliance import REPLY_ERROR, reply
from appliance.shobj import REQ_SHAPING_OBJECT_REMOVE
from appliance.stats import REQ_STAT_GRAPH

from demo_support import DEMO_ENV, MANAGE, REMOVALS, WAIT, held_at, holdings, still_there

PROMPT = "window$ "

# Runs the command after the status file's name and writes its exit status there once it ends
# (minus the signal that killed it, as Popen.returncode: a demo killed by SIGHUP is told apart from
# one that exits with 129), so that the status is known when the shell that started it is gone.
# It takes SIGHUP, SIGINT and SIGTERM with handlers that do nothing, not by ignoring them: an
# ignored signal would stay ignored in the command. One that the shell passed on as ignored stays
# ignored, in the command too. Its pid file holds the command's pid.
RECORDER = """\
import os, signal, subprocess, sys

status_file, *command = sys.argv[1:]
for signum in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
    if signal.getsignal(signum) is not signal.SIG_IGN:
        signal.signal(signum, lambda *_: None)
demo = subprocess.Popen(command)
with open(status_file + ".pid", "w") as f:
    f.write(str(demo.pid))
status = demo.wait()
with open(status_file + ".part", "w") as f:
    f.write(str(status))
os.rename(status_file + ".part", status_file)
"""


def session_members(sid: int) -> list[int]:
    """The processes of session sid, from /proc/PID/stat (its fields after the command's name:
    state, parent, process group, session)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = pathlib.Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
            except (OSError, IndexError):  # it ended
                continue
            if int(fields[3]) == sid:
                pids.append(int(entry))
    return pids


def process_state(pid: int) -> str:
    """The process's state from /proc/PID/stat (T: stopped), or "" once it is gone."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return ""


def pending(pid: int, signum: int) -> bool:
    """Whether signum is sent to the process and not yet taken (/proc/PID/status: SigPnd for the
    thread, ShdPnd for the process)."""
    try:
        lines = pathlib.Path(f"/proc/{pid}/status").read_text().splitlines()
    except OSError:  # it ended
        return False
    masks = [int(line.split()[1], 16) for line in lines if line.startswith(("SigPnd:", "ShdPnd:"))]
    return any(mask >> (signum - 1) & 1 for mask in masks)


class Window:
    """A terminal window: an interactive bash, with job control, on a pseudo-terminal that is its
    controlling terminal. `start` types the demo's command line; what the window shows is read
    from the terminal's master side, where typing goes too. Closing the window closes the master."""

    def __init__(self, tmp_path: pathlib.Path):
        master, slave = os.openpty()
        env = dict(DEMO_ENV, TERM="dumb", PS1=PROMPT, HISTFILE=str(tmp_path / "history"))
        # setsid: bash leads a session of its own, whose controlling terminal is its standard input;
        # setsid execs bash without a fork, so bash.pid is the session's id.
        self.bash = subprocess.Popen(["setsid", "--ctty", "bash", "--norc", "--noprofile", "--noediting", "-i"],
                                     stdin=slave, stdout=slave, stderr=slave, env=env, cwd=MANAGE.parents[1])
        os.close(slave)
        self.master, self.seen, self.read_to, self.asked = master, b"", 0, 0
        self.recorder = tmp_path / "recorder.py"
        self.recorder.write_text(RECORDER)
        self.status_file = tmp_path / "status"

    def start(self, appliance, wrapper=lambda *demo: list(demo), background: bool = False) -> None:
        """Types the demo's command line, the demo run through wrapper(python, manage.py, *args)
        under the recorder; with `&` when background."""
        demo = wrapper(sys.executable, str(MANAGE), "127.0.0.1", str(appliance.port), "admin")
        self.type(shlex.join([sys.executable, str(self.recorder), str(self.status_file), *demo]) + " &" * background)

    def type(self, text: str) -> None:
        """Types text and Enter."""
        self.press(text + "\n")

    def press(self, keys: str) -> None:
        os.write(self.master, keys.encode())

    def expect(self, text: str) -> None:
        """Reads until text comes (after what was expected before)."""
        deadline = time.monotonic() + WAIT
        while (at := self.seen.find(text.encode(), self.read_to)) < 0:
            if time.monotonic() > deadline or not self._read(deadline - time.monotonic()):
                pytest.fail(f"no {text!r} in the window:\n{self.output}")
        self.read_to = at + len(text)

    def echoes(self) -> bool:
        """Whether the terminal echoes what is typed (the master reads the terminal's settings)."""
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def demo_pid(self) -> int:
        """The demo's process: the recorder's child, or the process a wrapper started it in."""
        deadline = time.monotonic() + WAIT
        pid_file = self.status_file.with_name(self.status_file.name + ".pid")
        while not pid_file.exists() or not pid_file.read_text() or not (found := self._demo(pid_file.read_text())):
            if time.monotonic() > deadline:
                pytest.fail(f"the demo did not start; in the window:\n{self.output}")
            self._read(0.05)
        return found

    @staticmethod
    def _demo(child: str) -> int | None:
        """Of the recorder's child and the processes of its group, the one that runs manage.py (its
        first argument; a wrapper has its own first)."""
        pgrp = os.getpgid(int(child))
        for pid in [int(child), *session_members(os.getsid(int(child)))]:
            with contextlib.suppress(OSError, IndexError):
                args = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
                if os.getpgid(pid) == pgrp and args[1].endswith(b"manage.py"):
                    return pid
        return None

    def until_stopped(self, pid: int) -> None:
        """Waits until the demo's process is stopped, then until the shell says that its job is
        (`jobs`): a shell's `fg` continues only a job that it knows to be stopped, and bash knows
        the job stopped once its own child is, which may be before the demo is. Nothing is typed
        before the demo is stopped: until then it may read it as its own."""
        deadline = time.monotonic() + WAIT
        while process_state(pid) != "T":
            if time.monotonic() > deadline:
                pytest.fail(f"the demo did not stop; in the window:\n{self.output}")
            self._read(0.01)
        while True:  # after bg the demo is continued first, and stops again once it sees it is in the background
            self.asked += 1
            start = self.read_to
            self.type(f"jobs; echo asked-$(({self.asked}))")  # the shell's answer ends at asked-N
            self.expect(f"asked-{self.asked}\r\n")
            said = re.findall(r"\b(Stopped|Running)\b", self.seen[start:self.read_to].decode(errors="replace"))
            self.expect(PROMPT)
            if said and said[-1] == "Stopped" and process_state(pid) == "T":
                return
            if time.monotonic() > deadline:
                pytest.fail(f"the job did not stop; in the window:\n{self.output}")

    def status(self) -> int:
        """The demo's exit status, once it ended (within WAIT seconds); what the window shows
        meanwhile is read."""
        deadline = time.monotonic() + WAIT
        while not self.status_file.exists():
            if time.monotonic() > deadline:
                pytest.fail(f"the demo did not end within {WAIT} s; in the window:\n{self.output}")
            self._read(0.05)
        return int(self.status_file.read_text())

    def close(self) -> None:
        """Closes the window, and waits for the shell to be gone: by then the shell has hung up its
        jobs and the kernel the terminal's foreground job."""
        if self.master is not None:
            while select.select([self.master], [], [], 0)[0] and self._read(0):  # what it shows, for the messages
                pass
            os.close(self.master)
            self.master = None
        self.bash.wait(timeout=WAIT)

    def stop(self) -> None:
        """Kills every process of the window's session (the shell, the demo and what it started,
        also once the shell is gone) and closes the window; each step is tried when one before it
        fails."""
        errors = []
        for step in (self._kill_session,
                     lambda: self.bash.wait(timeout=WAIT),
                     lambda: self.master is not None and os.close(self.master)):
            try:
                step()
            except (OSError, subprocess.SubprocessError) as e:
                errors.append(e)
        self.master = None
        if errors:
            raise errors[0]

    def _kill_session(self) -> None:
        for pid in session_members(self.bash.pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)

    @property
    def output(self) -> str:
        return self.seen.decode(errors="backslashreplace").replace("\r\n", "\n")

    def _read(self, wait: float) -> bool:
        """Reads what comes within wait seconds; False when the window is closed."""
        if self.master is None:
            time.sleep(wait)
            return False
        if select.select([self.master], [], [], max(0.0, wait))[0]:
            try:
                self.seen += os.read(self.master, 65536)
            except OSError:  # EIO: the terminal is gone
                return False
        return True


@pytest.fixture
def window(tmp_path):
    """A Window, whose processes are killed and which is closed however the test ends."""
    w = Window(tmp_path)
    try:
        w.expect(PROMPT)  # the shell is ready for a command
        yield w
    finally:
        w.stop()


# ---- the window closed


@pytest.mark.parametrize("refused_graph, held_code", [
    (False, REQ_STAT_GRAPH),
    # the refused graph starts the removals
    (True, REQ_SHAPING_OBJECT_REMOVE),
], ids=["in the steps", "during the removals"])
def test_closing_the_window_while_the_demo_waits_still_gets_the_removals_done(own_appliance, window, refused_graph,
                                                                              held_code):
    appliance = own_appliance()
    before = holdings(appliance)
    if refused_graph:
        appliance.reply_next(REQ_STAT_GRAPH, lambda c, req: reply(REPLY_ERROR, req, error="no graph"))
    window.start(appliance)
    held = held_at(window, appliance, held_code)
    window.close()  # both hang-ups have come by now
    held.release()
    status = window.status()
    assert status == 129, window.output
    assert still_there(appliance) == [], window.output
    assert holdings(appliance) == before


def test_closing_the_window_at_the_password_prompt_ends_the_demo_before_it_connects(own_appliance, window):
    appliance = own_appliance()
    window.start(appliance)
    window.expect("Password: ")
    window.close()
    status = window.status()
    assert status == 129, window.output
    assert len(appliance.connections) == 1  # own_appliance's own


# ---- Ctrl-Z at the password prompt


def stopped_at_the_password(window: Window, appliance) -> None:
    """Starts the demo and stops it with Ctrl-Z at its password prompt; returns once the demo
    itself is stopped (the shell says Stopped once its own child is)."""
    window.start(appliance)
    window.expect("Password: ")
    window.press("\x1a")
    window.expect("Stopped")
    window.expect(PROMPT)
    window.until_stopped(window.demo_pid())


@pytest.mark.parametrize("answer, ending", [
    ("n", "Not going on: nothing was changed on the appliance.\n"),
    ("y", REMOVALS + "-- done\n"),
], ids=["no", "yes"])
def test_fg_after_ctrl_z_at_the_password_prompt_asks_again_without_echo(own_appliance, window, answer, ending):
    appliance = own_appliance()
    before = holdings(appliance)
    stopped_at_the_password(window, appliance)
    assert window.echoes(), window.output  # the shell's settings while the demo is stopped
    window.type("fg")
    window.expect("Password: ")
    assert not window.echoes(), window.output
    window.type("typed after fg")
    window.expect("Go on? [y/N] ")
    assert "typed after fg" not in window.output, window.output
    window.type(answer)
    status = window.status()
    window.expect(PROMPT)
    assert status == 0, window.output
    assert window.output.endswith(ending + PROMPT), window.output
    assert holdings(appliance) == before


def test_kill_of_the_demo_stopped_at_the_password_prompt_ends_it_at_once(own_appliance, window):
    appliance = own_appliance()
    stopped_at_the_password(window, appliance)
    window.type("kill %1")  # SIGTERM, then SIGCONT
    status = window.status()
    assert status == 143, window.output
    window.expect("manage.py: terminated\r\n")
    assert window.echoes(), window.output  # the shell's settings, as the demo found them
    assert len(appliance.connections) == 1  # own_appliance's own


# ---- a signal ignored from the start


def killed(window: Window, signum: int) -> None:
    """The signal sent to the job in the foreground, as `kill` from another window sends it."""
    os.killpg(os.tcgetpgrp(window.master), signum)


def typed(window: Window, signum: int) -> None:
    """The signal's key typed (Ctrl-C): the terminal sends it before it echoes ^C."""
    window.press("\x03")
    window.expect("^C")


@pytest.mark.parametrize("signum, send", [
    (signal.SIGHUP, killed),  # as nohup
    (signal.SIGINT, typed),
    (signal.SIGTERM, killed),
], ids=["SIGHUP", "SIGINT", "SIGTERM"])
def test_a_signal_ignored_when_the_demo_starts_stays_ignored(own_appliance, window, signum, send):
    appliance = own_appliance()
    before = holdings(appliance)
    window.type(f"trap '' {signal.Signals(signum).name[3:]}")
    window.expect(PROMPT)
    window.start(appliance)
    held = held_at(window, appliance, REQ_STAT_GRAPH)
    demo = window.demo_pid()
    send(window, signum)
    deadline = time.monotonic() + WAIT
    while pending(demo, signum):  # taken by the demo, before it can read the reply
        if time.monotonic() > deadline:
            pytest.fail(f"the demo did not take the signal; in the window:\n{window.output}")
        time.sleep(0.01)
    held.release()
    status = window.status()
    window.expect(PROMPT)
    assert status == 0, window.output
    assert window.output.endswith(REMOVALS + "-- done\n" + PROMPT), window.output
    assert holdings(appliance) == before


# ---- job control through wrappers that do not exec the demo, at both prompts


def directly(*demo: str) -> list[str]:
    return list(demo)  # under the recorder alone, itself a wrapper that does not exec the demo


def through_sh(*demo: str) -> list[str]:
    return ["sh", "-c", '"$@"; exit $?', "sh", *demo]


@pytest.fixture
def demo_sh(tmp_path):
    """through(python, manage.py, *args): the demo's command line through scripts/demo.sh, run
    from a copy whose setup and build are done already (stand-ins that do nothing), its modules
    those the tests run with."""
    import CXDBv12_3
    copy = tmp_path / "copy"
    shutil.copytree(MANAGE.parents[1] / "scripts", copy / "scripts")
    (copy / "examples").symlink_to(MANAGE.parent)
    (copy / "tests").symlink_to(MANAGE.parents[1] / "tests")
    (copy / "scripts" / "setup.sh").write_text("#!/usr/bin/env bash\n")
    venv = copy / ".venv" / "bin"
    venv.mkdir(parents=True)
    (venv / "python").symlink_to(sys.executable)
    for tool in ("cmake", "ninja"):
        (venv / tool).write_text("#!/bin/sh\n")
        (venv / tool).chmod(0o755)
    (copy / "build-demo").mkdir()
    (copy / "build-demo" / "build.ninja").touch()
    (copy / "build-demo" / "python").symlink_to(pathlib.Path(CXDBv12_3.__file__).parent)
    return lambda python, manage, *args: ["bash", str(copy / "scripts" / "demo.sh"), *args]


def ctrl_z_bg_fg(window: Window, appliance, wrapper, prompt: str) -> None:
    """Ctrl-Z at the prompt, then bg: the demo's job stops again before it reads; then fg."""
    window.start(appliance, wrapper)
    window.expect("Password: ")
    if prompt != "Password: ":
        window.type("their password")
        window.expect(prompt)
    window.press("\x1a")
    window.until_stopped(window.demo_pid())
    window.type("bg")
    window.until_stopped(window.demo_pid())
    window.type("fg")


def started_in_the_background(window: Window, appliance, wrapper, prompt: str) -> None:
    """Started with &: the demo's job stops before it reads; then fg."""
    window.start(appliance, wrapper, background=True)
    window.until_stopped(window.demo_pid())
    window.type("fg")


@pytest.mark.parametrize("wrapper", [directly, through_sh, "demo_sh"], ids=["python parent", "sh -c", "demo.sh"])
@pytest.mark.parametrize("steps, prompt", [
    (ctrl_z_bg_fg, "Password: "),
    (ctrl_z_bg_fg, "Go on? [y/N] "),
    (started_in_the_background, "Password: "),
], ids=["ctrl-z bg fg at the password", "ctrl-z bg fg at the question", "& fg"])
def test_a_job_stopped_at_a_prompt_and_taken_on_asks_again_and_reads(own_appliance, window, request, wrapper, steps,
                                                                       prompt):
    """However the demo is wrapped, its whole job stops at a prompt, so that the shell's fg continues
    it; it then shows the prompt anew and reads what is typed, the password without echo, the answer
    for itself and not for the shell."""
    appliance = own_appliance()
    before = holdings(appliance)
    wrapper = request.getfixturevalue(wrapper) if isinstance(wrapper, str) else wrapper
    steps(window, appliance, wrapper, prompt)
    window.expect(prompt)
    if prompt == "Password: ":
        assert not window.echoes(), window.output
        window.type("typed after fg")
        window.expect("Go on? [y/N] ")
        assert "typed after fg" not in window.output, window.output
    window.type("y")
    status = window.status()
    window.expect(PROMPT)
    assert status == 0, window.output
    assert window.output.endswith(REMOVALS + "-- done\n" + PROMPT), window.output
    assert "command not found" not in window.output, window.output
    assert holdings(appliance) == before


# ---- a parent that does not look after the terminal

# Starts the command in a process group of its own, in the foreground of its terminal (the
# terminal of the session it leads), as a shell starts a job, but never sets the terminal's
# settings itself, as an interactive shell does when a job stops or ends: what the terminal shows
# then is what the demo left. Writes "stopped" and "ended STATUS" (Popen.returncode's form) to the
# events file, one a line; SIGUSR1 gives the job the terminal again and continues it, as fg does.
PARENT = """\
import os, resource, signal, subprocess, sys

events, *command = sys.argv[1:]
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # Ctrl-\\ leaves no core file


def foreground(pgrp):
    earlier = signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # a change from the background
    os.tcsetpgrp(0, pgrp)
    signal.signal(signal.SIGTTOU, earlier)


def job():
    os.setpgid(0, 0)
    foreground(os.getpgrp())


demo = subprocess.Popen(command, preexec_fn=job)
signal.signal(signal.SIGUSR1, lambda *_: (foreground(demo.pid), os.killpg(demo.pid, signal.SIGCONT)))
while True:
    _, status = os.waitpid(demo.pid, os.WUNTRACED)
    with open(events, "a") as f:
        f.write("stopped\\n" if os.WIFSTOPPED(status) else f"ended {os.waitstatus_to_exitcode(status)}\\n")
    if not os.WIFSTOPPED(status):
        break
"""


class Parent(Window):
    """The demo started by PARENT on a terminal of its own, read and stopped as a Window."""

    def __init__(self, tmp_path: pathlib.Path, appliance):
        master, slave = os.openpty()
        parent, self.events = tmp_path / "parent.py", tmp_path / "events"
        parent.write_text(PARENT)
        self.bash = subprocess.Popen(["setsid", "--ctty", sys.executable, str(parent), str(self.events), sys.executable,
                                      str(MANAGE), "127.0.0.1", str(appliance.port), "admin"],
                                     stdin=slave, stdout=slave, stderr=slave, env=DEMO_ENV)
        os.close(slave)
        self.master, self.seen, self.read_to = master, b"", 0

    def event(self, n: int) -> str:
        """The parent's nth event (from 1), once it came."""
        deadline = time.monotonic() + WAIT
        while len(lines := self.events.read_text().splitlines() if self.events.exists() else []) < n:
            if time.monotonic() > deadline:
                pytest.fail(f"no event {n} after {lines}; on the terminal:\n{self.output}")
            self._read(0.01)
        return lines[n - 1]


@pytest.fixture
def parent(tmp_path):
    """parent(appliance): a Parent, whose processes are killed and whose terminal is closed however
    the test ends."""
    made = []

    def make(appliance):
        made.append(Parent(tmp_path, appliance))
        return made[-1]
    yield make
    for each in made:
        each.stop()


@pytest.mark.parametrize("prompt", ["Password: ", "Go on? [y/N] "])
def test_ctrl_z_at_a_prompt_stops_the_demo_with_the_settings_it_found(own_appliance, parent, prompt):
    """The demo puts the terminal's settings back itself before it stops, and turns echo off again
    when it goes on."""
    appliance = own_appliance()
    demo = parent(appliance)
    demo.expect("Password: ")
    if prompt != "Password: ":
        demo.type("their password")
        demo.expect(prompt)
    demo.press("\x1a")
    assert demo.event(1) == "stopped", demo.output
    assert demo.echoes(), demo.output
    demo.bash.send_signal(signal.SIGUSR1)  # fg
    demo.expect(prompt)
    assert demo.echoes() is (prompt != "Password: "), demo.output
    if prompt == "Password: ":
        demo.type("their password")
        demo.expect("Go on? [y/N] ")
    demo.type("n")
    assert demo.event(2) == "ended 0", demo.output
    demo.expect("Not going on: nothing was changed on the appliance.\r\n")


def test_ctrl_backslash_at_the_password_ends_the_demo_by_sigquit_with_echo_back(own_appliance, parent):
    appliance = own_appliance()
    demo = parent(appliance)
    demo.expect("Password: ")
    assert not demo.echoes(), demo.output
    demo.press("\x1c")
    assert demo.event(1) == f"ended {-signal.SIGQUIT}", demo.output
    assert demo.echoes(), demo.output
    assert len(appliance.connections) == 1  # own_appliance's own
