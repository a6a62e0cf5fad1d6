"""The fake appliance's file service and backups: files and backups kept in memory, uploads
taken chunk by chunk, downloads served in several replies.

Every upload request is checked strictly: chunks of 1 to 4096 bytes that fill the data request
exactly, at most 31768 data bytes per request, a data request with at least one chunk, the
transfer id and the target of the upload it belongs to. What breaks these rules is a fault of
the client: it is recorded in the appliance's `errors` and left unanswered. A download or removal
of a file or backup the service does not hold, and data for an upload that is not open, are refused
with an error reply naming it (wire.held).
"""
from __future__ import annotations

import itertools
import threading
import time
from dataclasses import dataclass, field

from .wire import (REPLY_DATA, REPLY_OK, REQ_BACKUP_DOWNLOAD, REQ_BACKUP_DUMP,
                   REQ_BACKUP_LIST, REQ_BACKUP_REMOVE, REQ_BACKUP_RESTORE, REQ_BACKUP_STRING_LIST,
                   REQ_BACKUP_UPLOAD, REQ_BACKUP_UPLOAD_DATA, REQ_BACKUP_UPLOAD_FINAL,
                   REQ_FILESERV_DOWNLOAD, REQ_FILESERV_LIST, REQ_FILESERV_TYPES,
                   REQ_FILESERVE_REMOVE, REQ_FILESERVE_UPLOAD, REQ_FILESERVE_UPLOAD_DATA,
                   REQ_FILESERVE_UPLOAD_FINAL, Frame, Reader, WireError, held, pack, reply)

CHUNK = 4096          # largest chunk of file data
UPLOAD_BUDGET = 31768  # largest run of file data in one upload data request

# The file categories (id, flags, name) fileserv_types lists, with the ids of the level's
# FILESERV_ID_* constants: level 12.3 has the custom snooper as category 5 and numbers the later
# ones one up from the levels before it.
_TRIGGERS_AND_SNOOPERS = [(0, 1, "host trigger"), (1, 1, "firewall trigger"), (2, 0, "dhcp snooper"),
                          (3, 0, "radius snooper"), (4, 0, "sip snooper")]
CATEGORIES_12_3 = _TRIGGERS_AND_SNOOPERS + [
    (5, 0, "custom snooper"), (6, 0, "snmp mib"), (8, 0, "documentation"), (9, 0, "pcap 1"),
    (10, 0, "pcap 2"), (11, 0, "firmware upload")]
CATEGORIES_BEFORE_12_3 = _TRIGGERS_AND_SNOOPERS + [
    (5, 0, "snmp mib"), (7, 0, "documentation"), (8, 0, "pcap 1"), (9, 0, "pcap 2"), (10, 0, "firmware upload")]


def categories(version: int) -> list[tuple[int, int, str]]:
    """The categories of the level a greeting announces: 12.3's from version 123 on, the older
    numbering below it."""
    return list(CATEGORIES_12_3 if version >= 123 else CATEGORIES_BEFORE_12_3)


def chunks(data: bytes) -> bytes:
    """data as chunks: u16 length and bytes, at most CHUNK bytes each."""
    return b"".join(pack("H", len(data[i:i + CHUNK])) + data[i:i + CHUNK]
                    for i in range(0, len(data), CHUNK))


def read_chunks(r: Reader) -> bytes:
    """The chunks from r's cursor to the end of the body, checked as the client must send them."""
    out = bytearray()
    while r.remaining:
        n, = r.unpack("H")
        if not 0 < n <= CHUNK:
            raise WireError(f"chunk of {n} bytes")
        out += r.take(n)
    if not out:
        raise WireError("data request without data")
    if len(out) > UPLOAD_BUDGET:
        raise WireError(f"data request with {len(out)} bytes")
    return bytes(out)


def download_replies(req: Frame, data: bytes, piece: int = UPLOAD_BUDGET) -> list[Frame]:
    """The data replies of a download: the total size in the first, then `piece` bytes in each."""
    replies = []
    for i in range(0, max(len(data), 1), piece):
        head = pack("I", len(data)) if i == 0 else b""
        replies.append(reply(REPLY_DATA, req, head + chunks(data[i:i + piece])))
    return replies


@dataclass
class _Upload:
    category: int | None
    name: str
    data: bytearray = field(default_factory=bytearray)


class FileService:
    """Files by (category, name) and backups by name, shared by all connections; uploads open per
    connection (file service: by transfer id; backups: one per session). The category list is the
    one of the protocol level `version`; uploads go into any category, listed or not."""

    def __init__(self, version: int = 123, piece: int = UPLOAD_BUDGET):
        self.piece = piece                      # file bytes per download reply
        self.categories = categories(version)   # (id, flags, name)
        self.files: dict[tuple[int, str], bytes] = {}
        self.backups: dict[str, tuple[str, bytes]] = {}  # name -> (creation date, bytes)
        self.restored: list[tuple[str, str, str | None]] = []
        self._lock = threading.Lock()
        self._transfers = itertools.count(0x7001)
        self._dumps = itertools.count(1)
        self._uploads: dict[tuple, _Upload] = {}  # (connection, transfer) or (connection, ("backup", sid))

    def answers(self) -> dict:
        return {
            REQ_FILESERV_TYPES: self._types, REQ_FILESERV_LIST: self._list,
            REQ_FILESERV_DOWNLOAD: self._download, REQ_FILESERVE_REMOVE: self._remove,
            REQ_FILESERVE_UPLOAD: self._upload, REQ_FILESERVE_UPLOAD_DATA: self._upload_data,
            REQ_FILESERVE_UPLOAD_FINAL: self._upload_final,
            REQ_BACKUP_LIST: self._backup_list, REQ_BACKUP_DOWNLOAD: self._backup_download,
            REQ_BACKUP_UPLOAD: self._backup_upload, REQ_BACKUP_DUMP: self._backup_dump,
            REQ_BACKUP_RESTORE: self._backup_restore, REQ_BACKUP_REMOVE: self._backup_remove,
            REQ_BACKUP_UPLOAD_DATA: self._backup_upload_data,
            REQ_BACKUP_UPLOAD_FINAL: self._backup_upload_final,
            REQ_BACKUP_STRING_LIST: self._backup_string_list,
        }

    # --- file service ---

    def _types(self, conn, req):
        req.fields("")
        return reply(REPLY_DATA, req, b"".join(pack("IsI", i, name, flags)
                                               for i, flags, name in self.categories))

    def _list(self, conn, req):
        category, = req.fields("I")
        with self._lock:
            files = sorted((name, len(data)) for (c, name), data in self.files.items() if c == category)
        return reply(REPLY_DATA, req, b"".join(pack("ssII", name, f"/{category}/{name}", size, 0)
                                               for name, size in files))

    def file(self, category: int, name: str) -> bytes:
        return held(self.files, (category, name), f"file {name!r} in category {category}")

    def backup(self, name: str) -> tuple[str, bytes]:
        return held(self.backups, name, f"backup {name!r}")

    def _download(self, conn, req):
        with self._lock:
            data = self.file(*req.fields("Is"))
        return download_replies(req, data, self.piece)

    def _remove(self, conn, req):
        key = req.fields("Is")
        with self._lock:
            self.file(*key)
            del self.files[key]
        return reply(REPLY_OK, req)

    def _open_upload(self, conn, transfer: int) -> _Upload:
        """The file upload open on this connection under the transfer id."""
        return held(self._uploads, (conn, transfer), f"upload open as transfer {transfer}")

    def _open_backup(self, conn, sid: int) -> _Upload:
        """The backup upload open on this connection in the session."""
        return held(self._uploads, (conn, ("backup", sid)), f"backup upload open in session {sid}")

    def _upload(self, conn, req):
        category, name = req.fields("Is")
        with self._lock:
            transfer = next(self._transfers)
            self._uploads[(conn, transfer)] = _Upload(category, name or "")
        return reply(REPLY_DATA, req, pack("I", transfer))

    def _upload_data(self, conn, req):
        r = req.reader()
        transfer, = r.unpack("I")
        data = read_chunks(r)
        with self._lock:
            self._open_upload(conn, transfer).data += data
        return reply(REPLY_OK, req)

    def _upload_final(self, conn, req):
        category, transfer, name = req.fields("IIs")
        with self._lock:
            upload = self._open_upload(conn, transfer)
            if (upload.category, upload.name) != (category, name or ""):
                raise WireError(f"final request for {(category, name)} closes an upload of "
                                f"{(upload.category, upload.name)}")
            del self._uploads[(conn, transfer)]
            self.files[(category, upload.name)] = bytes(upload.data)
        return reply(REPLY_OK, req)

    # --- backups ---

    def _backup_list(self, conn, req):
        req.fields("")
        with self._lock:
            entries = sorted(self.backups.items())
        return reply(REPLY_DATA, req, b"".join(pack("ssI", name, cdate, len(data))
                                               for name, (cdate, data) in entries))

    def _backup_download(self, conn, req):
        with self._lock:
            entry = self.backup(*req.fields("s"))
        return download_replies(req, entry[1], self.piece)

    def _backup_upload(self, conn, req):
        name, = req.fields("s")
        with self._lock:
            self._uploads[(conn, ("backup", req.sid))] = _Upload(None, name or "")
        return reply(REPLY_OK, req)

    def _backup_upload_data(self, conn, req):
        data = read_chunks(req.reader())
        with self._lock:
            self._open_backup(conn, req.sid).data += data
        return reply(REPLY_OK, req)

    def _backup_upload_final(self, conn, req):
        req.fields("")
        with self._lock:
            upload = self._open_backup(conn, req.sid)
            del self._uploads[(conn, ("backup", req.sid))]
            self.backups[upload.name] = (time.strftime("%Y-%m-%d %H:%M:%S"), bytes(upload.data))
        return reply(REPLY_OK, req)

    def _backup_dump(self, conn, req):
        req.fields("")
        with self._lock:
            name = f"backup-{next(self._dumps)}"
            self.backups[name] = (time.strftime("%Y-%m-%d %H:%M:%S"), f"ruleset {name}\n".encode())
        return reply(REPLY_DATA, req, pack("s", name))

    def _backup_restore(self, conn, req):
        name, section, machine = req.fields("sss")
        with self._lock:
            self.backup(name)
            self.restored.append((name, section, machine))
        return reply(REPLY_OK, req)

    def _backup_remove(self, conn, req):
        name, = req.fields("s")
        with self._lock:
            self.backup(name)
            del self.backups[name]
        return reply(REPLY_OK, req)

    def _backup_string_list(self, conn, req):
        r = req.reader()
        r.unpack("ss")
        while r.remaining:
            r.unpack("s")
        return reply(REPLY_OK, req)
