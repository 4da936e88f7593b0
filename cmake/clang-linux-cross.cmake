# Shared by the ARM Linux parts: clang 14 for ZRQ_TRIPLET, with Debian's cross libc, libstdc++,
# libgcc and binutils for that triplet (gcc's cross compilers would remove gcc-multilib, which
# the Linux X86 part needs). lld links, so that link-time optimisation needs no gold plugin.
# Programs run under qemu-user with the triplet's own libraries only (cmake/qemu-sysroot.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZRQ_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${ZRQ_TRIPLET})
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_FIND_ROOT_PATH /usr/${ZRQ_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-sysroot.sh ${ZRQ_TRIPLET})
