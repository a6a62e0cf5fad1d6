"""Converting a statistics graph (CXGraphList.convert) beside building the same Python values in
pure Python from the same points, in the same run; and the time per point of the conversion at
1 000 and 100 000 points.

The graph is fetched once per size from the fake appliance over loopback (streamed over as many
replies as it takes); only the conversions are timed. The pure-Python builder walks each point's
graph and sub-item masks over the same key table, from the point's values already as floats; the
literal builder writes the two dict entries of these points directly (it knows the masks), the
least work Python can do for the same values.

Every figure is min/median/max over the runs (see _report.py).

Run after scripts/build.sh:  .venv/bin/python bench/python_db_stats.py [--repeat 5]
"""
from __future__ import annotations

import argparse
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path += [str(HERE.parent / "tests"), str(HERE.parent / "examples"), str(HERE)]

from _report import interleaved, ratios, spread, table  # noqa: E402

GRAPH_KEYS = ["bytes in", "bytes out", "connections", "unest. connections", "inbound connections",
              "outbound connections", "inbound unest. connections", "outbound unest. connections",
              "inbound concurrent connections", "outbound concurrent connections",
              "inbound quality of experience", "outbound quality of experience", None, "bytes total",
              "shaping drops in", "shaping drops out", "avg shaping latency in", "avg shaping latency out",
              "in quality internal", "out quality internal", "in quality external", "out quality external",
              "in quality packets", "out quality packets"]
BITS = [(b, k) for b, k in enumerate(GRAPH_KEYS) if k]
SIZES = (1_000, 100_000)


def python_convert(points):
    """The dicts CXGraphList.convert makes, built in Python from (mask, subitem mask, values)."""
    out = []
    for mask, submask, values in points:
        n = len(values)
        d = {k: values[b] for b, k in BITS if mask >> b & 1 and b < n}
        s = {513 + i: values[24 + i] for i in range(20) if submask >> i & 1 and 24 + i < n}
        if s:
            d["subitem count"] = s
        out.append(d)
    return out


def literal_convert(points):
    return [{"bytes in": v[0], "bytes out": v[1]} for _, _, v in points]


def fetch_graph(conn, session, appliance, n):
    from appliance.stats import Point
    stats = appliance.stats
    stats.per_message = n
    stats.points = [Point(0x3, [float(i), 2.0 * i]) for i in range(n)]
    graph, _ = conn.stream(session.stat_graph("-1d", "now", "/", 512, n, 1), session.stat_graph_handle)
    return graph, [(0x3, 0, [float(i), 2.0 * i]) for i in range(n)]


def timed(fn):
    def once():
        t = time.perf_counter()
        fn()
        return time.perf_counter() - t
    return once


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5, help="runs per figure (at least 3)")
    ap.add_argument("--modules", type=pathlib.Path, default=HERE.parent / "build" / "python",
                    help="directory of the built modules")
    args = ap.parse_args()
    sys.path.insert(0, str(args.modules.resolve()))
    from appliance import Appliance
    from dbclient import DbConnection

    with Appliance() as appliance, DbConnection(appliance.address) as conn:
        conn.check_version()
        conn.login("bench", "bench")
        session = conn.open_session()
        variants, graphs = {}, {}
        for n in SIZES:
            graph, points = fetch_graph(conn, session, appliance, n)
            assert graph.convert(None) == python_convert(points)
            graphs[n] = graph
            variants[f"convert {n}"] = timed(lambda g=graph: g.convert(None))
            variants[f"python {n}"] = timed(lambda p=points: python_convert(p))
            variants[f"literal {n}"] = timed(lambda p=points: literal_convert(p))
        times = interleaved(variants, args.repeat)

    print(f"graph conversion, min/median/max of {args.repeat} runs:")
    table(["", "us per point"], [[name, spread([t * 1e6 / int(name.split()[1]) for t in ts], ".3f")]
                                 for name, ts in times.items()])
    for n in SIZES:
        for base in ("python", "literal"):
            print(f"ratio convert/{base} at {n} points: "
                  f"{spread(ratios(times[f'convert {n}'], times[f'{base} {n}']))}")
    big, small = SIZES[-1], SIZES[0]
    per_point = ratios([t / big for t in times[f"convert {big}"]], [t / small for t in times[f"convert {small}"]])
    print(f"convert time per point at {big} / at {small}: {spread(per_point)}")


if __name__ == "__main__":
    main()
