"""The README's script sketches run as written: each indented code block that imports the fake
appliance is run in a fresh interpreter from a directory outside the repository, on the import path
that the README's own `CX=` and `export PYTHONPATH=` lines give (run through bash with `CX` set to
the clone), as a new user following it gets. The sketches state their values with assert, so a
sketch that drifts from what the modules or the fake appliance do fails here, and so does a path
line that leaves out a directory a sketch imports from. The tables of the live parsers' attributes
and keys are compared with what the live module sets end to end."""
import importlib.util
import os
import pathlib
import re
import shlex
import subprocess
import sys

import pytest

from appliance import Appliance, LiveState
from appliance.live import demo_hosts

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
from liveclient import LiveConnection  # noqa: E402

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
    done = subprocess.run(["bash", "-c", script], cwd=cwd, env=env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, f"the {name} sketch failed on the README's path ({export}):\n{done.stderr}"


# ---- the live parsers' fields

def live_field_tables(text: str) -> dict[str, set[str]]:
    """{table heading: names} of the tables under "The live daemon" whose first column is headed
    "... attribute" or "... key": the `quoted` names of that column."""
    section = text[text.index("### The live daemon"):]
    section = section[:section.index("\n## ")]
    tables, heading = {}, None
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else None
        if cells is None:
            heading = None
        elif heading is None:
            heading = cells[0]
            if heading.endswith((" attribute", " key")):
                tables[heading] = set()
        elif heading in tables and not set(cells[0]) <= set("-: "):
            tables[heading].update(re.findall(r"`([^`]+)`", cells[0]))
    return tables


def names(items) -> set[str]:
    return set().union(*(set(i) for i in items))


def fields_the_live_module_sets() -> tuple[dict[str, set[str]], list[str]]:
    """{table heading: names} of the objects and dicts the live parsers give a script, end to end
    against the fake appliance's live daemon with every table it serves, and the names of the
    channel counters it serves."""
    hosts, updates, removals = demo_hosts()
    state = LiveState(hosts=hosts, host_updates=updates, host_removals=removals)
    got = {}
    with Appliance(protocol="live", live=state) as appliance, LiveConnection(appliance.address) as conn:
        assert conn.login("admin", "demo password")[0] == 1
        live, io = conn.live, conn.io
        got["Host attribute"] = names(vars(h) for h in conn.host_table().values())
        got["Statistics value key"] = names(v for _, values in conn.statistics_zones().values() for v in values)

        class NetObject:
            pass

        live.netobjectsShow(io)
        objects = {}
        for msg in conn.read_until(live.PROTOCOL_SERVER_NO_UPDATE):
            if msg.cmd() == live.PROTOCOL_SERVER_NO_ADD:
                objects.update((o.id, o) for o in live.handleNOAdd(msg, NetObject))
            elif msg.cmd() == live.PROTOCOL_SERVER_NO_UPDATE:
                live.handleNOUpdate(msg, objects)
        got["Net object attribute"] = names(vars(o) for o in objects.values())

        live.servicesShow(io)
        add, update = conn.read_until(live.PROTOCOL_SERVER_SERVICE_UPDATE)
        got["Service key"] = names([*live.handleServiceAdd(add).values(), *live.handleServiceUpdate(update).values()])

        live.channelsShow(io)
        info, data = conn.read_until(live.PROTOCOL_SERVER_CHANNEL_STATS_DATA)
        channels, counters = live.handleChannelsInfo(info)
        got["Channel key"] = names(live.handleChannelsData(data, (channels, counters)).values())

        live.shapingobjectShow(io)
        table = {}
        for _ in range(1 + 2 * len(state.shaping_objects)):  # the init message, a name and counters each
            msg = conn.read()
            if msg.cmd() == live.PROTOCOL_SERVER_SHAPING_OBJECT:
                live.shapingobjectUpdateHandle(msg, table)
        got["Shaping object key"] = names(table.values())

        live.fwlog_query(io, live.PROTOCOL_FWRULE_QTYPE_ID, 0, 0, False, False)
        got["Firewall log key"] = names(live.handleFWEntry(m) for m in conn.read_until(live.PROTOCOL_SERVER_FWLOG_ENTRY_END)
                                        if m.cmd() == live.PROTOCOL_SERVER_FWLOG_ENTRY)
        live.vbsQuery(io, "m1", 1, 2)
        queries = []
        for msg in conn.read_until(live.PROTOCOL_SERVER_VBS_REPLY_END):
            if msg.cmd() == live.PROTOCOL_SERVER_VBS_REPLY:
                live.handleVbsQuery(msg, queries)
        got["Volume query key"] = names(queries)
        live.vcrcTest(io, 1, {})
        got["Rule test key"] = names([live.handleVcrcTest(conn.read_until(live.PROTOCOL_SERVER_VCRC_TEST_RESULT)[-1])])
    return got, [name for _, name in counters]


def test_live_field_tables_name_what_the_module_sets():
    got, counters = fields_the_live_module_sets()
    tables = live_field_tables((ROOT / "README.md").read_text())
    # NAME in the channel table stands for each counter's name.
    tables["Channel key"] = {n.replace("NAME", c) if "NAME" in n else n
                             for n in tables.get("Channel key", ()) for c in counters}
    assert tables == got
