"""Parsing live daemon messages into the script's containers: a statistics zone stream of 10 000
values and channel counters, through CXdv12_3 beside a pure-Python parser of the same bytes written
with struct.unpack_from, in the same run.

Both parsers fill the same containers the same way: handleStatsZoneData updates the value
dictionaries of the zone table that handleStatsZoneInfo built, handleChannelsData fills the channel
dictionaries of the description (six keys per counter). Each round parses fresh messages (made
before the clock starts); the Python parser reads the bodies of the same messages. The dictionary
keys of both are interned once, at import.

Every figure is min/median/max over the runs (see _report.py); the ratio is Python time / module
time per round, so above 1 the module is faster.

Run after scripts/build.sh:  .venv/bin/python bench/python_live.py [--repeat 7]
"""
from __future__ import annotations

import argparse
import pathlib
import struct
import sys
import time

HERE = pathlib.Path(__file__).resolve().parents[1]
sys.path += [str(HERE / "build" / "python"), str(HERE / "tests"), str(HERE / "bench")]

import CXdv12_3 as live  # noqa: E402
import CXTestv12_3 as hooks  # noqa: E402
from _report import interleaved, ratios, spread, table  # noqa: E402
from appliance.live import LiveState, StatsValue, Zone  # noqa: E402

VALUES, ZONE_SIZE = 10_000, 100
CHANNELS, COUNTERS = 32, 12

# Keys, interned once.
K_VALUE, K_MOMVALUE, K_MAXVAL, K_MINVAL, K_MINLAST, K_MAXLAST, K_LEVELS, K_TYPE = map(
    sys.intern, ("value", "momvalue", "maxval", "minval", "minlast", "maxlast", "levels", "type"))
MEDIA_KEYS = tuple(map(sys.intern, (
    "internal_media", "external_media", "internal_negotiated_media", "external_negotiated_media",
    "internal_negotiated_media_time", "external_negotiated_media_time")))
SUFFIXES = tuple(map(sys.intern, ("", "(rate)", "(rate min)", "(rate max)", "(rate min last)",
                                  "(rate max last)")))
MOMENTARY = tuple(t in (0, 2, 3, 4, 10) for t in range(11))
unpack_from = struct.unpack_from


# --- the pure-Python parsers

def py_zone_data(body: bytes, info: dict) -> None:
    (zones,) = unpack_from(">I", body, 0)
    off = 4
    for _ in range(zones):
        zone_id, count = unpack_from(">II", body, off)
        off += 8
        values = info[zone_id][1]
        for j in range(count):
            v = values[j]
            (v[K_VALUE],) = unpack_from(">Q", body, off)
            off += 8
            t = v[K_TYPE]
            if not 0 <= t <= 10:
                raise RuntimeError
            if MOMENTARY[t]:
                (v[K_MOMVALUE],) = unpack_from(">Q", body, off)
                off += 8
            v[K_MAXVAL], v[K_MINVAL], v[K_MINLAST], v[K_MAXLAST], v[K_LEVELS], reapers = \
                unpack_from(">QQIIBB", body, off)
            off += 26
            if reapers:
                raise NotImplementedError("Multi reapers sysdiagvalues not implemented")


def py_channels_data(body: bytes, info) -> dict:
    channels, counters = info
    table = channels.copy()
    names = [tuple(name + suffix for suffix in SUFFIXES) for _, name in counters]
    (count,) = unpack_from(">I", body, 0)
    off = 4
    for _ in range(count):
        chid, a, b, c, d, e, f = unpack_from(">IBBBBII", body, off)
        off += 16
        ch = table[chid]
        for key, value in zip(MEDIA_KEYS, (a, b, c, d, e, f)):
            ch[key] = value
        for keys in names:
            fig = unpack_from(">8Q4I", body, off)
            off += 80
            for i, key in enumerate(keys):
                ch[key] = fig[2 * i], fig[2 * i + 1]
    return table


# --- the messages

def stream() -> tuple[list, list[bytes], bytes, bytes]:
    """Zone infos (bodies), zone data bodies of VALUES values, channel info and data bodies."""
    zones = [Zone(z, f"zone{z}", [StatsValue(f"v{z}.{i}", "", (z + i) % 11) for i in range(ZONE_SIZE)])
             for z in range(VALUES // ZONE_SIZE)]
    state = LiveState(zones=zones, counters=[(k, f"counter{k}") for k in range(COUNTERS)],
                      channels=[(c, 1, f"channel{c}") for c in range(CHANNELS)])
    infos = [state.zone_info(z).body for z in zones]
    data = [state.zone_data(zones[i:i + 8], 3).body for i in range(0, len(zones), 8)]
    assert max(map(len, data)) <= 32768
    return infos, data, state.channels_info().body, state.channels_data().body


def zone_table(infos) -> dict:
    return dict(live.handleStatsZoneInfo(hooks.make_msg(0, b)) for b in infos)


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--repeat", type=int, default=7)
    args = p.parse_args(argv)
    infos, data, ch_info, ch_data = stream()
    channel_info = live.handleChannelsInfo(hooks.make_msg(0, ch_info))

    # The same result both ways.
    a, b = zone_table(infos), zone_table(infos)
    for body in data:
        live.handleStatsZoneData(hooks.make_msg(0, body), a)
        py_zone_data(body, b)
    assert a == b
    assert live.handleChannelsData(hooks.make_msg(0, ch_data), channel_info) == \
        py_channels_data(ch_data, channel_info)

    def timed(parse, make):
        def run():
            table, msgs = make()
            t0 = time.perf_counter()
            parse(table, msgs)
            return time.perf_counter() - t0
        return run

    def over(parse, fixed=None):
        """parse(item, table) for each message or body of a run; `fixed` in place of its table."""
        def run(table, items):
            second = table if fixed is None else fixed
            for item in items:
                parse(item, second)
        return run

    zones_module, zones_python = over(live.handleStatsZoneData), over(py_zone_data)
    channels_module = over(live.handleChannelsData, channel_info)
    channels_python = over(py_channels_data, channel_info)

    rounds = 20  # channel data messages per run
    figures = interleaved({
        "zones module": timed(zones_module, lambda: (zone_table(infos), [hooks.make_msg(0, b) for b in data])),
        "zones python": timed(zones_python, lambda: (zone_table(infos), data)),
        "channels module": timed(channels_module,
                                 lambda: (None, [hooks.make_msg(0, ch_data) for _ in range(rounds)])),
        "channels python": timed(channels_python, lambda: (None, [ch_data] * rounds)),
    }, args.repeat)
    values = VALUES
    pairs = CHANNELS * COUNTERS * 6 * rounds
    table(["figure", "min/median/max"], [
        ["zone stream, module (values/s, M)", spread([values / t / 1e6 for t in figures["zones module"]])],
        ["zone stream, struct.unpack_from (values/s, M)", spread([values / t / 1e6 for t in figures["zones python"]])],
        ["zone stream speed-up (python time / module time)",
         spread(ratios(figures["zones python"], figures["zones module"]))],
        ["channel counters, module (pairs/s, M)", spread([pairs / t / 1e6 for t in figures["channels module"]])],
        ["channel counters, struct.unpack_from (pairs/s, M)",
         spread([pairs / t / 1e6 for t in figures["channels python"]])],
        ["channel counters speed-up (python time / module time)",
         spread(ratios(figures["channels python"], figures["channels module"]))],
    ])
    return 0


if __name__ == "__main__":
    sys.exit(main())
