"""The system overview end to end against the fake appliance: templates, systems whose values
arrive in later messages, and one system's graph."""
import pytest

from appliance import REPLY_ERROR, reply
from appliance.stats import System
from stats_helpers import gather, sent, tb_names
from test_db_connection import connect, session  # noqa: F401  (fixtures)

LEVELS = ["CXDBv12_3", "CXDBv12_2"]


class Template:
    def __init__(self, *, templateid, name, type, flags, vtype, zone, id, ttype):
        self.fields = (templateid, name, type, flags, vtype, zone, id, ttype)


@pytest.mark.parametrize("module", LEVELS)
def test_templates_through_the_scripts_class(session, module):
    conn, s, appliance = session(module)
    stats = appliance.appliance.stats
    stats.templates = [(2**32 - 1, "t" * 100, 2**31, 1, 2, 3, 4, 5), (1, "", 0, 0, 0, 0, 0, 0),
                       (7, "cpu", 1, 1, 1, 1, 1, 1)]
    lst = gather(conn, s.system_overview_template_list_handle, s.system_overview_template_list())
    assert type(lst) is conn.db.CXSystemOverviewTemplateList
    assert [t.fields for t in lst.convert(Template)] == [
        (2**32 - 1, "t" * 63, 2**31, 1, 2, 3, 4, 5), (1, "", 0, 0, 0, 0, 0, 0), (7, "cpu", 1, 1, 1, 1, 1, 1)]


@pytest.mark.parametrize("module", LEVELS)
def test_values_find_their_systems_in_earlier_messages(session, module):
    conn, s, appliance = session(module)
    stats = appliance.appliance.stats
    stats.per_message = 3
    stats.systems = [System("a", "n" * 300, "h", "l", "f", "d", "q", [("x", 5), ("z", 9)]),
                     System("b", values=[("y", 7)]), System("c"), System("d", values=[("w", 2**32 - 1)])]
    lst = gather(conn, s.system_overview_list_handle, s.system_overview_list())
    assert type(lst) is conn.db.CXSystemOverviewSystemList
    assert lst.convert(lambda **kw: (kw["systemid"], kw["name"], kw["values"])) == [
        ("a", "n" * 254, [("z", 9), ("x", 5)]), ("b", "", [("y", 7)]), ("c", "", []), ("d", "", [("w", 2**32 - 1)])]
    assert sorted(lst.convert(lambda **kw: sorted(kw))[0]) == sorted(
        ["systemid", "name", "host", "lastupdate", "firstupdate", "distversion", "qsmxrevision", "values"])


def test_ten_thousand_systems_all_keep_their_values(session):
    conn, s, appliance = session()
    stats = appliance.appliance.stats
    stats.per_message = 500
    stats.systems = [System(f"s{i}", values=[("v", i)]) for i in range(10_000)]
    lst = gather(conn, s.system_overview_list_handle, s.system_overview_list())
    got = lst.convert(lambda **kw: kw["values"])
    assert len(got) == 10_000 and got[-1] == [("v", 9999)] and all(v for v in got)


def test_graph_points_and_their_first_text(session):
    conn, s, appliance = session()
    stats = appliance.appliance.stats
    stats.overview_graph = [("100", "12.5"), ("-3", "x" * 40), (" 7 ", "")]
    cid = s.system_overview_system_graph("sys-a", 2**32 + 2)
    g = gather(conn, s.system_overview_system_graph_handle, cid)
    assert sent(appliance, cid).fields("sI") == ("sys-a", 2)
    assert type(g) is conn.db.CXSystemOverviewSystemGraph
    assert g.convert(None) == [("100", "12.5"), ("-3", "x" * 31), (" 7 ", "")]
    stats.overview_graph = [("1", "a"), ("12.5", "b")]
    bad = gather(conn, s.system_overview_system_graph_handle, s.system_overview_system_graph("sys-b", 1))
    with pytest.raises(ValueError) as e:
        bad.convert(typ=None)
    assert tb_names(e.value)[-1] == "CXDBv12_3.CXSystemOverviewSystemGraph.convert"
    with pytest.raises(TypeError):
        s.system_overview_system_graph("a\0b", 1)
    with pytest.raises(TypeError):
        s.system_overview_system_graph(None, 1)


def test_error_replies_keep_the_lists(session):
    conn, s, appliance = session()
    sid = appliance.sessions[0]
    stats = appliance.appliance.stats
    lst = gather(conn, s.system_overview_list_handle, s.system_overview_list())
    before = lst.convert(lambda **kw: kw)
    appliance.send(*(reply(REPLY_ERROR, sid=sid, cid=c, error="x") for c in (90, 91, 92)))
    assert s.system_overview_list_handle(conn.reply_to(90), lst) is lst
    assert lst.convert(lambda **kw: kw) == before
    assert s.system_overview_template_list_handle(conn.reply_to(91), None).convert(Template) == []
    assert s.system_overview_system_graph_handle(conn.reply_to(92), None).convert(None) == []


def test_a_raising_factory_names_the_values_conversion(session):
    conn, s, appliance = session()
    stats = appliance.appliance.stats
    lst = gather(conn, s.system_overview_list_handle, s.system_overview_list())

    def typ(**kw):
        raise LookupError(kw["systemid"])
    with pytest.raises(LookupError, match="sys-a") as e:
        lst.convert(typ)
    assert tb_names(e.value)[-2:] == ["CXDBv12_3.CXSystemOverviewSystemList.convert", "typ"]
