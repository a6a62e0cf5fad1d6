"""Attributes of objects, shaping objects and rules, end to end against the fake appliance: set,
remove, and the list replies converted per reply into (key, value) tuples, newest first."""
import traceback

import pytest

from appliance import REPLY_DATA, REPLY_ERROR, pack, reply
from appliance import rules as R
from appliance.wire import REQ_OBJECT_ATTR_LIST, REQ_RULE_ATTR_LIST, REQ_SHAPINGOBJECT_ATTR_LIST
from test_db_connection import connect, session  # noqa: F401  (fixtures)

# group: (the leading arguments of two items the appliance holds, made by hold(appliance), the
# fields its requests carry before the key, list code)
GROUPS = {
    # two port objects; type 257 goes out as its low byte
    "object": (lambda a: [(257, a.db.add_object(1, name).id) for name in "pq"], "BI", REQ_OBJECT_ATTR_LIST),
    "shapingobject": (lambda a: [(10,), (11,)], "I", REQ_SHAPINGOBJECT_ATTR_LIST),  # the default ones
    # two statistics rules
    "rule": (lambda a: [(2, a.rules.new_rule(R.STATISTICSRULE, {"name": name}).id) for name in "rs"], "BI",
             REQ_RULE_ATTR_LIST),
}


def last_frame(appliance):
    return appliance.frames[-1]


def attr_list(conn, s, group, item, machineid="m1"):
    """The list method's reply converted: item is the leading arguments (type/ruletype, id)."""
    args = (item[0], machineid, item[1]) if len(item) == 2 else (machineid, item[0])
    msg = conn.call(getattr(s, f"{group}_attr_list")(*args))
    return getattr(s, f"{group}_attr_list_handle")(msg)


@pytest.mark.parametrize("module", ["CXDBv12_3", "CXDBv12_2"])
@pytest.mark.parametrize("group", GROUPS)
def test_set_list_and_remove(session, module, group):
    conn, s, appliance = session(module)
    hold, head, _ = GROUPS[group]
    item, other = hold(appliance.appliance)
    sent_item = tuple(v & 0xff if f == "B" else v for f, v in zip(head, item))
    for key, value in [("k1", "v1"), ("k2", "\udcff"), ("k1", "again")]:
        assert conn.call(getattr(s, f"{group}_attr_set")(*item, key, value)).get_type() == conn.db.MSG_TYPE_OK
    assert last_frame(appliance).fields(head + "ss") == sent_item + ("k1", "again")
    assert attr_list(conn, s, group, item) == [("k2", "\udcff"), ("k1", "again")]
    # The list request takes machineid before the id and sends the id first.
    assert last_frame(appliance).fields(head + "s") == sent_item + ("m1",)

    assert conn.call(getattr(s, f"{group}_attr_remove")(*item, key="k1")).get_type() == conn.db.MSG_TYPE_OK
    assert last_frame(appliance).fields(head + "s") == sent_item + ("k1",)
    assert attr_list(conn, s, group, item) == [("k2", "\udcff")]
    assert attr_list(conn, s, group, other) == []


@pytest.mark.parametrize("group", GROUPS)
def test_list_replies_that_are_no_data_or_malformed(session, group):
    conn, s, appliance = session()
    hold, _, code = GROUPS[group]
    item = hold(appliance.appliance)[0]
    inside = pack("ss", "x", "y")
    for fields, expected in [
        (None, []),  # an error reply
        # a key cut short by the end of the message is missing: nothing is read from inside it
        (pack("ss", "a", "1") + pack("s", "k" * 300)[:4 + 255] + inside, [("a", "1")]),
        # a value cut short before its bytes: empty, and nothing read from inside it
        (pack("ss", "a", "1") + pack("s", "key") + b"\0\0\0\x40A" + inside, [("key", ""), ("a", "1")]),
        (pack("s", "v" * 2000) + pack("s", "w" * 2000), [("v" * 255, "w" * 1023)]),
        (pack("ss", "a", "1") + b"\0\0", [("a", "1")]),
    ]:
        appliance.appliance.reply_next(code, lambda c, req, fields=fields: reply(REPLY_ERROR, req, error="no")
                                       if fields is None else reply(REPLY_DATA, req, fields))
        assert attr_list(conn, s, group, item) == expected


def test_the_reply_method_wants_a_message():
    import CXDBv12_3 as db
    s = db.Session()
    assert s.rule_attr_list_handle(db.CXMessage()) == []
    with pytest.raises(TypeError) as e:
        s.rule_attr_list_handle(None)
    assert str(e.value) == "Argument 'msg' has incorrect type (expected CXDBv12_3.CXMessage, got NoneType)"
    assert [f.f_code.co_name for f, _ in traceback.walk_tb(e.value.__traceback__)][-1] \
        == "CXDBv12_3.Session.rule_attr_list_handle"


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s.object_attr_set(0, 1, None, "v"), TypeError, "expected str or bytes, not NoneType"),
    (lambda s: s.object_attr_set(0, 1, "k"), TypeError, "object_attr_set() missing required argument 'value' (pos 4)"),
    (lambda s: s.rule_attr_remove(2**31, 1, "k"), OverflowError, "signed integer is greater than maximum"),
    (lambda s: s.shapingobject_attr_list(1, 2), TypeError, "expected str or bytes, not int"),
    (lambda s: s.object_attr_list(type=0, id=1), TypeError, "object_attr_list() missing required argument 'machineid' (pos 2)"),
    (lambda s: s.rule_attr_set(0, 1, "k", "a\0b"), TypeError, "embedded null character"),
])
def test_argument_errors_send_nothing(session, call, error, text):
    conn, s, _ = session()
    with pytest.raises(error) as e:
        call(s)
    assert str(e.value) == text
    assert not conn.handle.want_write()
