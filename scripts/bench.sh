#!/usr/bin/env bash
# Builds the benchmark suite (native Release build in build/bench) and runs it: the counts,
# then every ratio as the median, minimum and maximum of repeated rounds, and the size of
# build/win32/ZRQDiscRecording.dll when that has been built (scripts/build.sh).
# The tables are printed and also written to build/bench/results.md.
#
#   scripts/bench.sh                       # 11 rounds, 0.1 s per benchmark and round
#   scripts/bench.sh --zrq_rounds=21       # more rounds
#   scripts/bench.sh --zrq_filter=Utf32    # only the measures whose name contains the text
#   scripts/bench.sh --zrq_times           # also the median times behind the ratios
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

# The suite needs the native tool chain and Google Benchmark; configuring the project also
# needs the JSON and command-line headers of the simulated host.
PACKAGES=(cmake g++ nlohmann-json3-dev libcli11-dev libbenchmark-dev)
ensure_packages "${PACKAGES[@]}"

configure_and_build bench
build/bench/zrq_bench --zrq_markdown=build/bench/results.md "$@"
