"""The byte streams of uploads and downloads over a script's file objects, driven through a hook
of the test build that pumps a source (read(n)) into a sink (write(bytes)) through the chunk
runs of database messages."""
import io
import os

import pytest

LEVELS = ["CXDBTestv12_3", "CXDBTestv12_2", "CXDBTestv12_1", "CXDBTestv12_0", "CXDBTestv11"]


@pytest.fixture(params=LEVELS)
def db(request):
    return __import__(request.param)


def data(n: int) -> bytes:
    return os.urandom(n)


@pytest.mark.parametrize("size, budget, messages", [
    (0, 31768, 1),
    (4096, 31768, 1),      # a full read, then an empty one ends the source
    (31768, 31768, 2),     # the budget runs out at the end: the next message finds nothing
    (40000, 31768, 2),
    (70000, 31768, 3),
    (10, 3, 4),
])
def test_bytes_arrive_whole_and_in_order(db, size, budget, messages):
    src, dst = io.BytesIO(data(size)), io.BytesIO()
    assert db._pump(src, dst, budget) == messages
    assert dst.getvalue() == src.getvalue()


def test_files_on_disk(db, tmp_path):
    payload = data(50000)
    (tmp_path / "in").write_bytes(payload)
    with open(tmp_path / "in", "rb") as src, open(tmp_path / "out", "wb") as dst:
        db._pump(src, dst)
    assert (tmp_path / "out").read_bytes() == payload


class Dribble:
    """A stream that gives at most 3 bytes per read, as a pipe or a raw file may."""

    def __init__(self, payload: bytes):
        self.payload, self.asked = payload, []

    def read(self, n):
        self.asked.append(n)
        chunk, self.payload = self.payload[:min(n, 3)], self.payload[min(n, 3):]
        return chunk


class Keeper:
    """A sink that keeps every object it is given."""

    def __init__(self):
        self.chunks = []

    def write(self, b):
        self.chunks.append(b)


def test_short_reads_are_not_taken_for_the_end(db):
    payload = data(5000)
    src, dst = Dribble(payload), Keeper()
    db._pump(src, dst)
    assert b"".join(dst.chunks) == payload
    assert src.asked[:3] == [4096, 4093, 4090]
    assert all(type(c) is bytes for c in dst.chunks)
    assert [len(c) for c in dst.chunks] == [5000]  # one message, one write


class Failing:
    """read or write that raises on call number `at` (1-based)."""

    def __init__(self, at: int, exc=ValueError("boom")):
        self.at, self.exc, self.calls = at, exc, 0
        self.src = io.BytesIO(data(100000))

    def read(self, n):
        self.calls += 1
        if self.calls == self.at:
            raise self.exc
        return self.src.read(n)

    def write(self, b):
        self.calls += 1
        if self.calls == self.at:
            raise self.exc


@pytest.mark.parametrize("at, written", [(1, 0), (8, 0), (9, 31768), (10, 31768)])
def test_a_read_error_propagates_and_its_message_is_not_sent(db, at, written):
    src, dst = Failing(at), io.BytesIO()
    with pytest.raises(ValueError, match="^boom$"):
        db._pump(src, dst)
    assert src.calls == at
    assert dst.getvalue() == src.src.getvalue()[:written]


@pytest.mark.parametrize("at", [1, 3])
def test_a_write_error_propagates_and_stops_the_writes(db, at):
    src, dst = io.BytesIO(data(70000)), Failing(at, OSError(28, "No space left on device"))
    with pytest.raises(OSError, match="No space left"):
        db._pump(src, dst)
    assert dst.calls == at


@pytest.mark.parametrize("make, error", [
    (lambda p: open(p, "r"), TypeError),     # read gives str
    (lambda p: type("NoneRead", (), {"read": lambda self, n: None})(), TypeError),
    (lambda p: type("TooMuch", (), {"read": lambda self, n: b"x" * (n + 1)})(), OSError),
    (lambda p: object(), AttributeError),
])
def test_sources_that_give_no_bytes(db, tmp_path, make, error):
    (tmp_path / "in").write_text("text")
    src, dst = make(tmp_path / "in"), Keeper()
    try:
        with pytest.raises(error):
            db._pump(src, dst)
    finally:
        getattr(src, "close", lambda: None)()
    assert dst.chunks == []


def test_text_mode_sink_raises_type_error(db, tmp_path):
    with open(tmp_path / "out", "w") as dst, pytest.raises(TypeError):
        db._pump(io.BytesIO(b"abc"), dst)
