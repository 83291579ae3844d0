# Debian packages. In a build configured for the system's own tree,
#
#   cmake -S . -B build-deb -DPython_EXECUTABLE=/usr/bin/python3 -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)
#
# makes three packages from the install rules' components:
#
#   libqkembed1     qkembed_runtime  the shared library
#   libqkembed-dev  qkembed_dev      headers, static library, CMake package,
#                                    pkg-config file
#   qkembed-tools   qkembed_tools    the programs and their man pages, the
#                                    Python files they load, the extension modules
#
# Install rules that name no component belong to the tools. The components
# carry the project's name so as not to mix with those of a project that takes
# qkembed in as a subproject; the packaging itself is the top-level build's.
#
# The packages depend on the interpreter the build used: its shared library
# (found by dpkg-shlibdeps), its development package, and for the modules the
# matching python3 version. .ci/package-test builds, checks and installs them.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME qkembed_tools)

# Debian's interpreter looks for modules of the prefix /usr in
# lib/python3/dist-packages (lib/python2.7/dist-packages for 2.7).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND EXISTS /etc/debian_version)
  if(Python_VERSION_MAJOR EQUAL 3)
    set(_qk_pythondir lib/python3/dist-packages)
  else()
    set(_qk_pythondir lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/dist-packages)
  endif()
  set(QK_INSTALL_PYTHONDIR ${_qk_pythondir} CACHE STRING "Where the extension modules are installed")
endif()

# The Debian package that holds FILE (after links), in VAR; empty when none does.
function(qk_debian_package_of file var)
  set(${var} "" PARENT_SCOPE)
  find_program(QK_DPKG_QUERY dpkg-query)
  if(NOT QK_DPKG_QUERY OR NOT EXISTS "${file}")
    return()
  endif()
  get_filename_component(file "${file}" REALPATH)
  execute_process(COMMAND ${QK_DPKG_QUERY} -S ${file}
    OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND owner MATCHES "^([^:, ]+)")
    set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()

if(NOT QK_TOP_LEVEL)
  return()
endif()

set(_qk_python_dev "")
foreach(dir ${Python_INCLUDE_DIRS})
  if(NOT _qk_python_dev)
    qk_debian_package_of(${dir}/Python.h _qk_python_dev)
  endif()
endforeach()
set(_qk_py ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
math(EXPR _qk_py_next "${Python_VERSION_MINOR} + 1")
if(Python_VERSION_MAJOR EQUAL 3)
  set(_qk_python_depends "python3 (>= ${_qk_py}~), python3 (<< 3.${_qk_py_next})")
else()
  set(_qk_python_depends "python${_qk_py}")
endif()

set(CPACK_PACKAGE_NAME qkembed)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qkembed")
set(QK_PACKAGE_MAINTAINER "qkembed maintainers <maintainers@users.noreply.c-seed-ec9b6bf5.example>"
  CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT ${QK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Install with DESTDIR, so that the prefix the install rules see (the
# pkg-config file records it) is the real one.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL qkembed_runtime qkembed_dev qkembed_tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' libqkembed.so.1 is this build's (the dependency on its package
# is stated below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_QKEMBED_RUNTIME_PACKAGE_NAME libqkembed${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_QKEMBED_RUNTIME_PACKAGE_SECTION libs)
# dpkg's ldconfig trigger, as Debian wants for a library in the loader's path.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/libqkembed.triggers
  ${PROJECT_BINARY_DIR}/packaging/qkembed_runtime/triggers COPYONLY)
set(CPACK_DEBIAN_QKEMBED_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/qkembed_runtime/triggers)
set(CPACK_COMPONENT_QKEMBED_RUNTIME_DESCRIPTION "library for embedding CPython in C and C++ programs
qkembed runs Python code strings, compiled code, functions, methods and
attributes from a C or C++ host with one call per step, and captures the last
Python error as text. Every name begins QK_.
.
This package holds the shared library, built for Python ${_qk_py}.")

set(CPACK_DEBIAN_QKEMBED_DEV_PACKAGE_NAME libqkembed-dev)
set(CPACK_DEBIAN_QKEMBED_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_QKEMBED_DEV_PACKAGE_DEPENDS "libqkembed${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
if(_qk_python_dev)
  string(APPEND CPACK_DEBIAN_QKEMBED_DEV_PACKAGE_DEPENDS ", ${_qk_python_dev}")
endif()
set(CPACK_DEBIAN_QKEMBED_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_QKEMBED_DEV_DESCRIPTION "library for embedding CPython in C and C++ programs (development files)
qkembed runs Python code strings, compiled code, functions, methods and
attributes from a C or C++ host with one call per step, and captures the last
Python error as text. Every name begins QK_.
.
This package holds the headers, the static library, the CMake package
(find_package(qkembed)) and the pkg-config file (pkg-config qkembed).")

set(CPACK_DEBIAN_QKEMBED_TOOLS_PACKAGE_NAME qkembed-tools)
set(CPACK_DEBIAN_QKEMBED_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_QKEMBED_TOOLS_PACKAGE_DEPENDS
  "libqkembed${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), ${_qk_python_depends}")
set(CPACK_COMPONENT_QKEMBED_TOOLS_DESCRIPTION "example programs and Python extension modules of qkembed
The console programs validate orders with Python rules (vet-source,
vet-compiled, vet-callable), call Python from C++ through qkembed and through
the interpreter's own interface (expr-*, klass-*, callfunc, basic-*), with the
Python files they load in /usr/share/qkembed/examples.
.
The extension modules strpile, osvars and hookbox import from Python ${_qk_py}.")

# Every package carries its copyright file and changelog (changelog.gz: the
# packages are native ones).
find_program(QK_GZIP gzip)
set(_qk_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
if(QK_GZIP)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
    ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  execute_process(COMMAND ${QK_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog
    OUTPUT_FILE ${_qk_changelog})
  foreach(component ${CPACK_COMPONENTS_ALL})
    string(TOUPPER ${component} c)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${_qk_changelog}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${c}_PACKAGE_NAME}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

# A package build for another prefix would put the files where Debian's
# tools and interpreter do not look.
set(CPACK_QK_BUILD_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/QkPackageCheck.cmake)

include(CPack)
