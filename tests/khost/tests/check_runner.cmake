# ctest script: the kernel suites' main, run whole on runner_sample.cpp with
# a short time limit, gives each test its verdict in its output and in one
# report, and splits the suite between shards as GoogleTest does.
#   cmake -DSUITE=<runner_sample> -DREPORT=<dir> -P check_runner.cmake
set(ENV{KHOST_TEST_TIMEOUT} 2)
set(problems)

file(REMOVE_RECURSE ${REPORT})
execute_process(COMMAND ${SUITE} --gtest_output=xml:${REPORT}/whole.xml
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 1)
  list(APPEND problems "status ${rc}, not 1")
endif()
file(READ ${REPORT}/whole.xml xml)
foreach(verdict "OK ] Sample.Passes" "FAILED  ] Sample.Fails" "SKIPPED ] Sample.Skips"
    "FAILED  ] Sample.Crashes" "FAILED  ] Sample.EndsTheProcess (ended before giving its verdict"
    "FAILED  ] Sample.Hangs (timed out after 2 s" "RUN      ] Sample.Hangs\n")
  string(FIND "${out}" "${verdict}" at)
  if(at LESS 0)
    list(APPEND problems "no line [ ${verdict}")
  endif()
endforeach()
foreach(test Passes:completed:/> Skips:skipped:<skipped Fails:completed:<failure Crashes:completed:<failure
    EndsTheProcess:completed:<failure Hangs:completed:<failure)
  string(REPLACE ":" ";" test ${test})
  list(GET test 0 name)
  list(GET test 1 result)
  list(GET test 2 then)
  if(NOT xml MATCHES "<testcase name=\"${name}\"[^>]* result=\"${result}\"[^>]*(/>|>[ \n]*${then})")
    list(APPEND problems "report: ${name} not ${result} ${then}")
  endif()
endforeach()

# Five tests in three shards: two run whole, the last one alone in the
# process; every test in exactly one.
set(ENV{GTEST_TOTAL_SHARDS} 3)
set(seen)
foreach(index 0 1 2)
  set(ENV{GTEST_SHARD_INDEX} ${index})
  execute_process(COMMAND ${SUITE} --gtest_filter=-*Hangs --gtest_output=xml:${REPORT}/shard${index}.xml
    OUTPUT_VARIABLE shard_out ERROR_VARIABLE shard_out TIMEOUT 60)
  file(READ ${REPORT}/shard${index}.xml xml)
  string(REGEX MATCHALL "<testcase name=\"[A-Za-z]+\"" names "${xml}")
  list(APPEND seen ${names})
endforeach()
list(SORT seen)
string(REPLACE "<testcase name=" "" seen "${seen}")
if(NOT seen STREQUAL "\"Crashes\";\"EndsTheProcess\";\"Fails\";\"Passes\";\"Skips\"")
  list(APPEND problems "shards ran ${seen}")
endif()

if(problems)
  list(JOIN problems "\n  " problems)
  message(FATAL_ERROR "the suites' main, run whole:\n  ${problems}\noutput:\n${out}")
endif()
