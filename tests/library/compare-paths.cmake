# Runs the scenario program on the fast path, on the fast path with no
# dictionary watcher free, and on the general path (QKEMBED_GENERAL_PATH=1),
# and requires the same transcript from all three.
#   cmake -DPROGRAM=path -DWORK=dir -P compare-paths.cmake
foreach(path fast no-watchers general)
  set(args)
  unset(ENV{QKEMBED_GENERAL_PATH})
  if(path STREQUAL "general")
    set(ENV{QKEMBED_GENERAL_PATH} 1)
  elseif(path STREQUAL "no-watchers")
    set(args --take-watchers)
  endif()
  execute_process(COMMAND ${PROGRAM} ${args} OUTPUT_VARIABLE out_${path} ERROR_VARIABLE err_${path}
    RESULT_VARIABLE rc_${path} TIMEOUT 120)
  file(WRITE ${WORK}/transcript-${path}.txt "${out_${path}}")
  if(NOT rc_${path} EQUAL 0)
    message(FATAL_ERROR "${path}: the program failed (${rc_${path}}):\n${out_${path}}${err_${path}}")
  endif()
endforeach()
foreach(path fast no-watchers)
  if(NOT out_${path} STREQUAL out_general)
    execute_process(COMMAND diff -u ${WORK}/transcript-general.txt ${WORK}/transcript-${path}.txt OUTPUT_VARIABLE d)
    message(FATAL_ERROR "${path} differs from the general path:\n${d}")
  endif()
endforeach()
string(REGEX MATCHALL "\n" lines "${out_fast}")
list(LENGTH lines count)
message(STATUS "${count} scenarios alike on every path")
