# `cmake --install build --prefix P`: the library, its headers, the examples and
# the package files. Programs and modules install themselves (qk_add_program,
# qk_add_module); QkLayout.cmake shows the whole install tree.
include(CMakePackageConfigHelpers)

# ---- the library and its headers -------------------------------------------

# Components (the Debian packages, see QkPackage.cmake): qkembed_runtime is the
# shared library, qkembed_dev everything a host builds with; the rest is the
# default, qkembed_tools.
install(TARGETS qkembed qkembed_static EXPORT qkembedTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT qkembed_runtime NAMELINK_COMPONENT qkembed_dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT qkembed_dev)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/qkembed.h
  ${PROJECT_SOURCE_DIR}/include/qkcompat.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT qkembed_dev)

# ---- the examples the programs load ------------------------------------------

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${QK_INSTALL_EXAMPLESDIR}
  FILES_MATCHING PATTERN "*.py"
  PATTERN "__pycache__" EXCLUDE)

# ---- the CMake package -----------------------------------------------------

# The installed targets name qkembed::python for the interpreter; the config
# file defines it from what this build found, so hosts compile and link against
# the interpreter the library was built for, whatever `python3` they have.
set(QK_PACKAGE_PYTHON_INCLUDE_DIRS ${Python_INCLUDE_DIRS})
set(QK_PACKAGE_PYTHON_LIBRARIES ${Python_LIBRARIES})
set(QK_PACKAGE_PYTHON_LINK_OPTIONS ${Python_LINK_OPTIONS})

install(EXPORT qkembedTargets
  NAMESPACE qkembed::
  DESTINATION ${QK_INSTALL_CMAKEDIR} COMPONENT qkembed_dev)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/qkembedConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qkembedConfig.cmake
  INSTALL_DESTINATION ${QK_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/qkembedConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/qkembedConfig.cmake
  ${PROJECT_BINARY_DIR}/qkembedConfigVersion.cmake
  DESTINATION ${QK_INSTALL_CMAKEDIR} COMPONENT qkembed_dev)

# ---- the pkg-config file ---------------------------------------------------

foreach(dir LIBDIR INCLUDEDIR PYTHONDIR)
  if(dir STREQUAL "PYTHONDIR")
    set(_qk_dir ${QK_INSTALL_PYTHONDIR})
  else()
    set(_qk_dir ${CMAKE_INSTALL_${dir}})
  endif()
  if(IS_ABSOLUTE ${_qk_dir})
    set(QK_PC_${dir} ${_qk_dir})
  else()
    set(QK_PC_${dir} "\${prefix}/${_qk_dir}")
  endif()
endforeach()
set(QK_PC_PYTHON_CFLAGS)
foreach(dir ${Python_INCLUDE_DIRS})
  string(APPEND QK_PC_PYTHON_CFLAGS " -I${dir}")
endforeach()
# The interpreter library as -L/-l, so that the host records its SONAME.
set(QK_PC_PYTHON_LIBS)
foreach(lib ${Python_LIBRARIES})
  if(lib MATCHES "^(.*)/lib([^/]+)\\.so$")
    string(APPEND QK_PC_PYTHON_LIBS " -L${CMAKE_MATCH_1} -l${CMAKE_MATCH_2}")
  elseif(IS_ABSOLUTE ${lib} OR lib MATCHES "^-")
    string(APPEND QK_PC_PYTHON_LIBS " ${lib}")
  else()
    string(APPEND QK_PC_PYTHON_LIBS " -l${lib}")
  endif()
endforeach()
foreach(opt ${Python_LINK_OPTIONS})
  string(APPEND QK_PC_PYTHON_LIBS " ${opt}")
endforeach()
# What linking the static library adds: dlopen's library and the C++ runtime.
set(QK_PC_PRIVATE_LIBS)
foreach(lib ${CMAKE_DL_LIBS} stdc++)
  string(APPEND QK_PC_PRIVATE_LIBS " -l${lib}")
endforeach()
# Everything but the prefix is known now; the prefix only when installing, as
# `cmake --install --prefix` may give another one.
set(QK_PC_PREFIX "@QK_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qkembed.pc.in ${PROJECT_BINARY_DIR}/qkembed.pc.in @ONLY)
install(CODE "
  get_filename_component(QK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  configure_file(\"${PROJECT_BINARY_DIR}/qkembed.pc.in\" \"${PROJECT_BINARY_DIR}/qkembed.pc\" @ONLY)"
  COMPONENT qkembed_dev)
install(FILES ${PROJECT_BINARY_DIR}/qkembed.pc DESTINATION ${QK_INSTALL_PKGCONFIGDIR} COMPONENT qkembed_dev)

# Where the install tests look for what they check.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qkembed-install-layout.cmake CONTENT [[
set(QK_INSTALL_BINDIR "@CMAKE_INSTALL_BINDIR@")
set(QK_INSTALL_LIBDIR "@CMAKE_INSTALL_LIBDIR@")
set(QK_INSTALL_INCLUDEDIR "@CMAKE_INSTALL_INCLUDEDIR@")
set(QK_INSTALL_CMAKEDIR "@QK_INSTALL_CMAKEDIR@")
set(QK_INSTALL_PKGCONFIGDIR "@QK_INSTALL_PKGCONFIGDIR@")
set(QK_INSTALL_PYTHONDIR "@QK_INSTALL_PYTHONDIR@")
set(QK_INSTALL_EXAMPLESDIR "@QK_INSTALL_EXAMPLESDIR@")
]] @ONLY)
