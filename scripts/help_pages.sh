#!/usr/bin/env bash
# The class reference as the IDE's help pages: each page of docs/reference rendered to HTML by
# cmark-gfm (GitHub's cmark, for its tables), index.html and one page per class in one folder,
# the links between them pointing at the HTML pages.
# Usage: help_pages.sh REFERENCE_DIR OUTPUT_DIR
set -euo pipefail
reference="$1" out="$2"
command -v cmark-gfm >/dev/null || { echo "help_pages: needs cmark-gfm (Debian package cmark-gfm)" >&2; exit 1; }
[[ -f "$reference/index.md" ]] || { echo "help_pages: no index.md in $reference" >&2; exit 1; }
mkdir -p "$out"
for page in "$reference"/*.md; do
  name="$(basename "$page" .md)"
  title="$(sed -n '1s/^# //p' "$page" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g')"
  {
    printf '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>%s</title>\n' "$title"
    printf '<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse}'
    printf 'th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}</style>\n'
    printf '</head>\n<body>\n'
    cmark-gfm --extension table --to html "$page" | sed -E 's/href="([A-Za-z0-9_]+)\.md"/href="\1.html"/g'
    printf '</body>\n</html>\n'
  } >"$out/$name.html"
done
