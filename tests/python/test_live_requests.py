"""Live daemon request functions: the exact body each one queues through the script's io, the
argument conversions and their errors, and what happens to a request that does not fit."""
import gc

import pytest

from appliance.wire import pack
from live_support import RecordingIO, level, s, tb_names  # noqa: F401  (fixture)

IP, MASK, SUB = "10.0.0.1", "255.0.0.0", "alice"

# (call, code, body): every request function, positional and keyword forms, each argument kind.
REQUESTS = [
    (lambda d, io: d.doAuth(io, "admin", "pw"), 0x20001, s("admin") + s("pw")),
    (lambda d, io: d.doAuth(io=io, username=b"\xff", passwd=""), 0x20001, s(b"\xff") + s("")),
    (lambda d, io: d.requestUpdate(io), 0x20002, b""),
    (lambda d, io: d.force_statistics_write(io=io), 0x21900, b""),
    (lambda d, io: d.dynAdd(io, 7, IP, SUB), 0x2044C, pack("I", 7) + s(IP) + s(SUB)),
    (lambda d, io: d.dynAdd(io, -1, IP, SUB), 0x2044C, pack("I", 0xFFFFFFFF) + s(IP) + s(SUB)),
    (lambda d, io: d.dynAdd(io, 3.9, IP, SUB), 0x2044C, pack("I", 3) + s(IP) + s(SUB)),
    (lambda d, io: d.dynAdd(io, -1.5, IP, SUB), 0x2044C, pack("I", 0xFFFFFFFF) + s(IP) + s(SUB)),
    (lambda d, io: d.dynAdd(io, (1 << 40) + 5, IP, SUB), 0x2044C, pack("I", 5) + s(IP) + s(SUB)),
    (lambda d, io: d.dynAdd(io, True, IP, SUB), 0x2044C, pack("I", 1) + s(IP) + s(SUB)),
    (lambda d, io: d.dynRemove(io, netobject=9, ip=IP), 0x2044D, pack("I", 9) + s(IP)),
    (lambda d, io: d.dynList(io), 0x2044E, b""),
    (lambda d, io: d.dynListNo(io, 0x12345678), 0x2044F, pack("I", 0x12345678)),
    (lambda d, io: d.dynListMask(io, IP, MASK), 0x20450, s(IP) + s(MASK)),
    (lambda d, io: d.vbsReset(io, "m1", 1, 2), 0x205AC, s("m1") + pack("4I", 1, 2, 0, 0)),
    (lambda d, io: d.vbsReset(io, "m1", 1, 2, 3, 4), 0x205AC, s("m1") + pack("4I", 1, 2, 3, 4)),
    (lambda d, io: d.vbsReset(io, machine="m", soid=-1, extra=(1 << 32) + 1, outvalue=9), 0x205AC,
     s("m") + pack("4I", 0xFFFFFFFF, 1, 0, 9)),
    (lambda d, io: d.vbsList(io), 0x205AB, b""),
    (lambda d, io: d.vbsQuery(io, "m2", 5, 6), 0x205AA, s("m2") + pack("II", 5, 6)),
    (lambda d, io: d.statsShow(io), 0x202BC, b""),
    (lambda d, io: d.statsShowDebug(io), 0x202C1, b""),
    (lambda d, io: d.statsHide(io), 0x202BD, b""),
    (lambda d, io: d.channelsShow(io), 0x204B0, b""),
    (lambda d, io: d.channelsHide(io), 0x204B1, b""),
    (lambda d, io: d.shapingcounterShow(io), 0x2073A, b""),
    (lambda d, io: d.shapingcounterHide(io), 0x2073B, b""),
    (lambda d, io: d.shapingcounterRequestAll(io), 0x2073C, b""),
    (lambda d, io: d.netobjectsShow(io), 0x200D3, b""),
    (lambda d, io: d.netobjectsHide(io), 0x200D4, b""),
    (lambda d, io: d.netobjectShow(io, -1), 0x200C8, pack("I", 0xFFFFFFFF)),
    (lambda d, io: d.netobjectShow(io, noid=(1 << 31) - 1), 0x200C8, pack("I", 0x7FFFFFFF)),
    (lambda d, io: d.netobjectHide(io, 5), 0x200C9, pack("I", 5)),
]


@pytest.mark.parametrize("call, code, body", REQUESTS)
def test_request_body_is_byte_exact(level, call, code, body):
    io = RecordingIO(level.hooks)
    assert call(level.live, io) is True
    assert io.sent == [(code, body)]


@pytest.mark.parametrize("answer", [False, True, None, 7])
def test_request_returns_what_writemsg_returned(level, answer):
    io = RecordingIO(level.hooks, answer)
    assert level.live.dynList(io) is answer
    assert level.live.netobjectShow(io, 1) is answer
    assert len(io.sent) == 2


def test_messages_are_made_by_the_levels_message_module(level):
    got = []

    class IO:
        def writeMsg(self, msg):
            got.append(type(msg))
            return True

    level.live.statsShow(IO())
    assert got == [level.msgmod.CXMsg]


# (call, exception, text): argument errors; nothing is queued for any of them.
ARG_ERRORS = [
    (lambda d, io: d.dynAdd(io), TypeError, "dynAdd() missing required argument 'netobject' (pos 2)"),
    (lambda d, io: d.dynAdd(io, "5", IP, SUB), TypeError, "a number is required, not str"),
    (lambda d, io: d.dynAdd(io, b"5", IP, SUB), TypeError, "a number is required, not bytes"),
    (lambda d, io: d.dynAdd(io, None, IP, SUB), TypeError, "a number is required, not NoneType"),
    (lambda d, io: d.dynAdd(io, 1j, IP, SUB), TypeError,
     "int() argument must be a string, a bytes-like object or a real number, not 'complex'"),
    (lambda d, io: d.dynAdd(io, float("inf"), IP, SUB), OverflowError,
     "cannot convert float infinity to integer"),
    (lambda d, io: d.dynAdd(io, 1, None, SUB), TypeError, "expected str or bytes, not NoneType"),
    (lambda d, io: d.dynAdd(io, 1, IP, 5), TypeError, "expected str or bytes, not int"),
    (lambda d, io: d.dynAdd(io, 1, "a\0b", SUB), TypeError, "embedded null character"),
    (lambda d, io: d.dynListNo(io, [1]), TypeError, "a number is required, not list"),
    (lambda d, io: d.dynListMask(io, IP, None), TypeError, "expected str or bytes, not NoneType"),
    (lambda d, io: d.doAuth(io, "admin", None), TypeError, "expected str or bytes, not NoneType"),
    (lambda d, io: d.doAuth(io, "admin", "p\0w"), TypeError, "embedded null character"),
    (lambda d, io: d.vbsQuery(io, "m", "1", 2), TypeError, "'str' object cannot be interpreted as an integer"),
    (lambda d, io: d.vbsQuery(io, "m", 1.5, 2), TypeError, "'float' object cannot be interpreted as an integer"),
    (lambda d, io: d.vbsReset(io, None, 1, 2), TypeError, "expected str or bytes, not NoneType"),
    (lambda d, io: d.netobjectShow(io, 1 << 31), OverflowError, "signed integer is greater than maximum"),
    (lambda d, io: d.netobjectHide(io, -(1 << 31) - 1), OverflowError, "signed integer is less than minimum"),
    (lambda d, io: d.netobjectShow(io, 1.0), TypeError, "'float' object cannot be interpreted as an integer"),
    (lambda d, io: d.statsShow(io, 1), TypeError, "statsShow() takes at most 1 argument (2 given)"),
]


@pytest.mark.parametrize("call, exc, text", ARG_ERRORS)
def test_argument_errors_queue_nothing(level, call, exc, text):
    io = RecordingIO(level.hooks)
    with pytest.raises(exc) as excinfo:
        call(level.live, io)
    assert str(excinfo.value) == text
    assert io.sent == []
    assert tb_names(excinfo)[-1].startswith(level.name + ".")


BODY = 32768


# (call, body length): a request whose fields do not all fit raises and queues nothing.
@pytest.mark.parametrize("call", [
    lambda d, io: d.doAuth(io, "u" * (BODY - 8), ""),               # the password's field is cut
    lambda d, io: d.dynListMask(io, "i" * (BODY - 10), "m"),
    lambda d, io: d.vbsReset(io, "m" * (BODY - 5 - 16 + 1), 1, 2),  # the last u32 is cut
    lambda d, io: d.dynAdd(io, 1, "x" * BODY, ""),
])
def test_request_that_does_not_fit_raises_valueerror_and_queues_nothing(level, call):
    io = RecordingIO(level.hooks)
    with pytest.raises(ValueError, match="^request does not fit into one message$") as excinfo:
        call(level.live, io)
    assert io.sent == []
    assert tb_names(excinfo)[-1].startswith(level.name + ".")


def test_request_that_just_fits_is_queued(level):
    io = RecordingIO(level.hooks)
    assert level.live.vbsReset(io, "m" * (BODY - 5 - 16), 1, 2) is True
    assert len(io.sent[0][1]) == BODY


def test_newmsg_is_looked_up_on_the_module_attribute(level, monkeypatch):
    class FakeMsgModule:
        @staticmethod
        def newMsg(code):
            return code

    monkeypatch.setattr(level.live, level.msgmod.__name__, FakeMsgModule)
    io = RecordingIO(level.hooks)
    with pytest.raises(TypeError, match=f"^Cannot convert int to {level.msgmod.__name__}.CXMsg$"):
        level.live.statsShow(io)
    assert io.sent == []


def test_io_without_writemsg_raises_its_attributeerror(level):
    with pytest.raises(AttributeError, match="writeMsg"):
        level.live.statsShow(object())


def test_an_error_from_writemsg_propagates(level):
    class IO:
        def writeMsg(self, msg):
            raise OSError("disk full")

    with pytest.raises(OSError, match="disk full") as excinfo:
        level.live.doAuth(IO(), "u", "p")
    assert f"{level.name}.doAuth" in tb_names(excinfo)


def test_a_login_message_the_script_kept_keeps_its_password(level):
    """The body is wiped only when nobody holds the message any more: a kept one stays whole."""
    kept = []

    class IO:
        def writeMsg(self, msg):
            kept.append(msg)
            return True

    level.live.doAuth(IO(), "admin", "secret")
    gc.collect()
    assert level.hooks.msg_body(kept[0]) == s("admin") + s("secret")
