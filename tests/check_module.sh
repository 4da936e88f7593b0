#!/usr/bin/env bash
# Checks a built part as a host would find it: a shared library of the part's architecture,
# its one export, what it imports (nothing that reads the environment), its size, the version
# marker it keeps, and that loading it runs nothing of the module's own (no static initialisers
# in its objects).
# Usage: check_module.sh [--development] ARCH MODULE [OBJECT...]
#   ARCH: win32, win64, win-arm64 (PE), linux-x86, linux-x86-64, linux-arm, linux-arm64 (ELF)
#   --development: a build that is not shipped, with its symbols and unused code kept: no size
#   budget, no oldest glibc, no rule about the environment
set -euo pipefail
development=0
[[ "${1:-}" == --development ]] && { development=1; shift; }
arch="$1" module="$2"
shift 2
status=0
fail() { echo "FAIL: $*"; status=1; }
pe_objdump=x86_64-w64-mingw32-objdump # reads both PE kinds
# LLVM's tools of the LLVM that clang belongs to, which read its link-time objects too (their
# names on the PATH differ from release to release).
llvm() { "$(clang -print-prog-name="llvm-$1")" "${@:2}"; }
budget=131072
# What reads the environment, of the C libraries.
msvcrt_environment="getenv _wgetenv getenv_s _wgetenv_s _dupenv_s _wdupenv_s _environ _wenviron __p__environ
  __p__wenviron __initenv __winitenv __p___initenv __p___winitenv _searchenv _wsearchenv _searchenv_s _wsearchenv_s"
glibc_environment="getenv secure_getenv __libc_secure_getenv environ __environ _environ"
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
  # Of KERNEL32, only functions that every Windows since XP has (x86-64: XP x64 Edition). The
  # list is the parts' own; a function the toolchain starts to import is refused by name until
  # it is known to be that old and added here.
  xp_kernel32=" CloseHandle CreateSemaphoreW DeleteCriticalSection EnterCriticalSection FreeLibrary
    GetCurrentThreadId GetLastError GetModuleHandleA GetProcAddress GlobalAlloc GlobalFree
    InitializeCriticalSection LeaveCriticalSection LoadLibraryA OutputDebugStringA RaiseException
    ReleaseSemaphore RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind
    SetLastError Sleep TlsAlloc TlsFree TlsGetValue TlsSetValue TryEnterCriticalSection
    VirtualProtect VirtualQuery WaitForSingleObject "
  # Each function is the last word of a line of its DLL's table, below the table's heading
  # (binutils' columns differ from release to release).
  imported="$(awk '/^\tDLL Name: /{dll=$3; table=0; next} /^$/{dll=""} dll && table{print dll, $NF} dll && /^\tvma:/{table=1}' <<<"$headers")"
  kernel32="$(sed -n 's/^KERNEL32\.dll //p' <<<"$imported")"
  [[ -n "$kernel32" ]] || fail "expected to read the functions imported from KERNEL32.dll, found none"
  for function in $kernel32; do
    [[ "$xp_kernel32" == *[[:space:]]"$function"[[:space:]]* ]] ||
      fail "expected only KERNEL32.dll functions that Windows XP has, got $function"
  done
  # It reads no environment: none of msvcrt's functions and variables that read it (of KERNEL32's,
  # the list above has none).
  for function in $(sed -n 's/^msvcrt\.dll //p' <<<"$imported"); do
    if [[ " $msvcrt_environment " == *[[:space:]]"$function"[[:space:]]* ]]; then
      fail "expected to read no environment, got msvcrt.dll's $function"
    fi
  done
  exports="$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^\t\[/{print $NF;next} on&&!/^\t/{on=0}' <<<"$headers" | tr '\n' ' ')"
  ;;
win-arm64)
  # binutils reads no ARM64 PE: LLVM's tools do.
  headers="$(llvm readobj --file-headers "$module" 2>&1)"
  field() { sed -n "s/^ *$1: *//p" <<<"$headers" | head -1; }
  [[ "$(field Machine)" == "IMAGE_FILE_MACHINE_ARM64 (0xAA64)" && "$(field Magic)" == 0x20B ]] ||
    fail "expected a PE32+ DLL for ARM64 (machine 0xAA64), got machine $(field Machine), magic $(field Magic)"
  grep -q 'IMAGE_FILE_DLL ' <<<"$headers" || fail "expected a DLL, not a program"
  for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
    grep -q "IMAGE_DLL_CHARACTERISTICS_$flag " <<<"$headers" || fail "expected the DLL characteristic $flag"
  done
  # Nothing that needs a C runtime: no thread-local data (no TLS directory), and never the
  # thread environment block, which Windows keeps in x18.
  [[ "$(field TLSTableRVA)" == 0x0 ]] || fail "expected no TLS directory, got one at $(field TLSTableRVA)"
  x18="$(llvm objdump -d "$module" | grep -cE '\b[xw]18\b' || true)"
  ((x18 == 0)) || fail "expected no use of x18 (the thread environment block), got $x18 instructions"
  imports="$(llvm readobj --coff-imports "$module" | sed -n 's/^ *Name: //p' | sort -u | tr '\n' ' ')"
  [[ "$imports" == "KERNEL32.dll " ]] || fail "expected imports from KERNEL32.dll only, got: $imports"
  exports="$(llvm readobj --coff-exports "$module" | sed -n 's/^ *Name: \(..*\)/\1/p' | tr '\n' ' ')"
  # The version block: 20.0.0.20148 for the file and the product, in the fixed part that
  # follows its signature 0xFEEF04BD.
  fixed="$(od -An -tx1 -v "$module" | tr -d ' \n' | grep -o 'bd04effe.\{40\}' | head -1 || true)"
  [[ "$fixed" == bd04effe0000010000001400b44e000000001400b44e0000 ]] ||
    fail "expected the version block of 20.0.0.20148, got its fixed part: ${fixed:-none}"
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
  # It reads no environment: none of glibc's functions and variables that read it. (A development
  # build links the build machine's C++ runtime, whose exception pool reads GLIBCXX_TUNABLES from
  # gcc 13 on.)
  if ((!development)); then
    for symbol in $(readelf --dyn-syms -W "$module" | awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" {sub(/@.*/, "", $8); print $8}'); do
      if [[ " $glibc_environment " == *[[:space:]]"$symbol"[[:space:]]* ]]; then
        fail "expected to read no environment, got glibc's $symbol"
      fi
    done
  fi
  exports="$(readelf --dyn-syms -W "$module" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" {sub(/@.*/, "", $8); print $8}' |
    sort -u | tr '\n' ' ')"
  # It loads on every system with the glibc of its architecture's oldest interface (the i386 and
  # x86-64 interfaces of 2.3, 2002; ARM's hard-float 2.4, 2006; AArch64's 2.17, 2012), whichever
  # glibc and C++ runtime built it: no symbol of a newer version.
  case "$arch" in
  linux-x86 | linux-x86-64) oldest=2.3 ;;
  linux-arm) oldest=2.4 ;;
  linux-arm64) oldest=2.17 ;;
  esac
  versioned="$(readelf --dyn-syms -W "$module" | awk '$1 ~ /^[0-9]+:$/ && $8 ~ /@GLIBC_/ {sub(/ .*/, "", $8); print $8}')"
  glibc="$(grep -o 'GLIBC_[0-9.]*' <<<"$versioned" | sort -uV | tail -1 || true)"
  if ((!development)); then
    while IFS= read -r symbol; do
      version="${symbol##*@GLIBC_}"
      [[ -z "$symbol" || "$(printf '%s\n' "$version" "$oldest" | sort -V | tail -1)" == "$oldest" ]] ||
        fail "expected to need glibc $oldest at most, got $symbol"
    done <<<"$versioned"
  fi
  echo "newest C library version it needs: ${glibc:-none}"
  ;;
*)
  echo "check_module: unknown part $arch" >&2
  exit 2
  ;;
esac
[[ "$exports" == "REALPluginMain " ]] || fail "expected the one export REALPluginMain, got: $exports"
size=$(stat -c %s "$module")
((development || size <= budget)) || fail "expected at most 128 KiB ($budget bytes), got $size bytes"
echo "size: $size bytes of $budget"
grep -qaF "$marker" "$module" || fail "expected the version marker \"$marker\" in the module's data"

for object in "$@"; do
  if [[ "$arch" == win-arm64 ]]; then
    # Link-time objects hold intermediate code, where an initialiser is an entry of
    # llvm.global_ctors; nothing would run one in this part, which has no C runtime.
    if [[ "$(head -c 2 "$object")" == BC ]]; then
      sections="$(llvm dis -o - "$object" | grep -o '^@llvm\.global_ctors' | sed 's/^@llvm/.init_array (llvm/; s/$/)/' || true)"
    else
      sections="$(llvm objdump -h "$object" | awk '{print $2}')"
    fi
  elif [[ "$arch" == win* ]]; then
    sections="$("$pe_objdump" -h "$object" | awk '{print $2}')"
  else
    sections="$(readelf -S -W "$object" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')"
  fi
  found="$(grep -E '^\.(ctors|init_array|CRT\$XC)' <<<"$sections" || true)"
  [[ -z "$found" ]] || fail "$(basename "$object") has static initialisers: $found"
done
((status == 0)) && echo "module checks passed: $arch $module, $# objects"
exit $status
