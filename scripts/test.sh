#!/usr/bin/env bash
# Runs every test of every preset.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
ensure_packages
start_wine

for preset in linux linux-asan win32; do
  echo "== $preset"
  configure_and_build "$preset"
  ctest --preset "$preset" -j "$JOBS"
done
