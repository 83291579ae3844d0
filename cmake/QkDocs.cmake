# The reference manual (HTML, from the public header and the README) with
# Doxygen: `cmake --build build --target docs`. Anything undocumented in the
# header fails the build. Installed under share/doc/qkembed/ when it was built.
find_program(QK_DOXYGEN doxygen)
if(NOT QK_DOXYGEN)
  message(STATUS "qkembed: doxygen not found, no docs target (apt-get install doxygen)")
  return()
endif()
include(GNUInstallDirs)
set(QK_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/doc/Doxyfile.in ${QK_DOCS_OUTPUT}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND ${QK_DOXYGEN} ${QK_DOCS_OUTPUT}/Doxyfile
  WORKING_DIRECTORY ${QK_DOCS_OUTPUT}
  COMMENT "Reference manual in ${QK_DOCS_OUTPUT}/html"
  VERBATIM)
install(DIRECTORY ${QK_DOCS_OUTPUT}/html/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT qkembed_dev
  OPTIONAL)
