#!/bin/sh
# The emulator of the ARM Linux builds: runs a program of the triplet under qemu-user with the
# libraries of Debian's cross packages for it, /usr/TRIPLET/lib, whatever else the machine has.
# qemu's -L alone is not enough: the sysroot has no ld.so.cache, so the guest's loader reads the
# machine's /etc/ld.so.cache, which leads it to /usr/lib/TRIPLET as soon as any library of that
# architecture is installed (zlib1g:armhf, say), and from there to another C library or C++
# runtime. So the sysroot's own loader starts the program, told to read no cache and to search
# the sysroot's folder first.
# Usage: qemu-sysroot.sh TRIPLET PROGRAM [ARGUMENT...]
set -eu
triplet="$1"
shift
case "$triplet" in
arm-linux-gnueabihf) qemu=qemu-arm-static loader=ld-linux-armhf.so.3 ;;
aarch64-linux-gnu) qemu=qemu-aarch64-static loader=ld-linux-aarch64.so.1 ;;
*) echo "qemu-sysroot: no emulator for $triplet" >&2; exit 2 ;;
esac
sysroot="/usr/$triplet"
exec "$qemu" -L "$sysroot" "$sysroot/lib/$loader" --inhibit-cache --library-path "$sysroot/lib" "$@"
