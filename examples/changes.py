"""The record of what the demo changes on an appliance: each change with its state, how it is
undone, and the lines that say what was removed and what may be left.

A change counts from the moment its request is queued (`Record.sent`), so that whatever ends the
demo after that, the change is undone or named. Its state says what is known of it:

    SENT     its request is queued or sent, and no reply has said yet whether it was carried out
    MADE     the appliance carried it out (an addition: under its new id), and it is not undone
    REMOVED  undone, or nothing of it was made (or its request never left the demo)
    REFUSED  the appliance refused to undo it
    UNKNOWN  its undoing was sent, and no reply said whether it was carried out

MADE and REFUSED are left on the appliance; SENT and UNKNOWN perhaps left. `line` turns a change's
state into words, and the closing lines read the same states. There are four kinds of change: an
`Addition` (removed by its new id), the `Lock` (released by a rollback), an `Upload` (removed by its
name), and a `ClientZone` registered with the live daemon, which nothing undoes: the removals pass
it over, and the closing lines name it in a line of its own once its registration may have left the
demo.
"""
from __future__ import annotations

import enum
from typing import Callable

from console import one_line
from dbclient import ConnectionLost


class State(enum.Enum):
    SENT = "sent"
    MADE = "made"
    REMOVED = "removed"
    REFUSED = "refused"
    UNKNOWN = "unknown"


LEFT = (State.MADE, State.REFUSED)
PERHAPS_LEFT = (State.SENT, State.UNKNOWN)


class Failure(Exception):
    """A step failed: its text says why, in words."""


class Refusal(Failure):
    """The appliance said no to a request: nothing of it was carried out."""


class LockHeld(Refusal):
    """Someone else holds the lock asked for."""


def refusal(msg) -> str:
    """Why a reply says no: the appliance's text (escaped: it joins a line), else its kind."""
    text = msg.get_error()
    return one_line(text) if text else f"no reason given (a reply of kind {msg.get_type()})"


def refused(what: str, msg) -> Refusal:
    """The step's failure for a reply that says no to `what`."""
    return Refusal(f"the appliance refused {what}: {refusal(msg)}")


def failed(conn, msg) -> bool:
    """Whether the module reads msg as a failure: an error, critical or lock reply."""
    db = conn.db
    return msg.get_type() in (db.MSG_TYPE_ERROR, db.MSG_TYPE_CRITICAL, db.MSG_TYPE_LOCK)


def accepted(conn, msg, what: str):
    """msg, unless it is a failure (error, critical or lock): then Refusal (refused)."""
    if failed(conn, msg):
        raise refused(what, msg)
    return msg


class Change:
    """One change on the appliance named `what`, made over `conn` (a DbConnection; a LiveConnection
    for a ClientZone) by the request queued under `cid` (None for one without a reply of its own,
    an upload or a zone). A kind of change says
    how the reply to its request is read (`read`), what its undoing needs of the result (`key_of`),
    how its undoing is queued (`undo_request`) and confirmed (`confirms`), and its words: it is
    MADE_WORD ("added") by its REQUEST_WORD ("addition"), and UNDONE_WORD ("removed") by its
    UNDOING_WORD ("removal").
    `within` is the change it goes with (an item with its net object): when that one is removed,
    this one is gone too."""

    MADE_WORD, REQUEST_WORD, UNDONE_WORD, UNDOING_WORD = "added", "addition", "removed", "removal"
    removable = True  # the removals undo it

    def __init__(self, conn, cid: int | None, what: str, *, within: Change | None = None):
        self.conn, self.cid, self.what, self.within = conn, cid, what, within
        self.state, self.why = State.SENT, ""
        self.key = None  # what the undoing needs: the new id
        self.queued_at = conn.sends  # it has left the demo once conn.sends is more
        self.unsent = False  # its request never left the demo: nothing to undo or name
        self.undo_cid = None  # the cid of its undoing while the reply to that is awaited
        self._result = None

    def read(self, msg):
        """The step's result of the reply to the change's request; Refusal when nothing was made.
        Only a kind whose request has a reply of its own (a cid) reads one."""
        raise NotImplementedError

    def key_of(self, result):
        """What the undoing needs of the step's result (`read`)."""
        raise NotImplementedError

    def undo_request(self) -> int:
        """Queues the change's undoing: its cid, 0 when nothing was queued."""
        raise NotImplementedError

    def confirms(self, msg) -> bool:
        """Whether the reply to the undoing says it was carried out."""
        return msg.get_type() == self.conn.db.MSG_TYPE_OK

    def gone(self) -> bool:
        """Asked after a refused undoing: whether the change is not there anyway."""
        return False

    def named(self, key) -> str:
        """The change's name once it is made."""
        return self.what

    def mark_made(self, key=None) -> None:
        """The appliance carried the change out; key is what its undoing needs."""
        self.state, self.key = State.MADE, key
        self.what = self.named(key)

    def reply(self):
        """The step's result of the reply to the change's request, read once. A refusal (Refusal)
        leaves the change REMOVED; a reply that does not come leaves it SENT."""
        if self._result is None:
            try:
                self._result = self.read(self.conn.call(self.cid))
            except Refusal as e:
                self.state, self.why = State.REMOVED, f"not {self.MADE_WORD}: {e}"
                raise
            self.mark_made(self.key_of(self._result))
        return self._result

    def never_sent(self) -> bool:
        """Whether the change's request never left the demo: the connection was lost while it was
        still queued."""
        return self.state is State.SENT and self.conn.lost is not None and self.conn.sends == self.queued_at


class Addition(Change):
    """An addition: `handle` is its reply method, whose result's first value is the new id;
    `remove(new id)` queues its removal, whose reply method `removed` confirms it (None: an OK reply
    does). `name(new id)` names it once made (default: with its id)."""

    def __init__(self, conn, cid: int, what: str, *, handle: Callable, remove: Callable[[int], int],
                 removed: Callable | None = None, name: Callable[[int], str] | None = None,
                 within: Change | None = None):
        super().__init__(conn, cid, what, within=within)
        self.handle, self.remove, self.removed, self.name = handle, remove, removed, name

    def read(self, msg):
        result = self.handle(accepted(self.conn, msg, f"the addition of {self.what}"))
        if not result[0]:
            raise Refusal(f"the appliance answered the addition of {self.what} without an id")
        return result

    def key_of(self, result):
        return result[0]

    def undo_request(self) -> int:
        return self.remove(self.key)

    def confirms(self, msg) -> bool:
        return self.removed(msg) is not None if self.removed else super().confirms(msg)

    def named(self, key) -> str:
        return self.name(key) if self.name else f"{self.what} (id {key})"


class Lock(Change):
    """A resource lock: a lock reply says someone else holds it (LockHeld), any other failure is a
    refusal; `release()` queues its release."""

    MADE_WORD, REQUEST_WORD, UNDONE_WORD, UNDOING_WORD = "taken", "request", "released", "release"

    def __init__(self, conn, cid: int, what: str, *, release: Callable[[], int]):
        super().__init__(conn, cid, what)
        self.release = release

    def read(self, msg):
        if msg.get_type() == self.conn.db.MSG_TYPE_LOCK:
            raise LockHeld(refusal(msg))
        return accepted(self.conn, msg, f"the request for {self.what}")

    def key_of(self, result):
        return None

    def undo_request(self) -> int:
        return self.release()


class Upload(Change):
    """A file sent to the file service, counted from the start of its upload and `mark_made()` once it
    is through; `remove()` queues its removal, and `listed()`, asked after a refused removal, tells
    whether the file is still there."""

    MADE_WORD, REQUEST_WORD = "uploaded", "upload"

    def __init__(self, conn, what: str, *, remove: Callable[[], int], listed: Callable[[], bool]):
        super().__init__(conn, None, what)
        self.remove, self.listed = remove, listed

    def undo_request(self) -> int:
        return self.remove()

    def gone(self) -> bool:
        return not self.listed()


class ClientZone(Change):
    """A client statistics zone registered with the live daemon over `conn` (a LiveConnection),
    counted from the moment its registration is queued. No request of the live protocol removes a
    zone, and whether the daemon drops it when the connection closes is not known: it stays SENT,
    the removals pass it over, and the closing lines name it (`KEPT`) unless its registration never
    left the demo."""

    REQUEST_WORD = "registration"
    removable = False
    KEPT = ("perhaps left on the live daemon (the live protocol has no request that removes it, and whether "
            "the daemon drops it when the connection closes is not known)")

    def __init__(self, conn, what: str):
        super().__init__(conn, None, what)


def line(change: Change) -> str:
    """What the change's state says of it, in words."""
    what, why = change.what, change.why
    if change.state is State.REMOVED:
        return f"{what}: {why}" if why else f"{change.UNDONE_WORD} {what}"
    if change.state in LEFT:
        return f"{what} not {change.UNDONE_WORD}: {why}"
    return f"{what} perhaps not {change.UNDONE_WORD}: {why}"


class Record:
    """What the demo changed on the appliance, oldest first."""

    def __init__(self):
        self.changes: list[Change] = []

    def sent(self, change: Change) -> Change:
        """Counts the change whose request was just queued (see Change). A request that was not
        queued (cid 0) fails the step."""
        if change.cid == 0:
            raise Failure(f"the {change.REQUEST_WORD} of {change.what} was not queued")
        self.changes.append(change)
        return change

    def _lost(self) -> None:
        """Called wherever a lost connection may have been found: a change whose request never left
        the demo is taken as removed, once and for good, and is named nowhere: nothing of it reached
        the appliance."""
        for change in self.changes:
            if change.never_sent():
                change.state, change.unsent = State.REMOVED, True

    def pending(self) -> list[Change]:
        """What is still to undo, newest first: what may have been made, and an undoing whose
        reply a signal kept the demo from reading."""
        return [c for c in reversed(self.changes)
                if c.removable and (c.state in (State.SENT, State.MADE) or c.undo_cid)]

    def undo(self, change: Change) -> None:
        """Undoes the change; its state says what became of it (`line`). The state is kept up to
        date at each point where the demo waits, so that whatever ends the undoing there, the state
        says what may be left."""
        if change.undo_cid:  # a signal came while its reply was awaited: it may be on its way
            self._read_undoing(change, change.undo_cid)
            return
        if change.state is State.SENT and change.cid is not None:  # read what was made first
            try:
                change.reply()
            except Refusal:
                return
            except OSError as e:
                change.why = f"no reply came to its {change.REQUEST_WORD}: {short(e)}"
                self._lost()
                return
        if change.state not in (State.SENT, State.MADE):
            return
        conn = change.conn
        if conn.lost:
            change.why = short(conn.lost)
            self._lost()
            return
        cid = change.undo_request()
        if not cid:
            change.why = f"its {change.UNDOING_WORD} was not queued"
            return
        # Queued: from here on it may reach the appliance, also when a signal ends the flush, and
        # the removals then read its reply.
        before = change.state
        change.state, change.undo_cid = State.UNKNOWN, cid
        change.why = f"no reply came to its {change.UNDOING_WORD}"
        try:
            conn.flush()
        except TimeoutError as e:  # part of it may have gone out
            change.undo_cid, change.why = None, f"its {change.UNDOING_WORD} was not sent in full: {short(e)}"
            return
        except OSError as e:
            change.state, change.undo_cid = before, None
            change.why = f"its {change.UNDOING_WORD} was not sent: {short(e)}"
            self._lost()
            return
        self._read_undoing(change, cid)

    def _read_undoing(self, change: Change, cid: int) -> None:
        """Reads the reply to the change's undoing, queued under cid. While it is awaited the change
        keeps the cid, so that a signal at the wait leaves the reply for the removals to read."""
        change.undo_cid = cid
        try:
            msg = change.conn.call(cid)
        except OSError as e:
            change.undo_cid, change.why = None, f"no reply came to its {change.UNDOING_WORD}: {short(e)}"
            self._lost()
            return
        change.undo_cid = None
        if change.confirms(msg):
            change.state, change.why = State.REMOVED, ""
        else:
            change.state, change.why = State.REFUSED, refusal(msg)
            if _quietly(change.gone):
                change.state, change.why = State.REMOVED, "not there"
        if change.state is State.REMOVED:  # what went with it is gone too
            for c in self.changes:
                if c.within is change and c.state is not State.REMOVED:
                    c.state, c.why = State.REMOVED, f"{change.UNDONE_WORD} with {change.what}"

    def undo_all(self, say: Callable[[str], None]) -> None:
        """Undoes every change still to undo, newest first, saying each. A fault of the demo's own
        in one undoing is said, and the rest are still tried."""
        self._lost()  # a loss found in the steps
        pending = self.pending()
        if pending:
            say("-- removing what the demo added, newest first")
        for change in pending:
            if not change.unsent:
                try:
                    self.undo(change)
                except Exception as e:  # noqa: BLE001 - the state says what may be left
                    change.why = one_line(f"{type(e).__name__}: {e}")
            if not change.unsent:  # a loss found meanwhile may show it never left the demo
                say(f"-- {line(change)}")

    def left(self) -> bool:
        """Whether a change that the removals undo may still be on the appliance: what makes the
        demo's ending a failure when nothing else does. A change that nothing undoes (a ClientZone)
        does not count."""
        self._lost()  # a loss found after the removals: the live connection's
        return any(c.removable and c.state in LEFT + PERHAPS_LEFT for c in self.changes)

    def closing(self) -> list[str]:
        """The lines that name what may still be on the appliance, newest first; then each change
        that nothing undoes, in a line of its own, unless it never left the demo."""
        self._lost()  # a loss found after the removals: the live connection's
        removable = [c for c in reversed(self.changes) if c.removable]
        left = [c.what for c in removable if c.state in LEFT]
        perhaps = [c.what for c in removable if c.state in PERHAPS_LEFT]
        kept = [f"{c.KEPT}: {c.what}" for c in reversed(self.changes)
                if not c.removable and c.state is not State.REMOVED]
        return [f"left on the appliance: {'; '.join(left)}"] * bool(left) + \
            [f"perhaps left on the appliance (no reply said either way): {'; '.join(perhaps)}"] * bool(perhaps) + \
            kept


def short(e: OSError) -> str:
    """A connection's failure as a removal line says it."""
    return "the connection was lost" if isinstance(e, ConnectionLost) else one_line(str(e))


def _quietly(check: Callable[[], bool]) -> bool:
    """check(), False when it fails: a change is taken as gone only on a clear answer."""
    try:
        return bool(check())
    except Exception:  # noqa: BLE001
        return False
