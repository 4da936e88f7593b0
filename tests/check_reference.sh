#!/usr/bin/env bash
# The catalogue as the host receives it from this build of the module, against the one reviewed
# listing of it, the help pages of docs/reference: every class, member, flag, routine, setter,
# event and constant, and what each call gives; every class and every member, event and
# constant with its note (docs/classes.txt, docs/members.txt). Then the totals.
# Usage: check_reference.sh DOCS MODULE PLUGIN_HOST [RUNNER...]
#   DOCS holds reference/, classes.txt, members.txt and platforms.md; the runner goes before
#   the tool: check_reference.sh DOCS MODULE wine plugin-host.exe
set -euo pipefail
docs="$1" module="$2"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

regenerate="plugin-host --reference docs/reference --class-notes docs/classes.txt --member-notes docs/members.txt --page docs/platforms.md --strict MODULE"
if ! "$@" --reference "$work/reference" --class-notes "$docs/classes.txt" --member-notes "$docs/members.txt" \
     --page "$docs/platforms.md" --strict "$module" >/dev/null; then
  echo "FAIL: the reference was not written cleanly (above: a note missing or for nothing, or a problem of the module)"
  status=1
fi
if ! diff -ru "$docs/reference" "$work/reference"; then
  echo "FAIL: the module differs from docs/reference (above: - reviewed, + this build). If the change is"
  echo "      meant, regenerate: $regenerate"
  status=1
fi

# What the catalogue registers in all.
expected='<tfoot><tr><th>14 classes</th><td></td><th>152 members, 320 shared, 25 events, 38 constants</th></tr></tfoot>'
totals="$(grep -F '<tfoot>' "$work/reference/index.html" || true)"
if [[ "$totals" != "$expected" ]]; then
  echo "FAIL: expected the totals $expected (classes, members, shared members, events, constants), got ${totals:-none}"
  status=1
fi
# A note that begins "Whether" is a yes or no: it belongs to a boolean. A string that names a
# choice reads "The kind of ...".
notes="$(grep -ho '<div class="for">Whether' "$work/reference/"*.html | wc -l)"
declared="$(grep -ho '<td><code>[^/]*\(</a>[^/]*\)*</code><div class="for">Whether' "$work/reference/"*.html |
            sed 's/<[^>]*>//g; s/Whether$//')"
if (( notes != $(grep -c . <<<"$declared") )) || grep -v ' as boolean$' <<<"$declared"; then
  echo "FAIL: expected every note that begins \"Whether\" under a declaration \"... as boolean\" (above: the others)"
  status=1
fi
# The pages of the IDE's help (all but the registration page) speak to a user of the classes, not of
# how the package is made and tried; as a reader sees them, none holds a word of the records or a
# name of the module's routines (the list: maintainers_words.txt, beside this script).
mapfile -t patterns < <(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/maintainers_words.txt")
for page in "$work/reference/"*.html; do
  [[ "$(basename "$page")" == registration.html ]] && continue
  seen="$(perl -0777 -pe 's/<!--.*?-->|<style>.*?<\/style>|<script>.*?<\/script>//gs; s/<[^>]*>/ /g' "$page")"
  words="$( (for pattern in "${patterns[@]}"; do
               if [[ "$pattern" == "i "* ]]; then grep -oiE "${pattern#i }" <<<"$seen"; else grep -oE "$pattern" <<<"$seen"; fi
             done) | tr '\n' ' ' || true)"
  if [[ -n "$words" ]]; then
    echo "FAIL: $(basename "$page") is packed into the IDE's help and says: $words"
    status=1
  fi
done
(( status == 0 )) && echo "the module gives what docs/reference says: $(basename "$module")"
exit $status
