# The report of 4 threads with their own interpreters is the one of 1 thread,
# line for line, and holds the expected verdicts.
foreach(threads 1 4)
  execute_process(COMMAND ${PROGRAM} --orders 5000 --threads ${threads}
    RESULT_VARIABLE status OUTPUT_VARIABLE out_${threads} ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "parallel-orders on ${threads} threads: status ${status}\n${err}")
  endif()
endforeach()
if(NOT out_1 STREQUAL out_4)
  message(FATAL_ERROR "the report of 4 threads differs from the one of 1 thread")
endif()
string(REGEX MATCHALL "\n" lines "${out_4}")
list(LENGTH lines count)
foreach(expected
    "order 1: 111 x-1 for 'Arthur': quantity must be at least 1, not -1\n"
    "order 2: 222 x6 for 'Arthur': ok 11.94\n"
    "order 4: 444 x7 for 'Arthur': unknown product 444\n"
    "order 12: 444 x11 for '9 Lives Ltd': unknown product 444; buyer name '9 Lives Ltd' does not start with a letter\n")
  string(FIND "${out_4}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "missing from the report: ${expected}")
  endif()
endforeach()
if(NOT count EQUAL 5000)
  message(FATAL_ERROR "${count} report lines, not 5000")
endif()
