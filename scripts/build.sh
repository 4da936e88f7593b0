#!/usr/bin/env bash
# Builds the plugin (build/win32/ZRQDiscRecording.dll), shows what a host receives from it and
# packs build/DiscRecording.xojo_plugin. Installs only what building and packing need.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
stage() { echo "== build.sh: $*"; }

stage "checking the Debian packages that building and packing need"
ensure_packages "${BUILD_PACKAGES[@]}"
stage "starting Wine (prefix build/wineprefix)"
start_wine
stage "configuring build/win32"
cmake --preset win32 >/dev/null
stage "building the DLL and the simulated host"
cmake --build --preset win32 -j "$JOBS" --target ZRQDiscRecording plugin-host
stage "what a host of version 2019.0 receives from the DLL"
wine build/win32/plugin-host.exe --host-version 2019.0 build/win32/ZRQDiscRecording.dll
stage "packing the plugin with its help pages"
bash scripts/package.sh
