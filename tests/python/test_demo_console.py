"""The demo's side of the terminal (examples/console.py): texts from outside kept to one line and
the demo's own keeping their line breaks, writes whose reader is gone or does not read, which wait
raises which signal, the terminal's settings set uninterrupted, a closed standard output at the
start, a terminal that hangs up at a prompt, and the prompts without a terminal."""
import contextlib
import errno
import io
import os
import pathlib
import select
import signal
import subprocess
import sys
import termios
import threading

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
import console  # noqa: E402
import manage  # noqa: E402
from console import Interrupted, Signals  # noqa: E402
from dbclient import DbConnection  # noqa: E402
from appliance import REQ_PING  # noqa: E402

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


def test_the_demo_s_own_text_keeps_its_line_breaks_where_a_text_from_outside_does_not():
    code = "import console; console.err_note('first\\nsecond\\x1b[2J'); console.out_line(console.one_line('a\\nb'))"
    done = child(code, capture_output=True)
    assert (done.returncode, done.stderr, done.stdout) == (0, b"first\nsecond\\x1b[2J\n", b"a\\nb\n")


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


INT, TERM, HUP = signal.SIGINT, signal.SIGTERM, signal.SIGHUP


def what_the_waits_raise(script: str) -> list:
    """Runs a script of events over a fresh Signals: a signal's name is that signal landing outside
    a wait; `[NAME]` a wait in which it lands; `w` an empty wait; `steps`, `removing` and `ending`
    the demo's phase from then on. What each wait raised, in order (None: nothing)."""
    signals, raised = Signals(), []
    with signals.installed():
        for event in script.split():
            if event in ("steps", "removing", "ending"):
                signals.mode = event
            elif event in ("INT", "TERM", "HUP"):
                signal.raise_signal(globals()[event])
            else:
                try:
                    with signals.waiting():
                        if event.startswith("["):
                            signal.raise_signal(globals()[event.strip("[]")])
                    raised.append(None)
                except Interrupted as e:
                    raised.append(e.signum)
    return raised


@pytest.mark.parametrize("script, raised", [
    # in the steps the first signal is raised, once, at the next wait or in the wait it lands in
    ("INT w w", [INT, None]),
    ("TERM w", [TERM]),
    ("HUP w", [HUP]),
    ("w [TERM] w", [None, TERM, None]),
    # in the removals the first is only noted, and a later SIGINT or SIGTERM stops them
    ("removing INT w w", [None, None]),
    ("removing [INT] w [INT] w", [None, None, INT, None]),
    ("removing TERM w [INT]", [None, INT]),
    ("[INT] removing w [TERM]", [INT, None, TERM]),
    # two that come before the demo next waits count as two
    ("INT INT w removing w", [INT, INT]),
    ("INT TERM removing w", [TERM]),
    # once a SIGHUP has come nothing stops the removals, whichever came first
    ("removing [HUP] [HUP] w", [None, None, None]),
    ("removing HUP TERM INT w", [None]),
    ("[HUP] removing [TERM] [INT] w", [HUP, None, None, None]),
    ("removing [INT] [HUP] [TERM] w", [None, None, None, None]),
    # a signal that came in the removals is raised in the steps that follow them
    ("removing INT w steps w w", [None, INT, None]),
    # once the demo is ending nothing is raised
    ("INT ending w [TERM] [HUP] w", [None, None, None, None]),
])
def test_which_wait_raises_which_signal(earlier_handlers, script, raised):
    assert what_the_waits_raise(script) == raised


def test_a_signal_landing_as_a_wait_opens_is_raised_in_that_wait(earlier_handlers):
    signals = Signals()
    looked = signals.check

    def check():  # the signal lands just after the wait looked for one
        looked()
        if not signals.received:
            signal.raise_signal(signal.SIGTERM)
    signals.check = check
    with signals.installed():
        with pytest.raises(Interrupted) as raised, signals.waiting():
            pytest.fail("the wait went on after the signal")
    assert raised.value.signum == signal.SIGTERM


@pytest.fixture
def signal_before_a_select(monkeypatch, fresh, earlier_handlers):
    """arm(): SIGINT comes just before the next select, after its wait looked for a signal: as
    when it lands between the two, the byte the signal's C handler writes to the wakeup descriptor
    is there, and its handler in Python has not run yet (it runs once the select is over; here
    the signal is noted at once). A select that does not end at it fails the test. Only the main
    thread's select is armed: the fake appliance's threads select too, and must not take it."""
    armed = []
    real = select.select

    def select_(r, w, x, timeout=None):
        if not armed or threading.current_thread() is not threading.main_thread():
            return real(r, w, x, timeout)
        armed.clear()
        wake = signal.set_wakeup_fd(-1)
        signal.set_wakeup_fd(wake)
        console.SIGNALS.received.append(signal.SIGINT)
        os.write(wake, bytes([signal.SIGINT]))
        ready = real(r, w, x, 5.0 if timeout is None else min(timeout, 5.0))
        assert any(ready), "the select waited on after the signal came"
        return ready
    monkeypatch.setattr(select, "select", select_)
    return lambda: armed.append(True)


def full_pipe() -> tuple[int, int]:
    r, w = os.pipe()
    os.set_blocking(w, False)
    for size in (65536, 1):  # fill the pipe to its last byte
        with contextlib.suppress(BlockingIOError):
            while True:
                os.write(w, b"x" * size)
    os.set_blocking(w, True)
    return r, w


def prompt_wait(arm, closing, make_appliance):
    master, slave = os.openpty()
    closing += [master, slave]
    arm()
    console._wait_for_input(slave)  # nothing is typed


def output_wait(arm, closing, make_appliance):
    closing += full_pipe()
    arm()
    console.write(closing[-1], "-- a step\n")  # nobody reads


def reply_wait(arm, closing, make_appliance):
    appliance = make_appliance()
    appliance.reply_next(REQ_PING, lambda c, req: [])  # the ping is not answered
    conn = DbConnection(appliance.address, waiting=console.SIGNALS.waiting)
    closing.append(conn)
    conn.check_version()
    conn.login("admin", "x")
    session = conn.open_session()
    cid = session.ping("anyone there")
    arm()
    conn.call(cid)


@pytest.mark.parametrize("wait", [prompt_wait, output_wait, reply_wait], ids=["prompt", "output", "reply"])
def test_a_signal_just_before_a_wait_s_select_ends_the_select(signal_before_a_select, make_appliance, wait):
    closing = []
    try:
        with console.SIGNALS.installed(), pytest.raises(Interrupted) as raised:
            wait(signal_before_a_select, closing, make_appliance)
    finally:
        for each in closing:
            each.close() if isinstance(each, DbConnection) else os.close(each)
    assert raised.value.signum == signal.SIGINT


def test_installed_puts_the_earlier_handlers_back(earlier_handlers):
    signals = Signals()
    with signals.installed():
        pass
    assert {signum: signal.getsignal(signum) for signum in ENDING_SIGNALS} == earlier_handlers
    signal.raise_signal(signal.SIGTERM)
    assert signals.received == []
    assert earlier_handlers[signal.SIGTERM].seen == [signal.SIGTERM]


def test_a_demo_that_exits_after_leaves_the_signals_ignored(earlier_handlers):
    """A late signal (a closed window delivers more than one) cannot end it in place of its status."""
    with Signals().installed(exiting=True):
        pass
    assert [signal.getsignal(signum) for signum in ENDING_SIGNALS] == [signal.SIG_IGN] * 3


def test_a_signal_ignored_at_the_start_stays_ignored(earlier_handlers):
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    signals = Signals()
    with signals.installed():
        assert signal.getsignal(signal.SIGHUP) is signal.SIG_IGN
        with signals.waiting():
            signal.raise_signal(signal.SIGHUP)
        with pytest.raises(Interrupted), signals.waiting():
            signal.raise_signal(signal.SIGTERM)
    assert signals.received == [signal.SIGTERM]
    assert signal.getsignal(signal.SIGHUP) is signal.SIG_IGN


@pytest.mark.parametrize("received, failed, line, status", [
    ([], False, None, 0),
    ([], True, None, 1),
    ([INT, HUP], True, "interrupted", 130),
    ([TERM], False, "terminated", 143),
    ([HUP, TERM], False, "hung up", 129),
])
def test_the_first_signal_gives_the_last_line_and_the_status(received, failed, line, status):
    signals = Signals()
    signals.received = received
    assert (signals.ending_line(), signals.status(failed)) == (line, status)


def test_setting_the_terminal_is_not_interrupted_by_a_signal(fresh, earlier_handlers, monkeypatch):
    """A signal that lands while the settings are set is noted, and raised at the next wait; the
    stop signals and SIGTTOU are blocked for the call, and unblocked after."""
    master, slave = os.openpty()
    done = []

    def tcsetattr(fd, when, settings):
        signal.raise_signal(signal.SIGTERM)  # its handler runs before raise_signal returns
        done.append((settings, signal.pthread_sigmask(signal.SIG_BLOCK, [])))
        real(fd, when, settings)
    real = termios.tcsetattr
    monkeypatch.setattr(termios, "tcsetattr", tcsetattr)
    before = signal.pthread_sigmask(signal.SIG_BLOCK, [])
    try:
        settings = termios.tcgetattr(slave)
        with console.SIGNALS.installed():
            with console.SIGNALS.waiting():  # as at the password prompt
                console._set_terminal(slave, settings)
            assert done == [(settings, before | {signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU})]
            assert signal.pthread_sigmask(signal.SIG_BLOCK, []) == before
            with pytest.raises(Interrupted), console.SIGNALS.waiting():
                pass
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)  # left blocked by a failure, not for the next tests
        os.close(master)
        os.close(slave)


def test_after_a_signal_a_write_does_not_wait_for_a_reader_that_does_not_read(fresh, earlier_handlers):
    r, w = full_pipe()
    try:
        with console.SIGNALS.installed(), console.SIGNALS.removing():
            signal.raise_signal(signal.SIGINT)
            assert console.write(w, "-- removed the shaping object 'demo'\n") == "the terminal was not read"
    finally:
        os.close(r)
        os.close(w)


def test_before_any_signal_a_write_waits_for_a_slow_reader_as_long_as_it_takes(fresh, monkeypatch):
    """The reader starts reading only once the write has waited out its select, AFTER_A_SIGNAL
    long, three times over."""
    r, w = full_pipe()
    text = "-- a step\n" * 100  # more than one write's worth
    selects, changed, written = [], threading.Condition(), threading.Event()
    real = select.select

    def select_(*args):
        if threading.current_thread() is threading.main_thread():
            with changed:
                selects.append(args)
                changed.notify_all()
        return real(*args)

    got = []

    def read():
        with changed:
            changed.wait_for(lambda: len(selects) > 3 or written.is_set(), timeout=WAIT)
        while data := os.read(r, 65536):
            got.append(data)
    monkeypatch.setattr(select, "select", select_)
    reader = threading.Thread(target=read)
    reader.start()
    try:
        with console.SIGNALS.installed():
            reason = console.write(w, text)
    finally:
        with changed:
            written.set()
            changed.notify_all()
        os.close(w)
        reader.join(WAIT)
        os.close(r)
    assert reason is None
    assert b"".join(got).lstrip(b"x") == text.encode()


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


class SignalAtFlush(io.StringIO):
    """An output where the signal lands as the question is flushed (once)."""
    def flush(self):
        if self.getvalue() == "Go on? [y/N] ":
            raise Interrupted(signal.SIGINT)


@pytest.mark.parametrize("given, output, ending", [
    (io.StringIO(""), io.StringIO(), EOFError),
    (SignalAtRead(), io.StringIO(), Interrupted),
    (io.StringIO("y\n"), SignalAtFlush(), Interrupted),
], ids=["end of the input", "signal at the read", "signal as the question is written"])
def test_what_ends_a_prompt_ends_its_line(no_terminal, given, output, ending):
    no_terminal.input, no_terminal.output = given, output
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
    assert no_terminal.output.getvalue().endswith("(130 after Ctrl-C), else 1.\nGo on? [y/N] " + "\n" * (not typed))


@pytest.mark.parametrize("sighup, ending, signum, received", [
    ("handled", Interrupted, signal.SIGHUP, [signal.SIGHUP]),
    ("ignored", EOFError, None, []),
], ids=["SIGHUP handled", "SIGHUP ignored"])
@pytest.mark.parametrize("prompt", ["password", "question"])
def test_a_terminal_that_hangs_up_at_a_prompt_ends_it_as_a_hang_up(no_terminal, earlier_handlers, monkeypatch, prompt,
                                                                   sighup, ending, signum, received):
    """The read comes to its end as the terminal hangs up, before its SIGHUP may come: a hang-up,
    unless SIGHUP is ignored (nohup), and then only the end of the input."""
    if sighup == "ignored":
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
    master, slave = os.openpty()
    no_terminal.input = io.TextIOWrapper(io.FileIO(slave, "r"))

    def hanging_up(read):
        def reads(*args):
            os.close(master)  # the window closes as the demo waits for what is typed
            return read(*args)
        return reads
    monkeypatch.setattr(console, "_wait_for_input", hanging_up(console._wait_for_input))
    try:
        with console.SIGNALS.installed(), pytest.raises(ending) as ended:
            no_terminal.password() if prompt == "password" else no_terminal.answer("Go on? [y/N] ")
    finally:
        no_terminal.input.close()
    assert getattr(ended.value, "signum", None) == signum
    assert console.SIGNALS.received == received


def test_without_a_terminal_there_is_no_password(no_terminal):
    assert no_terminal.password() is None
    assert no_terminal.output.getvalue() == ""


class Typist(io.StringIO):
    """A prompt's output on which each prompt, once shown, gets its answer typed at the terminal
    (what is typed before echo is turned off is thrown away, as a password reader does)."""

    def __init__(self, master: int, answers: dict):
        super().__init__()
        self.master, self.answers = master, answers

    def flush(self):
        for prompt in [p for p in self.answers if self.getvalue().endswith(p)]:
            os.write(self.master, self.answers.pop(prompt))


@pytest.fixture
def typed_terminal(no_terminal):
    """answering(answers) -> a Console whose prompts read a pseudo-terminal that is not the
    controlling terminal (so that the demo is in its foreground), the answer to each prompt typed
    there once the prompt is shown; its .master is the terminal's other side."""
    master, slave = os.openpty()
    no_terminal.input = io.TextIOWrapper(io.FileIO(slave, "r"))
    no_terminal.master = master

    def answering(answers: dict):
        no_terminal.output = Typist(master, answers)
        return no_terminal
    yield answering
    no_terminal.input.close()
    os.close(master)


def echoes(fd: int) -> bool:
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


JOB_SIGNALS = (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU, signal.SIGQUIT, signal.SIGCONT)


def test_a_prompt_puts_back_the_handlers_and_the_signal_mask_it_found(typed_terminal):
    prompts = typed_terminal({"Password: ": b"secret\n", "Go on? [y/N] ": b"y\n"})
    mine = {signum: signal.signal(signum, lambda *_: None) for signum in JOB_SIGNALS}
    try:
        handlers, mask = {signum: signal.getsignal(signum) for signum in JOB_SIGNALS}, \
            signal.pthread_sigmask(signal.SIG_BLOCK, [])
        assert (prompts.password(), prompts.answer("Go on? [y/N] ")) == ("secret", "y")
        assert {signum: signal.getsignal(signum) for signum in JOB_SIGNALS} == handlers
        assert signal.pthread_sigmask(signal.SIG_BLOCK, []) == mask
    finally:
        for signum, handler in mine.items():
            signal.signal(signum, handler)


def test_a_signal_as_the_password_s_settings_are_put_back_waits_for_them(typed_terminal, earlier_handlers, monkeypatch):
    """SIGTERM lands as the password reader starts to put the terminal's settings back: they are put
    back all the same, and the signal is raised at the next wait."""
    prompts = typed_terminal({"Password: ": b"secret\n"})
    real, calls = console._set_terminal, []

    def set_terminal(fd, settings):
        calls.append(settings)
        if len(calls) == 2:  # the restore
            signal.raise_signal(signal.SIGTERM)
        real(fd, settings)
    monkeypatch.setattr(console, "_set_terminal", set_terminal)
    with console.SIGNALS.installed():
        assert prompts.password() == "secret"
        assert echoes(prompts.master)
        with pytest.raises(Interrupted) as raised, console.SIGNALS.waiting():
            pass
    assert raised.value.signum == signal.SIGTERM


def test_settings_whose_call_a_signal_interrupts_are_set_again(fresh, monkeypatch):
    master, slave = os.openpty()
    real, calls = termios.tcsetattr, []

    def tcsetattr(fd, when, settings):
        calls.append(settings)
        if len(calls) == 1:  # as a signal lands while the output drains
            raise termios.error(errno.EINTR, "Interrupted system call")
        real(fd, when, settings)
    monkeypatch.setattr(termios, "tcsetattr", tcsetattr)
    try:
        settings = termios.tcgetattr(slave)
        settings[3] &= ~termios.ECHO
        console._set_terminal(slave, settings)
        assert not echoes(slave)
    finally:
        os.close(master)
        os.close(slave)


def write_line(fd: int) -> str | None:
    return console.write(fd, "-- a step\n")


def say_line(fd: int) -> None:
    made = console.Console.__new__(console.Console)
    made.__init__()  # no terminal here: it asks on stderr, replaced below
    made.output = io.TextIOWrapper(io.FileIO(fd, "w", closefd=False))
    return made.say("Go on? [y/N] ")


@pytest.mark.parametrize("writer, lost", [
    (write_line, "the terminal could not be written: input/output error"),
    (say_line, None),
], ids=["an output", "a prompt"])
@pytest.mark.parametrize("sighup", [None, signal.SIG_IGN], ids=["SIGHUP handled", "SIGHUP ignored"])
def test_a_write_to_a_terminal_that_hung_up_is_the_hang_up(fresh, earlier_handlers, writer, lost, sighup):
    """The write fails with EIO once the terminal hung up, before its SIGHUP may come."""
    if sighup is not None:
        signal.signal(signal.SIGHUP, sighup)
    master, slave = os.openpty()
    os.close(master)  # the window closes
    try:
        with console.SIGNALS.installed():
            if sighup is None:
                with pytest.raises(Interrupted) as raised:
                    writer(slave)
                assert raised.value.signum == signal.SIGHUP
            else:
                assert writer(slave) == lost
            assert console.SIGNALS.received == [signal.SIGHUP] * (sighup is None)
    finally:
        os.close(slave)
