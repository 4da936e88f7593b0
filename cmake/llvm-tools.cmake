# zrq_llvm_tool(VARIABLE NAME): the LLVM tool NAME of the LLVM that clang belongs to, found where
# clang finds its own programs (its release's /usr/lib/llvm-N/bin), since Debian's llvm package
# puts only some of them on the PATH, under names that differ from release to release.
function(zrq_llvm_tool variable name)
  execute_process(COMMAND clang -print-prog-name=${name} OUTPUT_VARIABLE tool
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT IS_ABSOLUTE "${tool}" OR NOT EXISTS "${tool}")
    message(FATAL_ERROR "clang's LLVM has no ${name} (clang -print-prog-name=${name} gives \"${tool}\")")
  endif()
  set(${variable} ${tool} CACHE FILEPATH "" FORCE)
endfunction()
