"""The demo's side of the terminal (examples/console.py): lines kept to one line, writes whose reader
is gone or does not read, the signals taken only where the demo waits, a closed standard output at
the start, and the prompts without a terminal."""
import contextlib
import errno
import getpass
import io
import os
import pathlib
import signal
import subprocess
import sys
import warnings

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
import console  # noqa: E402
import manage  # noqa: E402
from console import Interrupted, Signals  # noqa: E402

CHILD_ENV = dict(os.environ, PYTHONPATH=os.pathsep.join([str(EXAMPLES), *sys.path]))
WAIT = 30  # the longest a child script may take: well under a test's time limit
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def child(code: str, *prefix: str, **popen) -> subprocess.CompletedProcess:
    """Runs code in a Python of its own with the examples importable; prefix runs before it."""
    return subprocess.run([*prefix, sys.executable, "-c", code], env=popen.pop("env", CHILD_ENV), timeout=WAIT,
                          **popen)


def same_file(fd: int, path: str) -> bool:
    return os.path.samestat(os.fstat(fd), os.stat(path))


@pytest.fixture
def fresh(monkeypatch):
    """console's lost descriptors and signals, fresh for the test and put back after."""
    monkeypatch.setattr(console, "_lost", {})
    monkeypatch.setattr(console, "SIGNALS", Signals())


@pytest.fixture
def earlier_handlers():
    """Handlers of the test's own for SIGINT, SIGTERM and SIGHUP that only note a signal (a signal
    that reached the default handler would end the test run), put back after: {signum: handler},
    the signals they noted in .seen."""
    seen = []

    def note(signum, frame):
        seen.append(signum)
    handlers = {signum: note for signum in ENDING_SIGNALS}
    earlier = {signum: signal.signal(signum, note) for signum in ENDING_SIGNALS}
    note.seen = seen
    yield handlers
    for signum, handler in earlier.items():
        signal.signal(signum, handler)


@pytest.mark.parametrize("text, shown", [
    ("first\nsecond", "first\\nsecond"),
    ("over\rwritten", "over\\rwritten"),
    ("a\tb", "a\\tb"),
    ("\x1b[2Jcleared", "\\x1b[2Jcleared"),
    ("del\x7fete", "del\\x7fete"),
    ("csi\x9b2J", "csi\\x9b2J"),  # the C1 form of ESC [
    ("next\x85line", "next\\x85line"),
    ("café ü 日本 ✓", "café ü 日本 ✓"),
])
def test_one_line_escapes_control_characters(text, shown):
    assert console.one_line(text) == shown


def closed_pipe() -> int:
    r, w = os.pipe()
    os.close(r)
    return w


@pytest.mark.parametrize("opened, reason", [
    (closed_pipe, "the terminal was closed"),
    (lambda: os.open("/dev/full", os.O_WRONLY), "the terminal could not be written: no space left on device"),
])
def test_a_descriptor_that_cannot_be_written_is_lost_for_good(fresh, opened, reason):
    fd = opened()
    r, w = os.pipe()
    try:
        assert console.write(fd, "a line\n") == reason
        assert same_file(fd, os.devnull)
        os.dup2(w, fd)  # a reader again: what is lost stays lost
        assert console.write(fd, "a later line\n") == reason
        os.set_blocking(r, False)
        with pytest.raises(BlockingIOError):
            os.read(r, 100)
    finally:
        for each in (fd, r, w):
            os.close(each)


def test_a_standard_output_whose_reader_is_gone_fails_the_step():
    code = """if True:
        import os, sys, console
        for text in ("a step", "another step"):
            try:
                console.out_line(text)
            except console.OutputLost as e:
                print(repr(e), file=sys.stderr)
        print(os.path.samestat(os.fstat(1), os.stat(os.devnull)), file=sys.stderr)
    """
    out = closed_pipe()
    try:
        done = child(code, stdout=out, stderr=subprocess.PIPE, text=True)
    finally:
        os.close(out)
    assert done.stderr.splitlines() == ["OutputLost('the standard output was closed')"] * 2 + ["True"]


def test_what_the_output_encoding_cannot_carry_is_written_escaped():
    done = child("import console; console.out_line('café ☕ 日本')", capture_output=True,
                 env=dict(CHILD_ENV, PYTHONIOENCODING="ascii"))
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout == b"caf\\xe9 \\u2615 \\u65e5\\u672c\n"


def test_a_closed_standard_output_is_not_taken_by_the_next_file():
    code = """if True:
        import os, socket, sys, console
        console.guard_standard_descriptors()
        sock = socket.socket()
        print(sock.fileno() == 1, os.path.samestat(os.fstat(1), os.stat(os.devnull)), file=sys.stderr)
        try:
            console.out_line("a step")
        except console.OutputLost as e:
            print(repr(e), file=sys.stderr)
    """
    done = child(code, "bash", "-c", 'exec 1>&-; exec "$@"', "bash", stderr=subprocess.PIPE, text=True)
    assert done.stderr.splitlines() == ["False True", "OutputLost('the standard output was closed')"]


@pytest.mark.parametrize("signum, text", [
    (signal.SIGINT, "interrupted"),
    (signal.SIGTERM, "terminated"),
    (signal.SIGHUP, "hung up"),
])
def test_a_signal_outside_a_wait_is_raised_at_the_next_wait(earlier_handlers, signum, text):
    signals = Signals()
    with signals.installed():
        signal.raise_signal(signum)  # its handler runs before raise_signal returns
        assert signals.received == [signum]
        with pytest.raises(Interrupted) as raised, signals.waiting():
            pass
        with signals.waiting():  # raised once only
            pass
    assert (raised.value.signum, str(raised.value)) == (signum, text)


def test_a_signal_inside_a_wait_is_raised_there(earlier_handlers):
    signals = Signals()
    with signals.installed():
        with pytest.raises(Interrupted) as raised, signals.waiting():
            signal.raise_signal(signal.SIGTERM)
            pytest.fail("the wait went on after the signal")
    assert raised.value.signum == signal.SIGTERM


def test_while_removing_the_first_signal_is_noted_and_a_second_is_raised(earlier_handlers):
    signals = Signals()
    with signals.installed(), signals.removing():
        with signals.waiting():
            signal.raise_signal(signal.SIGINT)
        with signals.waiting():
            pass
        with pytest.raises(Interrupted) as raised, signals.waiting():
            signal.raise_signal(signal.SIGHUP)
    assert (raised.value.signum, str(raised.value)) == (signal.SIGHUP, "hung up")
    assert signals.first == signal.SIGINT


def test_a_signal_in_the_steps_counts_as_the_first_of_the_removals(earlier_handlers):
    signals = Signals()
    with signals.installed():
        with pytest.raises(Interrupted), signals.waiting():
            signal.raise_signal(signal.SIGINT)
        with signals.removing():
            with signals.waiting():
                pass
            with pytest.raises(Interrupted) as raised, signals.waiting():
                signal.raise_signal(signal.SIGTERM)
    assert raised.value.signum == signal.SIGTERM


def test_once_the_demo_is_ending_no_signal_is_raised(earlier_handlers):
    signals = Signals()
    with signals.installed():
        signals.ending()
        for signum in ENDING_SIGNALS:
            signal.raise_signal(signum)
            with signals.waiting():
                signal.raise_signal(signum)
    assert signals.first == signal.SIGINT
    assert len(signals.received) == 6


def test_installed_puts_the_earlier_handlers_back(earlier_handlers):
    signals = Signals()
    with signals.installed():
        pass
    assert {signum: signal.getsignal(signum) for signum in ENDING_SIGNALS} == earlier_handlers
    signal.raise_signal(signal.SIGTERM)
    assert signals.received == []
    assert earlier_handlers[signal.SIGTERM].seen == [signal.SIGTERM]


def test_after_a_signal_a_write_does_not_wait_for_a_reader_that_does_not_read(fresh, earlier_handlers):
    r, w = os.pipe()
    try:
        os.set_blocking(w, False)
        for size in (65536, 1):  # fill the pipe to its last byte
            with contextlib.suppress(BlockingIOError):
                while True:
                    os.write(w, b"x" * size)
        os.set_blocking(w, True)
        with console.SIGNALS.installed(), console.SIGNALS.removing():
            signal.raise_signal(signal.SIGINT)
            assert console.write(w, "-- removed the shaping object 'demo'\n") == "the terminal was not read"
    finally:
        os.close(r)
        os.close(w)


@pytest.fixture
def no_terminal(monkeypatch, fresh):
    """A Console made where there is no terminal, asking on streams of the test's."""
    def no_tty(path, *args, **kwargs):
        raise OSError(errno.ENXIO, os.strerror(errno.ENXIO), path)
    with monkeypatch.context() as m:
        m.setattr(os, "open", no_tty)
        made = console.Console()
    assert made.tty is None
    made.input, made.output = io.StringIO(""), io.StringIO()
    return made


class SignalAtRead:
    def readline(self):
        raise Interrupted(signal.SIGINT)


@pytest.mark.parametrize("given, ending", [(io.StringIO(""), EOFError), (SignalAtRead(), Interrupted)])
def test_what_ends_a_prompt_ends_its_line(no_terminal, given, ending):
    no_terminal.input = given
    with pytest.raises(ending):
        no_terminal.answer("Go on? [y/N] ")
    assert no_terminal.output.getvalue() == "Go on? [y/N] \n"


@pytest.mark.parametrize("typed, going_on", [
    ("", False),
    ("y\n", True),
    (" YES \n", True),
    ("n\n", False),
    ("yess\n", False),
    ("\n", False),
])
def test_go_on_only_after_a_yes(no_terminal, typed, going_on):
    no_terminal.input = io.StringIO(typed)
    assert manage.go_on(no_terminal, False) is going_on
    assert no_terminal.output.getvalue().startswith("The demo will change the appliance. It adds:\n- the net object")
    assert no_terminal.output.getvalue().endswith("and exits with status 1.\nGo on? [y/N] " + "\n" * (not typed))


def test_a_terminal_that_hangs_up_at_the_password_ends_with_the_signal(no_terminal, monkeypatch):
    """The terminal gone with SIGHUP at the password prompt: getpass cannot put its settings back and
    falls back to the no-terminal path; the signal, not a missing terminal, ends the demo."""
    def hung_up(prompt="Password: ", stream=None):
        console.SIGNALS.received.append(signal.SIGHUP)
        warnings.warn("Can not control echo on the terminal.", getpass.GetPassWarning)
    monkeypatch.setattr(getpass, "getpass", hung_up)
    with pytest.raises(Interrupted) as ended:
        no_terminal.password()
    assert ended.value.signum == signal.SIGHUP


def test_without_a_terminal_there_is_no_password(no_terminal, monkeypatch):
    monkeypatch.setattr(getpass, "getpass", lambda prompt="Password: ", stream=None: warnings.warn(
        "Can not control echo on the terminal.", getpass.GetPassWarning))
    assert no_terminal.password() is None
