"""Start-up checks of the types one module imports from another: a type of the right instance size
that is not ours must be refused, since the importer writes and reads a raw pointer in its
instances. Each case runs in a child interpreter, which swaps the type before the importer loads."""
import os
import subprocess
import sys
import textwrap

import pytest

# (importer, module, attribute): the importer checks module.attribute when it loads.
CHECKS = [
    ("CXv12_3", "CXflickav12_3", "Flicka"),
    ("CXv12_3", "CXMsgv12_3", "CXMsg"),
    ("CXv12_3", "CXMsgv12_3", "CXRingbuf"),
    ("CXDBv12_3", "CXflickav12_3", "Flicka"),
    ("CXDBv12_2", "CXflickav12_2", "Flicka"),
    ("CXflickav12_2", "CXflickav12_3", "Flicka"),
    ("CXflickav12_1", "CXflickav12_3", "Flicka"),
    ("CXflickav12_0", "CXflickav12_3", "Flicka"),
    ("CXflickav11", "CXflickav12_3", "Flicka"),
    ("CXTestv12_3", "CXMsgv12_3", "CXMsg"),
    ("CXTestv12_3", "CXflickav12_3", "Flicka"),
    ("CXTestv12_2", "CXMsgv12_2", "CXMsg"),
    ("CXTestv12_2", "CXflickav12_3", "Flicka"),
    ("CXdv12_3", "CXMsgv12_3", "CXMsg"),
    ("CXdv12_3", "CXMsgv12_3", "CXRingbuf"),
    ("CXdv12_2", "CXMsgv12_2", "CXMsg"),
    ("CXdv12_2", "CXMsgv12_2", "CXRingbuf"),
]
check_ids = [f"{importer}-{module}.{attr}" for importer, module, attr in CHECKS]

# Another type of ours of the same size, which the importer would misuse just as much.
OTHER = {
    ("CXflickav12_3", "Flicka"): "CXMsgv12_3.CXMsg",
    ("CXflickav12_2", "Flicka"): "CXMsgv12_2.CXRingbuf",
    ("CXMsgv12_3", "CXMsg"): "CXMsgv12_2.CXMsg",
    ("CXMsgv12_2", "CXMsg"): "CXflickav12_3.Flicka",
    ("CXMsgv12_3", "CXRingbuf"): "CXMsgv12_3.CXMsg",
    ("CXMsgv12_2", "CXRingbuf"): "CXMsgv12_2.CXMsg",
}

# Stand-ins for module.attribute (`real` is the genuine type), each with its instance size.
FOREIGN = {
    "slot": "class Fake:\n    __slots__ = ('p',)",
    "plain": "class Fake:\n    pass",
    # Everything the genuine type's dictionary holds, copied onto a foreign class.
    "copy": "Fake = type(real.__name__, (), {**{k: v for k, v in vars(real).items()\n"
            "                                      if k not in ('__dict__', '__weakref__')},\n"
            "                                   '__slots__': ('p',)})",
    "other": "Fake = getattr(importlib.import_module(other_module), other_attr)",
}


def child(code):
    """Runs code in a child interpreter that finds the same modules."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))


def run_import(importer, module, attr, fake, other=""):
    """Imports module, replaces its attribute by the class `Fake` that the code `fake` defines, then
    imports importer. Returns "imported" or "Error|text|last traceback entry"."""
    other_module, _, other_attr = other.partition(".")
    code = textwrap.dedent("""
        import importlib, traceback
        mod = importlib.import_module({module!r})
        real = getattr(mod, {attr!r})
        other_module, other_attr = {other_module!r}, {other_attr!r}
        {fake}
        assert Fake.__basicsize__ == real.__basicsize__, "the stand-in has another instance size"
        setattr(mod, {attr!r}, Fake)
        try:
            importlib.import_module({importer!r})
        except Exception as e:
            names = [f.name for f in traceback.extract_tb(e.__traceback__)]
            print(type(e).__name__, str(e), names[-1], sep="|")
        else:
            print("imported")
    """).format(module=module, attr=attr, importer=importer, other_module=other_module,
                other_attr=other_attr, fake=textwrap.indent(fake, " " * 8).lstrip())
    out = child(code)
    # A crash (negative return code: a signal) fails here as well.
    assert out.returncode == 0, (out.returncode, out.stderr)
    return out.stdout.strip()


@pytest.mark.parametrize("kind", FOREIGN)
@pytest.mark.parametrize("importer, module, attr", CHECKS, ids=check_ids)
def test_a_foreign_type_of_the_right_size_is_refused(importer, module, attr, kind):
    result = run_import(importer, module, attr, FOREIGN[kind], OTHER[module, attr])
    assert result == f"ValueError|{module}.{attr} does not appear to be the correct type object|{importer}"


@pytest.mark.parametrize("importer, module, attr", CHECKS, ids=check_ids)
def test_our_type_and_its_subclasses_of_the_same_size_are_taken(importer, module, attr):
    assert run_import(importer, module, attr, "Fake = real") == "imported"
    assert run_import(importer, module, attr, "class Fake(real):\n    __slots__ = ()") == "imported"


def test_a_flicka_subclass_is_made_and_bound():
    """get_flicka makes an instance of the subclass, and the database handle takes its share."""
    code = textwrap.dedent("""
        import socket
        import CXflickav12_3
        class Sub(CXflickav12_3.Flicka):
            __slots__ = ()
        CXflickav12_3.Flicka = Sub
        import CXv12_3, CXDBv12_3
        a, b = socket.socketpair()
        io = CXv12_3.CXIO(a.fileno())
        assert type(io.get_flicka()) is Sub
        handle = CXDBv12_3.CXDBAPIHandle(io)
        del io, handle
        print("bound")
    """)
    out = child(code)
    assert (out.returncode, out.stdout.strip()) == (0, "bound"), out.stderr
