# One short run of a fuzz target from its seed corpus, as a test (label fuzz-short):
#   cmake -DFUZZER=... -DSEEDS=... -DGROWN=... -DFINDINGS=... -DSECONDS=... -P short_run.cmake
# The environment's ZRQ_FUZZ_SECONDS, when set, replaces SECONDS. New inputs go to GROWN,
# emptied first; the seeds are only read. What a run finds stays at FINDINGS<kind>-<hash>.
# A run that goes on two minutes past its length is stopped, and fails.
if(DEFINED ENV{ZRQ_FUZZ_SECONDS})
  set(SECONDS $ENV{ZRQ_FUZZ_SECONDS})
endif()
if(NOT SECONDS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "fuzz: ZRQ_FUZZ_SECONDS must be a whole number of seconds above 0, got \"${SECONDS}\"")
endif()
file(REMOVE_RECURSE ${GROWN})
file(MAKE_DIRECTORY ${GROWN})
get_filename_component(findings_dir ${FINDINGS} DIRECTORY)
file(MAKE_DIRECTORY ${findings_dir})

math(EXPR limit "${SECONDS} + 120")
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=4096 -max_len=8192
          -print_final_stats=1 -artifact_prefix=${FINDINGS} ${GROWN} ${SEEDS}
  TIMEOUT ${limit}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
string(REGEX MATCH "stat::number_of_executed_units: *([0-9]+)" runs "${out}")
set(runs "${CMAKE_MATCH_1}")
file(GLOB grown ${GROWN}/*)
list(LENGTH grown grown_count)
get_filename_component(target ${FUZZER} NAME)
if(status EQUAL 0)
  message(STATUS "${target}: ok, ${runs} executions in ${SECONDS} s, ${grown_count} new inputs")
else()
  # The report without libFuzzer's progress lines and stack frames.
  string(REGEX REPLACE "\n(#|INFO|[ \t]*#[0-9])[^\n]*" "" report "\n${out}")
  file(GLOB found ${FINDINGS}*)
  message(FATAL_ERROR "${target}: FAILED (status ${status}) after ${runs} executions\n${report}\nfindings: ${found}")
endif()
