"""The demo's record of what it changed (examples/changes.py), over a scripted connection: the line
each change's state gives, what undoing makes of each reply or failure, and the closing lines that
name what may still be on the appliance."""
import pathlib
import signal
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from changes import Addition, ClientZone, Failure, Lock, Record, State, Upload, line  # noqa: E402
from console import Interrupted  # noqa: E402
from dbclient import ConnectionLost  # noqa: E402

OK, ERROR, CRITICAL, LOCKED = 1, 2, 3, 4
NOT_QUEUED = object()  # a removal whose request the module did not queue (cid 0)

NET_OBJECT = "the net object 'office'"
SHAPING = "the shaping object 'demo'"
FILE = "the file demo.txt in the documentation category"
LOCK_WHAT = "the lock on the levels resource"
ZONE = "the client statistics zone 'manage.py'"
PERHAPS = "perhaps left on the appliance (no reply said either way): "
KEPT = ("perhaps left on the live daemon (the live protocol has no request that removes it, and whether the daemon "
        "drops it when the connection closes is not known): ")


class Msg:
    """A reply: its kind, error text and the new id it carries."""

    def __init__(self, kind=OK, error="", value=None):
        self.kind, self.error, self.value = kind, error, value

    def get_type(self):
        return self.kind

    def get_error(self):
        return self.error


class FakeConn:
    """A connection whose replies are scripted per cid: call(cid) gives the Msg or raises the
    exception scripted for it (a list: one each call, in order). `failing` makes flush (and so call)
    raise; a ConnectionLost raised marks the connection lost, as the real one does."""

    class db:
        MSG_TYPE_OK, MSG_TYPE_ERROR, MSG_TYPE_CRITICAL, MSG_TYPE_LOCK = OK, ERROR, CRITICAL, LOCKED

    def __init__(self):
        self.replies = {}
        self.lost = None
        self.sends = 0
        self.failing = None
        self.removed = []  # the keys whose removal was queued, in order
        self._next = 100

    def request(self, reply) -> int:
        """Queues a request whose reply will be `reply`: its cid."""
        self._next += 1
        self.replies[self._next] = reply
        return self._next

    def _raise(self, e):
        if isinstance(e, ConnectionLost):
            self.lost = e
        raise e

    def flush(self):
        if self.failing:
            self._raise(self.failing)
        self.sends += 1

    def call(self, cid):
        self.flush()  # as the real connection, which sends what is queued before it reads
        reply = self.replies[cid]
        if isinstance(reply, list):
            reply = reply.pop(0)
        else:
            del self.replies[cid]
        if isinstance(reply, BaseException):
            self._raise(reply)
        return reply

    def lose(self):
        self.lost = self.failing = ConnectionLost("the appliance closed it")


def add(record, conn, what, new_id, *, reply=None, removal=None, read=True, **options):
    """Files the addition of `what`, whose reply is `reply` (OK with new_id) and whose removal's
    reply is `removal` (OK); read: its reply is read now, as the step does."""
    def remove(key):
        conn.removed.append(key)
        return 0 if removal is NOT_QUEUED else conn.request(Msg() if removal is None else removal)
    change = record.sent(Addition(conn, conn.request(Msg(value=new_id) if reply is None else reply), what,
                                  handle=lambda msg: (msg.value, "stamp"), remove=remove, **options))
    if read:
        change.reply()
    return change


def upload(record, conn, *, removal=None, listed=lambda: True):
    """Files a file sent to the file service (no reply of its own), made."""
    change = record.sent(Upload(conn, FILE, listed=listed,
                                remove=lambda: conn.request(Msg() if removal is None else removal)))
    change.mark_made()
    return change


def lock(record, conn, *, release=None):
    """Files the lock, taken, whose release's reply is `release` (OK)."""
    change = record.sent(Lock(conn, conn.request(Msg()), LOCK_WHAT,
                              release=lambda: conn.request(Msg() if release is None else release)))
    change.reply()
    return change


def undone(record):
    said = []
    record.undo_all(said.append)
    return said


KINDS = {
    "addition": lambda conn: Addition(conn, 1, SHAPING, handle=None, remove=None),
    "lock": lambda conn: Lock(conn, 1, LOCK_WHAT, release=None),
    "upload": lambda conn: Upload(conn, FILE, remove=None, listed=None),
}


@pytest.mark.parametrize("kind, state, why, expected", [
    ("addition", State.REMOVED, "", "removed the shaping object 'demo'"),
    ("addition", State.REMOVED, "not there", "the shaping object 'demo': not there"),
    ("addition", State.REFUSED, "in use", "the shaping object 'demo' not removed: in use"),
    ("addition", State.MADE, "the connection was lost", "the shaping object 'demo' not removed: the connection was lost"),
    ("addition", State.SENT, "no reply came to its addition",
     "the shaping object 'demo' perhaps not removed: no reply came to its addition"),
    ("addition", State.UNKNOWN, "no reply came to its removal",
     "the shaping object 'demo' perhaps not removed: no reply came to its removal"),
    ("lock", State.REMOVED, "", "released the lock on the levels resource"),
    ("lock", State.REFUSED, "no transaction", "the lock on the levels resource not released: no transaction"),
    ("lock", State.UNKNOWN, "no reply came to its release",
     "the lock on the levels resource perhaps not released: no reply came to its release"),
    ("upload", State.REMOVED, "", "removed the file demo.txt in the documentation category"),
    ("upload", State.SENT, "no reply came to its upload",
     "the file demo.txt in the documentation category perhaps not removed: no reply came to its upload"),
])
def test_line_says_the_state_in_words(kind, state, why, expected):
    change = KINDS[kind](FakeConn())
    change.state, change.why = state, why
    assert line(change) == expected


@pytest.mark.parametrize("setup, removal, said, closing", [
    (None, None, f"removed {SHAPING} (id 9)", []),
    (None, Msg(ERROR, "in use"), f"{SHAPING} (id 9) not removed: in use", [f"left on the appliance: {SHAPING} (id 9)"]),
    (None, Msg(ERROR), f"{SHAPING} (id 9) not removed: no reason given (a reply of kind 2)",
     [f"left on the appliance: {SHAPING} (id 9)"]),
    (None, NOT_QUEUED, f"{SHAPING} (id 9) not removed: its removal was not queued",
     [f"left on the appliance: {SHAPING} (id 9)"]),
    (None, TimeoutError("the appliance did not answer in time"),
     f"{SHAPING} (id 9) perhaps not removed: no reply came to its removal: the appliance did not answer in time",
     [f"{PERHAPS}{SHAPING} (id 9)"]),
    (None, ConnectionLost("the appliance closed it"),
     f"{SHAPING} (id 9) perhaps not removed: no reply came to its removal: the connection was lost",
     [f"{PERHAPS}{SHAPING} (id 9)"]),
    # some of the removal may have gone out, and the rest may go with a later flush
    (lambda conn: setattr(conn, "failing", TimeoutError("the appliance did not answer in time")), None,
     f"{SHAPING} (id 9) perhaps not removed: its removal was not sent in full: the appliance did not answer in time",
     [f"{PERHAPS}{SHAPING} (id 9)"]),
    (lambda conn: setattr(conn, "failing", ConnectionLost("a write to it failed")), None,
     f"{SHAPING} (id 9) not removed: its removal was not sent: the connection was lost",
     [f"left on the appliance: {SHAPING} (id 9)"]),
    (FakeConn.lose, None, f"{SHAPING} (id 9) not removed: the connection was lost",
     [f"left on the appliance: {SHAPING} (id 9)"]),
])
def test_undoing_a_made_addition(setup, removal, said, closing):
    conn, record = FakeConn(), Record()
    add(record, conn, SHAPING, 9, removal=removal)
    if setup:
        setup(conn)
    assert undone(record) == ["-- removing what the demo added, newest first", f"-- {said}"]
    assert record.closing() == closing


def test_closing_lines_name_the_newest_first_across_kinds():
    conn, record = FakeConn(), Record()
    add(record, conn, NET_OBJECT, 5, removal=TimeoutError("the appliance did not answer in time"))
    taken = lock(record, conn, release=Msg(ERROR, "no transaction"))
    record.undo(taken)
    assert line(taken) == f"{LOCK_WHAT} not released: no transaction"
    add(record, conn, SHAPING, 9, removal=Msg(ERROR, "in use"))
    upload(record, conn, removal=TimeoutError("the appliance did not answer in time"))
    undone(record)
    assert record.closing() == [
        f"left on the appliance: {SHAPING} (id 9); {LOCK_WHAT}",
        f"{PERHAPS}{FILE}; {NET_OBJECT} (id 5)",
    ]


def test_items_go_with_their_net_object_whatever_their_own_removal_gave():
    conn, record = FakeConn(), Record()
    net = add(record, conn, NET_OBJECT, 5)
    add(record, conn, "the item 192.168.1.0/24", 6, removal=Msg(ERROR, "in use"), within=net)
    add(record, conn, "the item 10.0.0.1", 7, removal=TimeoutError("the appliance did not answer in time"), within=net)
    add(record, conn, "the item 10.0.0.2", 8, reply=TimeoutError("the appliance did not answer in time"), read=False,
        within=net)
    assert undone(record) == [
        "-- removing what the demo added, newest first",
        "-- the item 10.0.0.2 perhaps not removed: no reply came to its addition: the appliance did not answer in time",
        "-- the item 10.0.0.1 (id 7) perhaps not removed: no reply came to its removal: the appliance did not answer "
        "in time",
        "-- the item 192.168.1.0/24 (id 6) not removed: in use",
        f"-- removed {NET_OBJECT} (id 5)",
    ]
    assert [line(c) for c in record.changes[1:]] == [
        f"the item 192.168.1.0/24 (id 6): removed with {NET_OBJECT} (id 5)",
        f"the item 10.0.0.1 (id 7): removed with {NET_OBJECT} (id 5)",
        f"the item 10.0.0.2: removed with {NET_OBJECT} (id 5)",
    ]
    assert record.closing() == []


def test_items_stay_named_when_their_net_object_stays():
    conn, record = FakeConn(), Record()
    net = add(record, conn, NET_OBJECT, 5, removal=Msg(ERROR, "in use"))
    add(record, conn, "the item 10.0.0.1", 7, removal=Msg(ERROR, "in use"), within=net)
    undone(record)
    assert record.closing() == [f"left on the appliance: the item 10.0.0.1 (id 7); {NET_OBJECT} (id 5)"]


def failing_check():
    raise RuntimeError("the file list was refused")


@pytest.mark.parametrize("listed, said, closing", [
    (lambda: False, f"{FILE}: not there", []),
    (lambda: True, f"{FILE} not removed: no such category", [f"left on the appliance: {FILE}"]),
    # a check that fails says nothing either way: the refusal stands
    (failing_check, f"{FILE} not removed: no such category", [f"left on the appliance: {FILE}"]),
])
def test_a_refused_file_removal_asks_whether_the_file_is_there(listed, said, closing):
    conn, record = FakeConn(), Record()
    upload(record, conn, removal=Msg(ERROR, "no such category"), listed=listed)
    assert undone(record)[1:] == [f"-- {said}"]
    assert record.closing() == closing


@pytest.mark.parametrize("reply, said, removed, closing", [
    (Msg(value=42), f"removed {SHAPING} (id 42)", [42], []),
    (Msg(ERROR, "name taken"),
     f"{SHAPING}: not added: the appliance refused the addition of {SHAPING}: name taken", [], []),
    (ConnectionLost("the appliance closed it"),
     f"{SHAPING} perhaps not removed: no reply came to its addition: the connection was lost", [],
     [f"{PERHAPS}{SHAPING}"]),
])
def test_undoing_an_addition_whose_reply_was_not_read(reply, said, removed, closing):
    conn, record = FakeConn(), Record()
    add(record, conn, SHAPING, None, reply=reply, read=False)
    assert undone(record)[1:] == [f"-- {said}"]
    assert conn.removed == removed
    assert record.closing() == closing


def test_a_request_still_queued_when_the_connection_was_lost_left_nothing():
    conn, record = FakeConn(), Record()
    add(record, conn, NET_OBJECT, None, read=False)
    conn.flush()
    conn.lose()
    add(record, conn, SHAPING, None, read=False)  # queued after the loss: never sent
    assert undone(record) == [
        "-- removing what the demo added, newest first",
        f"-- {NET_OBJECT} perhaps not removed: no reply came to its addition: the connection was lost",
    ]
    assert conn.removed == []
    assert record.closing() == [f"{PERHAPS}{NET_OBJECT}"]


def test_a_signal_at_a_removals_reply_leaves_every_change_named():
    conn, record = FakeConn(), Record()
    add(record, conn, NET_OBJECT, 5)
    add(record, conn, SHAPING, 9, removal=Interrupted(signal.SIGINT))  # the second signal, at the wait
    upload(record, conn)
    said = []
    with pytest.raises(Interrupted):
        record.undo_all(said.append)
    assert said == ["-- removing what the demo added, newest first", f"-- removed {FILE}"]
    assert record.closing() == [f"left on the appliance: {NET_OBJECT} (id 5)", f"{PERHAPS}{SHAPING} (id 9)"]


def test_a_fault_in_one_undoing_is_said_and_the_rest_are_undone():
    conn, record = FakeConn(), Record()
    add(record, conn, NET_OBJECT, 5)
    add(record, conn, SHAPING, 9, removed=lambda msg: {}["stamp"])
    assert undone(record) == [
        "-- removing what the demo added, newest first",
        f"-- {SHAPING} (id 9) perhaps not removed: KeyError: 'stamp'",
        f"-- removed {NET_OBJECT} (id 5)",
    ]
    assert record.closing() == [f"{PERHAPS}{SHAPING} (id 9)"]


@pytest.mark.parametrize("kind, text", [
    (Addition, "the addition of the shaping object 'demo' was not queued"),
    (Lock, "the request of the lock on the levels resource was not queued"),
])
def test_a_request_not_queued_fails_the_step(kind, text):
    record = Record()
    what = SHAPING if kind is Addition else LOCK_WHAT
    with pytest.raises(Failure) as failure:
        record.sent(kind(FakeConn(), 0, what, **({"handle": None, "remove": None} if kind is Addition else
                                                  {"release": None})))
    assert str(failure.value) == text
    assert record.changes == []


def test_nothing_to_undo_says_nothing():
    record = Record()
    assert undone(record) == []
    assert record.closing() == []


@pytest.mark.parametrize("later, said, closing", [
    # the reply was on its way when the signal came: the removals read it
    (Msg(), f"released {LOCK_WHAT}", []),
    (Msg(ERROR, "no transaction"), f"{LOCK_WHAT} not released: no transaction", [f"left on the appliance: {LOCK_WHAT}"]),
    (TimeoutError("the appliance did not answer in time"),
     f"{LOCK_WHAT} perhaps not released: no reply came to its release: the appliance did not answer in time",
     [f"{PERHAPS}{LOCK_WHAT}"]),
])
def test_an_undoing_whose_reply_a_signal_kept_from_being_read_is_read_in_the_removals(later, said, closing):
    conn, record = FakeConn(), Record()
    add(record, conn, NET_OBJECT, 5)
    taken = lock(record, conn, release=[Interrupted(signal.SIGINT), later])
    with pytest.raises(Interrupted):
        record.undo(taken)  # the step's own release, interrupted while its reply is awaited
    assert undone(record) == ["-- removing what the demo added, newest first", f"-- {said}",
                              f"-- removed {NET_OBJECT} (id 5)"]
    assert record.closing() == closing


def test_a_loss_found_in_the_removals_drops_what_never_left_from_every_line():
    conn, record = FakeConn(), Record()
    add(record, conn, NET_OBJECT, 5)
    add(record, conn, SHAPING, None, read=False)  # queued, and no flush since
    conn.failing = ConnectionLost("a write to it failed")  # found by the flush before the reply is read
    assert undone(record) == ["-- removing what the demo added, newest first",
                              f"-- {NET_OBJECT} (id 5) not removed: the connection was lost"]
    assert conn.removed == []
    assert record.closing() == [f"left on the appliance: {NET_OBJECT} (id 5)"]


def test_an_appliance_text_in_a_removal_line_is_escaped():
    conn, record = FakeConn(), Record()
    add(record, conn, SHAPING, 9, removal=Msg(ERROR, "in use\nby\x1b[2J"))
    assert undone(record)[1:] == [f"-- {SHAPING} (id 9) not removed: in use\\nby\\x1b[2J"]


def test_a_signal_while_an_undoing_is_sent_leaves_its_reply_to_the_removals():
    conn, record = FakeConn(), Record()
    taken = lock(record, conn)
    conn.failing = Interrupted(signal.SIGINT)  # at the wait for room to send the release
    with pytest.raises(Interrupted):
        record.undo(taken)
    assert record.closing() == [f"{PERHAPS}{LOCK_WHAT}"]
    conn.failing = None
    assert undone(record) == ["-- removing what the demo added, newest first", f"-- released {LOCK_WHAT}"]
    assert record.closing() == []


@pytest.mark.parametrize("then, closing", [
    # sent: named after the removals, whatever became of the connection since
    (FakeConn.flush, [f"{KEPT}{ZONE}"]),
    (lambda live: (live.flush(), live.lose()), [f"{KEPT}{ZONE}"]),
    # still queued when the connection was lost: it never left the demo
    (FakeConn.lose, []),
], ids=["sent", "sent, then the connection lost", "queued when the connection was lost"])
def test_a_client_zone_is_never_removed_and_named_once_its_registration_left(then, closing):
    conn, live, record = FakeConn(), FakeConn(), Record()
    add(record, conn, SHAPING, 9)
    record.sent(ClientZone(live, ZONE))
    then(live)
    assert undone(record) == ["-- removing what the demo added, newest first", f"-- removed {SHAPING} (id 9)"]
    assert record.closing() == closing
    assert not record.left()  # the zone alone fails nothing
