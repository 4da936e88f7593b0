#!/usr/bin/env bash
# Line and branch coverage of src/entry, src/frame and src/hoststrings by the whole native test suite
# (preset coverage, gcov counters, gcovr). Prints the summary per file, writes the same as
# text, an HTML report per line and a JSON summary into <build folder>/coverage-report/.
# Branches that exist only for C++ exceptions (every call that may throw has one) and those
# the compiler proves unreachable are left out. No gate: the figures are for reading.
#
#   scripts/coverage.sh            (ZRQ_COVERAGE_BUILD sets the build folder, default build/coverage)
#
# Exits with the status of the test run, after writing the report either way.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ZRQ_COVERAGE_BUILD:-$ROOT/build/coverage}"
JOBS="$(nproc 2>/dev/null || echo 2)"
REPORT="$BUILD/coverage-report"
IDENTIFY='.*/CMakeFiles/[0-9][0-9.]*' # CMake's compiler identification, not ours
# The product's objects, which only the simulated host runs, are left out: gcovr cannot merge
# the branches of one source compiled twice in two ways (with and without the test hooks),
# and the in-process tests run the same code in the test library.
PRODUCT='.*/zrq_module_objects\.dir.*'

cd "$ROOT"
cmake --preset coverage -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# Counts of this run only.
find "$BUILD" -name '*.gcda' -delete
status=0
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure || status=$?

rm -rf "$REPORT"
mkdir -p "$REPORT"
gcovr --root "$ROOT" --object-directory "$BUILD" --exclude-directories "$IDENTIFY" --exclude-directories "$PRODUCT" \
  --filter "$ROOT/src/entry/" --filter "$ROOT/src/frame/" --filter "$ROOT/src/hoststrings/" \
  --exclude-throw-branches --exclude-unreachable-branches \
  --txt "$REPORT/lines.txt" \
  --html-details "$REPORT/index.html" \
  --json-summary-pretty --json-summary "$REPORT/summary.json" \
  --print-summary
gcovr --root "$ROOT" --object-directory "$BUILD" --exclude-directories "$IDENTIFY" --exclude-directories "$PRODUCT" \
  --filter "$ROOT/src/entry/" --filter "$ROOT/src/frame/" --filter "$ROOT/src/hoststrings/" \
  --exclude-throw-branches --exclude-unreachable-branches \
  --txt "$REPORT/branches.txt" --branches
echo
cat "$REPORT/lines.txt"
echo
cat "$REPORT/branches.txt"
echo "Report: $REPORT/index.html"
exit "$status"
