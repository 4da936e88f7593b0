# The Windows arm64 part (toolchain file clang-mingw-arm64.cmake): the module's objects and
# the DLL are built for aarch64-w64-mingw32, everything else of the build for aarch64 Linux.
# Debian has no runtime library for this target, so nothing is linked in but the module's
# objects, the project's own runtime layer (src/platform/windows_arm64/), the version block
# and an import library of KERNEL32 made from the project's own list.
if(NOT ZRQ_MINGW_LIBSTDCXX_INCLUDE OR NOT EXISTS ${ZRQ_MINGW_INCLUDE}/windows.h)
  message(FATAL_ERROR "the Windows arm64 part needs the headers of mingw-w64-common and g++-mingw-w64-x86-64")
endif()
list(GET ZRQ_MINGW_LIBSTDCXX_INCLUDE 0 zrq_libstdcxx)
enable_language(ASM) # the stack probe
set(ZRQ_WINDOWS_ARM64_COMPILE_OPTIONS
  --target=${ZRQ_WINDOWS_ARM64_TRIPLET} -nostdlibinc
  -isystem${zrq_libstdcxx} -isystem${zrq_libstdcxx}/x86_64-w64-mingw32 -isystem${zrq_libstdcxx}/backward
  -isystem${ZRQ_MINGW_INCLUDE})
set(zrq_runtime_dir ${PROJECT_SOURCE_DIR}/src/platform/windows_arm64)
set(zrq_inputs_dir ${PROJECT_BINARY_DIR}/windows-arm64)
set(ZRQ_WINDOWS_ARM64_KERNEL32 ${zrq_inputs_dir}/libkernel32.a)
set(ZRQ_WINDOWS_ARM64_VERSION ${zrq_inputs_dir}/version.o)

add_custom_command(OUTPUT ${ZRQ_WINDOWS_ARM64_KERNEL32}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zrq_inputs_dir}
  COMMAND ${ZRQ_DLLTOOL} -m arm64 -d ${zrq_runtime_dir}/kernel32.def -l ${ZRQ_WINDOWS_ARM64_KERNEL32}
  DEPENDS ${zrq_runtime_dir}/kernel32.def
  COMMENT "Import library of KERNEL32.dll for ARM64, from kernel32.def"
  VERBATIM)
add_custom_command(OUTPUT ${ZRQ_WINDOWS_ARM64_VERSION}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zrq_inputs_dir}
  COMMAND ${ZRQ_WINDRES} --target=${ZRQ_WINDOWS_ARM64_TRIPLET} -I ${CMAKE_BINARY_DIR}/generated
          -I ${ZRQ_MINGW_INCLUDE} ${PROJECT_SOURCE_DIR}/src/platform/version.rc -o ${ZRQ_WINDOWS_ARM64_VERSION}
  DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/version.rc ${CMAKE_BINARY_DIR}/generated/zrq_version.h
  COMMENT "Version block of the Windows arm64 DLL"
  VERBATIM)
add_custom_target(zrq_windows_arm64_inputs DEPENDS ${ZRQ_WINDOWS_ARM64_KERNEL32} ${ZRQ_WINDOWS_ARM64_VERSION})

# The module's objects, for the part's target. No C++ exception can reach the module here
# (see runtime.cpp), and -fignore-exceptions lets the compiler rely on it.
function(zrq_windows_arm64_objects target)
  target_compile_options(${target} PRIVATE ${ZRQ_WINDOWS_ARM64_COMPILE_OPTIONS} -ffunction-sections -fdata-sections -fignore-exceptions)
endfunction()

# A DLL of this target: its entry point and the functions the compiler calls are the runtime
# layer's, its only import library the one above; stripped, as the part ships. Also the
# simulated host's fixture modules.
function(zrq_windows_arm64_dll target)
  set(runtime ${zrq_runtime_dir}/runtime.cpp ${zrq_runtime_dir}/chkstk.S)
  target_sources(${target} PRIVATE ${runtime})
  target_compile_options(${target} PRIVATE ${ZRQ_WINDOWS_ARM64_COMPILE_OPTIONS})
  # Plain objects, without the compiler's knowledge of memset and its kind, a section for each
  # function: see runtime.cpp.
  set_source_files_properties(${runtime} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-fno-lto;-fno-builtin;-ffunction-sections")
  add_dependencies(${target} zrq_windows_arm64_inputs)
  set_target_properties(${target} PROPERTIES SUFFIX .dll NO_SONAME ON)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZRQ_WINDOWS_ARM64_KERNEL32})
  # Reproducible: no link time in the headers, so the checksum depends on the contents alone.
  target_link_options(${target} PRIVATE --target=${ZRQ_WINDOWS_ARM64_TRIPLET} -nostdlib
    -Wl,--entry,DllEntry -Wl,--no-insert-timestamp -s ${ZRQ_WINDOWS_ARM64_KERNEL32})
endfunction()

# The module: such a DLL with the version block, unused sections dropped, stripped.
function(zrq_windows_arm64_link target)
  zrq_windows_arm64_dll(${target})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZRQ_WINDOWS_ARM64_VERSION})
  target_link_options(${target} PRIVATE -Wl,--gc-sections ${ZRQ_WINDOWS_ARM64_VERSION})
endfunction()
