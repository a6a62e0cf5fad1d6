"""A small management-script core: one database connection to the appliance, driven from a
select loop over a non-blocking socket.

    conn = DbConnection(("10.0.0.1", 4711))          # connect and run the key exchange
    version, first, second = conn.check_version()    # the appliance's greeting
    conn.login("admin", password)
    session = conn.open_session()
    text = session.ping_handle(conn.call(session.ping("hello")))
    docs = conn.db.FILESERV_ID_DOCUMENTATION
    with open("notes.txt", "rb") as f:                # uploads and downloads run to their end
        conn.upload(session.fileserve_upload(docs, "notes.txt", f), session.fileserve_upload_handle)
    with open("copy.txt", "wb") as f:
        conn.download(session.fileserv_download(docs, "notes.txt"), session.fileserv_download_handle, f)

Every wait is bounded by `timeout` seconds (TimeoutError otherwise); `waiting`, a context manager
factory, is entered around each wait (a script that takes signals only where it waits passes its
own); a descriptor its context gives is watched by the wait's select as well, which then ends
early when it is readable (a signal's wakeup descriptor). Replies are matched to their requests
by cid; replies that arrive for another cid are kept until asked for. A connection that the module
finds gone raises ConnectionLost, then and at every later send or read.
"""
from __future__ import annotations

import contextlib
import errno
import importlib
import os
import select
import socket
import sys
import time

NO_DB_ANSWER = ("the appliance did not answer in time in the database protocol: check that the port is the "
                "database port (the live daemon's port speaks another protocol)")

BUILD_HINT = ("`bash scripts/build.sh` builds every module into build/python; `bash scripts/demo.sh` builds "
              "only the modules of the demo's level into build-demo/python. Put the directory that holds "
              "the module on PYTHONPATH.")


class ModuleNotBuilt(ModuleNotFoundError):
    """A built module that is not on the import path: the text names it, the directories searched
    and the commands that build it, one a line."""


def import_built(name: str, what: str):
    """Imports the built module `name`, `what` saying what it is ("the database module"). A module
    that is not found raises ModuleNotBuilt (a ModuleNotFoundError) naming it, the directories
    searched and the commands that build it, chained to the import's own error."""
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as e:
        why = "not found" if e.name in (None, name) else f"the module {e.name} it imports was not found"
        searched = "".join(f"\n  {d or '(the current directory)'}" for d in sys.path)
        raise ModuleNotBuilt(f"cannot import {what} {name}: {why}. Searched (sys.path):{searched}\n"
                             f"{BUILD_HINT}", name=e.name or name) from e


# What the module says of a connection it found gone, in words.
LOST_WORDS = {"Disconnected": "the appliance closed it", "Couldn't write to server": "a write to it failed"}


def lost_words(text: str) -> str:
    """The module's text for a lost connection in words: it gives a socket error as its number alone."""
    if text.lstrip("-").isdigit():
        number = int(text)
        words = "connection reset by the appliance" if number == errno.ECONNRESET else os.strerror(number).lower()
        return f"{words} ({number})"
    return LOST_WORDS.get(text, text)


class ConnectionLost(ConnectionError):
    """The connection to the appliance is gone; `detail` says how, in words."""

    def __init__(self, detail: str):
        super().__init__(f"the connection to the appliance was lost: {detail}")
        self.detail = detail


class DbConnection:
    """One connection: the socket, its CXIO (key exchange) and the CXDBAPIHandle. `lost` is the
    ConnectionLost once the connection is found gone; `sends` counts the flushes that left nothing
    queued (a request queued while it was n is sent once it is more than n)."""

    def __init__(self, address, *, level: str = "12_3", module: str | None = None,
                 timeout: float = 5.0, server_key=None, waiting=contextlib.nullcontext):
        self.db = import_built(module or f"CXDBv{level}", "the database module")
        # the one I/O module serves every level
        io_module = import_built("CXv12_3", "the I/O module")
        self.timeout, self.waiting = timeout, waiting
        self.lost: ConnectionLost | None = None
        self.sends = 0
        self._open(address, io_module, server_key, then=lambda: setattr(self, "handle", self.db.CXDBAPIHandle(self.io)))
        self._pending: list = []   # replies read but not yet asked for
        self._heard = False        # a message has come: the appliance speaks the database protocol

    def _open(self, address, io_module, server_key, then=lambda: None) -> None:
        """Connects a non-blocking socket, runs the key exchange through a CXIO of io_module and
        then `then`; the socket is closed again when any step fails."""
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._connect(address)
            self.io = io_module.CXIO(self.sock.fileno(), server_key=server_key)
            self._negotiate()
            then()
        except BaseException:
            self.sock.close()
            raise

    def close(self) -> None:
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- the select loop ---

    def _deadline(self, timeout: float | None) -> float:
        return time.monotonic() + (self.timeout if timeout is None else timeout)

    def _select(self, read: bool, write: bool, deadline: float) -> tuple[bool, bool]:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("the appliance did not answer in time")
        with self.waiting() as woken:  # a descriptor readable once a signal came, or None
            r, w, _ = select.select([self.sock] * read + [woken] * (woken is not None), [self.sock] * write, [],
                                    left)
        return self.sock in r, self.sock in w

    def _connect(self, address) -> None:
        """Connects the non-blocking socket from the select loop."""
        self.sock.setblocking(False)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        err = self.sock.connect_ex(address)
        if err == errno.EINPROGRESS:
            deadline = self._deadline(None)
            while not self._select(False, True, deadline)[1]:
                pass
            err = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if err:
            raise ConnectionError(err, os.strerror(err))

    def _negotiate(self) -> None:
        deadline = self._deadline(None)
        while True:
            readable, writable = self._select(self.io.negotiate_want_read() == 1,
                                              self.io.negotiate_want_write() == 1, deadline)
            state = self.io.negotiate(int(readable), int(writable))
            if state == 1:
                return
            if state == -1:
                raise ConnectionError("the key exchange failed")

    def _module_io(self, call):
        """call(), a send or read of the module's; an OSError of the module's (the connection is
        gone) becomes ConnectionLost, kept in `lost` and raised again by every later send or read."""
        if self.lost:
            raise self.lost
        try:
            return call()
        except OSError as e:
            self._lose(lost_words(str(e)), e)

    def _lose(self, detail: str, cause: BaseException | None = None):
        """Keeps the connection as lost, `detail` saying how, and raises ConnectionLost."""
        self.lost = ConnectionLost(detail)
        raise self.lost from cause

    def flush(self, timeout: float | None = None) -> None:
        """Sends every queued request."""
        deadline = self._deadline(timeout)
        while self._module_io(self.handle.want_write):
            self._module_io(self.handle.write)
            if self.handle.want_write():
                self._select(False, True, deadline)
        self.sends += 1

    def read(self, timeout: float | None = None):
        """The next reply (a CXMessage), flushing queued requests first. When not even the
        greeting comes in time, TimeoutError says that nothing answered in the database protocol."""
        if self._pending:
            return self._pending.pop(0)
        deadline = self._deadline(timeout)
        while True:
            self.flush(timeout)
            msg = self._module_io(self.handle.readmsg)
            if msg is not None:
                self._heard = True
                return msg
            try:
                self._select(True, self.handle.want_write(), deadline)
            except TimeoutError as e:
                if self._heard:
                    raise
                raise TimeoutError(NO_DB_ANSWER) from e

    def reply_to(self, cid: int, timeout: float | None = None):
        """The reply that carries cid; other replies stay for later reads."""
        for i, msg in enumerate(self._pending):
            if msg.get_cid() == cid:
                return self._pending.pop(i)
        deadline = self._deadline(timeout)
        held = []
        try:
            while True:
                msg = self.read(max(0.0, deadline - time.monotonic()))
                if msg.get_cid() == cid:
                    return msg
                held.append(msg)
        finally:
            self._pending.extend(held)

    def call(self, cid: int, timeout: float | None = None):
        """The reply to the request that a request method just queued under cid."""
        if cid == 0:
            raise RuntimeError("the request was not queued")
        return self.reply_to(cid, timeout)

    def gather(self, cid: int, handle, first=None, wait: float = 0.3):
        """The list object of a list reply that may span several messages: each reply to cid
        goes through handle(msg, l) (handle a Session's list reply method, l first at first and
        then the list built so far), until none follows within wait seconds."""
        _list_request(cid, handle, "gather")
        lst = handle(self.call(cid), first)
        while True:
            try:
                msg = self.reply_to(cid, timeout=wait)
            except TimeoutError:
                return lst
            handle(msg, lst)

    def stream(self, cid: int, handle, timeout: float | None = None):
        """A list reply streamed over several messages: each data message goes through
        handle(msg, l), l the list built so far (None at first), until a reply of another kind
        ends the stream. Returns (the list, that last reply)."""
        _list_request(cid, handle, "stream")
        if cid == 0:
            raise RuntimeError("the request was not queued")
        built = None
        while (msg := self.reply_to(cid, timeout)).get_type() == self.db.MSG_TYPE_DATA:
            built = handle(msg, built)
        return built, msg

    # --- the opening of a conversation ---

    def check_version(self):
        """The greeting: (version, first, second); RuntimeError for another protocol level."""
        return self.handle.version_handle(self.read())

    def login(self, user: str, password: str):
        """The login answer's two values, or None when the appliance refused."""
        return self.login_reply(user, password)[0]

    def login_reply(self, user: str, password: str):
        """(the login answer's two values or None when refused, the reply itself)."""
        if not self.handle.auth(user, password):
            raise RuntimeError("the login request was not queued")
        msg = self.read()
        return self.handle.auth_handle(msg), msg

    def open_session(self):
        return self.handle.session_new_handle(self.call(self.handle.session_new()))

    # --- file transfers ---

    def upload(self, started, step, timeout: float | None = None) -> None:
        """Runs an upload to its end: `started` is the (cid, upload object) of fileserve_upload
        or backup_upload, `step` its reply method, called on each reply until it returns 0.
        A failed step raises."""
        cid, upload = started
        while cid:
            cid = step(self.call(cid, timeout), upload)

    def download(self, cid: int, step, file, timeout: float | None = None) -> int:
        """Runs a download into `file` (opened for binary writing): `step` is the reply method
        of the request queued under cid, called on each reply until the file holds the total
        size; returns that size. A step that returns status 0 (an error reply, a reply that is
        not data, or one cut short) ends the download with RuntimeError saying why; the bytes
        written before stay in the file."""
        counted = _Counted(file)
        size = 0
        while True:
            msg = self.call(cid, timeout)
            status, size = step(msg, counted, size)
            if status == 0:
                raise RuntimeError(self._download_failure(msg))
            if counted.written >= size:
                return size

    def _download_failure(self, msg) -> str:
        """Why a download reply ended the download: its error text, else its kind."""
        if msg.get_error():
            return msg.get_error()
        if msg.get_type() != self.db.MSG_TYPE_DATA:
            return f"download answered by a reply of kind {msg.get_type()}"
        return "download reply is cut short"


def _list_request(cid, handle, name: str) -> None:
    """The arguments of gather and stream, checked before anything waits: cid as a request
    method returned it, then the request's list reply method."""
    if not isinstance(cid, int) or isinstance(cid, bool):
        raise TypeError(f"{name}(cid, handle): cid must be the int a request method returned, not "
                        f"{type(cid).__name__}")
    if not callable(handle):
        raise TypeError(f"{name}(cid, handle): handle must be the request's list reply method (a callable), "
                        f"not {type(handle).__name__}")


class _Counted:
    """A binary file that counts the bytes written to it."""

    def __init__(self, file):
        self.file, self.written = file, 0

    def write(self, data: bytes):
        self.written += len(data)
        return self.file.write(data)
