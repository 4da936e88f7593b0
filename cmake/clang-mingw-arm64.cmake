# The Windows arm64 part: a PE32+ DLL for ARM64, compiled by the release's clang for aarch64-w64-mingw32
# and linked by lld (see cmake/windows-arm64.cmake). No emulator here runs Windows arm64
# programs, so everything else of this build, the simulated host and the tests, is built for
# aarch64 Linux as the Linux arm64 part's is and runs under qemu, where the host loads the DLL
# itself.
include(${CMAKE_CURRENT_LIST_DIR}/clang-aarch64.cmake)
set(ZRQ_WINDOWS_ARM64 ON)
set(ZRQ_WINDOWS_ARM64_TRIPLET aarch64-w64-mingw32)
# Debian has headers for this target, but no library: the Windows headers of mingw-w64-common,
# and the C++ library's headers that the mingw-w64 compilers bring (their target folder holds
# the configuration of a 64-bit mingw target, which serves ARM64 as it serves x86-64).
set(ZRQ_MINGW_INCLUDE /usr/share/mingw-w64/include)
file(GLOB ZRQ_MINGW_LIBSTDCXX_INCLUDE LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-win32/include/c++)
zrq_llvm_tool(ZRQ_WINDRES llvm-windres)
zrq_llvm_tool(ZRQ_DLLTOOL llvm-dlltool)
# The part is linked by lld in its MinGW mode, which writes no dependency file: CMake, taking the
# linker for the ELF one of the rest of this build, would ask it for one.
set(CMAKE_LINK_DEPENDS_USE_LINKER FALSE)
