#!/usr/bin/env bash
# Line and branch coverage of src/entry, src/frame and src/hoststrings by the whole native test suite
# (workflow preset coverage: gcov counters, then gcovr with the settings of gcovr.cfg). Prints
# the summary per file, writes the same as text, an HTML report per line and a JSON summary
# into build/coverage/coverage-report/. No gate: the figures are for reading.
#
# Exits with the status of the test run, after writing the report either way.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/coverage"
REPORT="$BUILD/coverage-report"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}"

cd "$ROOT"
# Counts of this run only.
[[ -d "$BUILD" ]] && find "$BUILD" -name '*.gcda' -delete
status=0
cmake --workflow --preset coverage || status=$?

rm -rf "$REPORT"
mkdir -p "$REPORT"
# Only this build's counters are searched: the Wine prefix under build/ links to the whole file system.
gcovr=(gcovr --config "$ROOT/gcovr.cfg" --object-directory "$BUILD" "$BUILD")
"${gcovr[@]}" --txt "$REPORT/lines.txt" --html-details "$REPORT/index.html" \
  --json-summary-pretty --json-summary "$REPORT/summary.json" --print-summary
"${gcovr[@]}" --txt "$REPORT/branches.txt" --branches
echo
cat "$REPORT/lines.txt"
echo
cat "$REPORT/branches.txt"
echo "Report: $REPORT/index.html"
exit "$status"
