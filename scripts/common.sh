# Shared by the set-up commands: installing what is missing, and a Wine of our own.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian packages: what building and packing the seven parts need (scripts/build.sh), and what
# the tests need besides (scripts/test.sh), by names that Debian 12 and 13 share. Each is
# checked with dpkg itself, not by a file it happens to leave: installing a gcc cross compiler
# removes gcc-multilib and breaks the -m32 builds while the files of g++-multilib stay, so the
# ARM parts use clang and the cross libraries, which coexist with it. The Linux parts' C++
# runtime is gcc 12's on either release, for the reason cmake/linux-runtime.cmake gives.
BUILD_PACKAGES=(
  cmake g++ zip nlohmann-json3-dev libcli11-dev
  g++-12 g++-12-multilib                                 # Linux x86-64 and X86 parts
  g++-multilib                                           # 32-bit sanitizer build
  g++-mingw-w64-i686 binutils-mingw-w64-i686             # Windows part
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64         # Windows x86-64 part; its objdump reads both PE kinds
  wine wine32:i386 wine64                                # Wine for both Windows parts, in one 64-bit prefix
  qemu-user-static                                       # the ARM parts' hosts, to check what they hand over
  clang lld llvm                                         # ARM parts (clang, lld, llvm-ar), the fuzz build
  mingw-w64-common                                       # Windows arm64 part: its Windows headers (with clang, lld, llvm)
  libc6-dev-armhf-cross libstdc++-12-dev-armhf-cross libgcc-12-dev-armhf-cross binutils-arm-linux-gnueabihf
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross binutils-aarch64-linux-gnu
)
TEST_PACKAGES=(
  googletest python3 unzip gcovr
  libclang-rt-dev                                        # libFuzzer, of the release's clang
)
# The releases it builds on (VERSION_ID|name).
RELEASES=("12|Debian 12 (bookworm)" "13|Debian 13 (trixie)")

# The parts, and the presets that build them (PART_PRESETS).
source "$ROOT/scripts/parts.sh"

# One line before each stage of a command.
stage() { echo "== $(basename "$0"): $*"; }

# build_parts: each part with the simulated host of its architecture and the benchmark harness
# (built so that a change that breaks it shows here; only scripts/bench.sh runs it), in
# build/<preset>/, the builds that the tests of those presets go on with. What configuring says goes to the build's
# configure.log, shown when it fails (before scripts/test.sh has installed GoogleTest, each
# configuring warns that the build has no tests, which building the parts does not need).
build_parts() {
  local preset log
  for preset in "${PART_PRESETS[@]}"; do
    stage "configuring build/$preset"
    log="$ROOT/build/$preset/configure.log"
    mkdir -p "$ROOT/build/$preset"
    cmake --preset "$preset" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
    stage "building the $preset part, its simulated host and its benchmark harness"
    cmake --build --preset "$preset" -j "$JOBS" --target ZRQDiscRecording plugin-host zrq-bench || return
  done
}

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

# The build machine is Debian 12 or 13 on amd64 (RELEASES). Any other is told so in one line
# before anything is installed.
check_machine() {
  local id="" arch="" system="" names="" release supported=""
  id="$(. /etc/os-release 2>/dev/null && echo "${ID:-} ${VERSION_ID:-}")" || true
  arch="$(dpkg --print-architecture 2>/dev/null)" || true
  for release in "${RELEASES[@]}"; do
    [[ "$id" == "debian ${release%%|*}" && "$arch" == amd64 ]] && supported=yes
    names+="${names:+ or }${release#*|}"
  done
  if [[ -z "$supported" ]]; then
    system="$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")" || true
    echo "$(basename "$0"): this builds on $names for amd64 only, not on ${system:-this system} for ${arch:-an unknown architecture}" >&2
    exit 1
  fi
}

# ensure_packages NAME...: installs the packages that are missing (NAME:ARCH for another
# architecture's, which dpkg is told of first).
ensure_packages() {
  check_machine
  local missing=() architectures=() name arch
  for name in "$@"; do
    installed "$name" || missing+=("$name")
  done
  ((${#missing[@]} == 0)) && return 0
  for name in "${missing[@]}"; do
    [[ "$name" == *:* ]] || continue
    arch="${name#*:}"
    dpkg --print-foreign-architectures | grep -qx "$arch" || [[ " ${architectures[*]} " == *" $arch "* ]] ||
      architectures+=("$arch")
  done
  if [[ $(id -u) -ne 0 ]]; then
    local command=""
    for arch in "${architectures[@]}"; do
      command+="sudo dpkg --add-architecture $arch && "
    done
    echo "Not root: run  ${command}sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  for arch in "${architectures[@]}"; do
    echo "Adding the architecture $arch to dpkg"
    dpkg --add-architecture "$arch"
  done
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

# Wine for the commands: the project's prefix (build/wineprefix, one 64-bit prefix for both
# Windows parts) made if need be, and one server kept running while the tests start their many
# short Windows programs, stopped when the command ends. Every Wine run of the project, these
# and the builds' emulator, gets its environment from launchers/wine.sh, which runs each Windows
# program: launchers/wine.sh wine PROGRAM [ARGUMENT...].
start_wine() {
  "$ROOT/launchers/wine.sh" --start || exit 1
  trap '"$ROOT/launchers/wine.sh" --stop' EXIT
}

# Builds and tests through CMake's workflow presets use every processor.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$JOBS}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$JOBS}"
