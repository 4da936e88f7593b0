#!/usr/bin/env bash
# Packs the built DLL and checks the package: its layout entry by entry, its DLL byte for byte,
# its help pages against docs/reference, and that packing again elsewhere, later and under
# another umask gives the same bytes.
# Usage: check_package.sh DLL
set -euo pipefail
dll="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
reference="$here/../docs/reference"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

package="$work/DiscRecording.xojo_plugin"
bash "$here/../scripts/package.sh" "$dll" "$package" >/dev/null

# The layout: the DLL, then the help folder with index.html and one page per class.
help="DiscRecording/IDE Resources/Help/"
expected="DiscRecording/|DiscRecording/Build Resources/|DiscRecording/Build Resources/Windows/|DiscRecording/Build Resources/Windows/ZRQDiscRecording.dll|DiscRecording/IDE Resources/|$help|"
for page in "$reference"/*.md; do
  expected+="$help$(basename "$page" .md).html|"
done
entries="$(unzip -Z1 "$package" | tr '\n' '|')"
[[ "$entries" == "$expected" ]] || fail "expected entries $expected, got $entries"
grep -q "|${help}index.html|" <<<"|$entries" || fail "expected ${help}index.html"
(( $(ls "$reference"/DR*.md | wc -l) == 14 )) || fail "expected a page for each of the 14 classes in $reference"

unzip -q -d "$work/out" "$package"
cmp "$dll" "$work/out/DiscRecording/Build Resources/Windows/ZRQDiscRecording.dll" || fail "the packed DLL differs"
unzip -tq "$package" >/dev/null || fail "the zip does not test sound"

# Each help page is a whole HTML page of its Markdown page, and every link leads to a page of
# the folder.
for page in "$work/out/$help"*.html; do
  name="$(basename "$page" .html)"
  head -1 "$page" | grep -qx '<!DOCTYPE html>' || fail "$name.html is not an HTML page"
  grep -q "<h1>$(sed -n '1s/^# //p' "$reference/$name.md")</h1>" "$page" || fail "$name.html lacks the title of $name.md"
  grep -q '<table>' "$page" || fail "$name.html has no table: not rendered with tables"
  for link in $(grep -o 'href="[^"]*"' "$page" | sed 's/^href="//; s/"$//' | sort -u); do
    [[ "$link" != */* && -f "$work/out/$help$link" ]] || fail "$name.html links to $link, not a page of the folder"
  done
done
grep -q 'href="DRBurnZRQ.html"' "$work/out/${help}index.html" || fail "index.html does not link to the class pages"

# Reproducible: the same DLL, copied elsewhere with another time and packed under another
# umask, gives the same package.
mkdir "$work/again"
cp "$dll" "$work/again/ZRQDiscRecording.dll"
touch -d '2001-02-03 04:05:06' "$work/again/ZRQDiscRecording.dll"
(umask 077 && bash "$here/../scripts/package.sh" "$work/again/ZRQDiscRecording.dll" "$work/again/p.xojo_plugin" >/dev/null)
cmp "$package" "$work/again/p.xojo_plugin" || fail "two packings of the same DLL differ"

(( status == 0 )) && echo "package passed: layout, DLL, $(ls "$work/out/$help" | wc -l) help pages, reproducible"
exit $status
