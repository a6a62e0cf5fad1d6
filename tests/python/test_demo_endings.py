"""How the demo (examples/manage.py) ends when something other than its steps ends it, run against
an appliance of the user's own: SIGTERM, SIGHUP, Ctrl-C and a closed terminal while it waits for a
reply or at a prompt; later signals during the removals, which stop them unless a hang-up came (also
in a demo run inside a caller's `except`, whose exception is no failure of the demo's); an output
that nobody reads, that is closed or full, or whose encoding cannot carry a name; a signal between
an addition's request and its counting, or while the reply to the lock's release is on its way; a
connection lost at the lock's release, during the removals, or with a request still queued; a
refused lock, session or login; and an appliance text that would break a line. Each case checks
the exit status, the last lines, and that the appliance holds what it held before, or exactly what
the closing lines name."""
import contextlib
import os
import select
import signal
import subprocess
import sys
import termios
import threading
import time

import pytest

from appliance import REPLY_CRITICAL, REPLY_ERROR, REPLY_LOCK, REQ_AUTH, REQ_PING, REQ_SESSION_NEW, reply
from appliance.objects import REQ_OBJECT_REMOVE
from appliance.shobj import REQ_SHAPING_OBJECT_REMOVE
from appliance.stats import REQ_STAT_GRAPH
from appliance.levels import Resource, data_replies
from appliance.wire import REQ_RESOURCE_LIST, REQ_TRANSACTION_BEGIN, REQ_TRANSACTION_ROLLBACK

from demo_support import (DEMO_ENV, MANAGE, NETOBJECT, REMOVALS, WAIT, Held, Terminal, answered, going_on, held_at,
                          holdings, removals, still_there, stopped_at_the_end)
import changes  # noqa: E402
import manage  # noqa: E402
from dbclient import DbConnection  # noqa: E402

# What the demo has added by the time it asks for the statistics graph, removed again.
REMOVED_BEFORE_THE_GRAPH = """\
-- removing what the demo added, newest first
-- removed the shaping object 'demo' (id 256)
-- removed the firewall rule 'office to anywhere' (id 2)
-- removed item 103 (10.0.0.1) of the net object 'office'
-- removed item 102 (192.168.1.0/255.255.255.0) of the net object 'office'
-- removed the net object 'office' (id 101)
"""

# ... and by the time it asks for the lock on the levels resource.
REMOVED_BEFORE_THE_LOCK = """\
-- removing what the demo added, newest first
-- removed the firewall rule 'office to anywhere' (id 2)
-- removed item 103 (10.0.0.1) of the net object 'office'
-- removed item 102 (192.168.1.0/255.255.255.0) of the net object 'office'
-- removed the net object 'office' (id 101)
"""


def add_net_objects(appliance, names) -> None:
    """Adds net objects of the user's own, as own_appliance adds its: every request queued first,
    then the replies read."""
    with DbConnection(appliance.address) as conn:
        conn.check_version()
        conn.login("admin", "theirs")
        session = conn.open_session()
        for cid in [session.object_add(NETOBJECT, name, 0) for name in names]:
            conn.call(cid)


class Unanswered:
    """The next request with this code is neither carried out nor answered; `came` is set once it
    is there."""

    def __init__(self, appliance, code):
        self.came = threading.Event()
        appliance.reply_next(code, self)

    def __call__(self, conn, req):
        self.came.set()
        return []


class Shell(Terminal):
    """The demo started by a shell on a terminal that is its controlling terminal (the prompts go to
    /dev/tty), with a redirection of the shell's: `2>&-`, `>&-`, `>/dev/full`. Read and stopped as
    a Terminal."""

    def __init__(self, appliance, redirect: str):
        master, slave = os.openpty()
        # setsid: a session of its own whose controlling terminal is its standard input; setsid and
        # bash each exec the next, so proc.pid is the demo's, and its process group's.
        command = ["setsid", "--ctty", "bash", "-c", f'exec "$@" {redirect}', "bash", sys.executable, str(MANAGE),
                   "127.0.0.1", str(appliance.port), "admin"]
        self.proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=DEMO_ENV)
        os.close(slave)
        self.master, self.seen, self.read_to = master, b"", 0


@pytest.fixture
def shell():
    """shell(appliance, redirect): a Shell, stopped when the test ends."""
    with stopped_at_the_end(Shell) as make:
        yield make


def blocked_on_its_output(appliance, terminal) -> Terminal:
    """The demo with 3,000 net objects of the user's own to list and its standard output a pipe
    that nobody reads, once that pipe has no room left: the demo's writes wait for a reader. (Its
    lines before the list take far less than a pipe holds.)"""
    demo = terminal(appliance, piped=True)
    going_on(demo)
    # a writer of the same pipe of the test's own, to ask whether the pipe has room
    probe = os.open(f"/proc/{demo.proc.pid}/fd/1", os.O_WRONLY | os.O_NONBLOCK)
    try:
        deadline = time.monotonic() + WAIT
        while select.select([], [probe], [], 0)[1]:
            assert time.monotonic() < deadline and demo.proc.poll() is None, \
                f"the demo did not come to wait on its output; on the terminal:\n{demo.output}"
            time.sleep(0.01)
    finally:
        os.close(probe)
    return demo


# ---- signals


@pytest.mark.parametrize("signum, status, ending", [
    (signal.SIGINT, 130, "interrupted"),
    (signal.SIGTERM, 143, "terminated"),
    (signal.SIGHUP, 129, "hung up"),
], ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_a_signal_while_the_demo_waits_for_a_reply_ends_it_after_the_removals(own_appliance, terminal, signum,
                                                                             status, ending):
    appliance = own_appliance()
    before = holdings(appliance)
    demo = terminal(appliance)
    held_at(demo, appliance, REQ_STAT_GRAPH)
    demo.signal(signum)
    done, out = demo.finish()
    assert done == status, out
    assert out.endswith(REMOVED_BEFORE_THE_GRAPH + f"manage.py: {ending}\n"), out
    assert "Traceback" not in out, out
    assert holdings(appliance) == before


def test_a_terminal_that_closes_while_the_demo_waits_still_gets_the_removals_done(own_appliance, terminal):
    appliance = own_appliance()
    before = holdings(appliance)
    demo = terminal(appliance)
    held_at(demo, appliance, REQ_STAT_GRAPH)
    demo.hang_up()
    assert demo.finish()[0] == 129
    assert holdings(appliance) == before


@pytest.mark.parametrize("prompt, signum, status, ending", [
    ("Password: ", signal.SIGTERM, 143, "terminated"),
    ("Password: ", signal.SIGINT, 130, "interrupted"),
    ("Go on? [y/N] ", signal.SIGINT, 130, "interrupted"),
    ("Go on? [y/N] ", signal.SIGHUP, 129, "hung up"),
])
def test_a_signal_at_a_prompt_ends_its_line_and_gives_the_echo_back(fake_appliance, terminal, prompt, signum, status,
                                                                     ending):
    demo = terminal(fake_appliance)
    demo.expect("Password: ")
    assert not termios.tcgetattr(demo.master)[3] & termios.ECHO  # what the check below can see
    if prompt != "Password: ":
        demo.type("their password")
        demo.expect(prompt)
    demo.signal(signum)
    done, out = demo.finish()
    assert termios.tcgetattr(demo.master)[3] & termios.ECHO
    assert done == status, out
    assert out.endswith(f"{prompt}\nmanage.py: {ending}\n"), out
    assert out.startswith("Password: \n"), out
    assert fake_appliance.connections == []


INT, TERM, HUP = signal.SIGINT, signal.SIGTERM, signal.SIGHUP
ENDING = {INT: "manage.py: interrupted\n", TERM: "manage.py: terminated\n", HUP: "manage.py: hung up\n"}
NO_GRAPH = "manage.py: the appliance refused the statistics graph: no graph\n"
LEFT_BUT_THE_SHAPING_OBJECT = [
    "the firewall rule 'office to anywhere' (id 2)", "item 103 (10.0.0.1) of the net object 'office'",
    "item 102 (192.168.1.0/255.255.255.0) of the net object 'office'", "the net object 'office' (id 101)"]
# The removals stopped at the first one, the shaping object's, whose reply the appliance holds back.
STOPPED_AT_THE_FIRST = ("-- removing what the demo added, newest first\n",
                        "manage.py: left on the appliance: " + "; ".join(LEFT_BUT_THE_SHAPING_OBJECT) + "\n"
                        "manage.py: perhaps left on the appliance (no reply said either way): the shaping object "
                        "'demo' (id 256)\n", LEFT_BUT_THE_SHAPING_OBJECT)
# ... at the last one, the net object's.
STOPPED_AT_THE_LAST = (REMOVED_BEFORE_THE_GRAPH.removesuffix("-- removed the net object 'office' (id 101)\n"),
                       "manage.py: perhaps left on the appliance (no reply said either way): the net object 'office' "
                       "(id 101)\n", [])
FINISHED = (REMOVED_BEFORE_THE_GRAPH, "", [])


# Signals sent 1 ms apart: the first while the demo waits for the statistics graph ("steps"), or
# all while it waits for the reply to a removal after the graph was refused ("removals"); the
# rest once the appliance has that removal, which it carries out and holds the reply to. Signals
# that a busy machine delivers together are handled in the order of their numbers (SIGHUP, SIGINT,
# SIGTERM): each row sends them in that order, so that it holds either way.
@pytest.mark.parametrize("first_at, signals, removal, status, ending", [
    ("steps", (INT, INT), REQ_SHAPING_OBJECT_REMOVE, 130, STOPPED_AT_THE_FIRST),
    ("steps", (TERM, TERM), REQ_OBJECT_REMOVE, 143, STOPPED_AT_THE_LAST),
    ("removals", (INT, TERM), REQ_SHAPING_OBJECT_REMOVE, 130, STOPPED_AT_THE_FIRST),
    ("removals", (TERM,), REQ_SHAPING_OBJECT_REMOVE, 143, FINISHED),
    # a closed window, a dropped ssh session, a login session that stops: nothing stops them
    ("removals", (HUP, HUP), REQ_SHAPING_OBJECT_REMOVE, 129, FINISHED),
    ("removals", (HUP, TERM), REQ_SHAPING_OBJECT_REMOVE, 129, FINISHED),
    ("steps", (HUP, INT, TERM), REQ_OBJECT_REMOVE, 129, FINISHED),
    ("steps", (INT, HUP, TERM), REQ_SHAPING_OBJECT_REMOVE, 130, FINISHED),
])
def test_a_later_signal_stops_the_removals_unless_a_hang_up_came(own_appliance, terminal, first_at, signals, removal,
                                                                   status, ending):
    removed, closing, left = ending
    appliance = own_appliance()
    before = holdings(appliance)
    demo = terminal(appliance)
    first, signals = signals[0], list(signals)
    if first_at == "steps":
        held_at(demo, appliance, REQ_STAT_GRAPH)
        held = Held(appliance, removal)
        demo.signal(signals.pop(0))
    else:
        appliance.reply_next(REQ_STAT_GRAPH, lambda c, req: reply(REPLY_ERROR, req, error="no graph"))
        held = held_at(demo, appliance, removal)
    assert held.came.wait(WAIT)
    for signum in signals:
        time.sleep(0.001)
        demo.signal(signum)
    if ending is FINISHED:
        held.release()
    done, out = demo.finish()
    assert done == status, out
    assert out.endswith(removed + NO_GRAPH * (first_at == "removals") + ENDING[first] + closing), out
    assert "Traceback" not in out, out
    assert still_there(appliance) == left
    if not left:
        assert holdings(appliance) == before


def test_ctrl_c_while_the_release_s_reply_is_on_its_way_reads_it_in_the_removals(own_appliance, terminal):
    appliance = own_appliance()
    before = holdings(appliance)
    demo = terminal(appliance)
    held = Held(appliance, REQ_TRANSACTION_ROLLBACK, then=lambda conn: demo.signal(signal.SIGINT))
    going_on(demo)
    demo.expect("-- removing what the demo added, newest first")
    held.release()  # the appliance released the lock, and says so
    status, out = demo.finish()
    assert status == 130, out
    assert out.endswith("-- levels resource locked by admin\n" + removals(4, "-- released the lock on the levels resource\n")
                        + "manage.py: interrupted\n"), out
    assert holdings(appliance) == before


def test_a_signal_between_an_addition_s_request_and_its_counting_still_removes_it(own_appliance, monkeypatch,
                                                                                  capfd):
    appliance = own_appliance()
    before = holdings(appliance)
    monkeypatch.setattr(manage, "fake_appliance", lambda level: contextlib.nullcontext(appliance.address))
    counted = changes.Record.sent

    def sent(record, change):
        if change.what == "the firewall rule 'office to anywhere'":  # its request is queued, not yet counted
            signal.raise_signal(signal.SIGINT)
        return counted(record, change)
    monkeypatch.setattr(changes.Record, "sent", sent)
    earlier = signal.signal(signal.SIGINT, lambda signum, frame: None)  # not pytest's, should the demo not take it
    try:
        assert manage.main([], prog="manage.py") == 130
    finally:
        signal.signal(signal.SIGINT, earlier)
    out, err = capfd.readouterr()
    assert out.endswith(REMOVED_BEFORE_THE_LOCK), out
    assert err == "manage.py: interrupted\n"
    assert holdings(appliance) == before


# The demo run by a caller inside an `except` of its own, the removals stopped by two signals that
# come once item 102 is removed: the caller's exception ended no step, and is said nowhere; a step's
# failure is still said first.
@pytest.mark.parametrize("graph, failure", [
    (None, ""),
    (lambda c, req: reply(REPLY_ERROR, req, error="no graph"), NO_GRAPH),
], ids=["every step done", "a failed step"])
def test_a_signal_that_stops_the_removals_says_no_exception_of_the_caller_s(own_appliance, monkeypatch, capfd, graph,
                                                                           failure):
    appliance = own_appliance()
    if graph:
        appliance.reply_next(REQ_STAT_GRAPH, graph)
    monkeypatch.setattr(manage, "fake_appliance", lambda level: contextlib.nullcontext(appliance.address))
    undo = changes.Record.undo

    def undone(record, change):
        undo(record, change)
        if change.what == "item 102 (192.168.1.0/255.255.255.0) of the net object 'office'":
            signal.raise_signal(signal.SIGINT)
            signal.raise_signal(signal.SIGTERM)  # the later one stops the removals at their next wait
    monkeypatch.setattr(changes.Record, "undo", undone)
    # not pytest's handlers, should the demo not take the signals
    earlier = {signum: signal.signal(signum, lambda signum, frame: None) for signum in (INT, TERM)}
    try:
        try:
            raise LookupError("the caller's own")
        except LookupError:
            status = manage.main([], prog="manage.py")
    finally:
        for signum, handler in earlier.items():
            signal.signal(signum, handler)
    assert status == 130
    out, err = capfd.readouterr()
    assert out.endswith("-- removed item 103 (10.0.0.1) of the net object 'office'\n"), out
    assert err == failure + "manage.py: interrupted\n" \
        "manage.py: left on the appliance: the net object 'office' (id 101)\n"
    assert still_there(appliance) == ["the net object 'office' (id 101)"]


# ---- an output that nobody reads


def test_ctrl_c_while_nobody_reads_the_output_ends_the_demo_after_the_removals(own_appliance, terminal):
    appliance = own_appliance()
    add_net_objects(appliance, [f"net {i}" for i in range(3000)])
    before = holdings(appliance)
    demo = blocked_on_its_output(appliance, terminal)
    demo.signal(signal.SIGINT)
    status, out = demo.finish()
    assert status == 130, out
    assert out.endswith("Go on? [y/N] y\nmanage.py: interrupted\n"), out
    assert "Traceback" not in out, out
    assert holdings(appliance) == before


# ---- a lost connection


# The removals of the additions up to the firewall rule once the connection is lost, and the
# closing line that names them.
NOT_REMOVED_WITH_THE_CONNECTION_LOST = "".join(f"-- {what} not removed: the connection was lost\n"
                                               for what in LEFT_BUT_THE_SHAPING_OBJECT)
LEFT_WITH_THE_CONNECTION_LOST = "manage.py: left on the appliance: " + "; ".join(LEFT_BUT_THE_SHAPING_OBJECT) + "\n"


@pytest.mark.parametrize("drop, how", [
    (lambda c: c.reset(), "connection reset by the appliance (104)"),
    (lambda c: c.close(), "the appliance closed it"),
], ids=["reset", "closed"])
def test_a_connection_lost_at_the_lock_s_release_ends_the_steps_there(own_appliance, terminal, drop, how):
    appliance = own_appliance()
    appliance.reply_next(REQ_TRANSACTION_ROLLBACK, lambda c, req: drop(c) or [])
    status, out = answered(terminal(appliance), "yes")
    assert status == 1, out
    assert out.endswith(
        "-- levels resource locked by admin\n"
        "-- removing what the demo added, newest first\n" + NOT_REMOVED_WITH_THE_CONNECTION_LOST
        + f"manage.py: the connection to the appliance was lost: {how}\n" + LEFT_WITH_THE_CONNECTION_LOST
        + "manage.py: perhaps left on the appliance (no reply said either way): the lock on the levels resource\n"), out
    assert "Traceback" not in out, out
    assert still_there(appliance) == [
        "the firewall rule 'office to anywhere' (id 2)", "item 103 (10.0.0.1) of the net object 'office'",
        "item 102 (192.168.1.0/255.255.255.0) of the net object 'office'", "the net object 'office' (id 101)",
        "the lock on the levels resource"]


def test_a_connection_lost_during_the_removals_is_said_and_what_is_left_named(own_appliance, terminal):
    appliance = own_appliance()
    appliance.reply_next(REQ_SHAPING_OBJECT_REMOVE, lambda c, req: c.reset() or [])
    status, out = answered(terminal(appliance), "yes")
    assert status == 1, out
    assert out.endswith(
        "-- removing what the demo added, newest first\n"
        "-- removed the file cxclient-demo.txt in the documentation category\n"
        "-- the shaping object 'demo' (id 256) perhaps not removed: no reply came to its removal: the connection "
        "was lost\n" + NOT_REMOVED_WITH_THE_CONNECTION_LOST
        + "manage.py: the connection to the appliance was lost: connection reset by the appliance (104)\n"
        + LEFT_WITH_THE_CONNECTION_LOST
        + "manage.py: perhaps left on the appliance (no reply said either way): the shaping object 'demo' (id 256)\n"
    ), out
    assert "Traceback" not in out, out
    assert still_there(appliance) == [
        "the shaping object 'demo' (id 256)", "the firewall rule 'office to anywhere' (id 2)",
        "item 103 (10.0.0.1) of the net object 'office'", "item 102 (192.168.1.0/255.255.255.0) of the net object "
        "'office'", "the net object 'office' (id 101)"]


def test_a_request_still_queued_when_the_connection_is_lost_is_named_nowhere(own_appliance, monkeypatch, capfd):
    """The first item's request is queued when the appliance resets the connection: it never
    leaves the demo, and only the net object, sent and made, is named."""
    appliance = own_appliance()
    monkeypatch.setattr(manage, "fake_appliance", lambda level: contextlib.nullcontext(appliance.address))
    counted = changes.Record.sent

    def sent(record, change):
        if change.what == "the item 192.168.1.0/255.255.255.0 of the net object 'office'":  # queued, not flushed
            appliance.connection(1).reset()  # the demo's: the first is own_appliance's
            # the reset has reached the demo's socket (nothing else comes to it): no send gets through
            assert select.select([change.conn.sock], [], [], WAIT)[0]
        return counted(record, change)
    monkeypatch.setattr(changes.Record, "sent", sent)
    assert manage.main([], prog="manage.py") == 1
    out, err = capfd.readouterr()
    assert out.endswith("-- removing what the demo added, newest first\n"
                        "-- the net object 'office' (id 101) not removed: the connection was lost\n"), out
    assert err == ("manage.py: the connection to the appliance was lost: a write to it failed\n"
                   "manage.py: left on the appliance: the net object 'office' (id 101)\n")
    assert still_there(appliance) == ["the net object 'office' (id 101)"]


# ---- refusals


# How the lock step ends: what follows the firewall rule list, and the end of the output.
LOCK_REFUSED = ("-- removing what the demo added, newest first\n", REMOVED_BEFORE_THE_LOCK
                + "manage.py: the appliance refused the request for the lock on the levels resource: not now\n")


@pytest.mark.parametrize("kind, status, shown, ending", [
    (REPLY_ERROR, 1, *LOCK_REFUSED),
    (REPLY_CRITICAL, 1, *LOCK_REFUSED),
    # someone else holds it: shown, and the demo goes on
    (REPLY_LOCK, 0, "-- levels resource not locked: not now\n-- shaping object 'demo' added: id 256",
     REMOVALS + "-- done\n"),
], ids=["error", "critical", "lock"])
def test_a_refused_lock_fails_the_step_unless_someone_else_holds_it(own_appliance, terminal, kind, status, shown,
                                                                   ending):
    appliance = own_appliance()
    before = holdings(appliance)
    appliance.reply_next(REQ_TRANSACTION_BEGIN, lambda c, req: reply(kind, req, error="not now"))
    done, out = answered(terminal(appliance), "yes")
    assert done == status, out
    assert "; no conditions\n" + shown in out, out
    assert out.endswith(ending), out
    assert "Traceback" not in out, out
    assert holdings(appliance) == before


@pytest.mark.parametrize("code, text, last, before_it", [
    (REQ_SESSION_NEW, "too many sessions", "manage.py: the appliance refused the session: too many sessions",
     "-- logged in as admin;"),
    (REQ_AUTH, "wrong password", "manage.py: the appliance refused the login: wrong password",
     "-- version check passed:"),
], ids=["session", "login"])
def test_a_refused_login_or_session_ends_the_demo_in_one_line(own_appliance, terminal, code, text, last, before_it):
    appliance = own_appliance()
    before = holdings(appliance)
    appliance.reply_next(code, lambda c, req: reply(REPLY_ERROR, req, error=text))
    status, out = answered(terminal(appliance), "yes")
    lines = out.splitlines()
    assert (status, lines[-1]) == (1, last), out
    assert lines[-2].startswith(before_it), out
    assert "Traceback" not in out, out
    assert holdings(appliance) == before


# ---- an appliance text that would break a line

TEXT = "not running\nrestart it with: x\x1b[31m"
ESCAPED = r"not running\nrestart it with: x\x1b[31m"


def saying(kind):
    """A reply of this kind whose text is TEXT."""
    return lambda c, req: reply(kind, req, error=TEXT)


def locked_by_text(c, req):
    """The resource list, with the levels resource locked by a user named TEXT."""
    return data_replies(req, [Resource(7, "levels").record(TEXT)])


@pytest.mark.parametrize("code, answer, line, status, last, left", [
    (REQ_PING, saying(REPLY_ERROR), f"manage.py: the appliance refused the ping: {ESCAPED}", 1,
     f"manage.py: the appliance refused the ping: {ESCAPED}", []),
    (REQ_SHAPING_OBJECT_REMOVE, saying(REPLY_ERROR), f"-- the shaping object 'demo' (id 256) not removed: {ESCAPED}", 1,
     "manage.py: left on the appliance: the shaping object 'demo' (id 256)", ["the shaping object 'demo' (id 256)"]),
    # the lock holder's text, and the demo goes on
    (REQ_TRANSACTION_BEGIN, saying(REPLY_LOCK), f"-- levels resource not locked: {ESCAPED}", 0, "-- done", []),
    # a name the appliance lists: the lock's holder
    (REQ_RESOURCE_LIST, locked_by_text, f"-- levels resource locked by {ESCAPED}", 0, "-- done", []),
], ids=["failure line", "removal line", "step line", "listed name"])
def test_an_appliance_text_with_control_characters_stays_on_one_line(own_appliance, terminal, code, answer, line,
                                                                      status, last, left):
    appliance = own_appliance()
    appliance.reply_next(code, answer)
    done, out = answered(terminal(appliance), "yes")
    assert done == status, out
    assert f"\n{line}\n" in out, out
    assert "\x1b" not in out and "Traceback" not in out, out
    assert out.splitlines()[-1] == last, out
    assert still_there(appliance) == left


# ---- outputs closed, full, or of an encoding that cannot carry a name


def test_a_closed_standard_error_stops_nothing_ctrl_c_needs(own_appliance, shell):
    appliance = own_appliance()
    before = holdings(appliance)
    demo = shell(appliance, "2>&-")
    held_at(demo, appliance, REQ_STAT_GRAPH)
    demo.signal(signal.SIGINT)
    status, out = demo.finish()
    assert status == 130, out
    assert out.endswith(REMOVED_BEFORE_THE_GRAPH), out
    assert "manage.py:" not in out, out
    assert holdings(appliance) == before


@pytest.mark.parametrize("redirect, last", [
    (">&-", "manage.py: the standard output was closed"),
    (">/dev/full", "manage.py: the standard output could not be written: no space left on device"),
], ids=["closed", "full"])
def test_an_output_closed_or_full_from_the_start_ends_the_demo_before_it_connects(own_appliance, shell, redirect,
                                                                                 last):
    appliance = own_appliance()
    before = holdings(appliance)
    demo = shell(appliance, redirect)
    going_on(demo)
    status, out = demo.finish()
    assert status == 1, out
    assert out.endswith(f"Go on? [y/N] y\n{last}\n"), out
    assert "Traceback" not in out, out
    assert len(appliance.connections) == 1  # own_appliance's own
    assert holdings(appliance) == before


@pytest.mark.parametrize("encoding, name", [
    ("ascii", rb"'B\xfcro \u6771\u4eac'"),
    ("latin-1", b"'B\xfcro \\u6771\\u4eac'"),
], ids=["ascii", "latin-1"])
def test_a_name_the_output_s_encoding_cannot_carry_is_shown_escaped(own_appliance, terminal, encoding, name):
    appliance = own_appliance()
    add_net_objects(appliance, ["B\u00fcro \u6771\u4eac"])
    before = holdings(appliance)
    demo = terminal(appliance, env=dict(DEMO_ENV, PYTHONIOENCODING=encoding))
    status, out = answered(demo, "yes")
    assert status == 0, out
    assert b"\r\n-- net object 101 " + name + b": no items\r\n" in demo.seen, demo.seen
    assert out.endswith("-- done\n"), out
    assert "Traceback" not in out, out
    assert holdings(appliance) == before
