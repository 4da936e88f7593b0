# The Linux ARM part: 32-bit ARM, hard-float, as Debian's armhf port builds (ARMv7-A, Thumb-2,
# VFPv3-D16).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZRQ_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
include(${CMAKE_CURRENT_LIST_DIR}/clang-linux-cross.cmake)
