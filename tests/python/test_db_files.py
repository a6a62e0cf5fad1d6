"""The file service and the backups end to end: uploads and downloads of every size that matters
through the real modules over a loopback socket to the fake appliance, driven from a select loop
(examples/dbclient.py), transfers that fail half-way, the lists, and argument errors."""
import gc
import io
import os
import pathlib
import sys

import pytest

from appliance import KIND, REPLY_DATA, REPLY_ERROR, REPLY_OK, pack, reply
from appliance.files import UPLOAD_BUDGET, download_replies
from appliance.wire import (REQ_BACKUP_DOWNLOAD, REQ_BACKUP_LIST, REQ_BACKUP_UPLOAD,
                            REQ_BACKUP_UPLOAD_DATA, REQ_BACKUP_UPLOAD_FINAL, REQ_FILESERV_DOWNLOAD,
                            REQ_FILESERV_LIST, REQ_FILESERVE_UPLOAD, REQ_FILESERVE_UPLOAD_DATA,
                            REQ_FILESERVE_UPLOAD_FINAL)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from dbclient import ConnectionLost, DbConnection  # noqa: E402
from test_db_connection import module_version  # noqa: E402

MODULES = ["CXDBv12_3", "CXDBv12_2"]
ALL_LEVELS = MODULES + ["CXDBv12_1", "CXDBv12_0", "CXDBv11"]
DOCS = 7  # a file category

# 0, 1, one chunk, one piece (a full data request), one piece and one byte, several pieces.
SIZES = [0, 1, 4096, UPLOAD_BUDGET, UPLOAD_BUDGET + 1, 3 * UPLOAD_BUDGET + 4097]


@pytest.fixture(params=MODULES)
def module(request):
    return request.param


@pytest.fixture
def session(make_appliance, module):
    """(DbConnection, Session, Appliance) after version check, login and session."""
    appliance = make_appliance(greeting=(module_version(module), "x", "y"))
    conn = DbConnection(appliance.address, module=module)
    conn.check_version()
    conn.login("admin", "secret")
    yield conn, conn.open_session(), appliance
    conn.close()


class Family:
    """One of the two upload/download families, as a script drives it."""

    def __init__(self, name, upload, upload_handle, download, download_handle, codes):
        self.name, self.codes = name, codes
        self._upload, self._upload_handle = upload, upload_handle
        self._download, self._download_handle = download, download_handle

    def start(self, s, name, file):
        return getattr(s, self._upload)(*(() if self.name == "backup" else (DOCS,)), name, file)

    def step(self, s):
        return getattr(s, self._upload_handle)

    def fetch(self, s, name):
        return getattr(s, self._download)(*(() if self.name == "backup" else (DOCS,)), name)

    def fetch_step(self, s):
        return getattr(s, self._download_handle)

    def stored(self, appliance, name):
        if self.name == "backup":
            return appliance.files.backups[name][1]
        return appliance.files.files[(DOCS, name)]

    def store(self, appliance, name, data):
        if self.name == "backup":
            appliance.files.backups[name] = ("2026-12-14 08:00:00", data)
        else:
            appliance.files.files[(DOCS, name)] = data


FILESERV = Family("fileserv", "fileserve_upload", "fileserve_upload_handle", "fileserv_download",
                  "fileserv_download_handle",
                  {"start": REQ_FILESERVE_UPLOAD, "data": REQ_FILESERVE_UPLOAD_DATA,
                   "final": REQ_FILESERVE_UPLOAD_FINAL, "download": REQ_FILESERV_DOWNLOAD})
BACKUP = Family("backup", "backup_upload", "backup_upload_handle", "backup_download",
                "backup_download_handle",
                {"start": REQ_BACKUP_UPLOAD, "data": REQ_BACKUP_UPLOAD_DATA,
                 "final": REQ_BACKUP_UPLOAD_FINAL, "download": REQ_BACKUP_DOWNLOAD})


@pytest.fixture(params=[FILESERV, BACKUP], ids=lambda f: f.name)
def family(request):
    return request.param


def upload(conn, s, family, name, file):
    conn.upload(family.start(s, name, file), family.step(s))


def download(conn, s, family, name):
    out = io.BytesIO()
    size = conn.download(family.fetch(s, name), family.fetch_step(s), out)
    assert size == len(out.getvalue())
    return out.getvalue()


def codes(appliance, start=0):
    return [f.code for f in appliance.conn.frames[start:]]


# ---- round trips

@pytest.mark.parametrize("size", SIZES)
def test_round_trip(session, family, size):
    conn, s, appliance = session
    data = os.urandom(size)
    upload(conn, s, family, "f.bin", io.BytesIO(data))
    assert family.stored(appliance, "f.bin") == data
    assert download(conn, s, family, "f.bin") == data
    # A data request per started piece; the final request at once when a step finds nothing left.
    c = family.codes
    sent = codes(appliance)
    assert sent.count(c["data"]) == (size + UPLOAD_BUDGET - 1) // UPLOAD_BUDGET
    assert sent.count(c["final"]) == 1


# The fake appliance encrypts a download's replies in one piece, in pure Python: the first reply of
# a large file comes only once all of it is encrypted, which under the sanitizers takes seconds.
# Each wait ends as soon as its reply comes; it stays well within the per-test limit, so a reply
# that never comes fails with the client's own TimeoutError. Every other wait in this file keeps
# DbConnection's short default.
LARGE_DOWNLOAD_WAIT = 30


def test_five_mebibytes_from_disk(session, family, tmp_path):
    conn, s, appliance = session
    data = os.urandom(5 << 20)
    (tmp_path / "in").write_bytes(data)
    with open(tmp_path / "in", "rb") as f:
        upload(conn, s, family, "big", f)
    with open(tmp_path / "out", "wb") as f:
        conn.download(family.fetch(s, "big"), family.fetch_step(s), f, timeout=LARGE_DOWNLOAD_WAIT)
    assert (tmp_path / "out").read_bytes() == data


class Dribble:
    """A source that gives at most 7 bytes per read, as a pipe or a raw file may."""

    def __init__(self, data):
        self.data = data

    def read(self, n):
        piece, self.data = self.data[:min(n, 7)], self.data[min(n, 7):]
        return piece


def test_short_reads_upload_the_whole_file(session, family):
    conn, s, appliance = session
    data = os.urandom(UPLOAD_BUDGET + 100)
    upload(conn, s, family, "pipe", Dribble(data))
    assert family.stored(appliance, "pipe") == data


class Writes:
    """A sink that keeps each write's bytes."""

    def __init__(self):
        self.calls = []

    def write(self, b):
        self.calls.append(b)


def test_a_download_writes_each_reply_in_one_write(session, family):
    conn, s, appliance = session
    data = os.urandom(3 * UPLOAD_BUDGET)
    family.store(appliance, "f", data)
    appliance.files.piece = 10000
    w = Writes()
    assert conn.download(family.fetch(s, "f"), family.fetch_step(s), w) == len(data)
    assert [len(b) for b in w.calls] == [10000] * 9 + [len(data) - 90000]
    assert {type(b) for b in w.calls} == {bytes}


DATA_AT = pack("I", 9)  # a first reply's total size


@pytest.mark.parametrize("module", ALL_LEVELS)
@pytest.mark.parametrize("answer, insize, result, writes", [
    # the whole reply consumed
    (lambda c, req: reply(REPLY_DATA, req, pack("I", 1000)), 0, (1, 1000), []),
    (lambda c, req: reply(REPLY_DATA, req, DATA_AT + b"\0\x03abc\0\0\0\x02de"), 0, (1, 9), [b"abcde"]),
    (lambda c, req: reply(REPLY_DATA, req, b"\0\x02ab\0"), 9, (1, 9), [b"ab"]),  # a later reply
    # not data: nothing written, the size as given
    (lambda c, req: reply(REPLY_ERROR, req, error="no such file"), 0, (0, 0), []),
    (lambda c, req: reply(REPLY_ERROR, req, error="gone"), 9, (0, 9), []),
    (lambda c, req: reply(REPLY_OK, req), 0, (0, 0), []),
    # the first reply without its total size
    (lambda c, req: reply(REPLY_DATA, req, b"\0\0"), 0, (0, 0), []),
    # a chunk cut short: the chunks before it are written
    (lambda c, req: reply(REPLY_DATA, req, DATA_AT + b"\0\x03abc\0\x09ab"), 0, (0, 9), [b"abc"]),
    (lambda c, req: reply(REPLY_DATA, req, b"\0\x09abc"), 9, (0, 9), []),
])
def test_download_step_returns_status_and_size(session, family, answer, insize, result, writes):
    conn, s, appliance = session
    appliance.reply_next(family.codes["download"], answer)
    out = Writes()
    assert family.fetch_step(s)(conn.call(family.fetch(s, "x")), out, insize) == result
    assert out.calls == writes


# ---- failures half-way

def answer_then(appliance, code, n, response):
    """The first n requests with this code get their usual answer, the next one `response`."""
    usual = appliance.files.answers()[code]
    for _ in range(n):
        appliance.reply_next(code, usual)
    appliance.reply_next(code, response)


def closing(conn, req):
    conn.close()
    return []


@pytest.mark.parametrize("answer, error", [
    (lambda c, req: reply(REPLY_ERROR, req, error="disk full"), RuntimeError("^disk full$")),
    (lambda c, req: reply(REPLY_ERROR, req, error=""), RuntimeError("^upload answered by a reply of kind 3$")),
    (lambda c, req: reply(0x20005, req, error="later"), RuntimeError("^later$")),
    (closing, ConnectionLost("the appliance closed it")),  # matched as "the connection ... was lost: ..."
])
def test_upload_failing_half_way_is_never_done(session, family, answer, error):
    conn, s, appliance = session
    answer_then(appliance, family.codes["data"], 1, answer)
    cid, up = family.start(s, "f", io.BytesIO(os.urandom(3 * UPLOAD_BUDGET)))
    with pytest.raises(type(error), match=error.args[0]):
        while cid:
            cid = family.step(s)(conn.call(cid), up)
    assert family.codes["final"] not in codes(appliance)
    with pytest.raises(KeyError):
        family.stored(appliance, "f")


def test_fileserve_answer_without_transfer_id(session):
    conn, s, appliance = session
    appliance.reply_next(REQ_FILESERVE_UPLOAD, lambda c, req: reply(REPLY_OK, req))
    cid, up = s.fileserve_upload(DOCS, "f", io.BytesIO(b"abc"))
    with pytest.raises(RuntimeError, match="^upload answer carries no transfer id$"):
        s.fileserve_upload_handle(conn.call(cid), up)
    # A failed upload stays failed, and queues nothing more.
    n = len(appliance.conn.frames)
    with pytest.raises(RuntimeError, match="transfer id"):
        s.fileserve_upload_handle(conn.call(s.ping("x")), up)
    conn.flush()
    assert codes(appliance, n) == [0x10103]


class FailingRead:
    def __init__(self, data, at):
        self.src, self.at, self.calls = io.BytesIO(data), at, 0

    def read(self, n):
        self.calls += 1
        if self.calls == self.at:
            raise ValueError("read failed")
        return self.src.read(n)


@pytest.mark.parametrize("at", [1, 9])  # the first read, the first of the second data request
def test_a_read_error_fails_the_upload_with_that_exception(session, family, at):
    conn, s, appliance = session
    f = FailingRead(os.urandom(3 * UPLOAD_BUDGET), at)
    cid, up = family.start(s, "f", f)
    with pytest.raises(ValueError, match="^read failed$"):
        while cid:
            cid = family.step(s)(conn.call(cid), up)
    conn.flush()
    sent = codes(appliance)
    assert sent.count(family.codes["data"]) == (at - 1) // 8
    assert family.codes["final"] not in sent
    # The same upload object refuses to go on.
    with pytest.raises(RuntimeError, match="^reading the file failed$"):
        family.step(s)(conn.call(s.ping("x")), up)


@pytest.mark.parametrize("answer, error, written", [
    (lambda c, req: reply(REPLY_ERROR, req, error="no such file"), "^no such file$", b""),
    (lambda c, req: reply(REPLY_OK, req), "^download answered by a reply of kind 2$", b""),
    (lambda c, req: reply(REPLY_DATA, req, b"\0\0"), "^download reply is cut short$", b""),
    (lambda c, req: reply(REPLY_DATA, req, pack("I", 9) + b"\0\x02ab\0\x09abc"), "^download reply is cut short$",
     b"ab"),
])
def test_a_download_ended_by_status_0_fails_in_the_script(session, family, answer, error, written):
    conn, s, appliance = session
    appliance.reply_next(family.codes["download"], answer)
    out = io.BytesIO()
    with pytest.raises(RuntimeError, match=error):
        conn.download(family.fetch(s, "f"), family.fetch_step(s), out)
    assert out.getvalue() == written


def test_download_failing_half_way(session, family):
    conn, s, appliance = session
    data = os.urandom(3 * UPLOAD_BUDGET)

    def two_then_error(c, req):
        return download_replies(req, data)[:2] + [reply(REPLY_ERROR, req, error="gone")]

    appliance.reply_next(family.codes["download"], two_then_error)
    out = io.BytesIO()
    with pytest.raises(RuntimeError, match="^gone$"):
        conn.download(family.fetch(s, "f"), family.fetch_step(s), out)
    assert out.getvalue() == data[:2 * UPLOAD_BUDGET]

    def one_then_close(c, req):
        c.send(download_replies(req, data)[0])
        c.close()

    appliance.reply_next(family.codes["download"], one_then_close)
    with pytest.raises(ConnectionLost, match="^the connection to the appliance was lost: the appliance closed it$"):
        conn.download(family.fetch(s, "f"), family.fetch_step(s), io.BytesIO())


def test_a_write_error_propagates(session, family):
    conn, s, appliance = session
    family.store(appliance, "f", os.urandom(3 * UPLOAD_BUDGET))

    class Full:
        calls = 0

        def write(self, b):
            Full.calls += 1
            if Full.calls == 2:
                raise OSError(28, "No space left on device")

    with pytest.raises(OSError, match="No space left"):
        conn.download(family.fetch(s, "f"), family.fetch_step(s), Full())
    assert Full.calls == 2


# ---- argument errors

def test_upload_objects_want_a_binary_file(session, family, tmp_path):
    conn, s, appliance = session
    (tmp_path / "t").write_text("text")
    db = conn.db
    with open(tmp_path / "t", "r") as text:
        for bad, message in [(None, "input_file must be a binary file object with a read"),
                             (object(), "with a read"),
                             (text, "input_file is opened in text mode")]:
            with pytest.raises(TypeError, match=message):
                family.start(s, "f", bad)
    with pytest.raises(TypeError):
        db.CXFileServe(1, "f")
    with pytest.raises(TypeError):
        db.CXBackup("f")
    with pytest.raises(TypeError):
        db.CXFileServe("one", "f", io.BytesIO())
    with pytest.raises(TypeError):
        db.CXBackup(5, io.BytesIO())
    assert codes(appliance).count(family.codes["start"]) == 0


def test_download_wants_a_binary_file(session, family, tmp_path):
    conn, s, appliance = session
    family.store(appliance, "f", b"abc")
    msg = conn.call(family.fetch(s, "f"))
    with open(tmp_path / "t", "w") as text:
        for bad, message in [(None, "ifile must be a binary file object with a write"),
                             (text, "ifile is opened in text mode")]:
            with pytest.raises(TypeError, match=message):
                family.fetch_step(s)(msg, bad, 0)
    assert (tmp_path / "t").read_text() == ""


def test_step_wants_its_own_upload_object(session):
    conn, s, appliance = session
    db = conn.db
    _, fs = s.fileserve_upload(DOCS, "f", io.BytesIO())
    _, b = s.backup_upload("b", io.BytesIO())
    msg = conn.call(s.ping("x"))
    for step, wrong, name in [(s.fileserve_upload_handle, b, "fil"), (s.backup_upload_handle, fs, "b"),
                              (s.fileserve_upload_handle, None, "fil")]:
        with pytest.raises(TypeError, match=f"^Argument '{name}' has incorrect type"):
            step(msg, wrong)
    with pytest.raises(ValueError, match="not initialised"):
        s.backup_upload_handle(msg, db.CXBackup.__new__(db.CXBackup))


def test_names_and_types_as_the_appliance_gets_them(session):
    conn, s, appliance = session
    conn.upload(s.fileserve_upload(-1, "n" * 300, io.BytesIO(b"x")), s.fileserve_upload_handle)
    assert appliance.files.files == {(2**32 - 1, "n" * 254): b"x"}
    conn.upload(s.backup_upload("b" * 300, io.BytesIO(b"y")), s.backup_upload_handle)
    assert list(appliance.files.backups) == ["b" * 255]
    conn.upload(s.backup_upload("", io.BytesIO(b"")), s.backup_upload_handle)
    assert appliance.files.backups[""][1] == b""


def test_start_without_room_returns_cid_zero(session):
    conn, s, appliance = session
    db = conn.db
    lonely = db.Session.__new__(db.Session)  # a session without a connection queues nothing
    cid, up = lonely.backup_upload("b", io.BytesIO(b"x"))
    assert cid == 0 and type(up) is db.CXBackup
    with pytest.raises(RuntimeError, match="^upload was not started"):
        s.backup_upload_handle(conn.call(s.ping("x")), up)


def test_an_upload_object_cannot_be_reset_from_its_own_read(session):
    conn, s, appliance = session

    class Sneaky:
        def __init__(self):
            self.up, self.seen = None, None

        def read(self, n):
            try:
                self.up.__init__(DOCS, "other", io.BytesIO())
            except RuntimeError as e:
                self.seen = str(e)
            return b""

    f = Sneaky()
    cid, f.up = s.fileserve_upload(DOCS, "f", f)
    conn.upload((cid, f.up), s.fileserve_upload_handle)
    assert f.seen.endswith("is in the middle of a step")
    assert appliance.files.files == {(DOCS, "f"): b""}


# ---- lists, dump, restore, removal

def test_categories_and_files(session):
    conn, s, appliance = session
    db = conn.db
    appliance.files.categories = [(0, 1, "host trigger"), (7, 0, "docs \udcff")]
    types = s.fileserv_types_handle(conn.call(s.fileserv_types()), None)
    assert type(types) is db.CXFileservTypeList and isinstance(types, db.ResultList)
    assert types.convert(None) == [{"id": 0, "flags": 1, "name": "host trigger"},
                                   {"id": 7, "flags": 0, "name": "docs \udcff"}]
    for name in ("a", "b"):
        conn.upload(s.fileserve_upload(DOCS, name, io.BytesIO(b"1")), s.fileserve_upload_handle)
    files = s.fileserv_list_handle(conn.call(s.fileserv_list(DOCS)), None)
    assert files.convert(None) == [{"r_path": "a"}, {"r_path": "b"}]
    # Each reply replaces the records; one of another kind leaves the list empty.
    assert conn.call(s.fileserve_remove(DOCS, "a")).get_type() == KIND[REPLY_OK]
    assert s.fileserv_list_handle(conn.call(s.fileserv_list(DOCS)), files) is files
    assert files.convert(None) == [{"r_path": "b"}]
    appliance.reply_next(REQ_FILESERV_LIST, lambda c, req: reply(REPLY_ERROR, req, error="no"))
    assert s.fileserv_list_handle(conn.call(s.fileserv_list(DOCS)), files).convert(None) == []
    msg = conn.call(s.fileserve_remove(DOCS, "a"))
    assert (msg.get_type(), msg.get_error()) == (KIND[REPLY_ERROR], "no file 'a' in category 7")


@pytest.mark.parametrize("module, documentation", [
    ("CXDBv12_3", 8), ("CXDBv12_2", 7), ("CXDBv12_1", 7), ("CXDBv12_0", 7), ("CXDBv11", 7)])
def test_the_category_list_names_the_level_s_categories_and_each_takes_an_upload(session, documentation):
    """The fake's category list at each level: the documentation category under its id, the ids of
    the module's FILESERV_ID_* constants, and each listed category holds a file uploaded to it."""
    conn, s, _ = session
    listed = s.fileserv_types_handle(conn.call(s.fileserv_types()), None).convert(None)
    ids = {c["name"]: c["id"] for c in listed}
    assert ids["documentation"] == documentation == conn.db.FILESERV_ID_DOCUMENTATION
    constants = sorted(v for k, v in vars(conn.db).items() if k.startswith("FILESERV_ID_"))
    assert sorted(c["id"] for c in listed) == constants
    for c in listed:
        conn.upload(s.fileserve_upload(c["id"], "f.txt", io.BytesIO(c["name"].encode())), s.fileserve_upload_handle)
        files = s.fileserv_list_handle(conn.call(s.fileserv_list(c["id"])), None)
        assert files.convert(None) == [{"r_path": "f.txt"}], c
        with io.BytesIO() as out:
            conn.download(s.fileserv_download(c["id"], "f.txt"), s.fileserv_download_handle, out)
            assert out.getvalue() == c["name"].encode()


def test_backups(session):
    conn, s, appliance = session
    db = conn.db
    assert s.backup_list_handle(conn.call(s.backup_list()), None).convert(None) == []
    name = s.backup_dump_handle(conn.call(s.backup_dump()))
    assert name == "backup-1"
    assert s.backup_dump_handle(conn.call(s.backup_restore("none", "", ""))) is None  # an error reply
    conn.upload(s.backup_upload("mine", io.BytesIO(b"12345")), s.backup_upload_handle)
    lst = s.backup_list_handle(conn.call(s.backup_list()), None)
    assert type(lst) is db.CXBackupList
    # A second reply adds its entries.
    appliance.reply_next(REQ_BACKUP_LIST, lambda c, req: reply(REPLY_DATA, req, pack("ssI", "x", "d", 2**32 - 1)))
    assert s.backup_list_handle(conn.call(s.backup_list()), lst) is lst
    rows = lst.convert(None)
    assert [(r["path"], r["size"]) for r in rows] == [("backup-1", 17), ("mine", 5), ("x", 2**32 - 1)]
    assert all(set(r) == {"path", "cdate", "size"} for r in rows)
    with pytest.raises(TypeError):
        lst.convert()
    assert conn.call(s.backup_restore("mine", "rules", "m1")).get_type() == KIND[REPLY_OK]
    assert appliance.files.restored == [("mine", "rules", "m1")]
    assert conn.call(s.backup_remove("mine")).get_type() == KIND[REPLY_OK]
    assert "mine" not in appliance.files.backups
    assert conn.call(s.backup_restore("mine", "", "")).get_error() == "no backup 'mine'"
    gc.collect()


@pytest.mark.parametrize("level", ["12_3", "12_2", "12_0", "11"])
def test_the_demo_round_trip_gives_identical_bytes(level):
    import subprocess
    root = pathlib.Path(__file__).resolve().parents[2]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([*sys.path, str(root / "examples")]))
    out = subprocess.run([sys.executable, str(root / "examples" / "manage.py"), "--level", level],
                         env=env, capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert "identical" in out.stdout and "-- done" in out.stdout


def test_the_demo_stops_with_the_reason_of_a_refused_download(session):
    import changes
    import manage
    conn, s, appliance = session
    appliance.reply_next(REQ_FILESERV_DOWNLOAD, lambda c, req: reply(REPLY_ERROR, req, error="disk gone"))
    with pytest.raises(changes.Failure, match=r"^the download of \S+ failed: disk gone$"):
        manage.file_round_trip(conn, s, changes.Record())
