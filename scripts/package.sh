#!/usr/bin/env bash
# Packs the DLL as the host installs plugins: a .xojo_plugin is a zip holding
# <PluginName>/Build Resources/Windows/<library>.dll ("Windows" is the 32-bit Windows folder).
# Usage: package.sh [DLL] [OUTPUT]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dll="$(realpath "${1:-$root/build/win32/ZRQDiscRecording.dll}")"
output="$(realpath -m "${2:-$root/build/DiscRecording.xojo_plugin}")"
[[ -f "$dll" ]] || { echo "package: no DLL at $dll (run scripts/build.sh first)" >&2; exit 1; }

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging/DiscRecording/Build Resources/Windows"
cp "$dll" "$staging/DiscRecording/Build Resources/Windows/ZRQDiscRecording.dll"
rm -f "$output"
(cd "$staging" && TZ=UTC touch -t 202001010000 DiscRecording "DiscRecording/Build Resources" \
   "DiscRecording/Build Resources/Windows" "DiscRecording/Build Resources/Windows/ZRQDiscRecording.dll" &&
 zip -q -X -r "$output" DiscRecording)
echo "package: $output"
