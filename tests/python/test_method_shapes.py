"""The method shapes the database methods are declared with, through test-only methods of the test
build: argument kinds converted after parsing, request functions that raise, tuple results, defaults,
and the upload objects' garbage collection. End-to-end cases run against the fake appliance."""
import gc
import weakref

import pytest

from appliance import REPLY_DATA, REPLY_ERROR, Frame, pack, unpack

import CXDBTestv12_3 as db

from test_db_connection import connect, session  # noqa: F401  (fixtures)
from test_db_module import raised, tb_names


class Boom(Exception):
    pass


class BadBool:
    def __bool__(self):
        raise Boom("bool")


class BadIndex:
    def __index__(self):
        raise Boom("index")


def sent(conn, appliance, n):
    """The request frames the appliance got after the first n."""
    conn.flush()
    return appliance.wait_frames(n + 1)[n:]


@pytest.mark.parametrize("args, fields", [
    ((1, 2, 3, "t", [4, 5]), (1, 2, 3, "t", [4, 5])),
    (([], -1, -1, b"b", ()), (0, 2**32 - 1, 2**64 - 1, "b", [])),
    (("x", 2**32 + 5, 2**64 + 7, "\udcff", (9, "8", 7.5)), (1, 5, 7, "\udcff", [9, 8, 7])),
    (([0], True, 0, "", iter([2**31 - 1, -2**31])), (1, 1, 0, "", [2**31 - 1, 2**32 - 2**31])),
])
def test_kinds_converted_after_parsing(session, args, fields):
    """Flag is int(bool(x)), Mask32/Mask64 reduce any integer object, Later<Str> takes str or
    bytes, IntList is CXIntList of the iterable."""
    conn, s, appliance = session("CXDBTestv12_3")
    n = len(appliance.frames)
    cid = s._encode_later(*args)
    (req,) = sent(conn, appliance, n)
    assert (req.code, req.cid) == (0x1fffe, cid)
    ids = fields[4]
    flag, m32, m64, text, count, *got = req.fields("BIQsI" + "I" * len(ids))
    assert (flag, m32, m64, text, got) == (*fields[:4], ids) and count == len(ids)


@pytest.mark.parametrize("args, kw, error", [
    ((BadBool(), 0, 0, "", []), {}, Boom("bool")),
    ((0, BadIndex(), 0, "", []), {}, Boom("index")),
    ((0, 1.5, 0, "", []), {}, TypeError("'float' object cannot be interpreted as an integer")),
    ((0, 0, "1", "", []), {}, TypeError("'str' object cannot be interpreted as an integer")),
    ((0, 0, 0, None, []), {}, TypeError("expected str or bytes, not NoneType")),
    ((0, 0, 0, "a\0b", []), {}, TypeError("embedded null character")),
    ((0, 0, 0, "", 5), {}, TypeError("'int' object is not iterable")),
    ((0, 0, 0, "", ["x"]), {}, ValueError("invalid literal for int() with base 10: 'x'")),
    # converted in argument order, after every argument is there
    ((BadBool(), BadIndex(), 0, None, 5), {}, Boom("bool")),
    ((0, BadIndex(), 0, None, 5), {}, Boom("index")),
    ((BadBool(), BadIndex()), {}, TypeError("_encode_later() missing required argument 'm64' (pos 3)")),
    ((), {"ids": 5, "text": None, "m64": BadIndex(), "m32": 0, "flag": BadBool()}, Boom("bool")),
])
def test_a_failed_conversion_raises_and_queues_nothing(session, args, kw, error):
    conn, s, appliance = session("CXDBTestv12_3")
    e = raised(s._encode_later, *args, **kw)
    assert type(e) is type(error) and str(e) == str(error)
    assert "CXDBTestv12_3.Session._encode_later" in tb_names(e)
    assert not conn.handle.want_write()


class Item:
    def __init__(self, **values):
        self.__dict__.update(values)


@pytest.mark.parametrize("item, error", [
    (Item(), AttributeError),
    (Item(value=2**31), OverflowError),
    (Item(value="3"), TypeError),
])
@pytest.mark.parametrize("connected", [True, False])
def test_a_request_function_that_raises_is_no_system_error(session, item, error, connected):
    """A request function reports a raised conversion (Cid::error): the method raises that
    exception, with or without a connection, and queues nothing."""
    if connected:
        conn, s, _ = session("CXDBTestv12_3")
    else:
        conn, s = None, db.Session()
    e = raised(s._encode_item, item)
    assert type(e) is error
    assert tb_names(e)[-1] == "CXDBTestv12_3.Session._encode_item"
    if conn:
        assert not conn.handle.want_write()


def test_a_request_function_that_succeeds(session):
    conn, s, appliance = session("CXDBTestv12_3")
    n = len(appliance.frames)
    cid = s._encode_item(item=Item(value=-2))
    (req,) = sent(conn, appliance, n)
    assert (req.code, req.cid, req.fields("I")) == (0x1fffd, cid, (2**32 - 2,))
    assert db.Session()._encode_item(Item(value=1)) == 0  # no connection: nothing queued


def test_cid_with_object(session):
    conn, s, appliance = session("CXDBTestv12_3")
    n = len(appliance.frames)
    cid, lst = s._encode_with_list((3, 4))
    assert type(lst) is db.CXIntList and cid != 0
    (req,) = sent(conn, appliance, n)
    assert (req.code, req.cid, req.fields("III")) == (0x1fffc, cid, (2, 3, 4))
    e = raised(s._encode_with_list, [None])
    assert type(e) is TypeError and tb_names(e)[-2:] == ["CXDBTestv12_3.Session._encode_with_list",
                                                         "CXDBTestv12_3.CXIntList.__init__"]
    assert not conn.handle.want_write()
    cid, lst = db.Session()._encode_with_list([])
    assert cid == 0 and type(lst) is db.CXIntList


def test_reply_tuples_of_three_and_four(session):
    conn, s, appliance = session("CXDBTestv12_3")
    raw = pack("II", appliance.sessions[0], 77)
    appliance.send(Frame(REPLY_DATA, raw + pack("IIs", 2**32 - 1, 7, "when")),
                   Frame(REPLY_DATA, raw + pack("I", 5)),
                   Frame(REPLY_DATA, raw + pack("BQQQ", 1, 2**64 - 1, 2, 3)),
                   Frame(REPLY_DATA, raw + pack("BQ", 1, 9)),
                   Frame(REPLY_ERROR, raw + pack("s", "no")))
    assert s._three_handle(conn.reply_to(77)) == (2**32 - 1, 7, "when")
    assert s._three_handle(conn.reply_to(77)) == (5, 0, None)
    assert s._four_handle(msg=conn.reply_to(77)) == (1, 2**64 - 1, 2, 3)
    assert s._four_handle(conn.reply_to(77)) == (1, 9, 0, 0)
    error = conn.reply_to(77)
    assert (s._three_handle(error), s._four_handle(error)) == ((0, 0, None), (0, 0, 0, 0))


def test_reply_tuples_refuse_a_missing_message():
    e = raised(db.Session()._four_handle, None)
    assert str(e) == "Argument 'msg' has incorrect type (expected CXDBTestv12_3.CXMessage, got NoneType)"
    assert tb_names(e)[-1] == "CXDBTestv12_3.Session._four_handle"


def test_defaults_of_every_kind():
    s = db.Session()
    f, n, i, m, flag, text, a, b = s._defaults()
    assert (f, n, i, m, flag, text, a, b) == (False, None, -5, 7, 1, "dflt", [], [])
    assert f is False and n is None and a is not b
    a.append(1)
    b.append(2)
    again = s._defaults()
    assert again[6:] == ([], []) and again[6] is not a  # a default list is new for every call
    given = [5]
    assert s._defaults(b=given, flag=[], m=-1, i=3, s="x")[2:] == (3, 2**32 - 1, 0, "x", [], given)
    assert s._defaults(b=given)[7] is given


@pytest.mark.parametrize("name, args", [("CXFileServe", (1, "f")), ("CXBackup", ("b",))])
def test_upload_objects_let_the_collector_free_their_file(name, args):
    """An upload object holds the script's file object; a cycle through it is collected."""
    class File:
        def read(self, n):
            return b""

    f = File()
    upload = getattr(db, name)(*args, f)
    assert f in gc.get_referents(upload)
    f.upload = upload
    gone = weakref.ref(f)
    del upload, f
    gc.collect()
    assert gone() is None


# The methods the shaping and statistics rule families share, in table order.
RULE_METHODS = ["list", "list_handle", "add", "add_handle", "update", "update_handle", "remove", "rename",
                "rename_handle", "set_active", "set_active_handle", "condition_set", "condition_set_handle",
                "condition_remove", "condition_remove_handle", "condition_object_add", "condition_object_add_handle",
                "condition_object_remove", "condition_object_remove_handle"]


def test_session_methods_keep_the_order_of_their_groups():
    import CXDBv12_3
    names = [k for k in CXDBv12_3.Session.__dict__ if not k.startswith("__")]
    groups = [
        ["ping", "ping_handle"],
        ["restart", "restarting_handle", "reload", "reloading_handle", "features_get", "features_get_handle"],
        ["services_cmd", "services_list", "services_prop_list", "services_list_handle", "config_list",
         "config_list_handle", "config_set"],
        ["object_list", "object_list_handle", "object_add", "object_add_handle", "object_rename",
         "object_rename_handle", "object_move", "object_move_handle", "object_remove", "object_remove_handle",
         "object_unlink", "object_set_visible", "object_item_add", "object_item_add_handle",
         "object_item_update", "object_item_update_handle", "object_item_remove", "object_item_remove_handle"],
        ["level_list", "level_list_handle", "level_update", "resource_begin", "resource_commit",
         "resource_rollback", "resource_resource_list", "resource_resource_list_handle", "resource_resource_steal"],
        ["fwrule_list", "fwrule_list_handle", "fwrule_add", "fwrule_add_handle", "fwrule_update",
         "fwrule_update_handle", "fwrule_remove", "fwrule_rename", "fwrule_rename_handle", "fwrule_position_swap",
         "fwrule_position_swap_handle", "fwrule_set_active", "fwrule_set_active_handle", "fwrule_condition_set",
         "fwrule_condition_set_handle", "fwrule_condition_remove", "fwrule_condition_remove_handle",
         "fwrule_condition_object_add", "fwrule_condition_object_add_handle", "fwrule_condition_object_remove",
         "fwrule_condition_object_remove_handle", "monitorinterface_list", "monitoriface_list_handle",
         "divertinterface_list", "divertiface_list_handle"],
        ["object_attr_set", "object_attr_remove", "object_attr_list", "object_attr_list_handle",
         "shapingobject_attr_set", "shapingobject_attr_remove", "shapingobject_attr_list",
         "shapingobject_attr_list_handle", "rule_attr_set", "rule_attr_remove", "rule_attr_list",
         "rule_attr_list_handle"],
        [f"shapingrule_{op}" for op in RULE_METHODS[:6] + ["set_objects", "set_objects_handle"] + RULE_METHODS[6:]],
        [f"statisticsrule_{op}" for op in RULE_METHODS],
        ["shaping_object_list", "shaping_object_list_handle", "shaping_object_add", "shaping_object_add_handle",
         "shaping_object_remove", "shaping_object_remove_handle", "shaping_object_modify",
         "shaping_object_modify_handle", "shaping_object_rename", "shaping_object_rename_handle"],
        ["statistics_object_list", "statistics_object_list_handle", "statistics_object_add",
         "statistics_object_add_handle", "statistics_object_rename", "statistics_object_rename_handle",
         "statistics_object_remove", "statistics_object_remove_handle"],
        ["channel_list", "channel_list_handle", "channel_set_active", "channel_update"],
        ["user_list", "user_list_handle", "user_auth", "user_auth_handle", "user_add", "user_add_handle",
         "user_modify", "user_remove"],
        ["stat_date_list", "stat_date_list_handle", "stat_list", "stat_list_handle", "stat_top_list",
         "stat_top_list_handle", "stat_graph", "stat_graph_handle", "stat_is_expandable",
         "stat_is_expandable_handle", "stat_transfer_get", "stat_transfer_get_handle", "stat_list_fields",
         "stat_list_fields_handle"],
        ["connlog_search", "connlog_search_handle", "connlog_servicelist", "connlog_servicelist_handle"],
        ["system_overview_template_list", "system_overview_template_list_handle", "system_overview_list",
         "system_overview_list_handle", "system_overview_system_graph", "system_overview_system_graph_handle"],
        ["fileserv_types", "fileserv_types_handle", "fileserv_list", "fileserv_list_handle", "fileserv_download",
         "fileserv_download_handle", "fileserve_remove", "fileserve_upload", "fileserve_upload_handle"],
        ["backup_list", "backup_list_handle", "backup_dump", "backup_dump_handle", "backup_restore",
         "backup_remove", "backup_download", "backup_download_handle", "backup_upload", "backup_upload_handle"],
    ]
    assert names == [name for group in groups for name in group]
