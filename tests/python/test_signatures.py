"""Every method and function of the modules shows its arguments: a text signature at the head of
its doc, made from the row that declares them, which help() and inspect.signature read. The types
and their instances have no doc."""
import importlib
import inspect
import types

import pytest

import CXDBTestv12_3

MODULES = ["CXv12_3", "CXMsgv12_3", "CXMsgv12_2", "CXDBv12_3", "CXDBv12_2", "CXDBv12_1",
           "CXDBv12_0", "CXDBv11", "CXdv12_3", "CXdv12_2"]


def own_callables(module):
    """{qualified name: callable} of the module's functions and of the methods its types define.
    The generic __new__ slots (bound to their type) and imported functions (select) are Python's."""
    found = {}
    for name, value in vars(module).items():
        if isinstance(value, types.BuiltinFunctionType) and value.__self__ is module:
            found[name] = value
        elif isinstance(value, type) and value.__module__ == module.__name__:
            for attr, member in vars(value).items():
                member = getattr(member, "__func__", member)  # BadMessageError.__init__
                if isinstance(member, types.MethodDescriptorType) or (
                        isinstance(member, types.BuiltinFunctionType) and member.__self__ is None):
                    found[f"{name}.{attr}"] = member
    return found


@pytest.mark.parametrize("name", MODULES)
def test_every_method_and_function_has_a_signature(name):
    module = importlib.import_module(name)
    found = own_callables(module)
    unreadable = {}
    for qualname, f in found.items():
        try:
            inspect.signature(f)
        except ValueError as e:
            unreadable[qualname] = str(e)
    assert not unreadable
    # The doc is the signature alone: nothing written by hand, and no module doc.
    assert [q for q, f in found.items() if f.__doc__ is not None] == []
    assert module.__doc__ is None


@pytest.mark.parametrize("name", MODULES)
def test_types_and_their_instances_have_no_doc(name):
    """A type's tp_doc holds its signature alone; the type and an instance of it (made without
    __init__, which every type of the modules allows) show __doc__ None."""
    module = importlib.import_module(name)
    own = [t for t in vars(module).values() if isinstance(t, type) and t.__module__ == name]
    assert own
    assert [t.__name__ for t in own if t.__doc__ is not None] == []
    assert [t.__name__ for t in own if t.__new__(t).__doc__ is not None] == []


def method(module, path):
    """The callable at module.path; a Session method bound to a Session made without connection."""
    module = importlib.import_module(module)
    owner, _, attr = path.rpartition(".")
    if owner == "Session":
        return getattr(module.Session(), attr)
    return getattr(getattr(module, owner) if owner else module, attr)


@pytest.mark.parametrize("module, path, expected", [
    ("CXDBv12_3", "Session.fwrule_add",
     "(name, action, quick, log, rewriteobject=0, monitor_iface=0, divert_iface=0, inject_data='', "
     "trigger='')"),
    ("CXDBv12_1", "Session.fwrule_add",
     "(name, action, quick, log, rewriteobject=0, monitor_iface=0, inject_data='', trigger='')"),
    ("CXDBv11", "Session.fwrule_add",
     "(name, action, quick, log, rewriteobject=0, monitor_iface=0, trigger='')"),
    ("CXDBv12_3", "Session.fwrule_remove", "(i)"),
    ("CXDBv12_2", "Session.shapingrule_update",
     "(i, priority=5, max_connections=0, exclusive=False, stats=False, stats_netobjects=False, "
     "stats_services=False, stats_local_vhosts=False, stats_remote_vhosts=False)"),
    ("CXDBv12_3", "Session.connlog_search",
     "(starttime=None, endtime=None, server=None, serverport=None, client=None, clientport=None, "
     "service=None, serverhostname=None, protocol=None, netobject=None, max_hits=50, offset=0)"),
    ("CXDBv12_0", "Session.connsearch_search",
     "(timefr, timeto, server=None, serverport=None, client=None, clientport=None, service=None, "
     "serverhostname=None, protocol=None, max_hits=50, offset=0)"),
    ("CXDBv12_3", "Session.services_cmd", "(services=[], props=[])"),
    ("CXDBv12_3", "Session.fwrule_list_handle", "(msg, l)"),
    ("CXDBv12_1", "Session.stat_list_handle", "(msg, typ_Priority)"),
    ("CXDBv12_3", "Session.features_get", "()"),
    ("CXDBv12_3", "CXDBAPIHandle.auth", "(self, /, user, pwd)"),
    ("CXDBv12_3", "CXResList.convert", "(self, /, unused)"),
    ("CXDBv12_3", "ResultList.convert", "(self, /, _)"),
    ("CXDBv12_3", "CXIntList", "(pylist=[])"),
    ("CXDBv12_3", "CXFileServe", "(target_type, target_name, input_file)"),
    ("CXDBv11", "CXDBAPIHandle", "(io)"),
    ("CXMsgv12_3", "newMsg", "(id)"),
    ("CXMsgv12_2", "CXMsg.cmd", "(self, /)"),
    ("CXMsgv12_3", "CXMsg", "()"),
    ("CXv12_3", "CXIO.negotiate", "(self, /, mayread, maywrite)"),
    ("CXdv12_3", "vbsReset", "(io, machine, soid, extra, invalue=0, outvalue=0)"),
    ("CXdv12_2", "handleHostAdd", "(m, typ, hosts)"),
    ("CXdv12_3", "BadMessageError.__init__", "(self, msg=\"Couldn't read msg\")"),
    ("CXdv12_3", "ClientStatsZone", "(name, id)"),
    ("CXdv12_3", "StatsZoneValue.send", "(self, /, m)"),
])
def test_signatures_name_the_arguments_and_defaults(module, path, expected):
    assert str(inspect.signature(method(module, path))) == expected


def test_the_signature_shows_the_defaults_a_call_gets():
    """The test methods return the values they got: the shown defaults are the same, texts quoted
    and escaped as Python writes them."""
    s = CXDBTestv12_3.Session()
    for f in s._defaults, s._text_defaults:
        assert tuple(p.default for p in inspect.signature(f).parameters.values()) == f()
    assert s._text_defaults.__text_signature__ == (
        """($self, /, quote="it's", quotes='say "it\\'s"', escaped="\\\\\\t\\n\\r\\x01\\x7f'", empty='')""")
    assert s._defaults.__text_signature__ == (
        "($self, /, f=False, n=None, i=-5, m=7, flag=True, s='dflt', a=[], b=[])")
