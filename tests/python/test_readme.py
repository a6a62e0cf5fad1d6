"""The README's script sketches run as written: each indented code block that imports the fake
appliance is run in a fresh interpreter from a directory outside the repository, on the import path
that the README's own `CX=` and `export PYTHONPATH=` lines give (run through bash with `CX` set to
the clone), as a new user following it gets. The sketches state their values with assert, so a
sketch that drifts from what the modules or the fake appliance do fails here, and so does a path
line that leaves out a directory a sketch imports from."""
import importlib.util
import os
import pathlib
import re
import shlex
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Each sketch by a line that only it has.
SKETCHES = {
    "database": "from dbclient import DbConnection",
    "live daemon": "from liveclient import LiveConnection",
}


def code_blocks(text: str) -> list[str]:
    """The indented code blocks of a Markdown text, each without its indentation."""
    blocks, current, blank_before = [], [], True
    for line in text.splitlines():
        if line.startswith("    ") and (current or blank_before):
            current.append(line[4:])
        elif not line.strip() and current:
            current.append("")
        else:
            if current:
                blocks.append("\n".join(current).strip("\n") + "\n")
            current = []
        blank_before = not line.strip()
    if current:
        blocks.append("\n".join(current).strip("\n") + "\n")
    return blocks


def sketch(marker: str) -> str:
    found = [b for b in code_blocks((ROOT / "README.md").read_text())
             if any(line.startswith(marker) for line in b.splitlines())]
    assert len(found) == 1, f"the README has no single sketch with {marker!r}"
    assert "from appliance import" in found[0]
    return found[0]


def path_lines(text: str) -> tuple[str, str]:
    """The README's `CX=` line and the `export PYTHONPATH=` line of the same code block."""
    for block in code_blocks(text):
        lines = block.splitlines()
        cx = [line for line in lines if line.startswith("CX=")]
        export = [line for line in lines if line.startswith("export PYTHONPATH=")]
        if export:
            assert len(cx) == len(export) == 1, f"not one CX= and one export line:\n{block}"
            return cx[0], export[0]
    raise AssertionError("the README has no export PYTHONPATH= line")


@pytest.fixture
def clone(tmp_path) -> pathlib.Path:
    """The clone as `CX`: the repository itself when the modules under test are its build/python,
    else (a sanitizer build, say) a tree of links to it whose build/python is their directory."""
    modules = pathlib.Path(importlib.util.find_spec("CXDBv12_3").origin).parent
    if modules == ROOT / "build" / "python":
        return ROOT
    view = tmp_path / "clone"
    (view / "build").mkdir(parents=True)
    (view / "build" / "python").symlink_to(modules)
    for entry in ROOT.iterdir():
        if entry.name != "build":
            (view / entry.name).symlink_to(entry)
    return view


@pytest.mark.parametrize("name", SKETCHES)
def test_sketch_runs_from_another_directory(name, tmp_path, clone):
    cx, export = path_lines((ROOT / "README.md").read_text())
    cwd = tmp_path / "elsewhere"
    cwd.mkdir()
    (cwd / "sketch.py").write_text(sketch(SKETCHES[name]))
    # The README's two lines, its placeholder path (CX=/path/to/your/clone) replaced by the clone.
    cx = re.sub(r"^CX=\S*", lambda _: "CX=" + shlex.quote(str(clone)), cx)
    script = "\n".join([cx, export, f"exec {shlex.quote(sys.executable)} sketch.py"])
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run(["bash", "-c", script], cwd=cwd, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"the {name} sketch failed on the README's path ({export}):\n{done.stderr}"

