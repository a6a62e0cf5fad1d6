"""What a new user meets first: the demo's usage (scripts/demo.sh, examples/manage.py), printed
before anything is set up or built, and the error of an example client whose module is not on the
import path."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
from dbclient import DbConnection, import_built  # noqa: E402
from liveclient import LiveConnection  # noqa: E402

# Wide enough that argparse wraps no help line.
WIDE = dict(os.environ, COLUMNS="400")

USAGE_TEXTS = [
    "[-h] [--level {12_3,12_2,12_1,12_0,11}] [--live-port LPORT] [HOST] [PORT] [USER]",
    "HOST                  address of a real appliance to manage; without it the fake appliance of "
    "tests/appliance is started on 127.0.0.1",
    "PORT                  the appliance's database port (needed with HOST)",
    "USER                  user to log in as (default: admin). With HOST the password is asked for on the "
    "terminal, without echo, before connecting; the fake appliance takes any password",
    "protocol level of the appliance: 12_3 (default), 12_2, 12_1, 12_0 or 11",
    "--live-port LPORT     with HOST: the port of the appliance's live daemon",
    "-h, --help            show this help message and exit",
]


@pytest.fixture
def bare_copy(tmp_path):
    """A copy of the scripts and examples with nothing set up, whose setup step fails: the usage
    must come without it."""
    shutil.copytree(ROOT / "scripts", tmp_path / "scripts")
    shutil.copytree(ROOT / "examples", tmp_path / "examples", ignore=shutil.ignore_patterns("__pycache__"))
    (tmp_path / "scripts" / "setup.sh").write_text("#!/usr/bin/env bash\necho SETUP RAN >&2\nexit 1\n")
    return tmp_path


@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_demo_sh_prints_the_usage_before_any_setup(bare_copy, flag):
    script = bare_copy / "scripts" / "demo.sh"
    out = subprocess.run(["bash", str(script), "--level", "11", flag], env=WIDE, capture_output=True, text=True,
                         timeout=60)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.startswith(f"usage: {script} [-h]")
    for text in USAGE_TEXTS + [f"  {script} HOST PORT USER --live-port LPORT"]:
        assert text in out.stdout
    assert "manage.py [" not in out.stdout
    assert not (bare_copy / "build-demo").exists()


@pytest.mark.parametrize("args, error", [
    (["--level", "13"], "error: argument --level: invalid choice: '13'"),
    (["appliance.example"], "error: a port is needed with a host"),
])
def test_demo_sh_stops_at_a_wrong_command_line_before_any_setup(bare_copy, args, error):
    script = bare_copy / "scripts" / "demo.sh"
    out = subprocess.run(["bash", str(script), *args], env=WIDE, capture_output=True, text=True, timeout=60)
    assert out.returncode == 2
    assert f"{script}: {error}" in out.stderr and "SETUP RAN" not in out.stderr
    assert not (bare_copy / "build-demo").exists()


def test_manage_py_prints_the_same_usage_under_its_own_name():
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "manage.py"), "--help"], env=WIDE,
                         capture_output=True, text=True, timeout=60)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.startswith("usage: manage.py [-h]")
    for text in USAGE_TEXTS:
        assert text in out.stdout


HINT = ("`bash scripts/build.sh` builds every module into build/python; `bash scripts/demo.sh` builds only "
        "the modules of the demo's level into build-demo/python.")


@pytest.mark.parametrize("make, what, name", [
    (lambda: DbConnection(("127.0.0.1", 1), level="9_9"), "the database module", "CXDBv9_9"),
    (lambda: LiveConnection(("127.0.0.1", 1), level="12_1"), "the live module", "CXdv12_1"),
])
def test_a_module_not_built_is_named_with_the_path_searched(make, what, name):
    with pytest.raises(ModuleNotFoundError) as caught:
        make()
    text = str(caught.value)
    assert text.startswith(f"cannot import {what} {name}: not found. Searched (sys.path):\n")
    assert all(f"\n  {d}\n" in text for d in sys.path if d)
    assert HINT in text
    assert isinstance(caught.value.__cause__, ModuleNotFoundError)
    assert caught.value.name == name


def test_a_module_whose_own_import_is_missing_names_both(tmp_path, monkeypatch):
    (tmp_path / "cxdemo_needs_more.py").write_text("import cxdemo_not_there\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    with pytest.raises(ModuleNotFoundError, match="^cannot import the I/O module cxdemo_needs_more: the module "
                                                   "cxdemo_not_there it imports was not found. Searched") as caught:
        import_built("cxdemo_needs_more", "the I/O module")
    assert caught.value.name == "cxdemo_not_there"
    assert HINT in str(caught.value)
