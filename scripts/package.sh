#!/usr/bin/env bash
# Packs the plugin as the host installs plugins: a .xojo_plugin is a zip holding one folder per
# part under <PluginName>/Build Resources/<part folder>/<library> (the folder names
# case-sensitive), and the class reference as help pages in <PluginName>/IDE Resources/Help/.
# Each part comes from the build folder of its preset (scripts/build.sh builds them all).
# Usage: package.sh [OUTPUT]     (ZRQ_BUILD_ROOT: the build folders' parent, default build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builds="${ZRQ_BUILD_ROOT:-$root/build}"
output="$(realpath -m "${1:-$root/build/DiscRecording.xojo_plugin}")"

# folder in the package | preset that builds the part | file name
PARTS=(
  "Windows|win32|ZRQDiscRecording.dll"
  "Windows x86-64|win64|ZRQDiscRecording.dll"
  "Linux X86|linux-x86|ZRQDiscRecording.so"
  "Linux x86-64|linux-x86-64|ZRQDiscRecording.so"
  "Linux ARM|linux-arm|ZRQDiscRecording.so"
  "Linux arm64|linux-arm64|ZRQDiscRecording.so"
)

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
missing=0
for part in "${PARTS[@]}"; do
  IFS='|' read -r folder preset file <<<"$part"
  source_file="$builds/$preset/$file"
  if [[ ! -f "$source_file" ]]; then
    echo "package: no part for \"$folder\" at $source_file (cmake --workflow --preset $preset)" >&2
    missing=1
    continue
  fi
  mkdir -p "$staging/DiscRecording/Build Resources/$folder"
  cp "$source_file" "$staging/DiscRecording/Build Resources/$folder/$file"
done
((missing == 0)) || exit 1

# The class reference, for the IDE's Help menu: the generated pages as they stand, in one
# folder (the IDE's help folder has no sub-folders).
mkdir -p "$staging/DiscRecording/IDE Resources/Help"
cp "$root"/docs/reference/*.html "$staging/DiscRecording/IDE Resources/Help/"

# Reproducible: the same parts give the same package, byte for byte, wherever and whenever it
# is packed: fixed modes and times, entries in sorted order, no extra fields.
rm -f "$output"
mkdir -p "$(dirname "$output")"
(cd "$staging" &&
 find DiscRecording -type d -exec chmod 755 {} + && find DiscRecording -type f -exec chmod 644 {} + &&
 find DiscRecording -exec env TZ=UTC touch -d '2020-01-01 00:00:00' {} + &&
 find DiscRecording | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$output")
echo "package: $output"
