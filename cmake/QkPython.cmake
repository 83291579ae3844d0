# Pins the build to one real interpreter.
#
# A bare `python3` or a pyenv shim on PATH follows the environment, so a module
# built for one version would later be imported by another. The interpreter we
# are given (or /usr/bin/python3 by default) is asked for its own executable,
# and that absolute path is what FindPython, the tests and the modules use.
if(NOT Python_EXECUTABLE)
  if(EXISTS /usr/bin/python3)
    set(_qk_python /usr/bin/python3)
  else()
    find_program(_qk_python NAMES python3 python REQUIRED)
  endif()
else()
  set(_qk_python ${Python_EXECUTABLE})
endif()

execute_process(
  COMMAND ${_qk_python} -c "import os, sys; sys.stdout.write(os.path.realpath(sys.executable))"
  OUTPUT_VARIABLE _qk_python_real
  RESULT_VARIABLE _qk_python_rc)
if(NOT _qk_python_rc EQUAL 0 OR NOT _qk_python_real)
  message(FATAL_ERROR "cannot run the interpreter ${_qk_python}")
endif()
set(Python_EXECUTABLE ${_qk_python_real} CACHE FILEPATH "The interpreter this build uses" FORCE)
unset(_qk_python CACHE)

find_package(Python REQUIRED COMPONENTS Interpreter Development)
message(STATUS "qkembed: building against ${Python_EXECUTABLE} (${Python_VERSION})")

if(Python_VERSION VERSION_LESS 2.7 OR
   (Python_VERSION VERSION_GREATER_EQUAL 3.0 AND Python_VERSION VERSION_LESS 3.8))
  message(FATAL_ERROR "qkembed supports CPython 2.7 and 3.8 or later, not ${Python_VERSION}")
endif()

# Programs that drive the interpreter directly: its headers and library, the
# compat header, the shared start-up (src/qkstartup.h), and the interpreter to
# start.
add_library(qk_python_embed INTERFACE)
target_include_directories(qk_python_embed INTERFACE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qk_python_embed INTERFACE Python::Python)
target_compile_definitions(qk_python_embed INTERFACE QK_PYTHON_EXECUTABLE="${Python_EXECUTABLE}")

# Extension modules: the interpreter's headers, the compat header and the
# version helpers (src/qkversions.h); the interpreter that imports them
# provides its symbols.
add_library(qk_python_module INTERFACE)
target_include_directories(qk_python_module INTERFACE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qk_python_module INTERFACE Python::Module)

# A debug interpreter (sys.gettotalrefcount) has another object layout and
# counts references globally. Debian's debug headers symlink Python.h to the
# release folder, where a quoted include then finds the release pyconfig.h:
# say it outright, so that everything we compile matches the interpreter.
execute_process(
  COMMAND ${Python_EXECUTABLE} -c "import sys; sys.stdout.write(str(int(hasattr(sys, 'gettotalrefcount'))))"
  OUTPUT_VARIABLE QK_PYTHON_DEBUG)
if(QK_PYTHON_DEBUG)
  message(STATUS "qkembed: debug interpreter")
  add_compile_definitions(Py_DEBUG=1)
endif()
