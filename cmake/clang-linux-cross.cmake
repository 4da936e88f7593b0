# Shared by the ARM Linux parts: the release's clang for ZRQ_TRIPLET, with Debian's cross libc
# and binutils for that triplet and the libstdc++ and libgcc of the gcc release that
# cmake/linux-runtime.cmake names (gcc's cross compilers would remove gcc-multilib, which the
# Linux X86 part needs). lld links, so that link-time optimisation needs no gold plugin.
# Programs run under qemu-user with the triplet's own libraries only (launchers/qemu-sysroot.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZRQ_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${ZRQ_TRIPLET})
# clang takes the newest gcc it finds; where it can be told (clang 16 on), it takes that one,
# whatever other cross libraries the machine has.
include(${CMAKE_CURRENT_LIST_DIR}/linux-runtime.cmake)
set(zrq_gcc_dir /usr/lib/gcc-cross/${ZRQ_TRIPLET}/${ZRQ_RUNTIME_GCC})
execute_process(COMMAND clang --target=${ZRQ_TRIPLET} --gcc-install-dir=${zrq_gcc_dir} -print-libgcc-file-name
  RESULT_VARIABLE zrq_status OUTPUT_QUIET ERROR_QUIET)
if(zrq_status EQUAL 0)
  foreach(language C CXX)
    set(CMAKE_${language}_FLAGS_INIT "${CMAKE_${language}_FLAGS_INIT} --gcc-install-dir=${zrq_gcc_dir}")
  endforeach()
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "--gcc-install-dir=${zrq_gcc_dir}")
  endforeach()
endif()
# The archiver of the LLVM that clang belongs to, which reads its link-time objects.
include(${CMAKE_CURRENT_LIST_DIR}/llvm-tools.cmake)
zrq_llvm_tool(CMAKE_AR llvm-ar)
zrq_llvm_tool(CMAKE_RANLIB llvm-ranlib)
foreach(kind EXE SHARED MODULE)
  string(STRIP "${CMAKE_${kind}_LINKER_FLAGS_INIT} -fuse-ld=lld" CMAKE_${kind}_LINKER_FLAGS_INIT)
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/${ZRQ_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../launchers/qemu-sysroot.sh ${ZRQ_TRIPLET})
