#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each from its seed corpus for a bounded time,
# all at once; fails when any target finds a fault.
#
#   fuzz/run_short.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGET among build_unicode_string, register_class, startup,
# utf32_to_utf16, module_header (default all). ZRQ_FUZZ_BUILD sets the build folder (default build/fuzz).
# What a run finds stays in <build folder>/fuzz-findings/, the corpus it grew in a temporary
# folder that is removed afterwards: the seed corpora in fuzz/corpus/ are only read.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:-60}"
shift || true
TARGETS=("$@")
((${#TARGETS[@]} > 0)) || TARGETS=(build_unicode_string register_class startup utf32_to_utf16 module_header)
BUILD="${ZRQ_FUZZ_BUILD:-$ROOT/build/fuzz}"
JOBS="$(nproc 2>/dev/null || echo 2)"

if ! [[ "$SECONDS_EACH" =~ ^[0-9]+$ ]] || ((SECONDS_EACH == 0)); then
  echo "usage: fuzz/run_short.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

cd "$ROOT"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
if ! { cmake --preset fuzz -B "$BUILD" && cmake --build "$BUILD" -j "$JOBS" --target $(printf 'fuzz_%s ' "${TARGETS[@]}"); } \
    >"$WORK/build.log" 2>&1; then
  tail -40 "$WORK/build.log"
  echo "fuzz: the targets could not be built" >&2
  exit 1
fi
FINDINGS="$BUILD/fuzz-findings"
mkdir -p "$FINDINGS"

pids=()
for target in "${TARGETS[@]}"; do
  [[ -d "fuzz/corpus/$target" ]] || { echo "no seed corpus fuzz/corpus/$target" >&2; exit 2; }
  mkdir -p "$WORK/$target"
  # New inputs go to the first folder; the seeds are read from the second.
  "$BUILD/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$FINDINGS/$target-" \
    "$WORK/$target" "fuzz/corpus/$target" >"$WORK/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!TARGETS[@]}"; do
  target="${TARGETS[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  log="$WORK/$target.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  corpus="$(find "$WORK/$target" -type f | wc -l)"
  if ((status == 0)); then
    printf 'fuzz %-22s ok     %10s executions in %ss, %s new inputs\n' "$target" "${runs:-?}" "$SECONDS_EACH" "$corpus"
  else
    failed=1
    printf 'fuzz %-22s FAILED (status %s) after %s executions\n' "$target" "$status" "${runs:-?}"
    grep -v '^#\|^INFO\|^\s*$\|^ *#[0-9]' "$log" | tail -25
    ls -1 "$FINDINGS"/"$target"-* 2>/dev/null | sed 's/^/  finding: /' || true
  fi
done
exit "$failed"
