#!/usr/bin/env bash
# Packs the plugin as the host installs plugins: a .xojo_plugin is a zip holding one folder per
# part under <PluginName>/Build Resources/<part folder>/<library> (the folder names
# case-sensitive), and the class reference as help pages in <PluginName>/IDE Resources/Help/
# (all of docs/reference but the registration page, which is for those who check builds).
# Each part comes from the build folder of its preset (scripts/build.sh builds them all).
# Usage: package.sh [OUTPUT]     (ZRQ_BUILD_ROOT: the build folders' parent, default build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builds="${ZRQ_BUILD_ROOT:-$root/build}"
output="$(realpath -m "${1:-$root/build/DiscRecording.xojo_plugin}")"

source "$root/scripts/parts.sh"

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
missing=()
for part in "${PARTS[@]}"; do
  IFS='|' read -r folder preset file <<<"$part"
  source_file="$builds/$preset/$file"
  if [[ ! -f "$source_file" ]]; then
    missing+=("$preset")
    continue
  fi
  mkdir -p "$staging/DiscRecording/Build Resources/$folder"
  cp "$source_file" "$staging/DiscRecording/Build Resources/$folder/$file"
done
if ((${#missing[@]} > 0)); then
  echo "package: no part built yet in $builds for ${missing[*]}: run scripts/build.sh first" >&2
  exit 1
fi

# The class reference, for the IDE's Help menu: the generated pages as they stand, in one
# folder (the IDE's help folder has no sub-folders).
mkdir -p "$staging/DiscRecording/IDE Resources/Help"
for page in "$root"/docs/reference/*.html; do
  [[ "$(basename "$page")" == registration.html ]] || cp "$page" "$staging/DiscRecording/IDE Resources/Help/"
done

# Reproducible: the same parts give the same package, byte for byte, wherever and whenever it
# is packed: fixed modes and times, entries in sorted order, no extra fields.
rm -f "$output"
mkdir -p "$(dirname "$output")"
(cd "$staging" &&
 find DiscRecording -type d -exec chmod 755 {} + && find DiscRecording -type f -exec chmod 644 {} + &&
 find DiscRecording -exec env TZ=UTC touch -d '2020-01-01 00:00:00' {} + &&
 find DiscRecording | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$output")
echo "package: $output"
