#!/usr/bin/env bash
# Checks the package as a user installs it: exactly the seven part folders, each holding its part
# under its file name, and each part, as packed, the part its preset built, a module of the
# folder's architecture (tests/check_module.sh) that the simulated host of that architecture
# loads and calls throughout without a leak or a diagnostic line; the help pages, those of
# docs/reference but the registration page, each link leading to a page of the folder; and that
# packing again elsewhere, later and under another umask gives the same bytes.
# Usage: check_package.sh PACKAGE BUILD_ROOT   (BUILD_ROOT holds the presets' build folders)
set -euo pipefail
package="$1" builds="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
reference="$here/../docs/reference"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# The parts: folder | part (preset and architecture) | file. Each part's host runs here as its
# build runs its programs (BUILD_ROOT/<preset>/run-program.sh: under Wine, qemu or directly).
source "$here/../scripts/parts.sh"

[[ -f "$package" ]] || { echo "FAIL: no package at $package"; exit 1; }
unzip -tq "$package" >/dev/null || fail "the zip does not test sound"

# The layout, in the packer's sorted order: the part folders with their files, then the help
# folder with index.html and one page per class.
help="DiscRecording/IDE Resources/Help"
paths=("DiscRecording/" "DiscRecording/Build Resources/" "DiscRecording/IDE Resources/" "$help/")
for part in "${PARTS[@]}"; do
  IFS='|' read -r folder arch file <<<"$part"
  paths+=("DiscRecording/Build Resources/$folder/" "DiscRecording/Build Resources/$folder/$file")
done
for page in "$reference"/*.html; do
  [[ "$(basename "$page")" == registration.html ]] || paths+=("$help/$(basename "$page")")
done
# Sorted as the packer sorts: by the path without the folders' trailing slash.
expected="$(for p in "${paths[@]}"; do printf '%s\t%s\n' "${p%/}" "$p"; done | LC_ALL=C sort -t$'\t' -k1,1 | cut -f2 | tr '\n' '|')"
entries="$(unzip -Z1 "$package" | tr '\n' '|')"
[[ "$entries" == "$expected" ]] || fail "expected the entries $expected, got $entries"
grep -q "|$help/index.html|" <<<"|$entries" || fail "expected $help/index.html"
[[ -f "$reference/registration.html" ]] || fail "expected the registration page in $reference"
grep -q "|$help/registration.html|" <<<"|$entries" && fail "expected no registration page in the IDE's help folder"
(($(ls "$reference"/DR*.html | wc -l) == 14)) || fail "expected a page for each of the 14 classes in $reference"
unzip -q -d "$work/out" "$package"

for part in "${PARTS[@]}"; do
  IFS='|' read -r folder arch file <<<"$part"
  packed="$work/out/DiscRecording/Build Resources/$folder/$file"
  echo "== $folder"
  [[ -f "$packed" ]] || { fail "\"$folder\" has no $file"; continue; }
  built="$builds/$arch/$file"
  cmp -s "$packed" "$built" || fail "\"$folder\"/$file differs from the part built in $built"
  bash "$here/check_module.sh" "$arch" "$packed" || fail "\"$folder\"/$file is not the part the host expects"
  host="$builds/$arch/plugin-host"
  [[ "$arch" == win32 || "$arch" == win64 ]] && host+=".exe" # the Windows arm64 part's host is an aarch64 Linux program
  run="$builds/$arch/run-program.sh"
  # A copy under a plain name: the host is given a path without spaces under Wine and qemu alike.
  cp "$packed" "$work/$arch-$file"
  if ! listing="$("$run" "$host" --strict "$work/$arch-$file" 2>&1)"; then
    fail "\"$folder\": its host ($run $host) did not load it cleanly:"
    tail -n 5 <<<"$listing"
  elif ! grep -q '^Classes received: 14 ' <<<"$listing"; then
    fail "\"$folder\": expected its host to receive 14 classes, got: $(grep '^Classes received' <<<"$listing")"
  elif ! calls="$("$run" "$host" --call-all --strict "$work/$arch-$file" 2>&1)"; then
    fail "\"$folder\": its host could not call every member cleanly:"
    tail -n 5 <<<"$calls"
  else
    tail -n 1 <<<"$calls"
  fi
done

# Each help page is the page of docs/reference as it stands, and every link leads to a page of
# the folder, and to a place on it that is there.
for page in "$work/out/$help/"*.html; do
  name="$(basename "$page")"
  cmp -s "$page" "$reference/$name" || fail "$name differs from docs/reference/$name"
  for link in $(grep -o 'href="[^"]*"' "$page" | sed 's/^href="//; s/"$//' | sort -u); do
    target="${link%%#*}" anchor=""
    [[ "$link" == *"#"* ]] && anchor="${link#*#}"
    [[ -z "$target" ]] && target="$name"
    if [[ "$target" == */* || ! -f "$work/out/$help/$target" ]]; then
      fail "$name links to $link, not a page of the folder"
    elif [[ -n "$anchor" ]] && ! grep -qF "id=\"$anchor\"" "$work/out/$help/$target"; then
      fail "$name links to $link, a place that $target does not have"
    fi
  done
done
grep -q 'href="DRBurnZRQ.html"' "$work/out/$help/index.html" || fail "index.html does not link to the class pages"

# Reproducible: the same parts, copied elsewhere with another time and packed under another
# umask, give the same package.
for part in "${PARTS[@]}"; do
  IFS='|' read -r folder arch file <<<"$part"
  mkdir -p "$work/again/$arch"
  cp "$builds/$arch/$file" "$work/again/$arch/$file"
  touch -d '2001-02-03 04:05:06' "$work/again/$arch/$file"
done
(umask 077 && ZRQ_BUILD_ROOT="$work/again" bash "$here/../scripts/package.sh" "$work/again/p.xojo_plugin" >/dev/null)
cmp "$package" "$work/again/p.xojo_plugin" || fail "two packings of the same parts differ"

((status == 0)) && echo "package checks passed: $package, ${#PARTS[@]} parts, $(ls "$work/out/$help" | wc -l) help pages, reproducible"
exit $status
