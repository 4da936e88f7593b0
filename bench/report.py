#!/usr/bin/env python3
"""Turns the harness's "key<TAB>value" results of each part into the tables of
docs/performance.md.

    report.py ROW.tsv... > results.md

Each file is one part; its name (without .tsv) is the row's label as scripts/bench.sh gives it.
A file holding only "not measured<TAB>reason" becomes a row saying so.
"""
import os
import sys

BUDGET = 128 * 1024


def read(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\r\n").partition("\t")
            values[key] = value
    return values


def num(value, digits=2):
    return f"{float(value):.{digits}f}"


def ratio(r, key):
    if f"time.{key}.ratio" not in r:
        return "—"
    return f"{num(r[f'time.{key}.ratio'])} ({num(r[f'time.{key}.ratio_min'])}–{num(r[f'time.{key}.ratio_max'])})"


def times(r, key, unit):
    part = r.get(f"time.{key}.part_{unit}")
    limit = r.get(f"time.{key}.limit_{unit}")
    if part is None:
        return "—"
    sign = "µs" if unit == "us" else "ns"
    return f"{part} vs {limit} {sign}"


def label(path):
    return os.path.basename(path)[: -len(".tsv")]


def times_table(rows, w):
    w("### Times (median of the rounds' ratios, smallest–largest in brackets; median times)\n")
    w("| Part | Rounds | Start-up: fresh load + `REALPluginMain`, vs the empty part | `REALPluginMain` alone, vs the empty part's start-up | Member call through the record, vs an indirect call of an empty function in another library | Raise through the record, vs its 8 host calls made directly |")
    w("|---|---|---|---|---|---|")
    for name, r in rows:
        if "not measured" in r:
            w(f"| {name} | not measured: {r['not measured']} | | | | |")
            continue
        if "rounds" not in r:
            w(f"| {name} | not timed: {r.get('times', 'counts only')} | — | — | — | — |")
            continue
        main_ratio = f"{float(r['time.main.ratio']):.4f} ({float(r['time.main.ratio_min']):.4f}–{float(r['time.main.ratio_max']):.4f})"
        more = float(r["time.startup.part_us"]) - float(r["time.startup.limit_us"])
        w(f"| {name} | {r['rounds']} | {ratio(r, 'startup')}; {times(r, 'startup', 'us')}, {more:+.1f} µs | {main_ratio}; "
          f"{r['time.main.part_us']} µs | `StubReturnZero` {ratio(r, 'call_zero')}; {times(r, 'call_zero', 'ns')}<br>"
          f"`StubNoop` {ratio(r, 'call_noop')}; {times(r, 'call_noop', 'ns')} | {ratio(r, 'raise')}; {times(r, 'raise', 'ns')} |")


def counts_table(measured, w):
    w("\n### Counts (not timed)\n")
    w("| Part | Classes handed over (definition version 13 / 9) | Heap blocks kept by `REALPluginMain`, version 13 / 9 | Allocation requests of `REALPluginMain`, version 13 / 9 | Heap blocks of the load itself, part / empty part | Raise: host calls, look-ups (first / later), left unreleased, heap blocks kept |")
    w("|---|---|---|---|---|---|")
    for name, r in measured:
        classes = f"{r['startup13.classes']} at {r['startup13.plugin_version']} / {r['startup9.classes']} at {r['startup9.plugin_version']}"
        if r["startup13.version_fields"] != "yes" or r["startup9.version_fields"] != "yes":
            classes += " (**a record with the wrong version**)"
        requests = r["startup13.main_requests"]
        requests = "not counted" if requests == "-1" else f"{requests} / {r['startup9.main_requests']}"
        w(f"| {name} | {classes} | {r['startup13.main_blocks_kept']} / {r['startup9.main_blocks_kept']} | {requests} | "
          f"{r['startup13.load_blocks']} / {r['startup13.empty_load_blocks']} | {r['raise.later.host_calls']}, "
          f"{r['raise.first.lookups']} / {r['raise.later.lookups']}, {r['raise.later.unreleased']}, "
          f"{r['raise.first.blocks_kept']} / {r['raise.later.blocks_kept']} |")


def fixups_table(measured, w):
    w("\n### Load-time fix-ups against the pages the records take (4 KiB pages)\n")
    w("| Part | Fix-ups | Pages they write | Of them in the records | By section: fix-ups (pages) | Records: bytes, pages | Fix-up pages outside the records' | Empty part: fix-ups (pages) | Relocated at load |")
    w("|---|---|---|---|---|---|---|---|---|")
    for name, r in measured:
        sections = [k[len("fixups.section."):] for k in r if k.startswith("fixups.section.")]
        by = ", ".join(f"`{s}` {r['fixups.section.' + s]} ({r['fixups.section_pages.' + s]})"
                       for s in sorted(sections, key=lambda s: -int(r["fixups.section." + s])))
        if "dynamic_base" in r:
            moved = "DYNAMIC_BASE set (Windows moves it)" if r["dynamic_base"] == "yes" else "DYNAMIC_BASE not set"
            if "mapped by its host's loader" in r.get("system", ""):
                moved += "; in this run moved, as its host's loader always moves it"
            else:
                moved += ("; in this run moved, its preferred base kept taken" if r.get("loaded_at_preferred_base") == "no"
                          else "; in this run at its preferred base, no fix-up applied")
        else:
            moved = "always (a shared object has no base of its own)"
        w(f"| {name} | {r['fixups.count']} | {r['fixups.pages']} | {r['fixups.in_records']} | {by} | "
          f"{r['records.bytes']}, {r['records.pages']} | {r['fixups.pages_outside_records']} | "
          f"{r['empty_fixups.count']} ({r['empty_fixups.pages']}) | {moved} |")


def size_table(measured, w):
    w("\n### Size, and where the bytes go\n")
    w("| Part | File | Size | Of the 128 KiB budget | Empty part | By origin, from the link map (bytes of the sections kept) | By section (bytes in the file) |")
    w("|---|---|---|---|---|---|---|")
    for name, r in measured:
        size = int(r["file.size"])
        origin = [(k[len("where."):], v) for k, v in r.items() if k.startswith("where.")]
        if len(origin) == 1 and origin[0][0] == "unknown":
            by_origin = "not known: " + origin[0][1]
        else:
            by_origin = ", ".join(f"{g} {int(v):,}" for g, v in origin)
            if r.get("map.link") != "the same bytes as the part":
                by_origin += f" ({r.get('map.link', 'a link not compared with the part')})"
        sections = [(k[len("file.section."):], int(v)) for k, v in r.items() if k.startswith("file.section.")]
        sections.sort(key=lambda kv: -kv[1])
        by_section = ", ".join(f"`{s}` {v:,}" for s, v in sections)
        w(f"| {name} | {r['file.format']} {r['file.machine']} | {size:,} bytes ({size / 1024:.1f} KiB) | "
          f"{size / BUDGET:.2f} | {int(r['empty_file.size']):,} | {by_origin} | {by_section} |")


def main(paths):
    rows = [(label(p), read(p)) for p in paths]
    measured = [(name, r) for name, r in rows if "not measured" not in r]
    out = []
    times_table(rows, out.append)
    counts_table(measured, out.append)
    fixups_table(measured, out.append)
    size_table(measured, out.append)
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1:])
