"""Configuration, services and object methods end to end against the fake appliance, and the
conversion of their lists into plain values and into the script's own objects."""
import sys
import traceback

import pytest

from appliance import (REPLY_DATA, REPLY_ERROR, REPLY_OK, STAMP, Frame, config_record, pack,
                       reply, unpack)
from appliance.objects import (REQ_CONFIG_LIST, REQ_CONFIG_SET, REQ_OBJECT_ITEM_ADD, REQ_OBJECT_LIST,
                               REQ_SERVICES_CMD, SERVICES_CMD_MORE)
from test_db_connection import connect, session  # noqa: F401 (fixtures)

LEVELS = ["CXDBv12_3", "CXDBv12_2"]


def frames_of(appliance, *codes):
    return [f for f in appliance.frames if f.code in codes]


def tb_names(e):
    return [f.name for f in traceback.extract_tb(e.__traceback__)]


# ---- the script's classes, as a management script defines them

class Prop:
    def update(self, **kw):
        self.__dict__.update(kw)


class Item:
    """An item whose fields read through _prop, so a converted item can be sent back."""
    def __init__(self, obj, **kw):
        self.obj, self.audit, self._prop = obj, kw, Prop()

    def __getattr__(self, name):
        return getattr(self.__dict__["_prop"], name)


class Obj:
    Item = Item

    def __init__(self, **kw):
        self.kw, self._prop = kw, Prop()


class Fields:
    """An item for setup_item: just the attributes."""
    def __init__(self, **kw):
        self.__dict__.update(kw)


def object_list(conn, s, type_):
    objs, end = conn.stream(s.object_list(type_), s.object_list_handle)
    assert end.get_type() == 2
    return objs


# ---- configuration and services

@pytest.mark.parametrize("module", LEVELS)
def test_config_list_converts_values_by_their_type(session, module):
    conn, s, appliance = session(module)
    records = [config_record("i", "42", 2, "99", "1", "7", "an int", 1, "t" * 40, "u", 5, 6),
               config_record("b0", "0", 5, visible=0), config_record("b1", "1", 5),
               config_record("f", "2.5", 4), config_record("hidden", "17", 130),
               config_record("s", "text", 1, description="d\udcff")]
    appliance.appliance.reply_next(REQ_CONFIG_LIST, lambda c, req: reply(REPLY_DATA, req, b"".join(records)))
    lst = s.config_list_handle(conn.call(s.config_list()), None)
    assert type(lst).__name__ == "CXConfigList"
    out = lst.convert(None)
    assert list(out[0]) == ["key", "type", "minvalue", "maxvalue", "defvalue", "description", "visible", "value"]
    assert out[0] == {"key": "i", "type": 2, "minvalue": "1", "maxvalue": "99", "defvalue": "7",
                      "description": "an int", "visible": True, "value": 42}
    assert [(d["key"], d["value"], d["visible"]) for d in out[1:]] == [
        ("b0", False, False), ("b1", True, True), ("f", 2.5, True), ("hidden", "17", True), ("s", "text", True)]
    assert out[5]["description"] == "d\udcff"
    assert lst.convert(typ=dict) == out


def test_config_value_its_type_rejects_raises_and_the_records_stay(session):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_CONFIG_LIST, lambda c, req: reply(
        REPLY_DATA, req, config_record("ok", "1", 2) + config_record("bad", "", 2)))
    lst = s.config_list_handle(conn.call(s.config_list()), None)
    with pytest.raises(ValueError) as e:
        lst.convert(None)
    assert "CXDBv12_3.CXConfigList.convert" in tb_names(e.value)
    with pytest.raises(ValueError):
        lst.convert(None)


@pytest.mark.parametrize("body, expected", [
    # a record cut after its visible byte keeps it; one cut inside a later string keeps it too
    (config_record("a", "1")[:-(4 + 4 + 5 + 5)], [("a", "1", "")]),
    (config_record("a", "1", description="dd")[:-30], [("a", "1", "")]),
    # a reply that ends right after a key keeps that key
    (config_record("a", "1") + pack("s", "k"), [("a", "1", ""), ("k", "", "")]),
    # a key cut short is no record; the records before it stay
    (config_record("a", "1") + pack("s", "key")[:-1], [("a", "1", "")]),
    (b"", []),
])
def test_config_list_cut_short(session, body, expected):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_CONFIG_LIST, lambda c, req: reply(REPLY_DATA, req, body))
    out = s.config_list_handle(conn.call(s.config_list()), None).convert(None)
    assert [(d["key"], d["value"] if d["type"] != 2 else None, d["description"]) for d in out] == expected


def test_config_set_and_lists_across_messages(session):
    conn, s, appliance = session()
    cid = s.config_set(teh_key="log_level", teh_value="5")
    assert conn.call(cid).get_type() == 2
    assert frames_of(appliance, REQ_CONFIG_SET)[-1].fields("ss") == ("log_level", "5")
    lst = s.config_list_handle(conn.call(s.config_list()), None)
    again = s.config_list_handle(conn.call(s.config_list()), lst)
    assert again is lst
    assert [d["key"] for d in lst.convert(None)] == ["log_level", "hostname"] * 2
    assert lst.convert(None)[0]["value"] == 5


# List replies whose list a reply of another kind hands back as it was given.
KEPT_LISTS = {
    "configuration": (lambda s: s.config_list(), "config_list_handle"),
    "system graph": (lambda s: s.system_overview_system_graph("sys-a", 1), "system_overview_system_graph_handle"),
}


@pytest.mark.parametrize("module", ["CXDBv12_3", "CXDBv12_2", "CXDBv12_1", "CXDBv12_0", "CXDBv11"])
@pytest.mark.parametrize("kind", sorted(KEPT_LISTS))
def test_a_reply_of_another_kind_keeps_the_list_given(session, module, kind):
    conn, s, appliance = session(module)
    request, name = KEPT_LISTS[kind]
    handle = getattr(s, name)
    lst = handle(conn.call(request(s)), None)
    before = lst.convert(None)
    assert before
    sid = appliance.sessions[0]
    appliance.send(reply(REPLY_ERROR, sid=sid, cid=90, error="locked"), reply(REPLY_OK, sid=sid, cid=91))
    for cid in (90, 91):
        assert handle(conn.reply_to(cid), lst) is lst
        assert lst.convert(None) == before


@pytest.mark.parametrize("args, error", [
    ((1, "v"), r"^expected str or bytes, not int$"),
    (("k",), r"^config_set\(\) missing required argument 'teh_value' \(pos 2\)$"),
    (("k", "v\0"), r"^embedded null character$|NUL|null"),
])
def test_config_set_argument_errors(session, args, error):
    conn, s, appliance = session()
    before = len(appliance.frames)
    with pytest.raises(TypeError, match=error):
        s.config_set(*args)
    assert not conn.handle.want_write() and len(appliance.frames) == before


def test_requests_of_a_session_without_connection_queue_nothing():
    import CXDBv12_3 as db
    s = db.Session()
    assert (s.config_list(), s.config_set("k", "v"), s.services_cmd(["a"]), s.object_list(0)) == (0, 0, 0, 0)
    assert s.object_item_add(0, 1, Fields(type=1, value1="a", value2="", exclude=0)) == 0


@pytest.mark.parametrize("module", LEVELS)
def test_services_cmd_sends_properties_then_services_each_reversed(session, module):
    conn, s, appliance = session(module)
    cid = s.services_cmd(services=["a", "b"], props=iter(["c", "d"]))
    assert conn.call(cid).get_type() == 2
    f = frames_of(appliance, REQ_SERVICES_CMD)[-1]
    assert f.cid == cid and f.fields("IsIsIsIs") == (2, "d", 2, "c", 1, "b", 1, "a")
    assert conn.call(s.services_cmd()).get_type() == 2
    assert frames_of(appliance, REQ_SERVICES_CMD)[-1].fields("") == ()
    assert conn.call(s.services_cmd(["x" * 300])).get_type() == 2
    assert frames_of(appliance, REQ_SERVICES_CMD)[-1].fields("Is") == (1, "x" * 255)


def test_services_cmd_spanning_messages_returns_the_last_cid(session):
    conn, s, appliance = session()
    names = [f"{i:03d}" + "s" * 250 for i in range(300)]  # about 78 000 bytes of items
    cid = s.services_cmd(names)
    assert conn.call(cid).get_type() == 2
    first = frames_of(appliance, REQ_SERVICES_CMD)[-1]
    more = frames_of(appliance, SERVICES_CMD_MORE)
    assert len(more) >= 2 and more[-1].cid == cid and first.cid == cid - len(more)
    items = []
    for f in [first, *more]:
        assert len(f.body) <= 0x7e00 + 8 + 264
        r = f.reader()
        while r.remaining:
            items.append(r.unpack("Is"))
    assert items == [(1, n) for n in reversed(names)]


@pytest.mark.parametrize("kwargs, error", [
    ({"services": 5}, "^'int' object is not iterable$"),
    ({"services": ["a", 5]}, "^expected str or bytes, not int$"),
    ({"props": [None]}, "^expected str or bytes, not NoneType$"),
])
def test_services_cmd_argument_errors_queue_nothing(session, kwargs, error):
    conn, s, appliance = session()
    with pytest.raises(TypeError, match=error) as e:
        s.services_cmd(**kwargs)
    assert "CXDBv12_3.Session.services_cmd" in tb_names(e.value)
    assert not conn.handle.want_write()


def test_services_lists(session):
    conn, s, appliance = session()
    lst = s.services_list_handle(conn.call(s.services_list()), None)
    lst = s.services_list_handle(conn.call(s.services_prop_list()), lst)
    assert type(lst).__name__ == "CXServicesList"
    assert lst.convert(None) == ["firewall", "shaper", "autostart"]
    error = s.services_list_handle(conn.call(s.services_list()), None)
    assert error.convert(None) == ["firewall", "shaper"]
    appliance.appliance.reply_next(0x19601, lambda c, req: reply(REPLY_ERROR, req, error="no"))
    assert s.services_list_handle(conn.call(s.services_list()), lst) is lst
    assert len(lst.convert(None)) == 3


# ---- objects

@pytest.mark.parametrize("module", LEVELS)
def test_net_object_with_items_round_trip(session, module):
    conn, s, appliance = session(module)
    db = conn.db
    objid, ts = s.object_add_handle(conn.call(s.object_add(db.OBJECT_TYPE_NETOBJECT, "lan", 0)))
    assert objid > 0 and ts == STAMP
    for value1, value2 in [("10.0.0.0", "255.0.0.0"), ("10.1.2.3", None)]:
        item = Fields(type=db.NETOBJECT_ITEM_TYPE_IPV4_NETWORK, value1=value1, value2=value2, exclude="yes")
        itemid, ts = s.object_item_add_handle(conn.call(s.object_item_add(0, objid, item)))
        assert itemid > objid and ts == STAMP
    sent = frames_of(appliance, REQ_OBJECT_ITEM_ADD)
    assert [f.fields("BIBssB") for f in sent] == [(0, objid, 2, "10.0.0.0", "255.0.0.0", 1),
                                                   (0, objid, 2, "10.1.2.3", "", 1)]
    s.object_add_handle(conn.call(s.object_add(0, "dmz", objid)))
    appliance.appliance.db.per_message = 1  # every header and item in a message of its own
    objs = object_list(conn, s, 0)
    out = objs.convert(Obj)
    assert [o.kw["name"] for o in out] == ["lan", "dmz"] and out[1].kw["parent"] == objid
    assert set(out[0].kw) == {"id", "name", "parent", "visible", "is_global", "creator", "creation_date",
                              "modified_by", "modification_date", "systemid"}
    items = out[0]._prop.items
    assert [(i.type, i.value1, i.value2, i.exclude) for i in items] == [
        (2, "10.0.0.0", "255.0.0.0", 1), (2, "10.1.2.3", "", 1)]
    assert items[0].obj is out[0] and items[0].audit["creator"] == "admin"
    assert out[1]._prop.items == []
    # A converted item goes back unchanged.
    cid = s.object_item_update(0, items[0].audit["id"], items[0])
    assert s.object_item_update_handle(conn.call(cid)) == STAMP
    assert appliance.frames[-1].fields("BIBssB") == (0, items[0].audit["id"], 2, "10.0.0.0", "255.0.0.0", 1)


KINDS = [
    # kind, attributes given, what comes back (None: the same)
    (0, dict(type=1, value1="1.2.3.4", value2="", exclude=0), None),
    (1, dict(type=2, value1=70000, value2=None, exclude=[]), dict(type=2, value1=4464, value2=0, exclude=0)),
    (2, dict(value="s" * 300), dict(value="s" * 255)),
    (3, dict(type=2, value1=10, value2=20, exclude=True), dict(type=2, value1=10, value2=20, exclude=1)),
    (4, dict(protocol=6), None),
    (5, dict(type=1, value1=-1, value2=2**32 + 5, days=127, exclude=0),
     dict(type=1, value1=2**32 - 1, value2=5, days=127, exclude=0)),
    (6, dict(pos=-1, asnumber=65535), None),
    (7, dict(value="sys"), None),
    (8, dict(property="p", value="v"), None),
    (9, dict(field=-2, value="w"), dict(field=2**32 - 2, value="w")),
    (10, dict(value="f", exclude="x"), dict(value="f", exclude=1)),
    (11, dict(type=2, value1=16, value2=0, exclude=0), None),
    (12, dict(type=2, value1=0x1ff, value2=3, exclude=0), dict(type=2, value1=0xff, value2=3, exclude=0)),
    (13, dict(type=1, value=-1, exclude=1), None),
]


@pytest.mark.parametrize("kind, given, back", KINDS)
def test_every_item_kind_goes_out_and_comes_back(session, kind, given, back):
    conn, s, appliance = session()
    objid, _ = s.object_add_handle(conn.call(s.object_add(kind, f"o{kind}", 0)))
    itemid, _ = s.object_item_add_handle(conn.call(s.object_item_add(kind, objid, Fields(**given))))
    assert itemid
    [o] = object_list(conn, s, kind).convert(Obj)
    [it] = o._prop.items
    got = {k: v for k, v in vars(it._prop).items()}
    assert got == (back or given)


@pytest.mark.parametrize("type_, item, error, text", [
    (0, Fields(type=1, value1="a", exclude=0), AttributeError, "value2"),
    (3, Fields(type=1, value1=1, value2=None, exclude=0), TypeError, None),
    (1, Fields(type=2**31, value1=1, value2=1, exclude=0), OverflowError, None),
    (2, Fields(value=5), TypeError, None),
    (14, Fields(), RuntimeError, "^Unknown objecttype$"),
    (-1, Fields(), RuntimeError, "^Unknown objecttype$"),
])
def test_setup_item_errors_send_nothing(session, type_, item, error, text):
    conn, s, appliance = session()
    with pytest.raises(error, match=text) as e:
        s.object_item_add(type_, 5, item)
    names = tb_names(e.value)
    assert names[-2:] == ["CXDBv12_3.Session.object_item_add", "CXDBv12_3.Session.setup_item"]
    assert not conn.handle.want_write()


def test_a_failing_truth_test_of_value2_propagates(session):
    conn, s, appliance = session()

    class Bad:
        def __bool__(self):
            raise KeyError("truth")
    with pytest.raises(KeyError):
        s.object_item_update(0, 5, Fields(type=1, value1="a", value2=Bad(), exclude=0))
    assert not conn.handle.want_write()


def test_small_requests_send_their_fields(session):
    conn, s, appliance = session()
    db = appliance.appliance.db
    port, net, service = (db.add_object(type_, "o").id for type_ in (1, 0, 2))  # 100, 101, 102
    item = db.add_item(db.object(0, net), 0, type=1, value1="10.0.0.1", value2="", exclude=0).id  # 103
    assert s.object_rename_handle(conn.call(s.object_rename(1, port, "n"))) == STAMP
    assert s.object_move_handle(conn.call(s.object_move(type=1, id=port, newparent=4))) == STAMP
    assert s.object_remove_handle(conn.call(s.object_remove(1, port))) == STAMP
    assert s.object_item_remove_handle(conn.call(s.object_item_remove(0, 123, item))) == STAMP
    assert conn.call(s.object_set_visible(0, net, [])).get_type() == 2
    assert conn.call(s.object_set_visible(0, net, "x")).get_type() == 2
    assert conn.call(s.object_unlink(2, service)).get_type() == 2
    got = [f.body[8:] for f in appliance.frames[-7:]]
    assert got == [pack("BIs", 1, 100, "n"), pack("BII", 1, 100, 4), pack("BI", 1, 100), pack("BI", 0, 103),
                   pack("BIB", 0, 101, 0), pack("BIB", 0, 101, 1), pack("BI", 2, 102)]


ADD = (0x11010, lambda s: s.object_item_add(4, 1, Fields(protocol=1)), "object_item_add_handle")
RENAME = (0x11004, lambda s: s.object_rename(0, 1, "x"), "object_rename_handle")


@pytest.mark.parametrize("request_, answer, expected", [
    (ADD, lambda req: reply(REPLY_ERROR, req, error="denied"), (0, None)),
    (ADD, lambda req: reply(REPLY_OK, req), (0, None)),
    (ADD, lambda req: reply(REPLY_DATA, req, pack("I", 7)), (7, None)),
    (ADD, lambda req: reply(REPLY_DATA, req, b"\0\0"), (0, None)),
    (ADD, lambda req: reply(REPLY_DATA, req, pack("Is", 0xffffffff, "t" * 30)), (-1, "t" * 22)),
    (RENAME, lambda req: reply(REPLY_ERROR, req, error="denied"), None),
    (RENAME, lambda req: reply(REPLY_DATA, req, pack("s", "t" * 30)), "t" * 22),
    (RENAME, lambda req: reply(REPLY_DATA, req, pack("s", "stamp")[:-2]), None),
])
def test_add_and_change_replies_of_every_kind(session, request_, answer, expected):
    conn, s, appliance = session()
    code, send, handle = request_
    appliance.appliance.reply_next(code, lambda c, req: answer(req))
    assert getattr(s, handle)(conn.call(send(s))) == expected


@pytest.mark.parametrize("call, error", [
    (lambda s: s.object_list("x"), r"^'str' object cannot be interpreted as an integer$"),
    (lambda s: s.object_add(0, None, 1), r"^expected str or bytes, not NoneType$"),
    (lambda s: s.object_item_add(0, 1), r"^object_item_add\(\) missing required argument 'item' \(pos 3\)$"),
    (lambda s: s.object_item_remove(0, 1), r"^object_item_remove\(\) missing required argument 'itemid' \(pos 3\)$"),
    (lambda s: s.object_rename(0, 1, name=b"a\0b"), None),
])
def test_request_argument_errors_queue_nothing(session, call, error):
    conn, s, appliance = session()
    with pytest.raises(TypeError, match=error):
        call(s)
    assert not conn.handle.want_write()


def test_reply_methods_check_their_arguments(session):
    conn, s, appliance = session()
    with pytest.raises(TypeError, match=r"^Argument 'msg' has incorrect type \(expected CXDBv12_3.CXMessage, got int\)$"):
        s.object_rename_handle(5)
    msg = conn.call(s.object_list(0))
    with pytest.raises(TypeError, match=r"^Argument 'l' has incorrect type \(expected CXDBv12_3.CXObjList, got list\)$"):
        s.object_list_handle(msg, [])
    with pytest.raises(TypeError, match=r"^object_add\(\) missing required argument 'parent' \(pos 3\)$"):
        s.object_add(0, "n")


# ---- the object list stream and its conversion

def header(id_, name="o", **kw):
    f = dict(is_global=0, systemid="s", parent=0, creator="c", cdate="d", modby="m", mdate="e", visible=1)
    f.update(kw)
    return pack("BIBssIssssB", 0, id_, f["is_global"], f["systemid"], name, f["parent"], f["creator"],
                f["cdate"], f["modby"], f["mdate"], f["visible"])


def item(kind, id_, body):
    return pack("BBI", 1, kind, id_) + body + pack("ssss", "c", "d", "m", "e")


def stream_of(*bodies):
    return lambda c, req: [reply(REPLY_DATA, req, b) for b in bodies] + [reply(REPLY_OK, req)]


def listed(conn, s, appliance, *bodies):
    appliance.appliance.reply_next(REQ_OBJECT_LIST, stream_of(*bodies))
    objs = object_list(conn, s, 0)
    return [(o.kw["id"], [i.audit["id"] for i in o._prop.items]) for o in objs.convert(Obj)]


NET = pack("BssB", 1, "a", "b", 0)


@pytest.mark.parametrize("bodies, expected", [
    # items continue the last object of the message before
    ([header(1) + item(0, 11, NET) + item(0, 12, NET) + header(2) + item(0, 21, NET), item(0, 22, NET)],
     [(1, [11, 12]), (2, [21, 22])]),
    # tag 7 stands for nothing
    ([header(1) + b"\x07" + item(0, 11, NET)], [(1, [11])]),
    # an item before any object is the end
    ([item(0, 11, NET) + header(1)], []),
    # an item of an unknown kind ends the message; what came before stays, later messages go on
    ([header(1) + item(0, 11, NET) + pack("BBI", 1, 14, 12) + header(2), header(3)], [(1, [11]), (3, [])]),
    # a header cut before is_global drops that object only
    ([header(1) + pack("BI", 0, 2)], [(1, [])]),
    # a header cut inside its name keeps the object with the fields before
    ([header(1) + header(2, "name")[:-40]], [(1, []), (2, [])]),
    # an item cut inside its body is kept with what was there; the message ends
    ([header(1) + item(0, 11, NET)[:12] + header(2)], [(1, [11])]),
    # an item entry that ends after its tag is the end
    ([header(1) + b"\x01"], [(1, [])]),
    ([b""], []),
])
def test_object_list_stream(session, bodies, expected):
    conn, s, appliance = session()
    assert listed(conn, s, appliance, *bodies) == expected


def test_cut_header_keeps_fields_read_before_the_cut(session):
    conn, s, appliance = session()
    long_names = header(5, "x" * 300, systemid="y" * 25)
    # A name whose length word claims 300 bytes, cut by the end of the message after bytes that
    # would read as a parent and a creator: those fields are missing, not read from the name.
    cut = pack("BIBs", 0, 6, 1, "sys") + pack("I", 300) + pack("Is", 0x41414141, "evil")
    appliance.appliance.reply_next(REQ_OBJECT_LIST, stream_of(long_names, cut))
    [full, short] = object_list(conn, s, 0).convert(Obj)
    assert (full.kw["systemid"], full.kw["name"], full.kw["visible"]) == ("y" * 19, "x" * 255, 1)
    assert short.kw == dict(id=6, is_global=1, systemid="sys", name="", parent=0, creator="", creation_date="",
                            modified_by="", modification_date="", visible=0)


def test_convert_with_a_factory(session):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_OBJECT_LIST, stream_of(
        header(0xffffffff, is_global=255) + item(13, 1, pack("BIB", 1, 0xffffffff, 0))
        + item(5, 2, pack("BIIHB", 1, 0xffffffff, 0, 0, 0)) + item(6, 3, pack("HH", 0xffff, 0xffff))))
    objs = object_list(conn, s, 0)
    calls = []

    def factory(**kw):
        calls.append(kw)
        return Obj(**kw)
    [o] = objs.convert(typ=factory)
    assert (calls[0]["id"], calls[0]["is_global"]) == (0xffffffff, 255)
    assert [vars(i._prop) for i in o._prop.items] == [
        dict(type=1, value=-1, exclude=0), dict(type=1, value1=0xffffffff, value2=0, days=0, exclude=0),
        dict(pos=-1, asnumber=65535)]
    again = objs.convert(factory)
    assert len(calls) == 2 and [vars(i._prop) for i in again[0]._prop.items] == [
        vars(i._prop) for i in o._prop.items]


@pytest.mark.parametrize("typ, error, where", [
    (lambda **kw: 1 / 0, ZeroDivisionError, "CXDBv12_3.CXObjList.convert"),
    (lambda **kw: Fields(Item=Item), AttributeError, "CXDBv12_3.convert_items"),
    (lambda **kw: Fields(_prop=Prop(), Item=lambda o, **kw: 1 / 0), ZeroDivisionError, "CXDBv12_3.convert_items"),
    (lambda **kw: Fields(_prop=Prop(), Item=lambda o, **kw: Fields(_prop=Fields(update=None))), TypeError,
     "CXDBv12_3.convert_item"),
])
def test_a_raising_conversion_propagates_and_the_records_stay(session, typ, error, where):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_OBJECT_LIST, stream_of(header(1) + item(0, 11, NET)))
    objs = object_list(conn, s, 0)
    with pytest.raises(error) as e:
        objs.convert(typ)
    assert where in tb_names(e.value)
    [o] = objs.convert(Obj)
    assert [i.audit["id"] for i in o._prop.items] == [11]


def test_prop_that_is_a_dict_fails_at_append(session):
    conn, s, appliance = session()
    appliance.appliance.reply_next(REQ_OBJECT_LIST, stream_of(header(1) + item(0, 11, NET)))
    objs = object_list(conn, s, 0)

    class DictProp(Obj):
        def __init__(self, **kw):
            self._prop = {}
    with pytest.raises(TypeError):
        objs.convert(DictProp)


def test_convert_of_a_fresh_list_and_the_argument_keyword():
    import CXDBv12_3 as db
    assert db.CXObjList().convert(typ=Obj) == []
    with pytest.raises(TypeError, match="typ"):
        db.CXObjList().convert()
