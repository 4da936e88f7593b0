#!/usr/bin/env bash
# Packs the built DLL and checks the package's layout, entry by entry, and its DLL byte for byte.
# Usage: check_package.sh DLL
set -euo pipefail
dll="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bash "$here/../scripts/package.sh" "$dll" "$work/DiscRecording.xojo_plugin" >/dev/null
entries="$(unzip -Z1 "$work/DiscRecording.xojo_plugin" | tr '\n' '|')"
expected="DiscRecording/|DiscRecording/Build Resources/|DiscRecording/Build Resources/Windows/|DiscRecording/Build Resources/Windows/ZRQDiscRecording.dll|"
if [[ "$entries" != "$expected" ]]; then
  echo "FAIL: expected entries $expected, got $entries"
  exit 1
fi
unzip -q -d "$work/out" "$work/DiscRecording.xojo_plugin"
cmp "$dll" "$work/out/DiscRecording/Build Resources/Windows/ZRQDiscRecording.dll"
unzip -tq "$work/DiscRecording.xojo_plugin"
echo "package layout passed"
