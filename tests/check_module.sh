#!/usr/bin/env bash
# Checks the built module as a host would find it: its one export, what it imports, and that
# loading it runs nothing of the module's own (no static initialisers in its objects).
# Usage: check_module.sh MODULE OBJDUMP OBJECT...
set -euo pipefail
module="$1" objdump="$2"
shift 2
status=0
fail() { echo "FAIL: $*"; status=1; }

case "$module" in
*.dll)
  headers="$("$objdump" -p "$module")"
  grep -q 'file format pei-i386' <<<"$("$objdump" -f "$module")" || fail "expected a 32-bit i386 PE"
  imports="$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | sort -u | tr '\n' ' ')"
  [[ "$imports" == "KERNEL32.dll msvcrt.dll " ]] || fail "expected imports from KERNEL32.dll and msvcrt.dll only, got: $imports"
  exports="$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^\t\[/{print $NF;next} on&&!/^\t/{on=0}' <<<"$headers" | tr '\n' ' ')"
  [[ "$exports" == "REALPluginMain " ]] || fail "expected the one export REALPluginMain, got: $exports"
  size=$(stat -c %s "$module")
  (( size <= 131072 )) || fail "expected at most 128 KiB, got $size bytes"
  echo "size: $size bytes of 131072"
  ;;
*)
  exports="$(nm -D --defined-only "$module" | awk '$2 ~ /[TDBRW]/ {print $3}' | tr '\n' ' ')"
  [[ "$exports" == "REALPluginMain " ]] || fail "expected the one export REALPluginMain, got: $exports"
  ;;
esac

for object in "$@"; do
  sections="$("$objdump" -h "$object" | awk '{print $2}' | grep -E '^\.(ctors|init_array|CRT\$XC)' || true)"
  [[ -z "$sections" ]] || fail "$(basename "$object") has static initialisers: $sections"
done
(( status == 0 )) && echo "module checks passed: $module, $# objects"
exit $status
