#!/usr/bin/env bash
# The emulator of the Windows builds, and the one place where a Wine run of this project gets its
# environment: the builds' emulator (the tests, their discovery, run-program.sh, check-reference.sh)
# and the scripts (scripts/common.sh start_wine) all come through here.
#
# - The project's own prefix, build/wineprefix, whatever WINEPREFIX says: it may be made again.
# - A UTF-8 locale. Wine makes Unix file names through the locale, and under the C locale (no LANG,
#   as with env -i, cron or Debian's container images) no name outside ASCII can be made. A UTF-8
#   locale already in effect is kept; otherwise C.UTF-8, which every Debian system has.
# - The prefix checked before any Wine program starts in it. Wine starts wineboot in a prefix it
#   finds incomplete, and in a damaged one (a 32-bit drive_c with no registry) every wineboot
#   starts another: thousands within minutes. A prefix that is not a complete 64-bit one, whatever
#   it was left as, is made again, once, under a lock, while other starts wait.
# - Linux's address randomization off for the program and every process Wine starts from it
#   (setarch -R). Linux puts a 64-bit program's heap anywhere in the gigabyte above the program,
#   here Wine's loader, linked at 0x7d000000, and Wine needs the pages from 0x7ffe0000 in that
#   gigabyte for what it shares with each process: a process whose heap came there said "failed
#   to map the shared user data" and ended before it had started, and the CreateProcess that
#   started it failed with error 1359 (Wine 8: in 2 of 28 runs of the tool's tests).
#
# - An interruption never taken for success. Wine ends a program that a Ctrl-C (SIGINT) reaches
#   before the program's own code runs with status 0, and says nothing. So the program runs as a
#   child of this script, which takes SIGINT, SIGTERM and SIGHUP from its first line on, passes
#   each on to the program, and ends with the program's status, or with 128 + N and a line of
#   its own when the program ended with 0 after signal N reached it.
#
# Usage: wine.sh LOADER PROGRAM [ARGUMENT...]   runs a Windows program (LOADER: wine or wine64)
#        wine.sh --start                        makes the prefix if need be and starts its server
#        wine.sh --stop                         stops the prefix's server and what runs in it
received="" child=""
pass_on() {
  received="$1"
  [[ -z "$child" ]] || kill -s "$1" "$child" 2>/dev/null || true
}
trap 'pass_on INT' INT
trap 'pass_on TERM' TERM
trap 'pass_on HUP' HUP
set -eu

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install Mono or Gecko
# Written once wineboot has finished and the prefix has run a program: Wine's own files all
# appear within the first second of a boot, so none of them tells a finished one.
complete_mark="$WINEPREFIX/.zrq-complete"

if [[ "$(locale charmap 2>/dev/null)" != UTF-8 ]]; then
  export LC_ALL=C.UTF-8
fi

# A 64-bit prefix that a finished boot left: its mark, its three registry files (the system one
# made for win64) and the system folders of both kinds of program.
prefix_complete() {
  local line n=0
  [[ -e "$complete_mark" && -e "$WINEPREFIX/user.reg" && -e "$WINEPREFIX/userdef.reg" &&
    -e "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" &&
    -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" && -r "$WINEPREFIX/system.reg" ]] || return 1
  while ((n++ < 8)) && IFS= read -r line; do
    [[ "$line" == '#arch=win64' ]] && return 0
  done <"$WINEPREFIX/system.reg"
  return 1
}

# Makes the prefix afresh. The lock's descriptor is closed for Wine's processes: the server
# outlives the boot and would hold the lock.
make_prefix() {
  local log="$root/build/wineboot.log" status=0 said
  if [[ -e "$WINEPREFIX" ]]; then
    echo "wine.sh: the Wine prefix build/wineprefix is not a complete 64-bit one: making it again" >&2
  else
    echo "wine.sh: making the Wine prefix build/wineprefix (64-bit)" >&2
  fi
  wineserver -k >/dev/null 2>&1 9>&- || true
  rm -rf "$WINEPREFIX"
  WINEARCH=win64 wineboot -i >"$log" 2>&1 9>&- || status=$?
  wineserver -w 9>&- || true
  if ((status == 0)) && /usr/lib/wine/wine64 cmd.exe /c exit </dev/null >>"$log" 2>&1 9>&- &&
    wineserver -w 9>&- && [[ -e "$WINEPREFIX/system.reg" ]]; then
    : >"$complete_mark"
  fi
  prefix_complete && return 0
  wineserver -k >/dev/null 2>&1 9>&- || true
  # Wine's own words: its last "wine:" line, or else its last line.
  said="$(grep '^wine' "$log" | tail -n 1)" || true
  [[ -n "$said" ]] || said="$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)" || true
  echo "wine.sh: Wine could not make a fresh 64-bit prefix in build/wineprefix; it said" \
    "\"${said:-nothing}\" (build/wineboot.log has all of it): are wine, wine64 and wine32:i386 installed?" >&2
  return 1
}

ensure_prefix() {
  prefix_complete && return 0
  mkdir -p "$root/build"
  exec 9>"$root/build/wineprefix.lock"
  flock 9
  prefix_complete || make_prefix || return 1
  exec 9>&-
}

case "${1:-}" in
--start)
  ensure_prefix || exit 1
  wineserver -p >/dev/null 2>&1 || true
  # Wine's own background processes brought up now, with no pipe of ours: started later by a
  # program whose output a pipe collects (as ctest's test discovery does), they would inherit
  # it and keep it open, and the reader would wait for them until its time-out.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  ;;
--stop)
  wineserver -k >/dev/null 2>&1 || true
  ;;
"" | -*)
  echo "usage: wine.sh LOADER PROGRAM [ARGUMENT...] | --start | --stop" >&2
  exit 2
  ;;
*)
  ensure_prefix || exit 1
  signal_number() { case "$1" in INT) echo 2 ;; TERM) echo 15 ;; *) echo 1 ;; esac; }
  if [[ -n "$received" ]]; then
    echo "wine.sh: interrupted by SIG$received before $2 started" >&2
    exit $((128 + $(signal_number "$received")))
  fi
  # Standard input stays the caller's (a command started with & would get /dev/null).
  setarch "$(uname -m)" -R "$@" <&0 &
  child=$!
  [[ -z "$received" ]] || kill -s "$received" "$child" 2>/dev/null || true
  # A signal taken while waiting ends the wait early: wait again until the program has ended.
  # The last wait gives the status kept for the program, unless an earlier one took it (127).
  while :; do
    status=0
    wait "$child" || status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  final=0
  wait "$child" 2>/dev/null || final=$?
  ((final == 127)) || status=$final
  if [[ -n "$received" && "$status" == 0 ]]; then
    echo "wine.sh: interrupted by SIG$received, which Wine ended $2 for before its code could take it" >&2
    status=$((128 + $(signal_number "$received")))
  fi
  exit "$status"
  ;;
esac
