"""The demo's side of the terminal: its output streams, its prompts, and the signals that end it.

Output goes to the descriptors themselves, one line at a time, never through a buffer: a line is
either out or known to be lost. A text from outside the demo is escaped where it joins a line
(`one_line`), so that it can neither split the line nor steer the terminal; the demo's own text
keeps its line breaks, and any other control character in it is escaped as well. What the output's
encoding cannot carry is shown escaped too.
"""
from __future__ import annotations

import contextlib
import errno
import io
import locale
import os
import select
import signal
import stat
import sys
import termios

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
    Like KeyboardInterrupt it is no Exception: no step's error handling takes it for a failure.
    `cut_short`: the failure whose removals it stopped, if one had ended the steps."""

    def __init__(self, signum: int):
        super().__init__(ENDINGS[signum])
        self.signum = signum
        self.cut_short: Exception | None = None


class Signals:
    """The signals that end the demo, and how each ends it.

    - The first SIGINT, SIGTERM or SIGHUP ends the steps: the demo removes what it added and ends
      with status 128 plus that signal's number, its last line saying the signal in words.
    - A later SIGINT or SIGTERM stops the removals, and the closing lines name what is left. Two
      that come before the demo next waits count as two.
    - A SIGHUP never stops the removals, and once one has come no SIGINT or SIGTERM does: nobody
      sees the terminal any more, and a closed window, a dropped ssh session or a login session
      that stops (SIGTERM and SIGHUP together) each deliver more than one signal. Only SIGKILL and
      SIGQUIT stop them then, as they stop the demo anywhere: nothing runs after them.
    - A terminal found hung up (the end of the input at a prompt on a terminal that is gone, a
      write to it that fails with EIO) is a SIGHUP, which may not have come yet.
    - A signal that was ignored when the demo started (nohup, `trap '' HUP`) stays ignored, also
      as a terminal found hung up.
    - Once a signal has come, a write waits for its reader only briefly (console.write): a reader
      that does not read (a pager showing its first page) loses the line. Every wait for the
      appliance is bounded too, so that once a signal has come the removals end.
    - A demo that exits after (`installed(exiting=True)`) leaves the three signals ignored, so that
      a late one cannot end the process by the signal in place of its status.

    A signal takes effect only inside `waiting()`, which is entered around each wait: every select
    of the connections, every wait at a prompt, every write to an output. Elsewhere its handler
    only notes it, and the next wait raises it. No wait lies between a request being queued and its
    counting, nor inside the bookkeeping of a removal or the setting of the terminal's settings
    (`uninterrupted()`), so a signal can land in none of them. `waiting()` gives a descriptor that
    becomes readable when a signal comes (the interpreter's wakeup descriptor), and every wait
    selects on it too: a signal that comes after the wait looked for one but before its select
    still ends the select, where the handler would otherwise run only once the select is over."""

    STEPS, REMOVING, ENDING = "steps", "removing", "ending"

    def __init__(self):
        self.received: list[int] = []
        self.mode = self.STEPS
        self._raised = 0  # how many of the received signals were raised or passed over
        self._open = False  # inside waiting()
        self.woken: int | None = None  # readable once a signal came, while installed

    @contextlib.contextmanager
    def installed(self, exiting: bool = False):
        """Takes SIGINT, SIGTERM and SIGHUP with the handler, none received yet, except one that
        is ignored; the earlier handlers come back after. exiting: the process exits after, and
        the signals are ignored from then on instead, so that a late one (a closed window delivers
        more than one) cannot end it by the signal in place of its status."""
        self.__init__()
        with contextlib.ExitStack() as undo:
            woken, wake = os.pipe()
            for fd in (woken, wake):
                undo.callback(os.close, fd)
                os.set_blocking(fd, False)
            undo.callback(signal.set_wakeup_fd, signal.set_wakeup_fd(wake, warn_on_full_buffer=False))
            self.woken = woken
            undo.callback(setattr, self, "woken", None)
            for signum in ENDINGS:
                if signal.getsignal(signum) is not signal.SIG_IGN:
                    earlier = signal.signal(signum, self._handle)
                    undo.callback(signal.signal, signum, signal.SIG_IGN if exiting else earlier)
            yield self

    def _handle(self, signum, frame) -> None:
        self.received.append(signum)
        if self._open:
            self.check()

    def hung_up(self) -> None:
        """The terminal was found hung up (a read at a prompt came to its end, a write to it failed
        with EIO), which may be before its SIGHUP comes: taken as that SIGHUP, unless SIGHUP is
        ignored or has come already."""
        if signal.getsignal(signal.SIGHUP) is not signal.SIG_IGN and signal.SIGHUP not in self.received:
            self.received.append(signal.SIGHUP)
            self.check()

    def _due(self) -> int | None:
        """Which received signal is to be raised now, by its place in `received`."""
        if self.mode == self.STEPS:
            return 0 if self.received and not self._raised else None
        if self.mode == self.REMOVING and signal.SIGHUP not in self.received:  # the others are SIGINT or SIGTERM
            later = max(self._raised, 1)
            return later if len(self.received) > later else None
        return None

    def check(self) -> None:
        """Raises Interrupted for a signal that has come and is due (see the class); empties the
        wakeup descriptor, whose signals are all noted by now."""
        if self.woken is not None:
            with contextlib.suppress(OSError):
                while os.read(self.woken, 512):
                    pass
        due = self._due()
        if due is not None:
            self._raised = due + 1
            raise Interrupted(self.received[due])

    @contextlib.contextmanager
    def waiting(self):
        """Around a wait: a signal that has come or comes now is raised here. The wait is open
        before the check, so that a signal landing between the two is not left for later. Gives
        the descriptor that a select of the wait watches as well (None while not installed): when
        it is readable, a signal came, and the wait is to look again (in a new `waiting()`)."""
        was, self._open = self._open, True
        try:
            self.check()
            yield self.woken
        finally:
            self._open = was

    @contextlib.contextmanager
    def uninterrupted(self):
        """Around what no signal may interrupt: a signal that comes is only noted."""
        was, self._open = self._open, False
        try:
            yield
        finally:
            self._open = was

    @contextlib.contextmanager
    def removing(self):
        mode, self.mode = self.mode, self.REMOVING
        try:
            yield
        finally:
            self.mode = mode

    def ending(self) -> None:
        """The demo is ending: no signal is raised any more."""
        self.mode = self.ENDING

    @property
    def first(self) -> int | None:
        return self.received[0] if self.received else None

    def ending_line(self) -> str | None:
        """The line that says which signal ended the demo, if one did."""
        return ENDINGS[self.first] if self.received else None

    def status(self, failed: bool) -> int:
        """The demo's exit status: 128 plus the number of the first signal that came, else 1 after a
        failure or with something left, else 0."""
        return 128 + self.first if self.received else int(failed)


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
# The same but the line break: the demo's own messages may take several lines.
_STEERING = {c: text for c, text in _ESCAPED.items() if c != ord("\n")}


def one_line(text: str) -> str:
    """A text from outside the demo (the appliance's, a name it holds, an exception's from
    elsewhere) with its control characters escaped: it takes one line, and cannot steer a
    terminal. Every such text goes through here before it joins a line."""
    return text.translate(_ESCAPED)


def _lost_reason(fd: int, e: OSError) -> str:
    name = STREAM_NAMES.get(fd, "terminal")
    if e.errno in (errno.EPIPE, errno.EBADF):
        return f"the {name} was closed"
    return f"the {name} could not be written: {os.strerror(e.errno).lower() if e.errno else e}"


def write(fd: int, text: str) -> str | None:
    """Writes text to the descriptor: None once it is out, else why it is lost (now or before).
    A wait for the reader is a wait for signals; once a signal has come the write waits for it
    only briefly, and a reader that does not read by then is taken as gone. A terminal that hung up
    (EIO) is taken as the hang-up (Signals.hung_up). A descriptor found lost is pointed at
    /dev/null, so that nothing written to it later (Python's flush at exit) fails or waits."""
    if fd in _lost:
        return _lost[fd]
    data = text.encode(_encoding(fd), "backslashreplace")
    try:
        while data:
            with SIGNALS.waiting() as woken:
                readable, writable, _ = select.select(watched(woken), [fd], [], AFTER_A_SIGNAL)
                if writable:
                    data = data[os.write(fd, data[:PIECE]):]
                elif not readable and SIGNALS.received:
                    raise TimeoutError(errno.ETIMEDOUT, "nobody read it")
    except TimeoutError:
        return _lose(fd, f"the {STREAM_NAMES.get(fd, 'terminal')} was not read")
    except ValueError as e:
        return _lose(fd, str(e))
    except OSError as e:
        hung_up = _hung_up(fd, e)  # asked before the descriptor is pointed at /dev/null
        reason = _lose(fd, _lost_reason(fd, e))
        if hung_up:
            SIGNALS.hung_up()
        return reason
    return None


def _hung_up(output, e: OSError) -> bool:
    """Whether a write to output (a descriptor or a stream) that failed with e found a terminal that
    hung up (EIO), whose SIGHUP may not have come yet; a terminal, once it hung up, is no longer
    seen as one, but is still a character device."""
    try:
        fd = output if isinstance(output, int) else output.fileno()
        return e.errno == errno.EIO and stat.S_ISCHR(os.fstat(fd).st_mode)
    except (OSError, ValueError):
        return False


def watched(*descriptors: int | None) -> list[int]:
    """The descriptors a select watches, those that are None left out (`waiting()` gives None
    while the signals are not installed)."""
    return [fd for fd in descriptors if fd is not None]


def _lose(fd: int, reason: str) -> str:
    _lost[fd] = reason
    with contextlib.suppress(OSError):
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, fd)
        os.close(null)
    return reason


def _lines(text: str) -> str:
    """The demo's own text as lines: its line breaks kept, any other control character escaped."""
    return text.translate(_STEERING) + "\n"


def out_line(text: str) -> None:
    """Writes a step's line to standard output. When nobody reads it any more, raises OutputLost:
    the step fails there, and the demo removes what it added."""
    reason = write(STDOUT, _lines(text))
    if reason:
        raise OutputLost(reason)


def out_note(text: str) -> None:
    """Writes a line to standard output that nothing depends on being read (a removal): a lost
    output drops it. It waits only where a signal may end the demo (Interrupted)."""
    write(STDOUT, _lines(text))


def err_note(text: str) -> None:
    """Writes a line to standard error (a failure, what is left); a lost one drops it."""
    write(STDERR, _lines(text))


# The signals that stop a job: Ctrl-Z, and a read or a change of the terminal's settings from the
# background.
STOPS = (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)
# What a prompt takes with a handler of its own: the stops, and Ctrl-\ (SIGQUIT), which ends the
# demo at once, as its default action does, once the terminal's settings are put back.
JOB_SIGNALS = (*STOPS, signal.SIGQUIT)


class _Stop(BaseException):
    """A stop signal or SIGQUIT came while a prompt waited for the terminal."""


class Unreadable(Exception):
    """What was typed at a prompt is not in the terminal's encoding; its text shows nothing of it."""


class Console:
    """Where the demo asks: the controlling terminal, else standard input (when it is a terminal)
    and standard error. The password prompt, the list of additions and the question go there
    whatever standard output is (a pipe, a file). A prompt is a wait: a signal ends it there, and
    whatever ends a prompt (a signal, the end of the input, an error) ends the prompt's line, so
    that what follows starts a line of its own.

    Both prompts take part in job control as a job of the shell's: Ctrl-Z stops the demo's whole
    job (see `_stop_job`), with the terminal's settings as the demo found them, and after `fg` the
    prompt is shown anew (at `Password:` with echo off again); in the background the demo stops
    its job again before it reads. Ctrl-\\ at a prompt puts the settings back, then ends the demo
    by SIGQUIT."""

    def __init__(self):
        try:
            fd = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
        except OSError:
            self.tty = None
            self.input = sys.stdin
            self.output = io.TextIOWrapper(io.FileIO(STDERR, "w", closefd=False), errors="backslashreplace")
        else:
            self.tty = self.input = self.output = io.TextIOWrapper(io.FileIO(fd, "w+"))
        self._noted: list[int] = []  # stop signals and SIGQUIT that came while a prompt was up
        self._waiting = False  # inside _wait(): such a signal ends the wait

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.tty is not None:
            with contextlib.suppress(OSError):
                self.tty.close()

    def say(self, text: str) -> None:
        """Writes text where the demo asks; a terminal that is gone drops it, and one that hung up
        is taken as the hang-up (Signals.hung_up)."""
        try:
            with self._wait():
                self.output.write(text)
                self.output.flush()
        except OSError as e:
            if _hung_up(self.output, e):
                SIGNALS.hung_up()
        except ValueError:  # closed
            pass

    @contextlib.contextmanager
    def prompt(self):
        """A prompt: whatever ends it other than an answer ends its line."""
        try:
            yield
        except BaseException:
            self._end_line()
            raise

    def _end_line(self) -> None:
        """Ends a prompt's line that no answer ended."""
        with contextlib.suppress(OSError, ValueError):
            self.output.write("\n")
            self.output.flush()

    @contextlib.contextmanager
    def _wait(self):
        """Around a wait at a prompt (a select, a read, a write): an ending signal that has come or
        comes now is raised (Signals.waiting), and a stop signal or SIGQUIT raises _Stop. Outside
        such a wait their handlers only note them, so that nothing can interrupt the setting of the
        terminal's settings or a prompt's bookkeeping."""
        with SIGNALS.waiting() as woken:
            self._waiting = True
            try:
                if self._noted:  # came as the wait opened
                    raise _Stop
                yield woken
            finally:
                self._waiting = False

    def _noting(self, signum, frame) -> None:
        self._noted.append(signum)
        if self._waiting:
            self._waiting = False
            raise _Stop

    def _terminal(self) -> int | None:
        """The descriptor of the terminal the prompts read, or None without one."""
        try:
            fd = self.input.fileno()
        except (AttributeError, ValueError, OSError):
            return None
        return fd if os.isatty(fd) else None

    def password(self, prompt: str = "Password: ") -> str | None:
        """The password, read without echo; None without a terminal. EOFError at the end of the
        input; Unreadable when it is not in the terminal's encoding."""
        fd = self._terminal()
        if fd is None:
            return None
        typed, encoding = self._ask(fd, prompt, echo=False), _encoding_of(fd)
        try:
            return typed.decode(encoding)
        except UnicodeDecodeError:
            pass  # raised outside the handler: the decoding error holds the bytes typed
        raise Unreadable(f"the password typed is not in the terminal's encoding ({encoding}); nothing of it is "
                         f"shown")

    def answer(self, question: str) -> str:
        """The line typed after question, without its line break; EOFError at the end of the
        input."""
        fd = self._terminal()  # asked before: a terminal that hung up is a terminal no more
        if fd is not None:
            return self._ask(fd, question, echo=True).decode(_encoding_of(fd), "replace")
        with self.prompt():
            self.say(question)
            line = self.input.readline() if self.input else ""
            if not line:
                _end_of_input(None)
        return line.removesuffix("\n")

    def _ask(self, fd: int, prompt: str, *, echo: bool) -> bytes:
        """The line typed at the terminal fd after prompt, as a job of the shell's (see the class):
        the stop signals and SIGQUIT are taken by handlers of the prompt's, and put back after."""
        earlier = {signum: signal.signal(signum, self._noting) for signum in JOB_SIGNALS
                   if signal.getsignal(signum) is not signal.SIG_IGN}
        held = signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCONT])  # see _stop_job
        try:
            _continued()  # one that came before the prompt tells nothing
            with self.prompt():
                while True:
                    SIGNALS.check()  # one that came while the demo was stopped: `kill %1`
                    if self._noted:
                        self._take(self._noted[-1])
                    elif not _in_foreground(fd):
                        if signal.SIGTTIN not in earlier or not self._stop_job(signal.SIGTTIN):
                            raise EOFError  # a job that cannot be stopped cannot read its terminal
                    elif (line := self._read(fd, prompt, echo)) is not None:
                        break
                if self._noted:  # came as the line was read: the settings are back, so take it now
                    self._take(self._noted[-1])
        finally:
            for signum, handler in earlier.items():
                signal.signal(signum, handler)
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return line

    def _take(self, signum: int) -> None:
        """Acts on a stop signal or SIGQUIT that came at a prompt, with the terminal's settings as
        the demo found them: SIGQUIT ends the demo at once, as its default action does; a stop
        signal stops the demo's job."""
        if signal.SIGQUIT in self._noted:
            self._end_line()
            signal.signal(signal.SIGQUIT, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGQUIT])
            signal.raise_signal(signal.SIGQUIT)
        self._stop_job(signum)

    def _stop_job(self, signum: int) -> bool:
        """Stops the demo's job with the stop signal signum, as the terminal stops a job: the whole
        process group, so that a wrapper that did not exec the demo (a shell script, `sh -c`, make)
        stops too, the shell sees the job stopped, and its `fg` or `bg` continues it. The stop
        signals noted so far are taken. Whether the demo goes on continued: False when the stop
        was discarded (a job whose shell is gone).

        While a prompt is up SIGCONT is blocked (`_ask`): one that comes stays pending until taken
        here, and the kernel drops a pending SIGCONT when a stop signal comes after it. So a SIGCONT
        pending before the demo stops came after the last stop signal: the job was continued
        (`fg` typed as it stopped) before the demo stopped, and it goes on without stopping."""
        self._noted = [noted for noted in self._noted if noted not in STOPS]
        if _continued():
            return True
        handler = signal.signal(signum, signal.SIG_DFL)
        try:
            os.killpg(os.getpgrp(), signum)  # the demo stops here, and goes on once continued
        finally:
            signal.signal(signum, handler)
        return _continued()

    def _read(self, fd: int, prompt: str, echo: bool) -> bytes | None:
        """One line typed after the prompt, with echo off unless echo; None when a stop signal or
        SIGQUIT came first. The settings are put back before it returns, whatever ends it: no
        signal is raised while they are set (see `_wait`)."""
        try:
            settings = termios.tcgetattr(fd)
        except termios.error:  # the terminal is gone
            _end_of_input(fd)
        if not echo:
            _set_terminal(fd, settings[:3] + [settings[3] & ~termios.ECHO] + settings[4:])
        try:
            self.say(prompt)
            line = _read_line(fd, self._wait)
            if not echo:
                with contextlib.suppress(_Stop):  # the line is read: a stop now is taken after it
                    self.say("\n")  # the Enter typed was not echoed
            return line
        except _Stop:
            return None
        finally:
            if not echo:
                _set_terminal(fd, settings)


def _set_terminal(fd: int, settings: list) -> None:
    """Sets the terminal's settings, uninterrupted: an ending signal is only noted, and the stop
    signals are held back (SIGTTOU too, so that a demo in the background may set them). A call
    that a signal interrupts (the output draining) is made again; a terminal that is gone is passed
    over."""
    with SIGNALS.uninterrupted():
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
        try:
            while True:
                try:
                    termios.tcsetattr(fd, termios.TCSAFLUSH, settings)
                except termios.error as e:
                    if e.args[0] == errno.EINTR:
                        continue
                except OSError:
                    pass
                return
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)


def _continued() -> bool:
    """Takes a pending SIGCONT (blocked while a prompt is up): whether one came."""
    return signal.sigtimedwait([signal.SIGCONT], 0) is not None


def _encoding_of(fd: int) -> str:
    return os.device_encoding(fd) or locale.getpreferredencoding(False)


def _read_line(fd: int, waiting=None) -> bytes:
    """A line typed on the terminal, without its line break; EOFError at the end of the input with
    nothing typed. Its waits are waiting() (default: Signals.waiting)."""
    waiting = waiting or SIGNALS.waiting
    data = b""
    while not data.endswith(b"\n"):
        _wait_for_input(fd, waiting)
        with waiting():
            try:
                got = os.read(fd, 1024)
            except OSError:  # EIO: the terminal is gone
                got = b""
        if not got:  # the end of the input: Ctrl-D, or a terminal that is gone
            if not data:
                _end_of_input(fd)
            break
        data += got
    return data.removesuffix(b"\n")


def _wait_for_input(fd: int, waiting=None) -> None:
    """Waits until the terminal fd has a line (or the end of the input) to read; a signal that
    comes ends the wait (waiting(), by default Signals.waiting)."""
    waiting = waiting or SIGNALS.waiting
    while True:
        with waiting() as woken:
            if fd in select.select(watched(fd, woken), [], [])[0]:
                return


def _end_of_input(fd: int | None):
    """Raises EOFError for the end of the input at a prompt: Ctrl-D, or a terminal that hung up,
    which is a hang-up (Signals.hung_up) first."""
    if fd is not None:
        try:
            termios.tcgetattr(fd)
        except termios.error:
            SIGNALS.hung_up()
    raise EOFError


def _in_foreground(fd: int) -> bool:
    """Whether the demo is in the foreground of the terminal fd, where it may read it and change its
    settings; True for a terminal that is not its controlling terminal."""
    try:
        return os.tcgetpgrp(fd) == os.getpgrp()
    except OSError:
        return True
