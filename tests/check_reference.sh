#!/usr/bin/env bash
# The catalogue as the host receives it from this build of the module, against the one reviewed
# listing of it, docs/reference: every class, member, flag, routine, setter, event and constant,
# and what each call gives. Then the totals.
# Usage: check_reference.sh REFERENCE_DIR CLASS_NOTES MODULE PLUGIN_HOST [RUNNER...]
#   (the runner goes before the tool: check_reference.sh ... MODULE wine plugin-host.exe)
set -euo pipefail
reference="$1" notes="$2" module="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

"$@" --reference "$work/reference" --class-notes "$notes" "$module" >/dev/null
if ! diff -ru "$reference" "$work/reference"; then
  echo "FAIL: the module differs from docs/reference (above: - reviewed, + this build). If the change is"
  echo "      meant, regenerate: plugin-host --reference docs/reference --class-notes docs/classes.txt MODULE"
  status=1
fi

# What the catalogue registers in all.
expected='| **14 classes** | | | 152 | 320 | 25 | 38 |'
totals="$(grep -F '| **' "$work/reference/index.md" || true)"
if [[ "$totals" != "$expected" ]]; then
  echo "FAIL: expected the totals $expected (classes, members, shared members, events, constants), got ${totals:-none}"
  status=1
fi
(( status == 0 )) && echo "the module gives what docs/reference says: $(basename "$module")"
exit $status
