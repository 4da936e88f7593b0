#!/usr/bin/env bash
# Measures every part as it ships: each part's own preset builds the part, an empty part built
# alike and the harness (bench/), and the harness runs on the part's own system (Windows parts
# under Wine, Linux x86 parts natively, ARM parts under qemu for counts only, the Windows arm64
# part mapped there by its host's own loader). Writes one results file per part and the tables
# of all of them to build/bench/results.md.
#
#   scripts/bench.sh                 # every part, 31 rounds
#   scripts/bench.sh --rounds 11     # fewer rounds (any option is passed to each harness)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

# One row per part of scripts/parts.sh, in its order: its preset, its folder in the package, and
# options of the harness. The i686 product once more at its preferred base: Wine keeps a DLL
# there when the range is free.
ROWS=()
for part in "${PARTS[@]}"; do
  IFS='|' read -r name preset _ <<<"$part"
  ROWS+=("$preset|$name|")
  [[ "$preset" == win32 ]] && ROWS+=("$preset|$name, at its preferred base|--at-base")
done

# What building the parts needs, the emulators that run them, and Python for the tables.
ensure_packages "${BUILD_PACKAGES[@]}" python3
start_wine

OUT="$ROOT/build/bench"
rm -rf "$OUT"
mkdir -p "$OUT"
files=()
for row in "${ROWS[@]}"; do
  IFS='|' read -r preset name options <<<"$row"
  file="$OUT/$name.tsv"
  files+=("$file")
  if ! cmake --list-presets 2>/dev/null | grep -q "\"$preset\""; then
    printf 'not measured\tno preset %s\n' "$preset" >"$file"
    continue
  fi
  echo "== $name ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$JOBS" --target ZRQDiscRecording zrq-bench zrq_part_map >/dev/null
  # shellcheck disable=SC2086
  "build/$preset/bench/run-bench.sh" $options "$@" >"$file"
  # Where the bytes go, from the map of the same link: it counts only if that link gives the
  # part's bytes, or at least its size (a time stamp may differ).
  part="$(find "build/$preset" -maxdepth 1 -name 'ZRQDiscRecording.*' -type f | head -1)"
  relinked="build/$preset/bench/relinked/$(basename "$part")"
  if [[ -f "$part" && -f "$relinked" ]] && cmp -s "$part" "$relinked"; then
    printf 'map.link\tthe same bytes as the part\n' >>"$file"
    python3 bench/map_size.py "build/$preset/bench/part.map" src >>"$file"
  elif [[ -f "$part" && -f "$relinked" && "$(stat -c %s "$part")" == "$(stat -c %s "$relinked")" ]]; then
    printf 'map.link\tthe same size as the part\n' >>"$file"
    python3 bench/map_size.py "build/$preset/bench/part.map" src >>"$file"
  else
    printf 'where.unknown\tthe link with a map differs in size from the part\n' >>"$file"
  fi
done

python3 bench/report.py "${files[@]}" | tee "$OUT/results.md"
{
  echo
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "Wine $(wine --version 2>/dev/null), $(cmake --version | head -1), run of $(date -u '+%Y-%m-%d %H:%M UTC')."
} | tee -a "$OUT/results.md"
