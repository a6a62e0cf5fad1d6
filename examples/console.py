"""The demo's side of the terminal: its output streams, its prompts, and the signals that end it.

Output goes to the descriptors themselves, one line at a time, never through a buffer: a line is
either out or known to be lost. Control characters in a line are shown escaped, so that a text from
the appliance can neither split a line nor steer the terminal, and what the output's encoding cannot
carry is shown escaped as well.
"""
from __future__ import annotations

import contextlib
import errno
import getpass
import io
import locale
import os
import select
import signal
import sys
import warnings

STDOUT, STDERR = 1, 2
STREAM_NAMES = {STDOUT: "standard output", STDERR: "standard error"}

# How long a write waits for a reader once a signal has come; a reader slower than that is taken
# as one that does not read.
AFTER_A_SIGNAL = 0.2
# Written at most this many bytes at once: a pipe with room takes that much without blocking.
PIECE = 512

ENDINGS = {signal.SIGINT: "interrupted", signal.SIGTERM: "terminated", signal.SIGHUP: "hung up"}


class Interrupted(BaseException):
    """A signal that ends the demo: Ctrl-C (SIGINT), SIGTERM, or SIGHUP (the terminal closed).
    Like KeyboardInterrupt it is no Exception: no step's error handling takes it for a failure."""

    def __init__(self, signum: int):
        super().__init__(ENDINGS[signum])
        self.signum = signum


class Signals:
    """The signals that end the demo, taken only where the demo waits.

    A signal takes effect only inside `waiting()`, which is entered around each wait: every select
    of the connections, every prompt, every write to an output. Elsewhere its handler only notes
    it, and the next wait raises it. No wait lies between a request being queued and its counting,
    nor inside the bookkeeping of a removal, so a signal can land in neither. (The other shape, a
    wakeup descriptor in the select loop, would reach only the connections' waits: the prompts and
    the writes to a pipe wait outside that loop.)

    While the removals run (`removing()`), the first signal is only noted: they go on, and no write
    waits any more on a reader that does not read; a second signal is raised, and they stop. Once
    the demo is ending (`ending()`), no signal is raised any more."""

    STEPS, REMOVING, ENDING = "steps", "removing", "ending"

    def __init__(self):
        self.received: list[int] = []
        self.mode = self.STEPS
        self._raised = 0  # how many of the received signals were raised
        self._open = False  # inside waiting()

    @contextlib.contextmanager
    def installed(self):
        """Takes SIGINT, SIGTERM and SIGHUP with the handler, none received yet; the earlier
        handlers come back after."""
        self.__init__()
        earlier = {signum: signal.signal(signum, self._handle) for signum in ENDINGS}
        try:
            yield self
        finally:
            for signum, handler in earlier.items():
                signal.signal(signum, handler)

    def _handle(self, signum, frame) -> None:
        self.received.append(signum)
        if self._open:
            self.check()

    def check(self) -> None:
        """Raises Interrupted for a signal that has come and is due (see the class)."""
        due = {self.STEPS: 1, self.REMOVING: 2}.get(self.mode)
        if due is not None and len(self.received) >= due and len(self.received) > self._raised:
            self._raised = len(self.received)
            raise Interrupted(self.received[-1])

    @contextlib.contextmanager
    def waiting(self):
        """Around a wait: a signal that has come or comes now is raised here."""
        self.check()
        self._open = True
        try:
            yield
        finally:
            self._open = False

    @contextlib.contextmanager
    def removing(self):
        mode, self.mode = self.mode, self.REMOVING
        try:
            yield
        finally:
            self.mode = mode

    def ending(self) -> None:
        self.mode = self.ENDING

    @property
    def first(self) -> int | None:
        return self.received[0] if self.received else None


SIGNALS = Signals()


class OutputLost(Exception):
    """Nobody reads the standard output any more: its text says why."""


_lost: dict[int, str] = {}  # descriptor: why it is lost


def guard_standard_descriptors() -> None:
    """Opens /dev/null on a standard descriptor that is closed (`>&-`): otherwise the next file
    the demo opens (a socket) would take its number, and the lines meant for the output would go
    there. An output found closed is lost from the start."""
    _lost.clear()
    for fd in (0, STDOUT, STDERR):
        try:
            os.fstat(fd)
        except OSError:
            null = os.open(os.devnull, os.O_RDWR)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)
            if fd:
                _lost[fd] = f"the {STREAM_NAMES[fd]} was closed"


def _encoding(fd: int) -> str:
    stream = {STDOUT: sys.stdout, STDERR: sys.stderr}.get(fd)
    return getattr(stream, "encoding", None) or locale.getpreferredencoding(False)


# Every C0 and C1 control character, and DEL, as Python writes it in a string: \n, \x1b.
_ESCAPED = {c: ascii(chr(c))[1:-1] for c in (*range(0x20), *range(0x7F, 0xA0))}


def one_line(text: str) -> str:
    """text with its control characters escaped: it takes one line, and cannot steer a terminal."""
    return text.translate(_ESCAPED)


def _lost_reason(fd: int, e: OSError) -> str:
    name = STREAM_NAMES.get(fd, "terminal")
    if e.errno in (errno.EPIPE, errno.EBADF):
        return f"the {name} was closed"
    return f"the {name} could not be written: {os.strerror(e.errno).lower() if e.errno else e}"


def write(fd: int, text: str) -> str | None:
    """Writes text to the descriptor: None once it is out, else why it is lost (now or before).
    A wait for the reader is a wait for signals; once a signal has come the write waits for it
    only briefly, and a reader that does not read by then is taken as gone. A descriptor found lost
    is pointed at /dev/null, so that nothing written to it later (Python's flush at exit) fails or
    waits."""
    if fd in _lost:
        return _lost[fd]
    data = text.encode(_encoding(fd), "backslashreplace")
    try:
        while data:
            with SIGNALS.waiting():
                while not select.select([], [fd], [], AFTER_A_SIGNAL)[1]:
                    if SIGNALS.received:
                        raise TimeoutError(errno.ETIMEDOUT, "nobody read it")
                data = data[os.write(fd, data[:PIECE]):]
    except TimeoutError:
        return _lose(fd, f"the {STREAM_NAMES.get(fd, 'terminal')} was not read")
    except (OSError, ValueError) as e:
        return _lose(fd, _lost_reason(fd, e) if isinstance(e, OSError) else str(e))
    return None


def _lose(fd: int, reason: str) -> str:
    _lost[fd] = reason
    with contextlib.suppress(OSError):
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, fd)
        os.close(null)
    return reason


def out_line(text: str) -> None:
    """Writes a step's line to standard output. When nobody reads it any more, raises OutputLost:
    the step fails there, and the demo removes what it added."""
    reason = write(STDOUT, one_line(text) + "\n")
    if reason:
        raise OutputLost(reason)


def out_note(text: str) -> None:
    """Writes a line to standard output that nothing depends on being read (a removal): a lost
    output drops it. It waits only where a signal may end the demo (Interrupted)."""
    write(STDOUT, one_line(text) + "\n")


def err_note(text: str) -> None:
    """Writes a line to standard error (a failure, what is left); a lost one drops it."""
    write(STDERR, one_line(text) + "\n")


class Console:
    """Where the demo asks, as getpass does: the controlling terminal, else standard input and
    standard error. The password prompt, the list of additions and the question go there whatever
    standard output is (a pipe, a file). A prompt is a wait: a signal ends it there, and getpass
    puts the terminal's settings back. A signal or the end of the input at a prompt ends the
    prompt's line, so that what follows starts a line of its own."""

    def __init__(self):
        try:
            fd = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
        except OSError:
            self.tty = None
            self.input = sys.stdin
            self.output = io.TextIOWrapper(io.FileIO(STDERR, "w", closefd=False), errors="backslashreplace")
        else:
            self.tty = self.input = self.output = io.TextIOWrapper(io.FileIO(fd, "w+"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.tty is not None:
            with contextlib.suppress(OSError):
                self.tty.close()

    def say(self, text: str) -> None:
        """Writes text where the demo asks; a terminal that is gone drops it."""
        with contextlib.suppress(OSError, ValueError), SIGNALS.waiting():
            self.output.write(text)
            self.output.flush()

    @contextlib.contextmanager
    def prompt(self):
        """A wait for an answer; the prompt's line is ended when a signal or the end of the input
        comes instead."""
        try:
            with SIGNALS.waiting():
                yield
        except (Interrupted, EOFError):
            with contextlib.suppress(OSError, ValueError):
                self.output.write("\n")
                self.output.flush()
            raise

    def password(self) -> str | None:
        """The password, asked for without echo; None without a terminal (getpass would read it,
        echoed, from the standard input). EOFError at the end of the input."""
        with warnings.catch_warnings():
            warnings.simplefilter("error", getpass.GetPassWarning)
            try:
                with self.prompt():
                    return getpass.getpass(stream=self.output)
            except getpass.GetPassWarning:
                if SIGNALS.received:  # the terminal went with a signal: getpass could not restore it
                    raise Interrupted(SIGNALS.received[-1]) from None
                return None

    def answer(self, question: str) -> str:
        """The line typed after question; EOFError at the end of the input."""
        self.say(question)
        with self.prompt():
            line = self.input.readline() if self.input else ""
            if not line:
                raise EOFError
        return line
