# The Linux arm64 part: AArch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZRQ_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/clang-linux-cross.cmake)
