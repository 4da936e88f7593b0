# cmake -D PROGRAM=... -D LIST=... [-D EMULATOR=A|B...] -P check_discovered_tests.cmake
#
# Whether ctest runs every test of a GoogleTest program: the tests that the program lists now
# (--gtest_list_tests, through EMULATOR, its words joined by "|") against the ones that discovery
# wrote to LIST, the program's *_tests.cmake, by their --gtest_filter names. Discovery rewrites
# LIST only when LIST is older than the program, and it writes LIST in chunks, so a write that
# failed (a full disk) leaves a file that is empty or cut short, newer than the program, and
# taken for a whole list by every run after it. Then this fails, names what is missing, and
# removes LIST, so that the next run of ctest discovers the tests again.
# (A list cut inside a command is a parse error, which ctest reports itself, running nothing.)
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}): ${errors}")
endif()

# The program's names, read as discovery reads them: a line that does not start with two spaces
# names a suite, the lines below it its tests; a comment (a parameter's value) follows "#".
set(listed)
string(REPLACE "\r" "" output "${output}")
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" output "${output}")
foreach(line IN LISTS output)
  if(line STREQUAL "" OR line MATCHES "gtest_main\\.cc")
    continue()
  elseif(line MATCHES "^  ")
    string(REGEX REPLACE " +#.*" "" test "${line}")
    string(STRIP "${test}" test)
    list(APPEND listed "${suite}.${test}")
  else()
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
  endif()
endforeach()

if(NOT EXISTS "${LIST}")
  message(FATAL_ERROR "ctest knows none of the tests that ${PROGRAM} lists: its discovered list ${LIST} "
    "is missing (this check removes a list it finds incomplete); the next run of ctest discovers them "
    "again: run it again.")
endif()
file(READ "${LIST}" content)
string(REGEX MATCHALL "--gtest_filter=[^]]*" filters "${content}")
set(discovered)
foreach(filter IN LISTS filters)
  string(REPLACE "--gtest_filter=" "" filter "${filter}")
  list(APPEND discovered "${filter}")
endforeach()

list(LENGTH listed listed_count)
list(LENGTH discovered discovered_count)
if(listed_count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no tests")
endif()
set(missing ${listed})
if(discovered)
  list(REMOVE_ITEM missing ${discovered})
endif()
set(stale ${discovered})
list(REMOVE_ITEM stale ${listed})
if(missing OR stale)
  set(why "")
  foreach(kind missing stale)
    if(${kind})
      list(LENGTH ${kind} count)
      list(SUBLIST ${kind} 0 3 first)
      list(JOIN first ", " first)
      if(kind STREQUAL "missing")
        string(APPEND why " ${count} that it lists are not in the list (${first}...);")
      else()
        string(APPEND why " ${count} in the list are not its own (${first}...);")
      endif()
    endif()
  endforeach()
  file(REMOVE "${LIST}")
  message(FATAL_ERROR
    "ctest knows ${discovered_count} of the ${listed_count} tests that ${PROGRAM} lists: its discovered "
    "list ${LIST} is incomplete or stale (written when the disk was full?):${why} the list is now "
    "removed, and the next run of ctest discovers the tests again: run it again.")
endif()
message(STATUS "ctest knows all ${listed_count} tests that ${PROGRAM} lists")
