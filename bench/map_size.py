#!/usr/bin/env python3
"""Where a part's bytes go, from the link map of the part linked a second time with the same
objects and options (bench/CMakeLists.txt): the bytes of the output sections the file keeps,
summed by the input they come from. Reads GNU ld and LLVM lld maps.

    map_size.py MAP SRC_DIR     prints "where.<group><TAB>bytes" lines
"""
import os
import re
import sys

# Output sections that take no bytes of the stripped file.
DROPPED = re.compile(r"^(/DISCARD/|\.bss|\.tbss|\.debug|\.comment|\.stab|\.symtab|\.strtab|\.shstrtab|\.gnu\.build\.attributes|\.note\.GNU-stack)")


# Output sections the linker writes itself, whatever inputs the map lists under them.
LINKER_MADE = re.compile(r"^\.(rela?\.(dyn|plt)|relr\.dyn|dynsym|dynstr|dynamic|hash|gnu\.hash|gnu\.version(_r|_d)?|"
                         r"got(\.plt)?|plt(\.got|\.sec)?|iplt|igot(\.plt)?|eh_frame_hdr|interp|note\.gnu\.build-id|reloc|edata)$")
LINKER = "made by the linker (dynamic tables, relocations, exports, padding)"
MERGED = "constant strings merged by the linker (the module's declaration texts, mostly)"


def source_folders(src):
    """Object basename (entry.cpp) -> its folder under src (src/frame)."""
    folders = {}
    for root, _, files in os.walk(src):
        for name in files:
            folders[name] = "src/" + os.path.relpath(root, src)
    return folders


def group(origin, folders):
    o = origin.replace("\\", "/")
    member = re.search(r"\(([^()]+)\)\s*$", o)
    base = os.path.basename(member.group(1) if member else o.split("(")[0])
    stem = re.sub(r"\.(obj|o)$", "", base)
    if "ltrans" in o or o.endswith(".lto.o") or "lto.tmp" in o or re.search(r"\.lto\.\d+\.obj$", o):
        return "the module's code and tables (link-time optimised)"
    if stem in folders:
        return f"the module: {folders[stem]}"
    if stem.endswith(".res") or o.endswith(".res") or o.endswith("windows-arm64/version.o"):
        return "the version resource"
    if "libstdc++" in o or "libsupc++" in o:
        return "C++ runtime (libstdc++: exceptions, type information)"
    if "libgcc" in o or "libunwind" in o or "compiler-rt" in o or "clang_rt" in o:
        return "compiler runtime (libgcc: unwinder, helpers)"
    if re.search(r"(dll)?crt\w*\.o|crtbegin|crtend|crti|crtn|libmingw32|libmingwex|libmoldname|libc_nonshared", o):
        return "C runtime start-up (crt objects, and libmingw32 and libmingwex on Windows)"
    if re.search(r"lib\w+\.a$", o.split("(")[0]) or ".dll" in o.lower():
        return "import tables (system libraries)"
    return LINKER


def parse_gnu(lines, folders, totals):
    in_map = False
    section = None
    pending = None
    sums = {}
    for line in lines:
        if not in_map:
            in_map = line.startswith("Linker script and memory map")
            continue
        out = re.match(r"^(\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))?\s*$", line)
        if out and not line.startswith(("LOAD ", "OUTPUT(", "START ", "END ")):
            if out.group(3) is not None:
                section = out.group(1)
                sums[section] = [int(out.group(3), 16), 0]
            else:
                section = out.group(1)  # the size follows on the next line
                sums.setdefault(section, [0, 0])
            pending = None
            continue
        cont = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$", line)
        if cont and section is not None and sums[section][0] == 0 and pending is None:
            sums[section][0] = int(cont.group(2), 16)
            continue
        entry = re.match(r"^ (\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if entry and (entry.group(1) is not None or pending is not None):
            pending = None
            if section is None or DROPPED.match(section) or LINKER_MADE.match(section):
                continue
            size = int(entry.group(2), 16)
            if entry.group(1) == "*fill*" or entry.group(3).startswith(("LONG ", "QUAD ", "BYTE ", "SHORT ")):
                continue  # counted as the linker's
            g = group(entry.group(3), folders)
            totals[g] = totals.get(g, 0) + size
            sums[section][1] += size
            continue
        alone = re.match(r"^ (\S+)\s*$", line)
        pending = alone.group(1) if alone and not alone.group(1).startswith("*") else None
    for name, (size, inputs) in sums.items():
        if not DROPPED.match(name) and size > inputs:
            totals[LINKER] = totals.get(LINKER, 0) + size - inputs


def parse_lld(lines, folders, totals, coff=False):
    section = None
    sums = {}
    # ELF maps give a VMA and an LMA before the size, COFF maps one address.
    address = r"^\s*[0-9a-f]+\s+" if coff else r"^\s*[0-9a-f]+\s+[0-9a-f]+\s+"
    row = re.compile(address + r"([0-9a-f]+)\s+\d+ (\s*)(\S.*)$")
    for line in lines[1:]:
        m = row.match(line)
        if not m:
            continue
        size, indent, name = int(m.group(1), 16), len(m.group(2)), m.group(3)
        if indent == 0:  # an output section
            section = name
            sums[section] = [size, 0]
        elif indent == 8 and section is not None and not DROPPED.match(section):  # an input section
            origin = name.split(":(")[0]
            if LINKER_MADE.match(section):
                g = LINKER
            elif origin.startswith("<internal>"):
                # lld lists the constant strings it merged from every input as its own.
                g = MERGED if section.startswith(".rodata") else LINKER
            else:
                g = group(origin, folders)
            totals[g] = totals.get(g, 0) + size
            sums[section][1] += size
    for name, (size, inputs) in sums.items():
        if not DROPPED.match(name) and size > inputs:
            totals[LINKER] = totals.get(LINKER, 0) + size - inputs


def main(map_path, src):
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    folders = source_folders(src)
    totals = {}
    if lines and lines[0].split()[:2] == ["VMA", "LMA"]:
        parse_lld(lines, folders, totals)
    elif lines and lines[0].split()[:3] == ["Address", "Size", "Align"]:
        parse_lld(lines, folders, totals, coff=True)
    else:
        parse_gnu(lines, folders, totals)
    for g, size in sorted(totals.items(), key=lambda kv: -kv[1]):
        print(f"where.{g}\t{size}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
