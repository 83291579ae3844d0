# Where things go, and the two calls that declare the system's binaries.
#
#   qk_add_program(NAME LIBRARY|RAW SOURCES source...)
#     A console program: LIBRARY on the embedding library, RAW on the
#     interpreter's own interface alone; both get the shared start-up header
#     (src/qkstartup.h). Built into bin/, installed into P/bin with run paths
#     to P/lib and to the interpreter's library.
#   qk_add_module(NAME SOURCES source...)
#     An extension module, named for the build's interpreter. Built into
#     python/, installed into QK_INSTALL_PYTHONDIR.
#
# Each call records its target in the global property QK_PROGRAMS or
# QK_MODULES, for the tests that cover every program or module.
#
# The install tree (lib is CMAKE_INSTALL_LIBDIR, lib/<multiarch> for the prefix
# /usr on Debian):
#
#   P/include/                      qkembed.h, qkcompat.h
#   P/lib/                          libqkembed.so (with its SONAME links), libqkembed.a
#   P/lib/cmake/qkembed/            the CMake package: find_package(qkembed)
#   P/lib/pkgconfig/qkembed.pc      pkg-config --cflags --libs qkembed
#   P/bin/                          the programs
#   P/lib/pythonX.Y/site-packages/  the extension modules (QK_INSTALL_PYTHONDIR)
#   P/share/qkembed/examples/       the Python files the programs load
#   P/share/man/man1/               the programs' man pages (man/)
#   P/share/doc/qkembed/            the reference manual, when built (docs target)
include(GNUInstallDirs)

set(QK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qkembed)
set(QK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(NOT DEFINED QK_INSTALL_PYTHONDIR)
  set(QK_INSTALL_PYTHONDIR
    ${CMAKE_INSTALL_LIBDIR}/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/site-packages)
endif()
set(QK_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATADIR}/qkembed/examples)

# From the programs' folder to the library's, for the run path.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(QK_PROGRAM_RPATH ${CMAKE_INSTALL_LIBDIR})
else()
  file(RELATIVE_PATH QK_PROGRAM_RPATH /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set(QK_PROGRAM_RPATH "$ORIGIN/${QK_PROGRAM_RPATH}")
endif()

function(qk_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LIBRARY;RAW" "" "SOURCES")
  if(arg_LIBRARY STREQUAL arg_RAW OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: qk_add_program(${name} LIBRARY|RAW SOURCES source...)")
  endif()
  add_executable(${name} ${arg_SOURCES})
  if(arg_LIBRARY)
    target_link_libraries(${name} PRIVATE qkembed)
  endif()
  target_link_libraries(${name} PRIVATE qk_python_embed)
  # Installed programs run from the install tree as they are.
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin
    INSTALL_RPATH ${QK_PROGRAM_RPATH}
    INSTALL_RPATH_USE_LINK_PATH ON)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY QK_PROGRAMS ${name})
endfunction()

function(qk_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: qk_add_module(${name} SOURCES source...)")
  endif()
  # strpile.cpython-311-x86_64-linux-gnu.so, strpile.so on 2.7.
  Python_add_library(${name} MODULE WITH_SOABI ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE qk_python_module)
  # An interpreter library outside the loader's path stays found when installed.
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QK_PYTHON_OUTPUT_DIRECTORY}
    INSTALL_RPATH_USE_LINK_PATH ON)
  install(TARGETS ${name} LIBRARY DESTINATION ${QK_INSTALL_PYTHONDIR})
  set_property(GLOBAL APPEND PROPERTY QK_MODULES ${name})
endfunction()
