"""Object lists: converting decoded records into the script's objects, and decoding a list reply
streamed over many messages.

convert: CXObjList.convert(Obj) over N objects with two items each (a net and a port item), beside
pure Python that builds the same objects from the same values through the same calls (Obj(**kw),
o._prop.update(items=[]), o.Item(o, **kw), it._prop.update(**kw), list.append). Target: at most
1.5 times the pure-Python time.

stream: the same number of objects per message, the reply spread over 10, 100 and 1000 messages
through Session.object_list_handle; time per object, and its ratio to the 10-message figure (a
linear cost gives 1.0 throughout). The minor page faults per object are shown beside: a list that
outgrows the memory freed by earlier runs pays for fresh pages, which is where a larger run's
extra time per object goes.

Replies are made by the test build's _reply hook from bytes the fake appliance's encoder wrote, so
no socket or encryption is timed. Every figure is min/median/max over the runs (see _report.py).

Run after scripts/build.sh:  .venv/bin/python bench/python_db_objects.py [--objects 100000] [--repeat 5]
"""
from __future__ import annotations

import argparse
import gc
import pathlib
import resource
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path += [str(HERE.parent / "tests"), str(HERE.parent / "build" / "python"), str(HERE)]

from _report import interleaved, ratios, spread, table  # noqa: E402
from appliance import REPLY_DATA, pack  # noqa: E402
from appliance.objects import AUDIT, ITEM_BODY, Item, Object  # noqa: E402

MAX_BODY = 32768 - 8  # after sid and cid


class Prop:
    def update(self, **kw):
        self.__dict__.update(kw)


class Itm:
    def __init__(self, obj, **kw):
        self._prop = Prop()


class Obj:
    Item = Itm

    def __init__(self, **kw):
        self._prop = Prop()


def make_objects(n: int) -> list[Object]:
    out = []
    for i in range(n):
        o = Object(0, i + 1, f"object {i}", parent=i // 10, systemid="sys")
        o.items = [Item(0, 2 * i + 1, dict(type=2, value1="10.0.0.0", value2="255.0.0.0", exclude=0)),
                   Item(1, 2 * i + 2, dict(type=2, value1=1000, value2=2000, exclude=1))]
        out.append(o)
    return out


def bodies(objects: list[Object], per_message: int | None = None) -> list[bytes]:
    """Reply bodies holding the objects' entries: per_message objects each, or as many as fit."""
    out, cur, count = [], bytearray(), 0
    for o in objects:
        entry = o.header() + b"".join(it.entry() for it in o.items)
        full = len(cur) + len(entry) > MAX_BODY if per_message is None else count == per_message
        if full:
            out.append(bytes(cur))
            cur, count = bytearray(), 0
        cur += entry
        count += 1
    return out + [bytes(cur)]


def values(objects: list[Object]):
    """The keyword values convert passes, as plain Python data."""
    out = []
    for o in objects:
        kw = dict(id=o.id, name=o.name, parent=o.parent, visible=o.visible, is_global=o.is_global,
                  **{k: o.audit[k] for k in ("creator", "creation_date", "modified_by", "modification_date")},
                  systemid=o.systemid)
        items = [(dict(id=it.id, **it.audit), {k: it.values[k] for k in ITEM_BODY[it.kind][1]}) for it in o.items]
        out.append((kw, items))
    return out


def pure_python(data) -> list:
    result = []
    for kw, items in data:
        o = Obj(**kw)
        o._prop.update(items=[])
        for ikw, vkw in items:
            it = o.Item(o, **ikw)
            it._prop.update(**vkw)
            list.append(o._prop.items, it)
        result.append(o)
    return result


def timed(fn) -> float:
    gc.collect()
    gc.disable()
    try:
        t = time.perf_counter()
        fn()
        return time.perf_counter() - t
    finally:
        gc.enable()


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--objects", type=int, default=100_000)
    p.add_argument("--per-message", type=int, default=50, help="objects per message of the stream figures")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--module", default="CXDBTestv12_3")
    args = p.parse_args(argv)
    db = __import__(args.module)
    s = db.Session()
    header = pack("II", 1, 1)

    objects = make_objects(args.objects)
    lst = None
    for body in bodies(objects):
        lst = s.object_list_handle(db._reply(REPLY_DATA, header + body), lst)
    data = values(objects)
    converted = lst.convert(Obj)
    assert len(converted) == args.objects and len(converted[-1]._prop.items) == 2
    figures = interleaved({"convert": lambda: timed(lambda: lst.convert(Obj)),
                           "python": lambda: timed(lambda: pure_python(data))}, args.repeat)
    print(f"convert of {args.objects} objects with 2 items each, {args.repeat} runs")
    table(["", "seconds", "vs pure Python"],
          [["CXObjList.convert", spread(figures["convert"], ".3f"), spread(ratios(figures["convert"], figures["python"]))],
           ["pure Python", spread(figures["python"], ".3f"), "1.00"]])

    print(f"\nstream: {args.per_message} objects per message, {args.repeat} runs")
    counts = (10, 100, 1000)
    streams = {n: bodies(make_objects(n * args.per_message), args.per_message) for n in counts}

    faults: dict[int, list[float]] = {n: [] for n in counts}

    def decode(n: int) -> float:
        msgs = [db._reply(REPLY_DATA, header + b) for b in streams[n]]
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        t = timed(lambda: _decode_all(s, msgs))
        faults[n].append((resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / (n * args.per_message))
        return t / (n * args.per_message)

    per = interleaved({n: (lambda n=n: decode(n)) for n in counts}, args.repeat)
    table(["messages", "us per object", "vs 10 messages", "page faults per object"],
          [[str(n), spread([v * 1e6 for v in per[n]], ".3f"), spread(ratios(per[n], per[10])),
            spread(faults[n], ".3f")] for n in counts])
    return 0


def _decode_all(s, msgs) -> None:
    lst = None
    for m in msgs:
        lst = s.object_list_handle(m, lst)


if __name__ == "__main__":
    sys.exit(main())
