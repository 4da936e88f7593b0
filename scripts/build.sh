#!/usr/bin/env bash
# Builds the seven parts (build/<preset>/ZRQDiscRecording.dll or .so) with their simulated hosts,
# shows what a host receives from the Windows part and packs build/DiscRecording.xojo_plugin.
# Installs only what building and packing need.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

stage "checking the Debian packages that building and packing need"
ensure_packages "${BUILD_PACKAGES[@]}"
stage "starting Wine (prefix build/wineprefix)"
start_wine
build_parts
stage "what a host of version 2019.0 receives from the Windows part"
launchers/wine.sh wine build/win32/plugin-host.exe --host-version 2019.0 build/win32/ZRQDiscRecording.dll
# What each part promises the systems it runs on (what it needs of them, its size), checked as
# the tests check it: a part that breaks a promise is not packed, whichever machine built it.
stage "checking each part as a host finds it"
for part in "${PARTS[@]}"; do
  IFS='|' read -r folder preset file <<<"$part"
  log="build/$preset/check-module.log"
  if ! bash tests/check_module.sh "$preset" "build/$preset/$file" >"$log" 2>&1; then
    echo "build.sh: the $preset part is not what a host of \"$folder\" may load; not packed:" >&2
    grep '^FAIL' "$log" >&2 || cat "$log" >&2
    exit 1
  fi
done
# The help pages are packed from docs/reference as committed: each part must hand over what it
# says, by the same check as the tests'. Only read, never rewritten here.
stage "checking docs/reference against what each part hands over"
for preset in "${PART_PRESETS[@]}"; do
  log="build/$preset/check-reference.log"
  if ! "build/$preset/check-reference.sh" >"$log" 2>&1; then
    if grep -q '^FAIL' "$log"; then
      echo "build.sh: docs/reference is not what the $preset part hands over ($log says how); not packed" >&2
    else
      echo "build.sh: the $preset part's host could not list what the part hands over ($log says why); not packed" >&2
    fi
    exit 1
  fi
done
stage "packing the seven parts with the help pages"
bash scripts/package.sh
