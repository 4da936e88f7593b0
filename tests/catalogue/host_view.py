#!/usr/bin/env python3
"""The host's view of the catalogue as one reviewed listing.

Reads what `plugin-host --json` and `plugin-host --call-all --json` print and writes one line
per class and per entry: list and index, flags, routine (labelled by the host in order of first
appearance), setter, declaration, and what a call gives. The listing is kept in the repository;
a test compares it with what the host sees of the built module.

Usage: host_view.py LISTING.json CALLS.json
"""
import json
import sys


def describe(call):
    text = call["text"]
    for e in call["exceptions"]:
        text += f'; raises {e["class"]} "{e["message"]}" ({e["errorNumber"]})'
    if call["leaks"]:
        text += f'; LEAKS {len(call["leaks"])}'
    if call["lines"]:
        text += f'; LINES {len(call["lines"])}'
    return text


def main(listing_path, calls_path):
    listing = json.load(open(listing_path, encoding="utf-8"))
    calls = json.load(open(calls_path, encoding="utf-8"))["callAll"]
    results = {}
    for call in calls:
        key = (call["class"], call["shared"], call["declaration"], call["assignment"])
        results.setdefault(key, []).append(describe(call))
    out = []
    t = listing["totals"]
    out.append(f'{len(listing["classes"])} classes, {t["members"]} members, {t["sharedMembers"]} shared members, '
               f'{t["events"]} events, {t["constants"]} constants')
    for c in listing["classes"]:
        out.append("")
        out.append(f'{c["order"]}. {c["name"]} superclass={c["superclass"] or "none"} data={c["dataSize"]} '
                   f'flags=0x{c["classFlags"]:X} constructor={c["constructor"] or "none"} '
                   f'destructor={c["destructor"] or "none"}')
        for list_name, label, shared in (("members", "member", False), ("sharedMembers", "shared", True)):
            seen = {}
            for i, m in enumerate(c[list_name]):
                decl = m["declaration"]
                n = seen.get(decl, 0)
                seen[decl] = n + 1
                got = results.get((c["name"], shared, decl, False), ["not called"])
                line = (f'  {label} {i} [0x{m["flags"]:X}] {m["routine"]} setter={m["setter"] or "none"} '
                        f'{decl} -> {got[min(n, len(got) - 1)]}')
                if m["setter"]:
                    assigned = results.get((c["name"], shared, decl, True), ["not called"])
                    line += f'; assigned -> {assigned[min(n, len(assigned) - 1)]}'
                out.append(line)
        for i, e in enumerate(c["events"]):
            out.append(f'  event {i} {e["declaration"]}')
        for i, k in enumerate(c["constants"]):
            out.append(f'  constant {i} {k["declaration"]}')
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
