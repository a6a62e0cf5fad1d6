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
    (lambda d, io: d.servicesShow(io), 0x201F4, b""),
    (lambda d, io: d.servicesHide(io=io), 0x201F5, b""),
    (lambda d, io: d.shapingobjectShow(io), 0x20352, b""),
    (lambda d, io: d.shapingobjectHide(io), 0x20353, b""),
    (lambda d, io: d.bgpDump(io), 0x205DC, b""),
    (lambda d, io: d.qsmxStatsDump(io), 0x10640, b""),
    (lambda d, io: d.qsmxReload(io), 0x10641, b""),
    (lambda d, io: d.qsmxRevision(io), 0x10642, b""),
    (lambda d, io: d.fwlog_clear(io), 0x203E9, b""),
    (lambda d, io: d.fwlog_query(io, 1, 100, -1, True, False), 0x203E8,
     bytes([1, 0, 0, 0, 0, 0, 0, 0, 100] + [255] * 8 + [1, 0])),
    (lambda d, io: d.fwlog_query(io=io, qtype=258, s=-(1 << 31), e=(1 << 31) - 1, clear=[], no_reverse="x"),
     0x203E8, pack("BQQBB", 2, 2**64 - 2**31, 2**31 - 1, 0, 1)),
    (lambda d, io: d.injectPacket(io, "eth0", b"\0\1\2\3\4\5\6\7"), 0x106A4,
     bytes([0, 0, 0, 5]) + b"eth0\0" + bytes([0, 0, 0, 8]) + bytes(range(8))),
    (lambda d, io: d.injectPacket(io, "e", b""), 0x106A4, s("e") + pack("I", 0)),
    (lambda d, io: d.injectPacket(io, "e", bytearray(b"ab")), 0x106A4, s("e") + pack("I", 2) + b"ab"),
    (lambda d, io: d.injectPacket(io, iface=b"e", pktdata=memoryview(b"xabc")[1:]), 0x106A4,
     s("e") + pack("I", 3) + b"abc"),
    (lambda d, io: d.injectPacket(io, "e", b"\xff" * 4096), 0x106A4, s("e") + pack("I", 4096) + b"\xff" * 4096),
    (lambda d, io: d.vcrcTest(io, 7, {}), 0x10708, pack("II", 7, 0)),
    (lambda d, io: d.vcrcTest(io, -1.5, {"channelin": 3}), 0x10708, pack("III", 2**32 - 1, 0x10000, 3)),
    (lambda d, io: d.vcrcTest(io, 1, {"protocol": 6, "serverip": "10.1.2.3", "serverport": 80}), 0x10708,
     pack("II", 1, 0x150) + bytes([6, 10, 1, 2, 3, 0, 80])),
    (lambda d, io: d.vcrcTest(io, 1, {"protocol": 0x106, "dscpin": 9, "aspath": 1}), 0x10708,
     pack("IIIB", 1, 0x4010, 9, 6)),
    (lambda d, io: d.vcrcTest(io, 1, {"properties": [("a", "b")]}), 0x10708,
     pack("IIB", 1, 0x1000, 1) + s("a") + s("b")),
    (lambda d, io: d.vcrcTest(io, 1, {"properties": ()}), 0x10708, pack("IIB", 1, 0x1000, 0)),
    (lambda d, io: d.vcrcTest(io, 1, {"properties": (["k", b"v"],) * 255}), 0x10708,
     pack("IIB", 1, 0x1000, 255) + (s("k") + s("v")) * 255),
    (lambda d, io: d.vcrcTest(io, test_id=2, criteria={
        "vlanin": 1, "vlanout": 2, "mplsin": 3, "mplsout": 4, "dscpin": 5, "dscpout": 6, "channelin": 7,
        "channelout": 8, "protocol": -1, "clientip": "127.1", "serverip": "255.255.255.255",
        "clientport": 65536 + 22, "serverport": -1, "service": "ssh", "hxb": 2**32 + 9, "properties": []}),
     0x10708, pack("II8IBIIHH", 2, 0x3DBFF, 1, 2, 3, 4, 5, 6, 7, 8, 255, 0x7F000001, 0xFFFFFFFF, 22, 65535)
     + s("ssh") + pack("IB", 9, 0)),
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
    (lambda d, io: d.injectPacket(io, "e", b"x" * 4097), ValueError, "Max 4096 bytes of packet data"),
    (lambda d, io: d.injectPacket(io, None, b"x" * 4097), TypeError, "expected str or bytes, not NoneType"),
    (lambda d, io: d.injectPacket(io, "e", "text"), TypeError, "a bytes-like object is required, not 'str'"),
    (lambda d, io: d.injectPacket(io, "e", None), TypeError, "a bytes-like object is required, not 'NoneType'"),
    (lambda d, io: d.vcrcTest(io, "1", {}), TypeError, "a number is required, not str"),
    (lambda d, io: d.vcrcTest(io, 1, 5), TypeError, "argument of type 'int' is not iterable"),
    (lambda d, io: d.vcrcTest(io, 1, {"vlanin": None}), TypeError, "a number is required, not NoneType"),
    (lambda d, io: d.vcrcTest(io, 1, {"protocol": 1 << 31}), OverflowError, "signed integer is greater than maximum"),
    (lambda d, io: d.vcrcTest(io, 1, {"service": 5}), TypeError, "expected str or bytes, not int"),
    (lambda d, io: d.vcrcTest(io, 1, {"clientip": "10.0.0.256"}), OSError,
     "illegal IP address string passed to inet_aton"),
    (lambda d, io: d.vcrcTest(io, 1, {"properties": [("a", "b")] * 256}), ValueError, "Max 255 properties"),
    (lambda d, io: d.vcrcTest(io, 1, {"properties": [("a", "b", "c")]}), ValueError, "unpack sequence of wrong size"),
    (lambda d, io: d.vcrcTest(io, 1, {"properties": [("a", None)]}), TypeError, "expected str or bytes, not NoneType"),
    (lambda d, io: d.vcrcTest(io, 1, {"properties": 3}), TypeError, "properties must be a sequence of pairs"),
    (lambda d, io: d.fwlog_query(io, 0, 1 << 31, 0, 0, 0), OverflowError, "signed integer is greater than maximum"),
    (lambda d, io: d.fwlog_query(io, "0", 0, 0, 0, 0), TypeError, "'str' object cannot be interpreted as an integer"),
    (lambda d, io: d.fwlog_query(io, 0, 0, 0.5, 0, 0), TypeError, "'float' object cannot be interpreted as an integer"),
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
    lambda d, io: d.injectPacket(io, "i" * (BODY - 5 - 4 - 10 + 1), b"x" * 10),
    lambda d, io: d.vcrcTest(io, 1, {"service": "s" * (BODY - 8 - 5 + 1)}),
    lambda d, io: d.vcrcTest(io, 1, {"properties": [("k" * 200, "v" * 200)] * 82}),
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


def test_rule_test_asks_each_key_once_so_mask_and_fields_agree(level):
    """A mapping whose answers change between calls still gives a body that matches its mask."""
    class Fickle(dict):
        asked = []

        def __contains__(self, key):
            Fickle.asked.append(key)
            return len(Fickle.asked) % 2 == 1 and super().__contains__(key)

    io = RecordingIO(level.hooks)
    level.live.vcrcTest(io, 1, Fickle(vlanin=1, vlanout=2, mplsin=3))
    assert io.sent == [(0x10708, pack("IIII", 1, 0x5, 1, 3))]
    assert Fickle.asked[:3] == ["vlanin", "vlanout", "mplsin"] and len(Fickle.asked) == 16


def test_rule_test_errors_of_the_scripts_mapping_propagate(level):
    class Broken(dict):
        def __getitem__(self, key):
            raise LookupError(key)

    io = RecordingIO(level.hooks)
    with pytest.raises(LookupError, match="hxb"):
        level.live.vcrcTest(io, 1, Broken(hxb=1))
    assert io.sent == []


def test_truth_test_errors_queue_nothing(level):
    class NoTruth:
        def __bool__(self):
            raise ArithmeticError("no truth")

    io = RecordingIO(level.hooks)
    with pytest.raises(ArithmeticError, match="no truth"):
        level.live.fwlog_query(io, 0, 0, 0, True, NoTruth())
    assert io.sent == []


def test_injected_bytearray_cannot_change_size_while_it_is_read(level):
    data = bytearray(b"abc")

    class IO(RecordingIO):
        def writeMsg(self, msg):
            data.extend(b"more")  # the message holds the bytes already
            return super().writeMsg(msg)

    io = IO(level.hooks)
    level.live.injectPacket(io, "e", data)
    assert io.sent[0][1] == s("e") + pack("I", 3) + b"abc" and data == b"abcmore"
