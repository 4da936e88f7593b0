#!/usr/bin/env bash
# Builds the seven parts (build/<preset>/ZRQDiscRecording.dll or .so) with their simulated hosts,
# shows what a host receives from the Windows part and packs build/DiscRecording.xojo_plugin.
# Installs only what building and packing need.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
stage() { echo "== build.sh: $*"; }

stage "checking the Debian packages that building and packing need"
ensure_packages "${BUILD_PACKAGES[@]}"
stage "starting Wine (prefix build/wineprefix)"
start_wine
for preset in win32 win64 linux-x86 linux-x86-64 linux-arm linux-arm64 win-arm64; do
  stage "configuring build/$preset"
  cmake --preset "$preset" >/dev/null
  stage "building the $preset part and its simulated host"
  cmake --build --preset "$preset" -j "$JOBS" --target ZRQDiscRecording plugin-host
done
stage "what a host of version 2019.0 receives from the Windows part"
wine build/win32/plugin-host.exe --host-version 2019.0 build/win32/ZRQDiscRecording.dll
stage "packing the seven parts with the help pages"
bash scripts/package.sh
