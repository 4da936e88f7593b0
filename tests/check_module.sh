#!/usr/bin/env bash
# Checks a built part as a host would find it: a shared library of the part's architecture,
# its one export, what it imports, its size, the version marker it keeps, and that loading it
# runs nothing of the module's own (no static initialisers in its objects).
# Usage: check_module.sh [--development] ARCH MODULE [OBJECT...]
#   ARCH: win32, win64 (PE), linux-x86, linux-x86-64, linux-arm, linux-arm64 (ELF)
#   --development: a build that is not shipped, with its symbols and unused code kept: no size
#   budget, no oldest glibc
set -euo pipefail
development=0
[[ "${1:-}" == --development ]] && { development=1; shift; }
arch="$1" module="$2"
shift 2
status=0
fail() { echo "FAIL: $*"; status=1; }
pe_objdump=x86_64-w64-mingw32-objdump # reads both PE kinds
budget=131072
marker='$$ Plugin version: 20.0 (2020) $$'

[[ -f "$module" ]] || { echo "FAIL: no module at $module"; exit 1; }
case "$arch" in
win32 | win64)
  [[ "$arch" == win32 ]] && format=pei-i386 || format=pei-x86-64
  got="$("$pe_objdump" -f "$module" | sed -n 's/.*file format //p')"
  [[ "$got" == "$format" ]] || fail "expected a $format DLL, got: $got"
  headers="$("$pe_objdump" -p "$module")"
  sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -q $'^\tDLL$' || fail "expected a DLL, not a program"
  imports="$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | sort -u | tr '\n' ' ')"
  [[ "$imports" == "KERNEL32.dll msvcrt.dll " ]] || fail "expected imports from KERNEL32.dll and msvcrt.dll only, got: $imports"
  exports="$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^\t\[/{print $NF;next} on&&!/^\t/{on=0}' <<<"$headers" | tr '\n' ' ')"
  ;;
linux-*)
  case "$arch" in
  linux-x86) class=ELF32 machine="Intel 80386" ;;
  linux-x86-64) class=ELF64 machine="Advanced Micro Devices X86-64" ;;
  linux-arm) class=ELF32 machine="ARM" ;;
  linux-arm64) class=ELF64 machine="AArch64" ;;
  *) echo "check_module: unknown part $arch" >&2; exit 2 ;;
  esac
  header="$(readelf -h "$module")"
  field() { sed -n "s/^ *$1: *//p" <<<"$header"; }
  [[ "$(field Class)" == "$class" && "$(field Machine)" == "$machine" ]] ||
    fail "expected $class $machine, got $(field Class) $(field Machine)"
  [[ "$(field Type)" == DYN* ]] || fail "expected a shared library, got: $(field Type)"
  if [[ "$arch" == linux-arm ]]; then
    [[ "$(field Flags)" == *"hard-float ABI"* ]] || fail "expected the hard-float ABI, got flags: $(field Flags)"
  fi
  # Self-contained: it needs only what every glibc system has, the C library (and its dynamic
  # loader) and the GCC runtime libgcc_s, which glibc itself loads.
  imports="$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -vx 'ld-linux[-a-z0-9_]*\.so\.[0-9]' | sort -u | tr '\n' ' ')"
  [[ "$imports" == "libc.so.6 libgcc_s.so.1 " || "$imports" == "libc.so.6 " ]] ||
    fail "expected to need libc.so.6 and libgcc_s.so.1 only, got: $imports"
  exports="$(readelf --dyn-syms -W "$module" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" {sub(/@.*/, "", $8); print $8}' |
    sort -u | tr '\n' ' ')"
  # It loads on every system since glibc 2.17 (2012): no symbol of a newer version.
  glibc="$(readelf --dyn-syms -W "$module" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1 || true)"
  newest="$(printf '%s\n' "${glibc#GLIBC_}" 2.17 | sort -V | tail -1)"
  [[ -z "$glibc" || "$newest" == 2.17 ]] || ((development)) || fail "expected to need glibc 2.17 at most, got $glibc"
  echo "newest C library version it needs: ${glibc:-none}"
  ;;
*)
  echo "check_module: unknown part $arch" >&2
  exit 2
  ;;
esac
[[ "$exports" == "REALPluginMain " ]] || fail "expected the one export REALPluginMain, got: $exports"
size=$(stat -c %s "$module")
((development || size <= budget)) || fail "expected at most 128 KiB, got $size bytes"
echo "size: $size bytes of $budget"
grep -qaF "$marker" "$module" || fail "expected the version marker \"$marker\" in the module's data"

for object in "$@"; do
  if [[ "$arch" == win* ]]; then
    sections="$("$pe_objdump" -h "$object" | awk '{print $2}')"
  else
    sections="$(readelf -S -W "$object" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')"
  fi
  found="$(grep -E '^\.(ctors|init_array|CRT\$XC)' <<<"$sections" || true)"
  [[ -z "$found" ]] || fail "$(basename "$object") has static initialisers: $found"
done
((status == 0)) && echo "module checks passed: $arch $module, $# objects"
exit $status
