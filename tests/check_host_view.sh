#!/usr/bin/env bash
# Compares what the simulated host sees of the built module (every class, member, flag,
# routine, setter, event and constant, and what each call gives) with the reviewed listing,
# and the generated class reference with docs/reference.
# Usage: check_host_view.sh LISTING REFERENCE_DIR MODULE PLUGIN_HOST [RUNNER...]
set -euo pipefail
listing="$1" reference="$2" module="$3"
shift 3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

"$@" "$module" --json >"$work/listing.json"
"$@" "$module" --call-all --json >"$work/calls.json"
python3 "$here/catalogue/host_view.py" "$work/listing.json" "$work/calls.json" >"$work/host_view.txt"
if ! diff -u "$listing" "$work/host_view.txt"; then
  echo "FAIL: the host's view differs from the reviewed listing $listing"
  status=1
fi

"$@" "$module" --reference "$work/reference" >/dev/null
if ! diff -ru "$reference" "$work/reference"; then
  echo "FAIL: docs/reference is stale: regenerate it with plugin-host --reference docs/reference MODULE"
  status=1
fi
(( status == 0 )) && echo "host view and class reference are current"
exit $status
