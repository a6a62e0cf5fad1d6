"""The message modules CXMsgv12_3 and CXMsgv12_2, loaded side by side, and the start-up checks of
the modules that import their types."""
import builtins
import gc
import glob
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import traceback
import weakref

import pytest

import CXMsgv12_2
import CXMsgv12_3
import CXTestv12_2
import CXTestv12_3

LEVELS = [(CXMsgv12_3, CXTestv12_3), (CXMsgv12_2, CXTestv12_2)]
level_ids = ["v12_3", "v12_2"]


def tb_names(excinfo):
    return [frame.name for frame in traceback.extract_tb(excinfo.tb)]


@pytest.fixture(params=LEVELS, ids=level_ids)
def level(request):
    return request.param


@pytest.mark.parametrize("call, code", [
    (lambda m: m.newMsg(0x10101), 65793),
    (lambda m: m.newMsg(id=5), 5),
    (lambda m: m.newMsg(-1), 0xFFFFFFFF),
    (lambda m: m.newMsg(-(1 << 31)), 1 << 31),
    (lambda m: m.newMsg((1 << 31) - 1), (1 << 31) - 1),
])
def test_newmsg(level, call, code):
    module, hooks = level
    msg = call(module)
    assert type(msg) is module.CXMsg
    assert msg.cmd() == code
    assert hooks.msg_record(msg) == (0x12345, code, 0, 0)


@pytest.mark.parametrize("args, kwargs, exc", [
    ((), {}, TypeError),
    (("1",), {}, TypeError),
    ((1.5,), {}, TypeError),
    ((1 << 31,), {}, OverflowError),
    ((-(1 << 31) - 1,), {}, OverflowError),
    ((1,), {"code": 1}, TypeError),
])
def test_newmsg_errors(level, args, kwargs, exc):
    module, _ = level
    with pytest.raises(exc) as excinfo:
        module.newMsg(*args, **kwargs)
    assert tb_names(excinfo)[-1] == f"{module.__name__}.newMsg"


def test_cxmsg_made_directly_holds_no_message(level):
    module, hooks = level
    msg = module.CXMsg()
    assert hooks.msg_record(msg) is None
    with pytest.raises(ValueError) as excinfo:
        msg.cmd()
    assert tb_names(excinfo)[-1] == f"{module.__name__}.CXMsg.cmd"
    assert hooks.msg_record(module.CXMsg.__new__(module.CXMsg)) is None
    for args, kwargs in [((1,), {}), ((), {"id": 1})]:
        with pytest.raises(TypeError):
            module.CXMsg(*args, **kwargs)


def test_second_init_keeps_the_message(level):
    module, hooks = level
    msg = hooks.make_msg(77, b"body")
    msg.__init__()
    assert (msg.cmd(), hooks.msg_body(msg)) == (77, b"body")


ROUNDS = 200
RECORD = 32768 + 12  # a message record: header and body


def heap_growth(hooks, make):
    """Heap bytes that ROUNDS calls of make() leave behind (after one call to warm up)."""
    make()
    gc.collect()
    before = hooks.heap_in_use()
    for _ in range(ROUNDS):
        make()
    gc.collect()
    return hooks.heap_in_use() - before


def cyclic(obj):
    obj.cycle = obj
    return obj


SubMsg = {module: type("SubMsg", (module.CXMsg,), {}) for module, _ in LEVELS}

# Messages made in every way a script gets one, then dropped; each record made by one copy of the
# library (the message module's, the test module's) is released by the message module's.
MADE = {
    "newMsg": lambda m, h: m.newMsg(7),
    "from-bytes": lambda m, h: h.make_msg(7, b"body"),
    "subclass-in-a-cycle": lambda m, h: cyclic(h.make_msg(7, b"", SubMsg[m])),
    "second-init": lambda m, h: m.newMsg(7).__init__(),
}


@pytest.mark.parametrize("make", MADE.values(), ids=MADE.keys())
def test_released_messages_give_their_records_back(level, make):
    module, hooks = level
    # A record kept per message would leave ROUNDS * 32 KB behind.
    assert heap_growth(hooks, lambda: make(module, hooks)) < ROUNDS * RECORD // 2


def test_types_are_subclassable_and_collected(level):
    module, hooks = level
    for base in (module.CXMsg, module.CXRingbuf):
        sub = type("Sub", (base,), {})
        obj = cyclic(sub())
        assert gc.is_tracked(obj)
        ref = weakref.ref(obj)
        del obj
        gc.collect()
        assert ref() is None
    held = cyclic(hooks.make_msg(5, b"held", SubMsg[module]))
    assert type(held) is SubMsg[module] and (held.cmd(), hooks.msg_body(held)) == (5, b"held")
    with pytest.raises(ValueError):
        SubMsg[module]().cmd()
    with pytest.raises(TypeError):
        hooks.make_msg(5, b"", module.CXRingbuf)


def test_levels_are_separate_modules():
    assert CXMsgv12_3.CXMsg is not CXMsgv12_2.CXMsg
    for module, _ in LEVELS:
        name = module.__name__
        assert module.__builtins__ is builtins
        assert (module.CXMsg.__module__, module.CXMsg.__name__) == (name, "CXMsg")
        assert (module.CXRingbuf.__module__, module.CXRingbuf.__name__) == (name, "CXRingbuf")
        assert module.CXMsg.__basicsize__ == module.CXRingbuf.__basicsize__ == \
            object.__basicsize__ + 8
        assert not [n for n in dir(module.CXRingbuf) if not n.startswith("__")]
    # Each test module makes messages of its own level only.
    assert type(CXTestv12_2.make_msg(1, b"x")) is CXMsgv12_2.CXMsg
    with pytest.raises(TypeError):
        CXTestv12_2.make_msg(1, b"x", CXMsgv12_3.CXMsg)


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_modules_export_only_their_init_function():
    """A module exports no library symbol, so two modules never share the library's state."""
    files = {pathlib.Path(m.__file__) for m, _ in LEVELS}
    files |= {pathlib.Path(p) for p in glob.glob(os.path.join(os.path.dirname(CXMsgv12_3.__file__),
                                                              "CX*.so"))}
    for path in files:
        out = subprocess.run(["nm", "-D", "--defined-only", str(path)], capture_output=True,
                             text=True, check=True).stdout
        symbols = {line.split()[-1] for line in out.splitlines() if line.strip()}
        assert symbols == {"PyInit_" + path.name.split(".")[0]}, path.name


# --- start-up checks of the imported types ---

FAKE_FLICKA = {
    "not-a-type": "Flicka = 5",
    "wrong-size": "class Flicka:\n    __slots__ = ('a', 'b')",
    "missing": "Other = int",
}


@pytest.mark.parametrize("importer, fake, exc, text", [
    ("CXv12_3", "not-a-type", "TypeError", "CXflickav12_3.Flicka is not a type object"),
    ("CXv12_3", "wrong-size", "ValueError",
     "CXflickav12_3.Flicka does not appear to be the correct type object"),
    ("CXv12_3", "missing", "AttributeError", "module 'CXflickav12_3' has no attribute 'Flicka'"),
    ("CXflickav11", "not-a-type", "TypeError", "CXflickav12_3.Flicka is not a type object"),
    ("CXflickav12_0", "wrong-size", "ValueError",
     "CXflickav12_3.Flicka does not appear to be the correct type object"),
], ids=["io-not-a-type", "io-wrong-size", "io-missing", "v11-not-a-type", "v12_0-wrong-size"])
def test_import_checks_the_flicka_type(tmp_path, importer, fake, exc, text):
    (tmp_path / "CXflickav12_3.py").write_text(FAKE_FLICKA[fake] + "\n")
    code = textwrap.dedent(f"""
        import sys, traceback
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import {importer}
        except Exception as e:
            names = [f.name for f in traceback.extract_tb(e.__traceback__)]
            print(type(e).__name__, str(e), names[-1], sep="|")
        else:
            print("imported")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), timeout=30)
    assert out.stdout.strip() == f"{exc}|{text}|{importer}", out.stderr


def test_import_checks_the_message_types(tmp_path):
    """The I/O module checks CXMsg and CXRingbuf of CXMsgv12_3 as well."""
    (tmp_path / "CXMsgv12_3.py").write_text("class CXMsg:\n    pass\nCXRingbuf = 'no'\n")
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import CXv12_3
        except ValueError as e:
            print(e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), timeout=30)
    # A plain class happens to have the right instance size, but it is not the module's type.
    assert out.stdout.strip() == "CXMsgv12_3.CXMsg does not appear to be the correct type object", out.stderr
