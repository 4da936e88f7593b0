# The Linux X86 part: the 32-bit build of cmake/linux-i686.cmake by the gcc of the parts' C++
# runtime (cmake/linux-runtime.cmake; g++-12-multilib).
include(${CMAKE_CURRENT_LIST_DIR}/linux-i686.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-runtime.cmake)
set(CMAKE_C_COMPILER gcc-${ZRQ_RUNTIME_GCC})
set(CMAKE_CXX_COMPILER g++-${ZRQ_RUNTIME_GCC})
