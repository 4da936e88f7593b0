# The Linux x86-64 part: gcc of the parts' C++ runtime (cmake/linux-runtime.cmake), natively.
include(${CMAKE_CURRENT_LIST_DIR}/linux-runtime.cmake)
set(CMAKE_C_COMPILER gcc-${ZRQ_RUNTIME_GCC})
set(CMAKE_CXX_COMPILER g++-${ZRQ_RUNTIME_GCC})
