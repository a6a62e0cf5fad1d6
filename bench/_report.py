"""Figures of the Python benchmarks, stated the way the C++ ones are (bench/ratio.h).

Every variant runs several times in one invocation, the variants interleaved round by round, so a
change in machine load touches all of them alike. A figure is min/median/max over the runs; a ratio
divides each run of the subject by the baseline's run of the same round.
"""
from __future__ import annotations

import gc
import statistics
import time
from typing import Callable, Sequence

MIN_RUNS = 3


def interleaved(variants: dict[str, Callable[[], float]], repeat: int) -> dict[str, list[float]]:
    """Runs every variant `repeat` times, one of each per round; returns each variant's figures."""
    if repeat < MIN_RUNS:
        raise SystemExit(f"at least {MIN_RUNS} runs per figure, not {repeat}")
    figures: dict[str, list[float]] = {name: [] for name in variants}
    for _ in range(repeat):
        for name, run in variants.items():
            figures[name].append(run())
    return figures


def ratios(subject: Sequence[float], baseline: Sequence[float]) -> list[float]:
    """subject / baseline, round by round."""
    return [s / b for s, b in zip(subject, baseline, strict=True)]


def spread(values: Sequence[float], fmt: str = ".2f") -> str:
    """'min/median/max' of the values."""
    return "/".join(format(v, fmt) for v in (min(values), statistics.median(values), max(values)))


def table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> None:
    """Prints the rows in columns under the header (first column left, the rest right-aligned)."""
    widths = [max(len(str(r[i])) for r in [header, *rows]) for i in range(len(header))]
    for row in [header, *rows]:
        print("  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                        for i, (c, w) in enumerate(zip(row, widths))))


def timed(fn: Callable[[], object]) -> float:
    """Seconds fn takes with the garbage collector off; what it returns is released after the
    clock stops, so the figure holds the work, not the release of its result."""
    gc.collect()
    gc.disable()
    try:
        t = time.perf_counter()
        kept = fn()
        took = time.perf_counter() - t
        del kept
        return took
    finally:
        gc.enable()
