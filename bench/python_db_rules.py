"""Firewall rule lists: decoding a rule list streamed over many messages and converting it into the
script's objects, beside pure Python that builds the same objects from the same values.

decode+convert: Session.fwrule_list_handle over every message of a list of N rules with 4
conditions of one object each (messages as full as the items allow), then CXFwList.convert(Rule).
The pure-Python baseline makes the same objects through the same calls from the same values
(Rule(**kw), o.Condition(systemid=, type=, op=, fq_objects=[(id, machine), ...]) per condition, its
object list and tuples made anew, into a dict, o._prop.update(conditions=...), list.append). Target: at most 1.5 times the pure-Python time.

per rule: the same at 1 000, 10 000 and 50 000 rules; time per rule and its ratio to the 1 000-rule
figure (a linear cost gives 1.0 throughout).

Replies are made by the test build's _reply hook from bytes the fake appliance's encoder wrote, so
no socket or encryption is timed. Every figure is min/median/max over the runs (see _report.py).

Run after scripts/build.sh:  .venv/bin/python bench/python_db_rules.py [--rules 50000] [--repeat 5]
"""
from __future__ import annotations

import argparse
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path += [str(HERE.parent / "tests"), str(HERE.parent / "build" / "python"), str(HERE)]

from _report import interleaved, ratios, spread, table, timed  # noqa: E402
from appliance import REPLY_DATA, pack  # noqa: E402
from appliance.rules import FWRULE, Condition, Rule as StoredRule, data_replies, rule_items  # noqa: E402

CONDITIONS = 4


class Cond:
    def __init__(self, *, systemid, type, op, fq_objects):
        self.type = type


class Prop:
    def update(self, **kw):
        self.__dict__.update(kw)


class Rule:
    Condition = Cond

    def __init__(self, **kw):
        self.systemid = kw["systemid"]
        self._prop = Prop()


def make_rules(n: int) -> list[StoredRule]:
    fields = dict(systemid="appliance-1", name="rule", action=1, quick=1, log_level=2, inject_data="",
                  trigger="", creator="admin", creation_date="2026-12-14 08:00:00", modified_by="admin",
                  modification_date="2026-12-14 08:00:00")
    return [StoredRule(i + 1, dict(fields, position=i + 1, orderby=i + 1),
                       {t: Condition(0, [(1000 + t, "appliance-1")]) for t in range(CONDITIONS)})
            for i in range(n)]


def bodies(rules: list[StoredRule]) -> list[bytes]:
    """The list reply's bodies (after sid and cid), each as full as the items allow."""
    items = [item for r in rules for item in rule_items(FWRULE, r)]
    return [f.body[8:] for f in data_replies(None, items) if f.code == REPLY_DATA]


def values(rules: list[StoredRule]):
    """The keyword values convert passes, as plain Python data."""
    out = []
    for r in rules:
        f = r.fields
        kw = dict(id=r.id, systemid=f["systemid"], name=f["name"], action=f["action"], quick=bool(f["quick"]),
                  log_level=f["log_level"], rewriteobject=0, monitor_iface=0, divert_iface=0,
                  position=f["position"], orderby=f["orderby"], inject_data="", trigger="", active=True,
                  is_global=False, creator=f["creator"], creation_date=f["creation_date"],
                  modified_by=f["modified_by"], modification_date=f["modification_date"])
        out.append((kw, [(t, c.op, list(c.objects)) for t, c in r.conditions.items()]))
    return out


def pure_python(data) -> list:
    result = []
    for kw, conds in data:
        o = Rule(**kw)
        d = {}
        for t, op, objects in conds:
            c = o.Condition(systemid=o.systemid, type=t, op=op, fq_objects=[(i, m) for i, m in objects])
            d[c.type] = c
        o._prop.update(conditions=d)
        result.append(o)
    return result


def decode_convert(s, msgs):
    """The converted rules, and the list object that holds the records."""
    lst = None
    for m in msgs:
        lst = s.fwrule_list_handle(m, lst)
    return lst.convert(Rule), lst


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rules", type=int, default=50_000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--module", default="CXDBTestv12_3")
    args = p.parse_args(argv)
    db = __import__(args.module)
    s = db.Session()
    header = pack("II", 1, 1)

    def messages(n: int) -> list:
        return [db._reply(REPLY_DATA, header + b) for b in streams[n]]

    counts = sorted({1000, 10_000, args.rules})
    streams = {n: bodies(make_rules(n)) for n in counts}
    data = values(make_rules(args.rules))
    check, _ = decode_convert(s, messages(args.rules))
    assert len(check) == args.rules and len(check[0]._prop.conditions) == CONDITIONS

    def subject() -> float:
        msgs = messages(args.rules)
        return timed(lambda: decode_convert(s, msgs))

    figures = interleaved({"decode+convert": subject, "python": lambda: timed(lambda: pure_python(data))},
                          args.repeat)
    print(f"{args.rules} firewall rules with {CONDITIONS} conditions each over {len(streams[args.rules])} "
          f"messages, {args.repeat} runs")
    table(["", "seconds", "vs pure Python"],
          [["decode + CXFwList.convert", spread(figures["decode+convert"], ".3f"),
            spread(ratios(figures["decode+convert"], figures["python"]))],
           ["pure Python", spread(figures["python"], ".3f"), "1.00"]])

    def per_rule(n: int) -> float:
        msgs = messages(n)
        return timed(lambda: decode_convert(s, msgs)) / n

    plain = {n: values(make_rules(n)) for n in counts}
    per = interleaved({n: (lambda n=n: per_rule(n)) for n in counts}, args.repeat)
    py = interleaved({n: (lambda n=n: timed(lambda: pure_python(plain[n])) / n) for n in counts}, args.repeat)
    print(f"\nper rule, {args.repeat} runs (pure Python beside it: what allocating more objects costs anyway)")
    table(["rules", "us per rule", f"vs {counts[0]} rules", "pure Python us", f"vs {counts[0]} rules"],
          [[str(n), spread([v * 1e6 for v in per[n]], ".3f"), spread(ratios(per[n], per[counts[0]])),
            spread([v * 1e6 for v in py[n]], ".3f"), spread(ratios(py[n], py[counts[0]]))] for n in counts])
    return 0


if __name__ == "__main__":
    sys.exit(main())
