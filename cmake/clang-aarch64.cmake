# The Linux arm64 part: AArch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZRQ_TRIPLET aarch64-linux-gnu)
set(ZRQ_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/clang-linux-cross.cmake)
