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
state into words, and the closing lines read the same states.
"""
from __future__ import annotations

import dataclasses
import enum
from typing import Callable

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


@dataclasses.dataclass(frozen=True)
class Words:
    """How a kind of change is said: made, making, undone, undoing."""
    done: str
    doing: str
    undone: str
    undoing: str


ADDITION = Words("added", "addition", "removed", "removal")
LOCK = Words("taken", "request", "released", "release")
UPLOAD = Words("uploaded", "upload", "removed", "removal")


class Change:
    """One change on the appliance, made over `conn` (a DbConnection).

    cid: its request (None for one without a reply of its own, an upload); `read(msg)` makes the
    step's result of that reply, raising Refusal when nothing was made, and `key(result)` is what
    `remove(key)` undoes (the new id). `remove` queues the undoing and returns its cid; `confirm(msg)`
    tells whether its reply confirms it (None: an OK reply does); `gone()`, asked after a refused
    undoing, tells whether the change is not there anyway. `named(key)` is the change's name once
    made; `within` is the change it goes with (an item with its net object): when that one is
    removed, this one is gone too."""

    def __init__(self, conn, cid: int | None, what: str, *, remove: Callable, read: Callable | None = None,
                 key: Callable = lambda result: result[0], confirm: Callable | None = None,
                 gone: Callable | None = None, named: Callable | None = None, words: Words = ADDITION,
                 within: Change | None = None):
        self.conn, self.cid, self.what = conn, cid, what
        self.read, self.key_of, self.remove, self.confirm, self.gone = read, key, remove, confirm, gone
        self.named, self.words, self.within = named, words, within
        self.state, self.why = State.SENT, ""
        self.key = None
        self.queued_at = conn.sends  # it has left the demo once conn.sends is more
        self._result = None

    def made(self, key=None) -> None:
        """The appliance carried the change out; key is what its undoing needs."""
        self.state, self.key = State.MADE, key
        if self.named:
            self.what = self.named(key)

    def reply(self):
        """The step's result of the reply to the change's request, read once. A refusal (Refusal)
        leaves the change REMOVED; a reply that does not come leaves it SENT."""
        if self._result is None:
            try:
                self._result = self.read(self.conn.call(self.cid))
            except Refusal as e:
                self.state, self.why = State.REMOVED, f"not {self.words.done}: {e}"
                raise
            self.made(self.key_of(self._result))
        return self._result

    def never_sent(self) -> bool:
        """Whether the change's request never left the demo: the connection was lost while it was
        still queued."""
        return self.state is State.SENT and self.conn.lost is not None and self.conn.sends == self.queued_at


def line(change: Change) -> str:
    """What the change's state says of it, in words."""
    what, words, why = change.what, change.words, change.why
    if change.state is State.REMOVED:
        return f"{what}: {why}" if why else f"{words.undone} {what}"
    if change.state in LEFT:
        return f"{what} not {words.undone}: {why}"
    return f"{what} perhaps not {words.undone}: {why}"


class Record:
    """What the demo changed on the appliance, oldest first."""

    def __init__(self):
        self.changes: list[Change] = []

    def sent(self, conn, cid: int | None, what: str, **options) -> Change:
        """Counts the change whose request was just queued under cid (see Change). A request that
        was not queued (cid 0) fails the step."""
        if cid == 0:
            raise Failure(f"the {options.get('words', ADDITION).doing} of {what} was not queued")
        change = Change(conn, cid, what, **options)
        self.changes.append(change)
        return change

    def _newest_first(self, states) -> list[Change]:
        """The changes in these states, newest first. A change whose request never left the demo
        is taken as removed first: there is nothing of it on the appliance."""
        for change in self.changes:
            if change.never_sent():
                change.state = State.REMOVED
        return [c for c in reversed(self.changes) if c.state in states]

    def pending(self) -> list[Change]:
        """What is still to undo, newest first."""
        return self._newest_first((State.SENT, State.MADE))

    def undo(self, change: Change) -> str:
        """Undoes the change: the line that says what became of it. Its state is kept up to date
        at each point where the demo waits, so that whatever ends the undoing there, the state says
        what may be left."""
        words = change.words
        if change.state is State.SENT and change.cid is not None:  # read what was made first
            try:
                change.reply()
            except Refusal:
                return line(change)
            except OSError as e:
                change.why = f"no reply came to its {words.doing}: {short(e)}"
                return line(change)
        if change.state not in (State.SENT, State.MADE):
            return line(change)
        conn = change.conn
        if conn.lost:
            change.why = short(conn.lost)
            return line(change)
        cid = change.remove(change.key)
        if not cid:
            change.why = f"its {words.undoing} was not queued"
            return line(change)
        try:
            conn.flush()
        except TimeoutError as e:  # part of it may have gone out
            change.state, change.why = State.UNKNOWN, f"its {words.undoing} was not sent in full: {short(e)}"
            return line(change)
        except OSError as e:
            change.why = f"its {words.undoing} was not sent: {short(e)}"
            return line(change)
        change.state, change.why = State.UNKNOWN, f"no reply came to its {words.undoing}"
        try:
            msg = conn.call(cid)
        except OSError as e:
            change.why = f"no reply came to its {words.undoing}: {short(e)}"
            return line(change)
        if (change.confirm(msg) is not None) if change.confirm else msg.get_type() == conn.db.MSG_TYPE_OK:
            change.state, change.why = State.REMOVED, ""
        else:
            change.state, change.why = State.REFUSED, refusal(msg)
            if change.gone and _quietly(change.gone):
                change.state, change.why = State.REMOVED, "not there"
        if change.state is State.REMOVED:  # what went with it is gone too
            for c in self.changes:
                if c.within is change and c.state is not State.REMOVED:
                    c.state, c.why = State.REMOVED, f"{words.undone} with {change.what}"
        return line(change)

    def undo_all(self, say: Callable[[str], None]) -> None:
        """Undoes every change still to undo, newest first, saying each. A fault of the demo's own
        in one undoing is said, and the rest are still tried."""
        pending = self.pending()
        if pending:
            say("-- removing what the demo added, newest first")
        for change in pending:
            try:
                text = self.undo(change)
            except Exception as e:  # noqa: BLE001 - the state says what may be left
                change.why = f"{type(e).__name__}: {e}"
                text = line(change)
            say(f"-- {text}")

    def closing(self) -> list[str]:
        """The lines that name what may still be on the appliance, newest first."""
        left = [c.what for c in self._newest_first(LEFT)]
        perhaps = [c.what for c in self._newest_first(PERHAPS_LEFT)]
        return [f"left on the appliance: {'; '.join(left)}"] * bool(left) + \
            [f"perhaps left on the appliance (no reply said either way): {'; '.join(perhaps)}"] * bool(perhaps)


def refusal(msg) -> str:
    """Why a reply that is not the one asked for says no: its error text, else its kind."""
    return msg.get_error() or f"answered by a reply of kind {msg.get_type()}"


def short(e: OSError) -> str:
    """A connection's failure as a removal line says it."""
    return "the connection was lost" if isinstance(e, ConnectionLost) else str(e)


def _quietly(check: Callable[[], bool]) -> bool:
    """check(), False when it fails: a change is taken as gone only on a clear answer."""
    try:
        return bool(check())
    except Exception:  # noqa: BLE001
        return False
