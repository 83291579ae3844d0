# Read by cpack for every generator: Debian packages come from a build for /usr.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_QK_BUILD_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
    "(this one installs into ${CPACK_QK_BUILD_PREFIX})")
endif()
