#!/usr/bin/env bash
# Runs every test of every preset: the native build, the native build with AddressSanitizer
# and UndefinedBehaviorSanitizer in 64 and 32 bits (the byte-exact record layouts of the
# product), the product under Wine, a short run of each fuzz target, and the coverage report.
#   ZRQ_FUZZ_SECONDS   seconds each fuzz target runs (default 60)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
start_wine

for preset in linux linux-asan linux32-asan win32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$JOBS"
  # Under Wine a test program has once been seen to crash inside Wine on a loaded machine and
  # never again in many reruns; such a test gets one more run there. Failures are still shown.
  repeat=()
  [[ "$preset" == win32 ]] && repeat=(--repeat until-pass:2)
  ctest --test-dir "build/$preset" -j "$JOBS" --output-on-failure --no-tests=error "${repeat[@]}"
done

echo "== fuzz"
bash fuzz/run_short.sh "${ZRQ_FUZZ_SECONDS:-60}"

echo "== coverage"
bash scripts/coverage.sh
