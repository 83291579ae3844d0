# One compiler against the installed headers, level by level:
#
#   cmake -DQK_COMPILER=g++ -DQK_LANGUAGE=c++ "-DQK_LEVELS=c++11|c++14" \
#         "-DQK_INCLUDE_DIRS=a|b" "-DQK_DEFINITIONS=..." -DQK_HEADERS=include \
#         -DQK_SOURCE_DIR=tests/headers -P check.cmake
#
# At each level bare.c (<Python.h> alone) is compiled first, warnings as
# errors; where it fails, the level is skipped, as the interpreter's own header
# already warns there. Where it passes, host.c (qkembed.h) must pass too.
cmake_minimum_required(VERSION 3.18)

foreach(list QK_LEVELS QK_INCLUDE_DIRS QK_DEFINITIONS)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
set(python_flags)
foreach(dir ${QK_INCLUDE_DIRS})
  list(APPEND python_flags -I${dir})
endforeach()
foreach(definition ${QK_DEFINITIONS})
  list(APPEND python_flags -D${definition})
endforeach()

# Compiles SOURCE at LEVEL; sets OK and the compiler's first error line.
function(qk_compile source level)
  set(flags -x ${QK_LANGUAGE} -std=${level} -Wall -Wextra -Wpedantic -Wcast-qual -Werror)
  if(QK_COMPILER MATCHES "clang")
    list(APPEND flags -Wzero-as-null-pointer-constant)
  endif()
  if(level STREQUAL "c89")
    # The interpreter itself needs long long (2.7's PY_LONG_LONG), which C89 lacks.
    list(APPEND flags -Wno-long-long)
  endif()
  execute_process(
    COMMAND ${QK_COMPILER} ${flags} ${python_flags} -I${QK_HEADERS}
            -c ${QK_SOURCE_DIR}/${source} -o /dev/null
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "[^\n]*error[^\n]*" first "${err}")
  if(rc EQUAL 0)
    set(ok ON PARENT_SCOPE)
  else()
    set(ok OFF PARENT_SCOPE)
  endif()
  set(first "${first}" PARENT_SCOPE)
  set(all "${out}${err}" PARENT_SCOPE)
endfunction()

set(failed)
set(checked 0)
foreach(level ${QK_LEVELS})
  qk_compile(bare.c ${level})
  if(NOT ok)
    message(STATUS "${QK_COMPILER} -std=${level}: skipped, <Python.h> alone warns: ${first}")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  qk_compile(host.c ${level})
  if(ok)
    message(STATUS "${QK_COMPILER} -std=${level}: passed")
  else()
    message(STATUS "${QK_COMPILER} -std=${level}: FAILED\n${all}")
    list(APPEND failed ${level})
  endif()
endforeach()

if(failed)
  list(JOIN failed " " failed)
  message(FATAL_ERROR "the installed headers warn with ${QK_COMPILER} where <Python.h> does not: -std= ${failed}")
endif()
if(checked EQUAL 0)
  message(STATUS "${QK_COMPILER}: no level to check, <Python.h> alone warns at every one")
endif()
