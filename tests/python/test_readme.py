"""The README's script sketches run as written: each indented code block that imports the fake
appliance is run in a fresh interpreter from a directory outside the repository, with the built
modules, tests/ and examples/ on the import path by absolute paths, as the README tells a new user
to set them. The sketches state their values with assert, so a sketch that drifts from what the
modules or the fake appliance do fails here."""
import importlib.util
import os
import pathlib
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


@pytest.mark.parametrize("name", SKETCHES)
def test_sketch_runs_from_another_directory(name, tmp_path):
    modules = pathlib.Path(importlib.util.find_spec("CXDBv12_3").origin).parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(map(str, (modules, ROOT / "tests", ROOT / "examples"))))
    script = tmp_path / "sketch.py"
    script.write_text(sketch(SKETCHES[name]))
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, f"the {name} sketch failed:\n{done.stderr}"
