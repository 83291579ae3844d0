# Runs the scenario program once on the fast path and once on the general path
# (QKEMBED_GENERAL_PATH=1) and requires the same transcript from both.
#   cmake -DPROGRAM=path -DWORK=dir -P compare-paths.cmake
foreach(path fast general)
  if(path STREQUAL "general")
    set(ENV{QKEMBED_GENERAL_PATH} 1)
  else()
    unset(ENV{QKEMBED_GENERAL_PATH})
  endif()
  execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out_${path} ERROR_VARIABLE err_${path}
    RESULT_VARIABLE rc_${path} TIMEOUT 120)
  file(WRITE ${WORK}/transcript-${path}.txt "${out_${path}}")
  if(NOT rc_${path} EQUAL 0)
    message(FATAL_ERROR "${path} path: the program failed (${rc_${path}}):\n${out_${path}}${err_${path}}")
  endif()
endforeach()
if(NOT out_fast STREQUAL out_general)
  execute_process(COMMAND diff -u ${WORK}/transcript-general.txt ${WORK}/transcript-fast.txt OUTPUT_VARIABLE d)
  message(FATAL_ERROR "the fast path differs from the general path:\n${d}")
endif()
string(REGEX MATCHALL "\n" lines "${out_fast}")
list(LENGTH lines count)
message(STATUS "${count} scenarios alike on both paths")
