# Shared by the set-up commands: installing what is missing, and a Wine of our own.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Debian packages, with a command that shows each is there: what building and packing the
# plugin need (scripts/build.sh), and what the tests need besides (scripts/test.sh).
BUILD_PACKAGES=(
  "cmake|cmake"
  "g++|g++"
  "g++-mingw-w64-i686|i686-w64-mingw32-g++-posix"
  "binutils-mingw-w64-i686|i686-w64-mingw32-objdump"
  "wine|wine"
  "wine32:i386|test -d /usr/lib/i386-linux-gnu/wine/i386-windows"
  "nlohmann-json3-dev|test -e /usr/include/nlohmann/json.hpp"
  "libcli11-dev|test -e /usr/include/CLI/CLI.hpp"
  "cmark-gfm|cmark-gfm"
  "zip|zip"
)
TEST_PACKAGES=(
  "g++-multilib|test -e /usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.so"
  "googletest|test -e /usr/src/googletest/CMakeLists.txt"
  "clang|clang"
  "libclang-rt-14-dev|test -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"
  "gcovr|gcovr"
  "unzip|unzip"
)

have() {
  local check="$1"
  if [[ "$check" == test* ]]; then eval "$check" 2>/dev/null; else command -v "$check" >/dev/null 2>&1; fi
}

# ensure_packages ENTRY...: installs the packages of the entries that are missing.
ensure_packages() {
  local missing=()
  for entry in "$@"; do
    local name="${entry%%|*}" check="${entry#*|}"
    have "$check" || missing+=("$name")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "Not root: run  sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  dpkg --add-architecture i386
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# A Wine prefix of the project's own, and one server kept running while the tests start
# their many short Windows programs.
start_wine() {
  export WINEPREFIX="$ROOT/build/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  if [[ ! -e "$WINEPREFIX/system.reg" ]]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  wineserver -p >/dev/null 2>&1 || true
  # Bring up Wine's own background processes now, with no pipe of ours: started later by a
  # program whose output a pipe collects (as ctest's test discovery does), they would inherit
  # it and keep it open, and the reader would wait for them until its time-out.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
}

configure_and_build() {
  local preset="$1"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
}
