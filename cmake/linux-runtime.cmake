# The gcc release whose C++ runtime the Linux parts link in (statically) and whose compiler builds
# the x86 ones: 12, on every build machine. From gcc 13 on, the runtime's exception allocator
# reads GLIBCXX_TUNABLES from the environment when the library is loaded, and the code that
# parses it keeps string and error classes in the part (30 KiB on arm64, over its budget) and
# needs glibc 2.17, 2.32 and 2.38 (secure_getenv, __libc_single_threaded, __isoc23_strtoul), so
# that the part would read the environment and no longer load on the systems it promises.
# Debian 12 and 13 both have gcc 12 (gcc-12, g++-12-multilib, the -12- cross libraries).
set(ZRQ_RUNTIME_GCC 12)
