# What the gcc runtime that the product links in (libgcc and libstdc++ of the compiler's
# win32-thread variant, launchers/win32-threads.sh) brings along that the part answers itself.

# zrq_windows_runtime_has(VARIABLE LIBRARY REGEX): whether LIBRARY (libgcc.a, libstdc++.a) of that
# runtime holds a string that matches REGEX.
function(zrq_windows_runtime_has variable name regex)
  string(REGEX REPLACE "-posix$" "-win32" compiler "${CMAKE_CXX_COMPILER}")
  execute_process(COMMAND ${compiler} -print-file-name=${name}
    OUTPUT_VARIABLE library OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS "${library}")
    message(FATAL_ERROR "${compiler} finds no ${name} (${library})")
  endif()
  file(STRINGS "${library}" found REGEX "${regex}" LIMIT_COUNT 1)
  if(found)
    set(${variable} ON PARENT_SCOPE)
  else()
    set(${variable} OFF PARENT_SCOPE)
  endif()
endfunction()

# zrq_windows_runtime_imports(VARIABLE FUNCTION): whether libgcc imports FUNCTION from KERNEL32;
# its thread layer imports GetThreadId from gcc 13 on.
function(zrq_windows_runtime_imports variable function)
  zrq_windows_runtime_has(found libgcc.a "__imp__?${function}(@[0-9]+)?$")
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# zrq_windows_runtime_reads_environment(VARIABLE): whether libstdc++'s exception pool reads
# GLIBCXX_TUNABLES from the environment when the part is loaded, as it does from gcc 13 on.
function(zrq_windows_runtime_reads_environment variable)
  zrq_windows_runtime_has(found libstdc++.a "GLIBCXX_TUNABLES")
  set(${variable} ${found} PARENT_SCOPE)
endfunction()
