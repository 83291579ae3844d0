# cmake -DQK_SOURCE_DIR=... -DQK_WORK_DIR=... -DQK_PYTHON=... -DQK_GENERATOR=...
#       -DQK_MAKE_PROGRAM=... -DQK_C_COMPILER=... -DQK_CXX_COMPILER=... -P subproject.cmake
#
# Configures, builds and runs the host project in subproject/ out of tree, once
# with add_subdirectory and once with FetchContent, for the interpreter this
# build uses; nothing but the library and the host gets built.
cmake_minimum_required(VERSION 3.18)

foreach(how add_subdirectory FetchContent)
  set(build ${QK_WORK_DIR}/subproject-${how})
  file(REMOVE_RECURSE ${build})
  foreach(step configure build run)
    if(step STREQUAL "configure")
      set(command ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/subproject -B ${build}
        -G ${QK_GENERATOR} -DCMAKE_MAKE_PROGRAM=${QK_MAKE_PROGRAM}
        -DCMAKE_C_COMPILER=${QK_C_COMPILER} -DCMAKE_CXX_COMPILER=${QK_CXX_COMPILER}
        -DCMAKE_BUILD_TYPE=Release
        -DQK_HOW=${how} -DQK_SOURCE_DIR=${QK_SOURCE_DIR}
        -DQK_HOST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/hosts/cmake/host.cpp
        -DPython_EXECUTABLE=${QK_PYTHON})
    elseif(step STREQUAL "build")
      set(command ${CMAKE_COMMAND} --build ${build} --config Release --parallel 4)
    else()
      file(GLOB_RECURSE host LIST_DIRECTORIES false ${build}/host)
      set(command ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=PYTHONHOME ${host})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${how}: ${step} failed (${rc}):\n${out}${err}")
    endif()
  endforeach()
  if(NOT out STREQUAL "42\nqk-embed\n")
    message(FATAL_ERROR "${how}: the host printed\n[${out}]")
  endif()
  # The interpreter the host was given is the one qkembed built for.
  file(STRINGS ${build}/CMakeCache.txt python REGEX "^Python_EXECUTABLE:")
  string(REGEX REPLACE "^[^=]*=" "" python "${python}")
  get_filename_component(expected ${QK_PYTHON} REALPATH)
  if(NOT python STREQUAL expected)
    message(FATAL_ERROR "${how}: qkembed took ${python}, not ${expected}")
  endif()
  # Nothing of the programs or modules was built.
  file(GLOB_RECURSE extra LIST_DIRECTORIES false ${build}/*/bin/* ${build}/*/python/*)
  if(extra)
    message(FATAL_ERROR "${how}: built besides the library: ${extra}")
  endif()
  message(STATUS "${how}: ${out}")
endforeach()
