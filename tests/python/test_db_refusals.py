"""Requests that name an id or a name the fake appliance does not hold, end to end through the
database modules as a script sends them: each gets an error reply whose text names what is missing,
at every level that has the request, and the appliance's state stays as it was."""
import importlib
import types

import pytest

from appliance import rules as R
from stats_helpers import gather
from test_db_connection import connect, session  # noqa: F401  (fixtures)

LEVELS = ["CXDBv12_3", "CXDBv12_2", "CXDBv12_1", "CXDBv12_0", "CXDBv11"]
NET, PORT = 0, 1  # OBJECT_TYPE_NETOBJECT, OBJECT_TYPE_PORTOBJECT
ITEM = types.SimpleNamespace(type=1, value1="10.0.0.1", value2=None, exclude=False)
SHAPING_LIMITS = ([(1, 2, 3)], [], [])


class Channel:
    id, active, description, internal, external = 4242, 1, "uplink", "eth0", "eth1"


def hold(appliance):
    """What the rows below name as held: net object 100 with item 101, and firewall rule 1,
    shaping rule 2 and statistics rule 3, each with a client condition (type 0) on object 100.
    Besides these the appliance holds its defaults: shaping objects 10 and 11, statistics objects
    20 and 21, channels 1 and 2, users 1 "admin" and 2 "viewer", resources 1 to 11 and 13, the
    systems "sys-a" and "sys-b" and the system overview templates 1 and 2."""
    db, store = appliance.db, appliance.rules
    db.add_item(db.add_object(NET, "office"), NET, type=1, value1="10.0.0.1", value2="", exclude=0)
    for group in (R.FWRULE, R.SHAPINGRULE, R.STATISTICSRULE):
        store.new_rule(group, {"name": "held"}).conditions[0] = R.Condition(0, [(100, R.SYSTEM_ID)])


# request: (the call, the error text). Each names one thing the appliance does not hold; where a
# request names several, the others are held.
REFUSED = {
    # objects and their items
    "object_remove": (lambda s: s.object_remove(NET, 9999), "no net object 9999"),
    "object_remove of another type": (lambda s: s.object_remove(PORT, 100), "no port object 100"),
    "object_rename": (lambda s: s.object_rename(NET, 9999, "x"), "no net object 9999"),
    "object_move": (lambda s: s.object_move(NET, 9999, 0), "no net object 9999"),
    "object_set_visible": (lambda s: s.object_set_visible(NET, 9999, 1), "no net object 9999"),
    "object_unlink": (lambda s: s.object_unlink(NET, 9999), "no net object 9999"),
    "object_item_add": (lambda s: s.object_item_add(NET, 9999, ITEM), "no net object 9999"),
    "object_item_update": (lambda s: s.object_item_update(NET, 9999, ITEM), "no net object item 9999"),
    "object_item_update of another type": (lambda s: s.object_item_update(PORT, 101, types.SimpleNamespace(
        type=0, value1=80, value2=0, exclude=False)), "no port object item 101"),
    "object_item_remove": (lambda s: s.object_item_remove(NET, 100, 9999), "no net object item 9999"),
    "config_set": (lambda s: s.config_set("colour", "blue"), "no configuration key 'colour'"),
    # firewall rules and their conditions
    "fwrule_remove": (lambda s: s.fwrule_remove(4242), "no firewall rule 4242"),
    "fwrule_rename": (lambda s: s.fwrule_rename(4242, "x"), "no firewall rule 4242"),
    "fwrule_set_active": (lambda s: s.fwrule_set_active(4242, 1), "no firewall rule 4242"),
    "fwrule_position_swap": (lambda s: s.fwrule_position_swap(1, 4242), "no firewall rule 4242"),
    "fwrule_remove of a shaping rule": (lambda s: s.fwrule_remove(2), "no firewall rule 2"),
    "fwrule_condition_set": (lambda s: s.fwrule_condition_set(4242, 0, 0, [100]), "no firewall rule 4242"),
    "fwrule_condition_remove": (lambda s: s.fwrule_condition_remove(1, 7),
                                "no condition of type 7 on firewall rule 1"),
    "fwrule_condition_object_add": (lambda s: s.fwrule_condition_object_add(4242, 0, 100, R.SYSTEM_ID),
                                    "no firewall rule 4242"),
    "fwrule_condition_object_remove": (lambda s: s.fwrule_condition_object_remove(1, 0, 9999, R.SYSTEM_ID),
                                       "no object 9999 of appliance-1 in the condition of type 0 on firewall rule 1"),
    # shaping rules
    "shapingrule_remove": (lambda s: s.shapingrule_remove(4242), "no shaping rule 4242"),
    "shapingrule_rename": (lambda s: s.shapingrule_rename(4242, "x"), "no shaping rule 4242"),
    "shapingrule_update": (lambda s: s.shapingrule_update(4242), "no shaping rule 4242"),
    "shapingrule_set_active": (lambda s: s.shapingrule_set_active(4242, 1), "no shaping rule 4242"),
    "shapingrule_set_objects": (lambda s: s.shapingrule_set_objects(4242, [10]), "no shaping rule 4242"),
    "shapingrule_condition_set": (lambda s: s.shapingrule_condition_set(4242, 0, 0, [100]),
                                  "no shaping rule 4242"),
    "shapingrule_condition_remove": (lambda s: s.shapingrule_condition_remove(2, 7),
                                     "no condition of type 7 on shaping rule 2"),
    "shapingrule_condition_object_add": (lambda s: s.shapingrule_condition_object_add(4242, 0, 100, "m"),
                                         "no shaping rule 4242"),
    "shapingrule_condition_object_remove": (
        lambda s: s.shapingrule_condition_object_remove(2, 0, 100, "other"),
        "no object 100 of other in the condition of type 0 on shaping rule 2"),
    # statistics rules
    "statisticsrule_remove": (lambda s: s.statisticsrule_remove(4242), "no statistics rule 4242"),
    "statisticsrule_rename": (lambda s: s.statisticsrule_rename(4242, "x"), "no statistics rule 4242"),
    "statisticsrule_update": (lambda s: s.statisticsrule_update(4242, 20, 1), "no statistics rule 4242"),
    "statisticsrule_set_active": (lambda s: s.statisticsrule_set_active(4242, 1), "no statistics rule 4242"),
    "statisticsrule_condition_set": (lambda s: s.statisticsrule_condition_set(4242, 0, 0, [100]),
                                     "no statistics rule 4242"),
    "statisticsrule_condition_remove": (lambda s: s.statisticsrule_condition_remove(3, 7),
                                        "no condition of type 7 on statistics rule 3"),
    "statisticsrule_condition_object_add": (
        lambda s: s.statisticsrule_condition_object_add(4242, 0, 100, "m"), "no statistics rule 4242"),
    "statisticsrule_condition_object_remove": (
        lambda s: s.statisticsrule_condition_object_remove(3, 5, 100, R.SYSTEM_ID),
        "no condition of type 5 on statistics rule 3"),
    # shaping and statistics objects
    "shaping_object_remove": (lambda s: s.shaping_object_remove(4242), "no shaping object 4242"),
    "shaping_object_rename": (lambda s: s.shaping_object_rename(4242, "x"), "no shaping object 4242"),
    "shaping_object_modify": (lambda s: s.shaping_object_modify(4242, "x", 0, SHAPING_LIMITS, 0, 0, 0),
                              "no shaping object 4242"),
    "statistics_object_remove": (lambda s: s.statistics_object_remove(4242), "no statistics object 4242"),
    "statistics_object_rename": (lambda s: s.statistics_object_rename(4242, "x"), "no statistics object 4242"),
    # channels and users
    "channel_update": (lambda s: s.channel_update(Channel(), 4, 5), "no channel 4242"),
    "channel_set_active": (lambda s: s.channel_set_active(4242, 1), "no channel 4242"),
    "user_modify": (lambda s: s.user_modify(4242, "bob", "pw", 0, 0, 0, 0, []), "no user 4242"),
    "user_remove": (lambda s: s.user_remove(4242), "no user 4242"),
    "user_auth": (lambda s: s.user_auth("nobody", "pw", "10.0.0.1"), "no user 'nobody'"),
    # files and backups
    "fileserv_download": (lambda s: s.fileserv_download(8, "missing.txt"), "no file 'missing.txt' in category 8"),
    "fileserve_remove": (lambda s: s.fileserve_remove(8, "missing.txt"), "no file 'missing.txt' in category 8"),
    "backup_download": (lambda s: s.backup_download("missing"), "no backup 'missing'"),
    "backup_restore": (lambda s: s.backup_restore("missing", "rules", "m1"), "no backup 'missing'"),
    "backup_remove": (lambda s: s.backup_remove("missing"), "no backup 'missing'"),
    # resources, attributes and the system overview
    "resource_begin": (lambda s: s.resource_begin(99), "no resource 99"),
    "resource_resource_steal": (lambda s: s.resource_resource_steal(99), "no resource 99"),
    "object_attr_set": (lambda s: s.object_attr_set(NET, 9999, "k", "v"), "no net object 9999"),
    "object_attr_list": (lambda s: s.object_attr_list(NET, "m1", 9999), "no net object 9999"),
    "object_attr_remove": (lambda s: s.object_attr_remove(NET, 100, "k"), "no attribute 'k' on net object 100"),
    "shapingobject_attr_set": (lambda s: s.shapingobject_attr_set(4242, "k", "v"), "no shaping object 4242"),
    "rule_attr_set": (lambda s: s.rule_attr_set(0, 4242, "k", "v"), "no firewall rule 4242"),
    "rule_attr_set of a rule type": (lambda s: s.rule_attr_set(7, 1, "k", "v"), "no rule type 7"),
    "rule_attr_remove": (lambda s: s.rule_attr_remove(1, 2, "k"), "no attribute 'k' on shaping rule 2"),
    "system_overview_system_graph": (lambda s: s.system_overview_system_graph("sys-x", 1), "no system 'sys-x'"),
    "system_overview_system_graph of a template": (lambda s: s.system_overview_system_graph("sys-a", 99),
                                                   "no system overview template 99"),
}


def method_of(row: str) -> str:
    return row.split()[0]


# Each row at every level whose Session has its method.
CASES = [(module, row) for module in LEVELS for row in REFUSED
         if hasattr(importlib.import_module(module).Session, method_of(row))]


@pytest.mark.parametrize("module, row", CASES, ids=[f"{m}-{r}" for m, r in CASES])
def test_a_request_naming_what_the_appliance_does_not_hold_gets_an_error_reply_naming_it(session, module, row):
    conn, s, appliance = session(module)
    hold(appliance.appliance)
    call, text = REFUSED[row]
    msg = conn.call(call(s))
    assert (msg.get_type(), msg.get_error()) == (conn.db.MSG_TYPE_ERROR, text)


def test_every_row_reaches_a_level():
    """A row runs at the levels whose Session has its method: one that none has is a misspelt name."""
    for row in REFUSED:
        assert any(hasattr(importlib.import_module(m).Session, method_of(row)) for m in LEVELS), row


# ---- an item added to a net object, a firewall rule removed and a net object removed, each naming
# an id the appliance does not hold and then one it holds


class Prop:
    def update(self, **fields):
        self.__dict__.update(fields)


class NetObject:
    class Item:
        def __init__(self, obj, **audit):
            self._prop = Prop()

    def __init__(self, **fields):
        self.fields, self._prop = fields, Prop()


class Rule:
    class Condition:
        def __init__(self, **fields):
            pass

    def __init__(self, **fields):
        self.fields, self.systemid, self._prop = fields, fields["systemid"], Prop()


def net_objects(conn, s):
    objects = gather(conn, s.object_list_handle, s.object_list(conn.db.OBJECT_TYPE_NETOBJECT))
    return [(o.fields["id"], [(i._prop.value1, i._prop.value2) for i in o._prop.items])
            for o in objects.convert(NetObject)]


def rule_ids(conn, s):
    rules = gather(conn, s.fwrule_list_handle, s.fwrule_list())
    return [r.fields["id"] for r in rules.convert(Rule)]


@pytest.mark.parametrize("module", LEVELS)
def test_item_add_rule_remove_and_object_remove_are_refused_for_unknown_ids_and_done_for_held_ones(session, module):
    conn, s, appliance = session(module)
    db = conn.db
    objid, _ = s.object_add_handle(conn.call(s.object_add(db.OBJECT_TYPE_NETOBJECT, "office", 0)))
    ruleid = s.fwrule_add_handle(conn.call(s.fwrule_add("office to anywhere", db.FWRULE_ACTION_ACCEPT, 1, 1)))[0]
    assert (objid, ruleid) == (100, 1)

    item = types.SimpleNamespace(type=db.NETOBJECT_ITEM_TYPE_IPV4_ADDRESS, value1="10.0.0.1", value2=None,
                                 exclude=False)
    msg = conn.call(s.object_item_add(db.OBJECT_TYPE_NETOBJECT, 9999, item))
    assert (msg.get_type(), msg.get_error()) == (db.MSG_TYPE_ERROR, "no net object 9999")
    assert s.object_item_add_handle(msg) == (0, None)
    msg = conn.call(s.fwrule_remove(4242))
    assert (msg.get_type(), msg.get_error()) == (db.MSG_TYPE_ERROR, "no firewall rule 4242")
    msg = conn.call(s.object_remove(db.OBJECT_TYPE_NETOBJECT, 9999))
    assert (msg.get_type(), msg.get_error()) == (db.MSG_TYPE_ERROR, "no net object 9999")
    assert s.object_remove_handle(msg) is None
    assert net_objects(conn, s) == [(100, [])] and rule_ids(conn, s) == [1]

    # The same requests naming what the appliance holds change it.
    itemid, _ = s.object_item_add_handle(conn.call(s.object_item_add(db.OBJECT_TYPE_NETOBJECT, objid, item)))
    assert net_objects(conn, s) == [(100, [("10.0.0.1", "")])] and itemid == 101
    assert conn.call(s.fwrule_remove(ruleid)).get_type() == db.MSG_TYPE_OK
    assert s.object_remove_handle(conn.call(s.object_remove(db.OBJECT_TYPE_NETOBJECT, objid))) is not None
    assert net_objects(conn, s) == [] and rule_ids(conn, s) == []
    msg = conn.call(s.object_item_add(db.OBJECT_TYPE_NETOBJECT, objid, item))
    assert msg.get_error() == "no net object 100"


# ---- changes to the records the appliance keeps show in their lists


class Record:
    def __init__(self, **fields):
        self.fields = fields


def records(conn, s, kind, typ=Record):
    """The fields of each record of a list that comes in one message."""
    lst = getattr(s, f"{kind}_list_handle")(conn.call(getattr(s, f"{kind}_list")()), None)
    return [r if typ is None else r.fields for r in lst.convert(typ)]


@pytest.mark.parametrize("module", LEVELS)
def test_changes_to_held_records_show_in_their_lists(session, module):
    conn, s, _ = session(module)
    ok = conn.db.MSG_TYPE_OK
    new_id, _ = s.shaping_object_add_handle(conn.call(s.shaping_object_add("demo", 0, SHAPING_LIMITS, 0, 100, 0)))
    assert s.shaping_object_rename_handle(conn.call(s.shaping_object_rename(new_id, "renamed"))) is not None
    assert s.shaping_object_remove_handle(conn.call(s.shaping_object_remove(10))) is not None
    assert [(r["id"], r["name"]) for r in records(conn, s, "shaping_object")] == [(11, "empty"), (0x100, "renamed")]

    if hasattr(s, "statistics_object_add"):
        new_id, _ = s.statistics_object_add_handle(conn.call(s.statistics_object_add("s", 1, 2, "host", 3, 4, 60, 5, 6)))
        assert s.statistics_object_rename_handle(conn.call(s.statistics_object_rename(21, "renamed"))) is not None
        assert s.statistics_object_remove_handle(conn.call(s.statistics_object_remove(20))) is not None
        assert [(r["id"], r["name"]) for r in records(conn, s, "statistics_object")] == [(21, "renamed"), (0x100, "s")]

    channel = types.SimpleNamespace(id=1, active=0, description="wan", internal="eth0", external="eth1")
    assert conn.call(s.channel_update(channel, 4, 5)).get_type() == ok
    assert conn.call(s.channel_set_active(2, 1)).get_type() == ok
    assert [(r["id"], r["description"], r["active"]) for r in records(conn, s, "channel")] == [
        (2, "backup", True), (1, "wan", False)]  # newest first

    assert s.user_add_handle(conn.call(s.user_add("carol", "pw", 0, 0, 0, 0, []))) == 0x100
    assert conn.call(s.user_modify(1, "root", "pw", 0, 0, 0, 0, [])).get_type() == ok
    assert conn.call(s.user_remove(2)).get_type() == ok
    assert [(r["id"], r["name"]) for r in records(conn, s, "user", None)] == [(1, "root"), (0x100, "carol")]
    assert s.user_auth_handle(conn.call(s.user_auth("carol", "pw", "10.0.0.1")))[0] == 1
