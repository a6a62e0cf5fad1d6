"""Client statistics zones: StatsZoneValue and ClientStatsZone, through a script-side io."""
import pytest

from appliance.wire import pack
from live_support import RecordingIO, level, s, tb_names  # noqa: F401  (fixture)

REGISTER, DATA = 0x202BF, 0x202C0


def q(v):
    """A signed 32-bit number widened to a u64 with its sign."""
    return pack("Q", v & (2**64 - 1))


@pytest.fixture
def zone(level):
    z = level.live.ClientStatsZone("clients", 258)
    z.add("sessions", level.live.STATS_TYPE_MOMENT)
    z.add("load", level.live.STATS_TYPE_AVG)
    z.add(name="bytes", typ=level.live.STATS_TYPE_SIZE)
    return z


def test_new_zone_attributes(level):
    z = level.live.ClientStatsZone(name="n", id=4)
    assert (z.id, z.name, z.data, z.datalist, z.registred) == (4, "n", {}, [], False)


def test_register_body_and_state(level, zone):
    io = RecordingIO(level.hooks)
    assert zone.register(io) is True
    body = pack("BI", 2, 3) + s("clients") + s("sessions") + b"\x00" + s("load") + b"\x03" + s("bytes") + b"\x01"
    assert io.sent == [(REGISTER, body)]
    assert len(body) == 1 + 4 + (4 + 7 + 1) + sum(4 + len(n) + 1 + 1 for n in ("sessions", "load", "bytes"))
    assert zone.registred is True
    assert zone.register(io) is True and len(io.sent) == 2  # sent again


def test_send_after_register_without_set_sends_zeros(level, zone):
    io = RecordingIO(level.hooks)
    zone.register(io)
    assert zone.send(io) is True
    assert io.sent[-1] == (DATA, b"\x02" + q(0) * 2 + q(0) * 3 + q(0) * 2)


def test_set_and_send(level, zone):
    io = RecordingIO(level.hooks)
    zone.set("sessions", 5)
    zone.set("sessions", 3)
    zone.set("load", (5, 7))
    zone.set(key="bytes", value=-2)
    zone.send(io)
    assert io.sent == [(DATA, b"\x02" + q(3) + q(5) + q(5) + q(7) + q(5) + q(-2) + q(0))]


@pytest.mark.parametrize("typ, value, exc, text", [
    (3, 5, TypeError, "'int' object does not support indexing"),
    (3, (1,), IndexError, "tuple index out of range"),
    (0, 1 << 31, OverflowError, "signed integer is greater than maximum"),
    (0, "5", TypeError, "'str' object cannot be interpreted as an integer"),
    (4, (1, -(1 << 31) - 1), OverflowError, "signed integer is less than minimum"),
])
def test_set_errors_change_nothing(level, typ, value, exc, text):
    z = level.live.ClientStatsZone("z", 1)
    z.add("v", typ)
    z.set("v", (4, 4) if typ in (3, 4) else 4)
    with pytest.raises(exc) as excinfo:
        z.set("v", value)
    assert str(excinfo.value) == text
    assert f"{level.name}.ClientStatsZone.set" in tb_names(excinfo)
    io = RecordingIO(level.hooks)
    z.send(io)
    assert io.sent[0][1] == b"\x01" + (q(4) * 3 if typ in (3, 4) else q(4) * 2)


def test_set_of_an_unknown_value_raises_keyerror(level, zone):
    with pytest.raises(KeyError):
        zone.set("nothing", 1)


def test_add_errors(level, zone):
    with pytest.raises(ValueError, match="^Already exists$"):
        zone.add("load", 0)
    zone.register(RecordingIO(level.hooks))
    with pytest.raises(RuntimeError, match="^Already registred$") as excinfo:
        zone.add("new", 0)
    assert tb_names(excinfo)[-1] == f"{level.name}.ClientStatsZone.add"
    assert [v for v in zone.data] == ["sessions", "load", "bytes"] and len(zone.datalist) == 3


@pytest.mark.parametrize("answer", [False, None])
def test_register_not_queued_leaves_the_zone_unregistered(level, zone, answer):
    io = RecordingIO(level.hooks, answer)
    assert zone.register(io) is answer
    assert zone.registred is False
    zone.add("more", 0)


def test_register_that_fails_queues_nothing_and_leaves_the_zone_unregistered(level):
    io = RecordingIO(level.hooks)
    z = level.live.ClientStatsZone("z", 1)
    z.add(5, 0)  # a name that is no text
    with pytest.raises(TypeError, match="^expected str or bytes, not int$"):
        z.register(io)
    assert io.sent == [] and z.registred is False
    z2 = level.live.ClientStatsZone(None, 1)
    with pytest.raises(TypeError):
        z2.register(io)
    z3 = level.live.ClientStatsZone("z", 1 << 31)
    with pytest.raises(OverflowError):
        z3.register(io)
    assert io.sent == []


def test_registration_that_does_not_fit_raises_valueerror(level):
    io = RecordingIO(level.hooks)
    z = level.live.ClientStatsZone("z", 1)
    for i in range(4):
        z.add(f"{i}" + "v" * 9000, 0)
    with pytest.raises(ValueError, match="^request does not fit into one message$"):
        z.register(io)
    assert io.sent == [] and z.registred is False


def test_zone_data_that_does_not_fit_raises_valueerror(level):
    io = RecordingIO(level.hooks)
    z = level.live.ClientStatsZone("z", 1)
    for i in range(32767 // 16 + 1):
        z.add(i, 1)
    with pytest.raises(ValueError, match="^request does not fit into one message$"):
        z.send(io)
    assert io.sent == []


def test_send_calls_each_values_send_by_name(level):
    class Value(level.live.StatsZoneValue):
        def send(self, m):
            m_body.append(level.hooks.msg_body(m))
            return super().send(m)

    m_body = []
    z = level.live.ClientStatsZone("z", 9)
    z.data["x"] = v = Value("x", 0)
    z.datalist.append(v)
    z.set("x", 6)
    io = RecordingIO(level.hooks)
    z.send(io)
    assert m_body == [b"\x09"] and io.sent[0][1] == b"\x09" + q(6) * 2


def test_value_send_into_a_message(level):
    v = level.live.StatsZoneValue("v", 4)
    m = level.msgmod.newMsg(1)
    assert v.send(m) is None
    assert level.hooks.msg_body(m) == q(0) * 3
    with pytest.raises(TypeError, match=r"^Argument 'm' has incorrect type"):
        v.send(None)
    full = level.msg(bytes(32768 - 15))
    with pytest.raises(ValueError):
        level.live.StatsZoneValue("v", 0).send(full)
    assert len(level.hooks.msg_body(full)) == 32768 - 15


def test_values_in_a_datalist_must_be_statszonevalues(level):
    z = level.live.ClientStatsZone("z", 1)
    z.datalist.append(5)
    with pytest.raises(TypeError, match=rf"^Cannot convert int to {level.name}.StatsZoneValue$"):
        z.register(RecordingIO(level.hooks))


def test_objects_made_without_init_raise(level):
    z = level.live.ClientStatsZone.__new__(level.live.ClientStatsZone)
    for call, attr in ((lambda: z.add("a", 0), "registred"), (lambda: z.register(RecordingIO(level.hooks)), "datalist"),
                       (lambda: z.set("a", 1), "data"), (lambda: z.send(RecordingIO(level.hooks)), "datalist")):
        with pytest.raises(AttributeError, match=f"^'{level.name}.ClientStatsZone' object has no attribute '{attr}'$"):
            call()
    with pytest.raises(AttributeError):
        z.id
    v = level.live.StatsZoneValue.__new__(level.live.StatsZoneValue)
    m = level.msgmod.newMsg(1)
    v.send(m)
    assert level.hooks.msg_body(m) == q(0) * 2
    z = level.live.ClientStatsZone("z", 1)
    z.datalist.append(v)
    with pytest.raises(ValueError, match="is not initialised"):
        z.register(RecordingIO(level.hooks))


def test_types_are_subclassable_and_collected(level):
    import gc
    import weakref

    class Zone(level.live.ClientStatsZone):
        pass

    z = Zone("z", 1)
    z.add("a", 0)
    z.data["self"] = z  # a cycle through the zone's own attribute
    ref = weakref.ref(z)
    del z
    gc.collect()
    assert ref() is None


def test_a_type_whose_comparison_sets_the_value_anew(level):
    """The pair test compares the type with 3 and 4: code run by that comparison may replace the
    type the value holds, and the value goes on with the one it compared."""
    class Typ:
        def __eq__(self, other):
            v.__init__("other", 0)
            return False

        __hash__ = object.__hash__

    v = level.live.StatsZoneValue("v", Typ())
    m = level.msgmod.newMsg(1)
    v.send(m)
    assert level.hooks.msg_body(m) == q(0) * 2
