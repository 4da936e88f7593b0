# Shared by the set-up commands: installing what is missing, and a Wine of our own.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian packages: what building and packing the six parts need (scripts/build.sh), and what
# the tests need besides (scripts/test.sh). Each is checked with dpkg itself, not by a file it
# happens to leave: installing a gcc cross compiler removes gcc-multilib and breaks the -m32
# builds while the files of g++-multilib stay, so the ARM parts use clang and the cross
# libraries, which coexist with it.
BUILD_PACKAGES=(
  cmake g++ zip nlohmann-json3-dev libcli11-dev cmark-gfm
  g++-multilib                                           # Linux X86 part, 32-bit sanitizer build
  g++-mingw-w64-i686 binutils-mingw-w64-i686             # Windows part
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64         # Windows x86-64 part; its objdump reads both PE kinds
  wine wine32:i386                                       # scripts/build.sh shows the Windows part under Wine
  clang lld llvm-14                                      # ARM parts (clang, lld, llvm-ar), the fuzz build
  libc6-dev-armhf-cross libstdc++-12-dev-armhf-cross libgcc-12-dev-armhf-cross binutils-arm-linux-gnueabihf
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross binutils-aarch64-linux-gnu
)
TEST_PACKAGES=(
  googletest python3 unzip gcovr
  wine64                                                 # the Windows x86-64 tests
  qemu-user-static                                       # the ARM tests
  libclang-rt-14-dev                                     # libFuzzer
)

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

# ensure_packages NAME...: installs the packages that are missing.
ensure_packages() {
  local missing=()
  for name in "$@"; do
    installed "$name" || missing+=("$name")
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
  # Installed, but taken away again by a conflict (gcc-multilib and a gcc cross compiler).
  local lost=()
  for name in "$@"; do
    installed "$name" || lost+=("$name")
  done
  if ((${#lost[@]} > 0)); then
    echo "Still not installed (a conflict?): ${lost[*]}" >&2
    exit 1
  fi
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

# Builds and tests through CMake's workflow presets use every processor.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$JOBS}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$JOBS}"
