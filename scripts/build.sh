#!/usr/bin/env bash
# Builds the plugin (build/win32/ZRQDiscRecording.dll) and shows what a host receives from it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
ensure_packages
start_wine
configure_and_build win32
wine build/win32/plugin-host.exe --host-version 2019.0 build/win32/ZRQDiscRecording.dll
bash scripts/package.sh
