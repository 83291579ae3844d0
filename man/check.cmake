# cmake -DQK_BUILD_DIR=... -DQK_CONFIG=... -DQK_WORK_DIR=... -DQK_LEXGROG=... -DQK_MAN=... -P check.cmake
#
# Installs the build's programs and pages (the qkembed_tools component) into
# a prefix under QK_WORK_DIR. There each program in bin/ has NAME.1.gz in
# share/man/man1, lexgrog reads its NAME line as "NAME - summary", and
# `man --warnings` formats it without a word on standard error; a page without
# a program is an error too.
cmake_minimum_required(VERSION 3.18)
foreach(tool QK_LEXGROG QK_MAN)
  if(NOT ${tool})
    message(FATAL_ERROR "lexgrog and man are needed (Debian: apt-get install man-db groff-base)")
  endif()
endforeach()

set(prefix ${QK_WORK_DIR}/prefix)
file(REMOVE_RECURSE ${prefix})
if(QK_CONFIG)
  set(config_args --config ${QK_CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${QK_BUILD_DIR} --prefix ${prefix}
    --component qkembed_tools ${config_args}
  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${err}")
endif()
include(${QK_BUILD_DIR}/qkembed-install-layout.cmake)
set(QK_BIN_DIR ${prefix}/${QK_INSTALL_BINDIR})
set(QK_MAN_DIR ${prefix}/${QK_MANDIR}/man1)

file(GLOB programs LIST_DIRECTORIES false RELATIVE ${QK_BIN_DIR} ${QK_BIN_DIR}/*)
file(GLOB pages RELATIVE ${QK_MAN_DIR} ${QK_MAN_DIR}/*)
list(TRANSFORM pages REPLACE "[.]1[.]gz$" "")
set(failures)
foreach(program ${programs})
  if(NOT program IN_LIST pages)
    list(APPEND failures "${program} has no man page")
  endif()
endforeach()
foreach(page ${pages})
  set(file ${QK_MAN_DIR}/${page}.1.gz)
  if(NOT page IN_LIST programs)
    list(APPEND failures "${page} documents no program in ${QK_BIN_DIR}")
  endif()
  execute_process(COMMAND ${QK_LEXGROG} ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^[^\n]*: \"${page} - [^\n]+\"\n$")
    list(APPEND failures "lexgrog ${page}.1.gz (${rc}): ${out}${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
      ${QK_MAN} --warnings -E UTF-8 -l ${file}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR err)
    list(APPEND failures "man --warnings ${page}.1.gz (${rc}):\n${err}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
