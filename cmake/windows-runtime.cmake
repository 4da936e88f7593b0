# zrq_windows_runtime_imports(VARIABLE FUNCTION): whether the gcc runtime that the product links
# (libgcc of the compiler's win32-thread variant, launchers/win32-threads.sh) imports FUNCTION from
# KERNEL32; its thread layer imports GetThreadId from gcc 13 on.
function(zrq_windows_runtime_imports variable function)
  string(REGEX REPLACE "-posix$" "-win32" compiler "${CMAKE_CXX_COMPILER}")
  execute_process(COMMAND ${compiler} -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS "${libgcc}")
    message(FATAL_ERROR "${compiler} names no libgcc (${libgcc})")
  endif()
  file(STRINGS "${libgcc}" found REGEX "__imp__?${function}(@[0-9]+)?$" LIMIT_COUNT 1)
  if(found)
    set(${variable} ON PARENT_SCOPE)
  else()
    set(${variable} OFF PARENT_SCOPE)
  endif()
endfunction()
