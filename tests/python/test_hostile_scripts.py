"""Script objects that fight back: sequences changed by code their own items run, attributes
deleted or never set, subclasses whose __init__ skips the base, built-ins replaced while a
conversion uses them. Each call works on what it was given or raises a clear error; none
crashes, and a call that fails leaves the script's containers as they were."""
import builtins

import pytest

from appliance.wire import pack
from live_support import RecordingIO, level, s  # noqa: F401  (fixture)

VCRC, REGISTER = 0x10708, 0x202BF


class Pair:
    """A property pair whose unpacking runs `act` on the list it sits in."""

    def __init__(self, key, value, act):
        self.items, self.act = (key, value), act

    def __iter__(self):
        self.act()
        return iter(self.items)


class PairNext:
    """A property pair whose iterator runs `act` when its first item is taken."""

    def __init__(self, key, value, act):
        self.items, self.act = [key, value], act

    def __iter__(self):
        return self

    def __next__(self):
        if not self.items:
            raise StopIteration
        if len(self.items) == 2:
            self.act()
        return self.items.pop(0)


def clear(p):
    p.clear()


REUSED = []


def shrink(p):
    """Drops the pairs behind the first; new pairs take their memory, so that a read of a dropped
    pair finds ("x", "y")."""
    del p[1:]
    REUSED.extend(tuple(["x", "y"]) for _ in range(2))


def pop_self(p):
    p.pop(0)


def grow(p):
    p.append(("x", "y"))


# (pair class, what unpacking it does to the list): each list holds the hostile pair first, then
# ("c", "d") and ("e", "f"). The request carries the three pairs the list held on entry.
MUTATIONS = [
    pytest.param(Pair, clear, id="iter-clears"),
    pytest.param(Pair, shrink, id="iter-shrinks"),
    pytest.param(Pair, pop_self, id="iter-drops-itself"),
    pytest.param(Pair, grow, id="iter-grows"),
    pytest.param(PairNext, clear, id="next-clears"),
    pytest.param(PairNext, shrink, id="next-shrinks"),
]


@pytest.mark.parametrize("cls, act", MUTATIONS)
def test_properties_changed_while_they_are_read(level, cls, act):
    p = []
    p += [cls("a", "b", lambda: act(p)), tuple(["c", "d"]), tuple(["e", "f"])]  # pairs of their own
    io = RecordingIO(level.hooks)
    assert level.live.vcrcTest(io, 1, {"properties": p}) is True
    assert io.sent == [(VCRC, pack("IIB", 1, 0x1000, 3) + s("a") + s("b") + s("c") + s("d") + s("e") + s("f"))]


def test_properties_example_of_a_pair_that_empties_its_list(level):
    """The shortest form: the first pair's __iter__ empties the list before the second is read."""
    p = []

    class E:
        def __iter__(self):
            p.clear()
            return iter(("a", "b"))

    p += [E(), ("c", "d")]
    io = RecordingIO(level.hooks)
    assert level.live.vcrcTest(io, 1, {"properties": p}) is True
    assert io.sent == [(VCRC, pack("IIB", 1, 0x1000, 2) + s("a") + s("b") + s("c") + s("d"))]


def test_channel_counters_changed_while_they_are_named(level):
    """The counter list of channel data: a pair whose unpacking empties the list."""
    counters = []
    counters += [Pair(5, "A", lambda: counters.clear()), (6, "B")]
    chans = {1: {}}
    body = pack("I", 1) + pack("IBBBBII", 1, 0, 0, 0, 0, 0, 0) + (pack("8Q", *range(8)) + pack("4I", *range(4))) * 2
    table = level.live.handleChannelsData(level.msg(body), (chans, counters))
    assert table[1]["A"] == (0, 1) and table[1]["B(rate max last)"] == (2, 3)


def own_iter(base, held, given):
    """A subclass of base (tuple or list) holding `held` whose __iter__ gives `given`. Python's
    unpacking iterates it: `a, b = own_iter(tuple, "xyz", "ab")` gives "a" and "b"."""
    return type("OwnIter", (base,), {"__iter__": lambda self: iter(given)})(held)


SEQUENCE_BASES = pytest.mark.parametrize("base", [tuple, list])

# (properties made with a sequence base, the texts of the pairs the request carries)
OWN_ITER_PROPERTIES = [
    pytest.param(lambda base: own_iter(base, [("x", "y")], [("a", "b"), ("c", "d")]), ["a", "b", "c", "d"],
                 id="the-sequence"),
    pytest.param(lambda base: [own_iter(base, ("x", "y"), ("a", "b"))], ["a", "b"], id="a-pair"),
    pytest.param(lambda base: [own_iter(base, ("x", "y", "z"), ("a", "b"))], ["a", "b"], id="a-pair-holding-three"),
]


@SEQUENCE_BASES
@pytest.mark.parametrize("props_of, texts", OWN_ITER_PROPERTIES)
def test_properties_of_a_sequence_subclass_come_from_its_iter(level, base, props_of, texts):
    io = RecordingIO(level.hooks)
    assert level.live.vcrcTest(io, 1, {"properties": props_of(base)}) is True
    assert io.sent == [(VCRC, pack("IIB", 1, 0x1000, len(texts) // 2) + b"".join(s(x) for x in texts))]


CHANNEL_1_ONE_COUNTER = (pack("I", 1) + pack("IBBBBII", 1, 0, 0, 0, 0, 0, 0)
                         + pack("8Q", *range(8)) + pack("4I", *range(4)))

# (info made with a sequence base from the channel table); each names the one counter "A"
OWN_ITER_CHANNELS = [
    pytest.param(lambda base, chans: own_iter(base, ({2: {}}, [(5, "X")]), (chans, [(5, "A")])), id="the-info-pair"),
    pytest.param(lambda base, chans: (chans, [own_iter(base, (5, "X"), (5, "A"))]), id="a-counter-pair"),
    pytest.param(lambda base, chans: (chans, [own_iter(base, (5, "X", "Y"), (5, "A"))]), id="a-counter-holding-three"),
]


@SEQUENCE_BASES
@pytest.mark.parametrize("info_of", OWN_ITER_CHANNELS)
def test_channel_info_of_a_sequence_subclass_comes_from_its_iter(level, base, info_of):
    chans = {1: {}}
    table = level.live.handleChannelsData(level.msg(CHANNEL_1_ONE_COUNTER), info_of(base, chans))
    assert table[1] is chans[1]
    assert sorted(k for k in table[1] if k[0] in "AXY") == [
        "A", "A(rate max last)", "A(rate max)", "A(rate min last)", "A(rate min)", "A(rate)"]
    assert table[1]["A"] == (0, 1) and table[1]["A(rate max last)"] == (2, 3)


# ---- client statistics zones: attributes a script deletes, or code run meanwhile deletes

def zone_of(level, **attrs):
    """A zone with one value "v"; the keyword attributes set afterwards (a callable gets the zone)."""
    z = level.live.ClientStatsZone("z", 1)
    z.add("v", 0)
    for key, value in attrs.items():
        setattr(z, key, value(z) if callable(value) else value)
    return z


def deleted(*names):
    def make(level):
        z = zone_of(level)
        for n in names:
            delattr(z, n)
        return z
    return make


class DeletesOnTruth:
    """A registred flag whose truth test deletes an attribute of the zone."""

    def __init__(self, z, name):
        self.z, self.name = z, name

    def __bool__(self):
        delattr(self.z, self.name)
        return False


class DeletesOnHash(str):
    """A value name whose first hash deletes an attribute of the zone."""

    def __new__(cls, text, z, name):
        self = super().__new__(cls, text)
        self.z, self.name = z, name
        return self

    def __hash__(self):
        if self.z is not None:
            delattr(self.z, self.name)
            self.z = None
        return super().__hash__()

    __eq__ = str.__eq__


class DeletesOnIndex:
    """A zone id whose conversion deletes an attribute of the zone."""

    def __init__(self, z, name):
        self.z, self.name = z, name

    def __index__(self):
        delattr(self.z, self.name)
        return 1


def truth_deletes(name):
    return lambda level: zone_of(level, registred=lambda z: DeletesOnTruth(z, name))


def index_deletes(name):
    return lambda level: zone_of(level, id=lambda z: DeletesOnIndex(z, name))


def add(z, level):
    return z.add("w", 0)


def add_hash_deletes(name):
    return lambda z, level: z.add(DeletesOnHash("w", z, name), 0)


def register(z, level):
    return z.register(RecordingIO(level.hooks))


def send(z, level):
    return z.send(RecordingIO(level.hooks))


def set_(z, level):
    return z.set("v", 1)


def no_attr(name):
    return AttributeError, f"'{{mod}}.ClientStatsZone' object has no attribute '{name}'"


# (make the zone, call, (exception, message)): {mod} is the module's name.
ZONE_CASES = [
    pytest.param(deleted("name"), register, no_attr("name"), id="register-without-name"),
    pytest.param(deleted("id"), register, no_attr("id"), id="register-without-id"),
    pytest.param(deleted("datalist"), register, no_attr("datalist"), id="register-without-datalist"),
    pytest.param(deleted("id"), send, no_attr("id"), id="send-without-id"),
    pytest.param(deleted("datalist"), send, no_attr("datalist"), id="send-without-datalist"),
    pytest.param(deleted("data"), set_, no_attr("data"), id="set-without-data"),
    pytest.param(deleted("datalist"), add, no_attr("datalist"), id="add-without-datalist"),
    pytest.param(deleted("data"), add, no_attr("data"), id="add-without-data"),
    pytest.param(deleted("registred"), add, no_attr("registred"), id="add-without-registred"),
    pytest.param(truth_deletes("data"), add, no_attr("data"), id="add-truth-deletes-data"),
    pytest.param(truth_deletes("datalist"), add, no_attr("datalist"), id="add-truth-deletes-datalist"),
    pytest.param(zone_of, add_hash_deletes("datalist"), no_attr("datalist"), id="add-lookup-deletes-datalist"),
    pytest.param(lambda level: zone_of(level, datalist=()), add,
                 (AttributeError, "'tuple' object has no attribute 'append'"), id="add-datalist-without-append"),
    pytest.param(index_deletes("name"), register, no_attr("name"), id="register-id-deletes-name"),
]


def contents(z):
    """What the zone's containers hold, for those still there."""
    data = getattr(z, "data", None)
    datalist = getattr(z, "datalist", None)
    return (None if data is None else dict(data)), (None if datalist is None else list(datalist))


@pytest.mark.parametrize("make, call, raised", ZONE_CASES)
def test_zone_attributes_gone_or_going(level, make, call, raised):
    z = make(level)
    before = contents(z)
    exc, text = raised
    with pytest.raises(exc) as excinfo:
        call(z, level)
    assert str(excinfo.value) == text.format(mod=level.name)
    after = contents(z)
    # A container still there holds what it held: data and datalist stay in step.
    assert all(a == b for a, b in zip(before, after) if a is not None and b is not None)


def test_zone_that_registers_without_a_name_is_refused(level):
    """The shortest form: the zone's name deleted before its registration."""
    z = level.live.ClientStatsZone("z", 1)
    del z.name
    io = RecordingIO(level.hooks)
    with pytest.raises(AttributeError, match="'name'$"):
        z.register(io)
    assert io.sent == []


def test_add_without_datalist_changes_neither_container(level):
    z = level.live.ClientStatsZone("z", 1)
    del z.datalist
    with pytest.raises(AttributeError, match="'datalist'$"):
        z.add("a", 0)
    assert z.data == {}
    z.datalist = []
    z.add("a", 0)
    assert list(z.data) == ["a"] and z.datalist == [z.data["a"]]


class RecordsStores(dict):
    """A data dict that records the key of each store into it."""

    def __init__(self, *args):
        super().__init__(*args)
        self.stores = []

    def __setitem__(self, key, value):
        self.stores.append(key)
        super().__setitem__(key, value)


def datalist_deleted(z):
    del z.datalist
    return "w"


# Each deletes datalist, or makes add() delete it before the append, and gives the name to add.
DATALIST_GONE = [
    pytest.param(datalist_deleted, id="deleted-before"),
    pytest.param(lambda z: DeletesOnHash("w", z, "datalist"), id="deleted-by-the-names-hash"),
    pytest.param(lambda z: setattr(z, "registred", DeletesOnTruth(z, "datalist")) or "w",
                 id="deleted-by-the-truth-test"),
]


@pytest.mark.parametrize("name_for", DATALIST_GONE)
def test_add_without_datalist_never_stores_into_data(level, name_for):
    """A store taken back afterwards is still a store: a data dict that records its stores sees none."""
    z = zone_of(level, data=lambda z: RecordsStores(z.data))
    with pytest.raises(AttributeError, match="'datalist'$"):
        z.add(name_for(z), 0)
    assert z.data.stores == [] and list(z.data) == ["v"]
    z.datalist, z.registred = [], False
    z.add("w", 0)
    assert z.data.stores == ["w"]


class HashActs(str):
    """A value name whose hash runs act(zone) on each call from its `on`-th: add() hashes the name
    to look it up and again to store it."""

    def __new__(cls, text, z, on, act):
        self = super().__new__(cls, text)
        self.z, self.on, self.act, self.calls = z, on, act, 0
        return self

    def __hash__(self):
        self.calls += 1
        if self.calls >= self.on:
            self.act(self.z)
        return super().__hash__()

    __eq__ = str.__eq__


HASH_CALLS = pytest.mark.parametrize("on", [1, 2], ids=["from-the-lookup", "after-the-lookup"])


@HASH_CALLS
def test_add_stores_into_the_data_there_after_the_names_hash(level, on):
    """Each hash replaces data with a new dict: the value goes into the last of them."""
    z = zone_of(level)
    old, v = z.data, z.data["v"]
    made = []

    def replace_data(z):
        z.data = {}
        made.append(z.data)

    assert z.add(HashActs("w", z, on, replace_data), 0) is None
    assert z.data is made[-1] and z.data == {"w": z.datalist[1]}
    assert old == {"v": v} and all(d == {} for d in made[:-1])
    assert z.datalist[0] is v and len(z.datalist) == 2


def delete_data(z):
    if hasattr(z, "data"):
        del z.data


@HASH_CALLS
def test_add_whose_names_hash_deletes_data_stores_nothing(level, on):
    z = zone_of(level)
    old, v = z.data, z.data["v"]
    with pytest.raises(AttributeError) as excinfo:
        z.add(HashActs("w", z, on, delete_data), 0)
    assert str(excinfo.value) == f"'{level.name}.ClientStatsZone' object has no attribute 'data'"
    assert old == {"v": v} and z.datalist == [v]


class SetsDataWhenDropped:
    """An item of the zone's data dict: dropping it replaces the zone's data with a new dict."""

    def __init__(self, z):
        self.z = z

    def __del__(self):
        self.z.data = {}


def test_add_runs_no_code_between_reading_data_and_storing_into_it(level):
    """The name's hash replaces data, and the dict it replaced goes with the last reference to it
    (which add() holds): the item that then goes runs its code, not before the store."""
    z = zone_of(level)
    seen = []

    class Data(dict):
        def __setitem__(self, key, value):
            seen.append(z.data is self)
            super().__setitem__(key, value)

    new = Data()
    z.data = {"k": SetsDataWhenDropped(z)}
    z.add(HashActs("w", z, 1, lambda z: setattr(z, "data", new)), 0)
    assert seen == [True] and list(new) == ["w"] and z.data == {}


# ---- subclasses whose __init__ skips the base

class Bare:
    """Mixin: an __init__ that sets only the attributes given."""

    def __init__(self, **attrs):
        for key, value in attrs.items():
            setattr(self, key, value)


# (attributes the subclass's __init__ sets, method, attribute the error names)
PARTIAL = [
    pytest.param({}, add, "registred", id="nothing-add"),
    pytest.param({}, register, "datalist", id="nothing-register"),
    pytest.param({}, set_, "data", id="nothing-set"),
    pytest.param({}, send, "datalist", id="nothing-send"),
    pytest.param(dict(id=1, data={}, datalist=[], registred=False), register, "name", id="no-name-register"),
    pytest.param(dict(name="z", data={}, datalist=[]), send, "id", id="no-id-send"),
    pytest.param(dict(name="z", id=1, data={}, registred=False), add, "datalist", id="no-datalist-add"),
]


@pytest.mark.parametrize("attrs, call, missing", PARTIAL)
def test_subclass_that_skips_the_base_init(level, attrs, call, missing):
    class Zone(Bare, level.live.ClientStatsZone):
        pass

    z = Zone(**attrs)
    with pytest.raises(AttributeError) as excinfo:
        call(z, level)
    assert str(excinfo.value) == f"'Zone' object has no attribute '{missing}'"
    assert getattr(z, "data", {}) == {}


def test_value_subclass_that_skips_the_base_init(level):
    class Value(level.live.StatsZoneValue):
        def __init__(self):
            pass

    z = level.live.ClientStatsZone("z", 1)
    z.data["v"], z.datalist[:] = Value(), [Value()]
    z.set("v", 7)
    io = RecordingIO(level.hooks)
    with pytest.raises(ValueError, match="is not initialised"):
        z.register(io)
    assert z.send(io) is True
    assert io.sent == [(0x202C0, b"\x01" + pack("QQ", 0, 0))]


# ---- built-ins replaced while a truth conversion uses them

def test_flag_whose_truth_test_replaces_the_builtin_int(level, monkeypatch):
    """int(bool(x)): x.__bool__ puts the real int back, dropping the script's replacement that the
    conversion is about to call."""
    real_int, log = builtins.int, []

    class Int:
        def __call__(self, x):
            log.append("call")
            return real_int(x)

        def __del__(self):
            log.append("del")

    class Flag:
        def __bool__(self):
            builtins.int = real_int
            return True

    io = RecordingIO(level.hooks)
    monkeypatch.setattr(builtins, "int", Int())
    assert level.live.fwlog_query(io, 0, 0, 0, Flag(), 0) is True
    monkeypatch.undo()
    assert log == ["call", "del"]
    assert io.sent[0][1][-2:] == b"\x01\x00"
