#!/bin/sh
# Launcher for the product's compile and link commands on Windows: the same mingw-w64 compiler
# in its win32-thread variant. The posix-thread variant, which the tests need for std::mutex,
# links winpthread into the DLL (about 29 KiB more).
compiler="$1"
shift
case "$compiler" in
*-posix) compiler="${compiler%-posix}-win32" ;;
esac
exec "$compiler" "$@"
