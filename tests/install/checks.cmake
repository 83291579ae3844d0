# The install checks; ctest runs one per entry:
#
#   cmake -DQK_CHECK=<tree|cmake-host|pkg-config-host|plugin|subproject> -D... -P checks.cmake
#
# Every program here runs without the loader's and the interpreter's search
# variables, so that whatever it finds it finds through the files themselves
# (run paths, the package files), as on a user's machine; ours get only the
# environment that every test of this build gets (a sanitizer's settings).
cmake_minimum_required(VERSION 3.18)

include(${QK_BUILD_DIR}/qkembed-install-layout.cmake)
get_filename_component(prefix ${QK_WORK_DIR}/prefix REALPATH)
get_filename_component(build_dir ${QK_BUILD_DIR} REALPATH)
string(REGEX MATCH "^[0-9]+" soversion ${QK_VERSION})
set(clean_env ${CMAKE_COMMAND} -E env
  --unset=LD_LIBRARY_PATH --unset=LD_PRELOAD --unset=PYTHONPATH --unset=PYTHONHOME
  --unset=PYTHONSTARTUP --unset=DESTDIR --unset=PKG_CONFIG_LIBDIR)
if(QK_CONFIG)
  set(config_args --config ${QK_CONFIG})
endif()
foreach(list QK_COMPILE_OPTIONS QK_LINK_OPTIONS QK_RUN_ENVIRONMENT QK_PROGRAMS QK_MODULE_FILES)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()

# qk_run([PROGRAM] [OUT var] [DIR dir] [ENV name=value...] COMMAND command...):
# runs the command in the clean environment and keeps its standard output; a
# failure ends the check with everything the command said. PROGRAM marks a
# program of ours (or one that loads ours): it runs with the tests' environment.
function(qk_run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "PROGRAM" "OUT;DIR" "ENV;COMMAND")
  if(NOT arg_DIR)
    set(arg_DIR ${QK_WORK_DIR})
  endif()
  if(arg_PROGRAM)
    list(PREPEND arg_ENV ${QK_RUN_ENVIRONMENT})
  endif()
  execute_process(COMMAND ${clean_env} ${arg_ENV} ${arg_COMMAND}
    WORKING_DIRECTORY ${arg_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN arg_COMMAND " " shown)
    message(FATAL_ERROR "`${shown}` failed (${rc}):\n${out}${err}")
  endif()
  if(arg_OUT)
    set(${arg_OUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(qk_expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: expected\n[${expected}]\nbut got\n[${actual}]")
  endif()
endfunction()

# Runs an installed or freshly built host and compares what it prints.
function(qk_expect_run program expected)
  qk_run(PROGRAM OUT out COMMAND ${program})
  qk_expect("output of ${program}" "${out}" "${expected}")
endfunction()

# qk_libraries(file var): the real paths of the shared libraries that the
# loader finds for the file; ends the check when one is not found.
function(qk_libraries file var)
  qk_run(OUT deps COMMAND ldd ${file})
  if(deps MATCHES "not found")
    message(FATAL_ERROR "${file} misses libraries:\n${deps}")
  endif()
  string(REGEX MATCHALL "=> [^ \n]+" found "${deps}")
  set(paths)
  foreach(entry ${found})
    string(REGEX REPLACE "^=> " "" path ${entry})
    get_filename_component(path ${path} REALPATH)
    list(APPEND paths ${path})
  endforeach()
  set(${var} ${paths} PARENT_SCOPE)
endfunction()

# A host linked against the shared library loads the installed one, by its SONAME.
function(qk_expect_installed_library program)
  qk_run(OUT deps COMMAND ldd ${program})
  qk_libraries(${program} paths)
  get_filename_component(lib ${prefix}/${QK_INSTALL_LIBDIR}/libqkembed.so.${soversion} REALPATH)
  if(NOT deps MATCHES "libqkembed[.]so[.]${soversion} => " OR NOT lib IN_LIST paths)
    message(FATAL_ERROR "${program} does not load ${lib} by its SONAME:\n${deps}")
  endif()
endfunction()

# ---- the installed tree ----------------------------------------------------
# Installs, then: every installed binary finds all its libraries, none in the
# build tree; every program is installed and runs from the install tree; every
# module is installed in the modules folder and imports from there.
function(check_tree)
  file(REMOVE_RECURSE ${prefix})
  file(MAKE_DIRECTORY ${QK_WORK_DIR})
  qk_run(COMMAND ${CMAKE_COMMAND} --install ${QK_BUILD_DIR} --prefix ${prefix} ${config_args})

  file(GLOB_RECURSE files LIST_DIRECTORIES false ${prefix}/*)
  foreach(file ${files})
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    qk_libraries(${file} paths)
    foreach(path ${paths})
      string(FIND "${path}" "${build_dir}/" in_build)
      string(FIND "${path}" "${prefix}/" in_prefix)
      if(in_build EQUAL 0 AND NOT in_prefix EQUAL 0)
        message(FATAL_ERROR "${file} loads ${path} from the build tree")
      endif()
    endforeach()
  endforeach()

  set(run_dir ${QK_WORK_DIR}/run)
  file(REMOVE_RECURSE ${run_dir})
  file(MAKE_DIRECTORY ${run_dir})
  # One program on the library, one on the interpreter alone.
  foreach(prog expr-highlevel expr-raw)
    qk_run(PROGRAM OUT out DIR ${run_dir} COMMAND ${prefix}/${QK_INSTALL_BINDIR}/${prog})
    qk_expect("output of the installed ${prog}" "${out}" "SPAM!\n")
  endforeach()

  foreach(prog ${QK_PROGRAMS})
    if(NOT EXISTS ${prefix}/${QK_INSTALL_BINDIR}/${prog})
      message(FATAL_ERROR "the program ${prog} is not installed in ${prefix}/${QK_INSTALL_BINDIR}")
    endif()
  endforeach()

  set(module_dir ${prefix}/${QK_INSTALL_PYTHONDIR})
  foreach(file_name ${QK_MODULE_FILES})
    string(REGEX REPLACE "\\..*" "" module ${file_name})
    if(NOT EXISTS ${module_dir}/${file_name})
      message(FATAL_ERROR "the module ${module} (${file_name}) is not installed in ${module_dir}")
    endif()
    qk_run(PROGRAM OUT where DIR ${run_dir} ENV PYTHONPATH=${module_dir}
      COMMAND ${QK_PYTHON} -c "import os, ${module}; print(os.path.realpath(${module}.__file__))")
    get_filename_component(installed ${module_dir}/${file_name} REALPATH)
    qk_expect("${module} imported from" "${where}" "${installed}\n")
  endforeach()
endfunction()

# ---- a C++ host with find_package ------------------------------------------
function(check_cmake_host)
  set(build ${QK_WORK_DIR}/cmake-host)
  list(JOIN QK_COMPILE_OPTIONS " " compile_flags)
  list(JOIN QK_LINK_OPTIONS " " link_flags)
  file(REMOVE_RECURSE ${build})
  qk_run(COMMAND ${CMAKE_COMMAND} -S ${QK_HOSTS_DIR}/cmake -B ${build}
    -G ${QK_GENERATOR} -DCMAKE_MAKE_PROGRAM=${QK_MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${QK_CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${compile_flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}"
    -DCMAKE_BUILD_TYPE=${QK_CONFIG}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DQK_EXPECTED_VERSION=${QK_VERSION})
  qk_run(COMMAND ${CMAKE_COMMAND} --build ${build} ${config_args})
  set(bin ${build})
  if(EXISTS ${build}/${QK_CONFIG}/host-shared)
    set(bin ${build}/${QK_CONFIG})
  endif()

  qk_expect_run(${bin}/host-shared "42\nqk-embed\n")
  qk_expect_installed_library(${bin}/host-shared)

  qk_expect_run(${bin}/host-static "42\nqk-embed\n")
  qk_run(OUT deps COMMAND ldd ${bin}/host-static)
  if(deps MATCHES "libqkembed")
    message(FATAL_ERROR "host-static loads the shared library:\n${deps}")
  endif()
endfunction()

# ---- a C host with pkg-config ----------------------------------------------
function(check_pkg_config_host)
  if(NOT QK_PKG_CONFIG)
    message(FATAL_ERROR "pkg-config is not installed (Debian: apt-get install pkg-config)")
  endif()
  set(build ${QK_WORK_DIR}/pkg-config-host)
  file(REMOVE_RECURSE ${build})
  file(MAKE_DIRECTORY ${build})
  set(env PKG_CONFIG_PATH=${prefix}/${QK_INSTALL_PKGCONFIGDIR})

  qk_run(OUT version ENV ${env} COMMAND ${QK_PKG_CONFIG} --modversion qkembed)
  qk_expect("pkg-config --modversion qkembed" "${version}" "${QK_VERSION}\n")

  qk_run(OUT flags ENV ${env} COMMAND ${QK_PKG_CONFIG} --cflags --libs qkembed)
  qk_run(OUT lib_dirs ENV ${env} COMMAND ${QK_PKG_CONFIG} --libs-only-L qkembed)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(lib_dirs UNIX_COMMAND "${lib_dirs}")
  # Neither the test prefix nor a pyenv interpreter is on the loader's path.
  set(rpaths)
  foreach(dir ${lib_dirs})
    string(REGEX REPLACE "^-L" "-Wl,-rpath," dir ${dir})
    list(APPEND rpaths ${dir})
  endforeach()
  qk_run(COMMAND ${QK_C_COMPILER} ${QK_COMPILE_OPTIONS} -Wall -Wextra -Werror
    ${QK_HOSTS_DIR}/pkg-config/host.c -o ${build}/host ${flags} ${rpaths} ${QK_LINK_OPTIONS})

  qk_expect_run(${build}/host "1026\nHello From C\n")
  qk_expect_installed_library(${build}/host)
endfunction()

# ---- the library as an RTLD_LOCAL plugin -----------------------------------
# The interpreter's own extension modules import through the plugin as they do
# in the interpreter itself: each case's text must match what the build's
# interpreter prints for it, including which C accelerators got loaded (decimal
# and json fall back to pure Python when theirs cannot load).
function(check_plugin)
  file(MAKE_DIRECTORY ${QK_WORK_DIR})
  qk_run(OUT deps COMMAND ldd ${QK_PLUGIN_HOST})
  if(deps MATCHES "libpython")
    message(FATAL_ERROR "the plugin host must not link the interpreter library:\n${deps}")
  endif()

  set(cases decimal sqlite3 json)
  set(decimal_code "import sys, decimal"
    "'%s %s' % (decimal.Decimal('1.10') + decimal.Decimal('2.205'), '_decimal' in sys.modules)")
  set(sqlite3_code "import sqlite3"
    "str(sqlite3.connect(':memory:').execute('select 6 * 7').fetchone()[0])")
  set(json_code "import sys, json"
    "json.dumps(json.loads('[1, 2.5, null]')) + ' ' + str('_json' in sys.modules)")

  set(args)
  set(expected)
  foreach(case ${cases})
    list(GET ${case}_code 0 statement)
    list(GET ${case}_code 1 expression)
    execute_process(COMMAND ${clean_env} ${QK_PYTHON} -c "${statement}\nprint(${expression})"
      WORKING_DIRECTORY ${QK_WORK_DIR}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      string(STRIP "${err}" err)
      string(REGEX REPLACE ".*\n" "" err "${err}")
      message(STATUS "${case}: skipped, ${QK_PYTHON} itself cannot import it (${err})")
      continue()
    endif()
    list(APPEND args ${statement} ${expression})
    string(APPEND expected "${out}")
  endforeach()

  qk_run(PROGRAM OUT out COMMAND ${QK_PLUGIN_HOST} ${QK_LIBRARY} ${args})
  qk_expect("imports through the RTLD_LOCAL plugin" "${out}" "${expected}")
endfunction()

# ---- qkembed as a subproject -----------------------------------------------
# The host project in subproject/ takes qkembed in from the source tree, once
# with add_subdirectory and once with FetchContent, for this build's
# interpreter; it fails to configure when qkembed adds more than its library.
# The host runs, qkembed took the interpreter it was given, and nothing of the
# programs or modules got built, nor a CPack configuration written.
function(check_subproject)
  get_filename_component(expected_python ${QK_PYTHON} REALPATH)
  foreach(how add_subdirectory FetchContent)
    set(build ${QK_WORK_DIR}/subproject-${how})
    file(REMOVE_RECURSE ${build})
    file(MAKE_DIRECTORY ${QK_WORK_DIR})
    qk_run(COMMAND ${CMAKE_COMMAND} -S ${QK_HOSTS_DIR}/../subproject -B ${build}
      -G ${QK_GENERATOR} -DCMAKE_MAKE_PROGRAM=${QK_MAKE_PROGRAM}
      -DCMAKE_C_COMPILER=${QK_C_COMPILER} -DCMAKE_CXX_COMPILER=${QK_CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=Release
      -DQK_HOW=${how} -DQK_SOURCE_DIR=${QK_SOURCE_DIR}
      -DQK_HOST_SOURCE=${QK_HOSTS_DIR}/cmake/host.cpp
      -DPython_EXECUTABLE=${QK_PYTHON})
    qk_run(COMMAND ${CMAKE_COMMAND} --build ${build} --config Release --parallel 4)
    file(GLOB_RECURSE host LIST_DIRECTORIES false ${build}/host)
    # Built without this build's options (a sanitizer's), so run without its environment.
    qk_run(OUT out COMMAND ${host})
    qk_expect("output of the ${how} host" "${out}" "42\nqk-embed\n")

    file(STRINGS ${build}/CMakeCache.txt python REGEX "^Python_EXECUTABLE:")
    string(REGEX REPLACE "^[^=]*=" "" python "${python}")
    qk_expect("${how}: the interpreter qkembed took" "${python}" "${expected_python}")
    # Packaging is the top-level project's: no CPack configuration of ours.
    file(GLOB_RECURSE extra LIST_DIRECTORIES false ${build}/*/bin/* ${build}/*/python/*
      ${build}/CPackConfig.cmake)
    if(extra)
      message(FATAL_ERROR "${how}: built besides the library: ${extra}")
    endif()
  endforeach()
endfunction()

string(REPLACE "-" "_" check "check_${QK_CHECK}")
if(NOT COMMAND ${check})
  message(FATAL_ERROR "no install check named '${QK_CHECK}'")
endif()
cmake_language(CALL ${check})
