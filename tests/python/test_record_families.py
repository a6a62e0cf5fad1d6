"""Result lists whose record families share one instance layout (the subtypes of ResultList) and
a script's classes that combine them: whatever way a class names two families, one object holds the
records of one family, and the reply methods of the other refuse it. Every other pair of the
modules' types cannot be combined into one object at all. Classes of one family keep working end to
end against the fake appliance."""
import importlib
import itertools
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from dbclient import DbConnection  # noqa: E402
from test_db_connection import module_version  # noqa: E402

LEVELS = ["CXDBv12_3", "CXDBv12_2", "CXDBv12_1", "CXDBv12_0", "CXDBv11"]
MODULES = LEVELS + ["CXDBTestv12_3", "CXDBTestv12_2", "CXdv12_3", "CXdv12_2", "CXv12_3", "CXMsgv12_3",
                    "CXMsgv12_2", "CXflickav12_3", "CXTestv12_3", "CXTestv12_2"]
DOCS = 7  # a file category

# The families of one layout: the request that asks for their records and its reply method.
FAMILIES = {
    "CXUserList": ("user_list", (), "user_list_handle"),
    "CXFileservTypeList": ("fileserv_types", (), "fileserv_types_handle"),
    "CXFileservList": ("fileserv_list", (DOCS,), "fileserv_list_handle"),
}
# What each family's list converts to, from the answers the appliance below gives.
EXPECTED = {
    "CXUserList": [
        {"id": 1, "name": "admin", "readbm": 2**64 - 1, "writebm": 2, "survbm": 3, "flags": 1,
         "hosts": ["10.0.0.2", "10.0.0.1"]},
        {"id": 2, "name": "viewer", "readbm": 1, "writebm": 0, "survbm": 3, "flags": 1, "hosts": []},
    ],
    "CXFileservTypeList": [{"id": 0, "flags": 1, "name": "host trigger"}, {"id": DOCS, "flags": 0, "name": "docs"}],
    "CXFileservList": [{"r_path": "notes"}],
}
PAIRS = list(itertools.permutations(FAMILIES, 2))


def our_types():
    """Every type with an instance layout of its own that the modules define, once (their
    exception classes hold nothing of ours)."""
    found = {}
    for name in MODULES:
        module = importlib.import_module(name)
        for t in vars(module).values():
            if isinstance(t, type) and t.__module__ in MODULES and not issubclass(t, BaseException):
                found[id(t)] = t
    return list(found.values())


def test_only_result_lists_of_one_module_combine_and_each_object_keeps_one_family():
    types = our_types()
    combined = set()
    for a, b in itertools.combinations(types, 2):
        if issubclass(a, b) or issubclass(b, a):
            continue
        for first, second in ((a, b), (b, a)):
            try:
                both = type("Both", (first, second), {})
            except TypeError:
                continue  # Python refuses: the layouts differ
            module = sys.modules[first.__module__]
            assert {first.__name__, second.__name__} <= FAMILIES.keys() and second.__module__ == module.__name__, \
                f"{first.__module__}.{first.__name__} and {second.__module__}.{second.__name__} share a layout"
            combined.add((module.__name__, first.__name__, second.__name__))
            with pytest.raises(TypeError, match=rf"holds {module.__name__}\.{first.__name__} records\)$"):
                getattr(module.Session(), FAMILIES[second.__name__][2])(module.CXMessage(), both())
    db_modules = [m for m in MODULES if m.startswith("CXDB")]
    assert combined == {(m, first, second) for m in db_modules for first, second in PAIRS}
    # No object moves between two of the types, whatever its class adds to the layout.
    made = {}
    for t in types:
        made[t] = [type("Mine", (t,), {}), type("Mine", (t,), {"__slots__": ()})]
    for a, b in itertools.permutations(types, 2):
        for mine, other in zip(made[a], made[b]):
            o = mine.__new__(mine)
            with pytest.raises(TypeError):
                o.__class__ = other


# ---- end to end: how a script can make one class name two families

def two_bases(first, second):
    class Both(first, second):
        pass
    return Both()


def two_bases_without_dict(first, second):
    class Both(first, second):
        __slots__ = ()
    return Both()


def two_subclasses(first, second):
    class Mine(first):
        pass

    class Other(second):
        def convert(self, typ):
            return super().convert(typ)

    class Both(Mine, Other):
        pass
    return Both()


def class_assigned(first, second):
    class Mine(first):
        pass

    class Both(first, second):
        pass
    o = Mine()
    o.__class__ = Both
    return o


def own_mro(first, second):
    class Meta(type):
        def mro(cls):
            return [cls, second, *first.__mro__]

    class Sneaky(first, metaclass=Meta):
        pass
    return Sneaky()


ROUTES = [two_bases, two_bases_without_dict, two_subclasses, class_assigned, own_mro]


@pytest.fixture
def session(make_appliance):
    """session(module) -> (DbConnection, Session) after login, the appliance holding the file
    categories and one file of EXPECTED."""
    opened = []

    def make(module):
        appliance = make_appliance(greeting=(module_version(module), "x", "y"))
        appliance.files.categories = [(0, 1, "host trigger"), (DOCS, 0, "docs")]
        appliance.files.files[(DOCS, "notes")] = b"abc"
        conn = DbConnection(appliance.address, module=module)
        opened.append(conn)
        conn.check_version()
        conn.login("admin", "secret")
        return conn, conn.open_session()
    yield make
    for conn in opened:
        conn.close()


def fetch(conn, s, family, l):
    """The list reply of family's request given to l."""
    request, args, handle = FAMILIES[family]
    return getattr(s, handle)(conn.call(getattr(s, request)(*args)), l)


def outcome(call):
    """What call returns, or the TypeError it raises."""
    try:
        return call()
    except TypeError as e:
        return e


@pytest.mark.parametrize("module", LEVELS)
@pytest.mark.parametrize("first, second", PAIRS)
@pytest.mark.parametrize("route", ROUTES)
def test_an_object_of_two_families_holds_the_records_of_its_layout_only(session, module, first, second, route):
    conn, s = session(module)
    db = conn.db
    o = route(getattr(db, first), getattr(db, second))
    assert isinstance(o, getattr(db, second))
    refused = (f"Argument 'l' has incorrect type (expected {module}.{second}, got {type(o).__name__}, "
               f"which holds {module}.{first} records)")
    # The other family's records, were they taken, would be read as the first one's here.
    taken = outcome(lambda: fetch(conn, s, second, o))
    assert o.convert(None) == []
    assert str(taken) == refused
    assert fetch(conn, s, first, o) is o
    assert o.convert(None) == EXPECTED[first]
    assert str(outcome(lambda: fetch(conn, s, second, o))) == refused
    assert o.convert(None) == EXPECTED[first]


# ---- classes of one family

def subclass(base):
    class Mine(base):
        def __init__(self, tag):
            super().__init__()
            self.tag = tag
    return Mine("x")


def subclass_with_slots(base):
    class Mine(base):
        __slots__ = ("tag",)
    o = Mine()
    o.tag = "x"
    return o


def subclass_of_subclass(base):
    class Mine(base):
        pass

    class Deeper(Mine):
        def convert(self, typ):
            return super().convert(typ)
    return Deeper()


def moved_between_subclasses(base):
    class Mine(base):
        pass

    class Other(base):
        pass
    o = Mine()
    o.__class__ = Other
    return o


@pytest.mark.parametrize("module", LEVELS)
@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("make", [subclass, subclass_with_slots, subclass_of_subclass, moved_between_subclasses])
def test_subclasses_of_one_family_take_and_convert_its_records(session, module, family, make):
    conn, s = session(module)
    o = make(getattr(conn.db, family))
    assert fetch(conn, s, family, o) is o
    assert o.convert(None) == EXPECTED[family]
    assert type(fetch(conn, s, family, None)) is getattr(conn.db, family)
