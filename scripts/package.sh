#!/usr/bin/env bash
# Packs the DLL as the host installs plugins: a .xojo_plugin is a zip holding
# <PluginName>/Build Resources/Windows/<library>.dll ("Windows" is the 32-bit Windows folder)
# and the class reference as help pages in <PluginName>/IDE Resources/Help/.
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

# The class reference, for the IDE's Help menu.
bash "$root/scripts/help_pages.sh" "$root/docs/reference" "$staging/DiscRecording/IDE Resources/Help"

# Reproducible: the same parts give the same package, byte for byte, wherever and whenever it
# is packed: fixed modes and times, entries in sorted order, no extra fields.
rm -f "$output"
(cd "$staging" &&
 find DiscRecording -type d -exec chmod 755 {} + && find DiscRecording -type f -exec chmod 644 {} + &&
 find DiscRecording -exec env TZ=UTC touch -d '2020-01-01 00:00:00' {} + &&
 find DiscRecording | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$output")
echo "package: $output"
