#!/usr/bin/env bash
# Runs every test through CMake's workflow presets (configure, build, test of each):
#   linux, linux-asan, linux32-asan   the native builds: every test, and under the sanitizers in
#                                     64 and 32 bits (the byte-exact record layouts)
#   win32, win64                      the Windows parts, every test under Wine
#   linux-x86, linux-x86-64,          the Linux parts, the tests over each part (under qemu
#   linux-arm, linux-arm64            for ARM)
#   package                           the six parts (built first if need be) packed and each
#                                     loaded by its own host
#   fuzz                              the seed corpora and a short run of each fuzz target
#   coverage                          the native suite once more with counters, and the report
#
#   ZRQ_FUZZ_SECONDS   seconds each fuzz target runs (default 30)
#   scripts/test.sh [WORKFLOW...]     only these (the names above)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
start_wine

WORKFLOWS=(linux linux-asan linux32-asan "${PART_PRESETS[@]}" package fuzz coverage)
(($# > 0)) && WORKFLOWS=("$@")

started=$SECONDS
failed=()
for workflow in "${WORKFLOWS[@]}"; do
  echo "== $workflow"
  begun=$SECONDS
  status=0
  if [[ "$workflow" == coverage ]]; then
    bash scripts/coverage.sh || status=$?
  elif [[ "$workflow" == package ]]; then
    # The parts it packs, current: built here when it runs alone, already built after their own
    # workflows.
    { build_parts && cmake --workflow --preset package; } || status=$?
  else
    cmake --workflow --preset "$workflow" || status=$?
  fi
  ((status == 0)) || failed+=("$workflow")
  echo "== $workflow: $((SECONDS - begun)) s$( ((status == 0)) || echo ", FAILED")"
done
echo "== all: $((SECONDS - started)) s"
if ((${#failed[@]} > 0)); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
