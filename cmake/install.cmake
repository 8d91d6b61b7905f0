# Installs the library, its public headers (the HEADERS file set of the
# vennick_dat target, src/CMakeLists.txt: a list, so that nothing internal is
# installed), a CMake package config (target vennick::dat), a pkg-config
# file and the licence (share/doc/vennick-dat/LICENSE).
include(CMakePackageConfigHelpers)

set(VENNICK_DAT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vennick_dat)

install(TARGETS vennick_dat EXPORT vennick_dat_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vennick_dat_targets NAMESPACE vennick:: DESTINATION ${VENNICK_DAT_CMAKE_DIR}
        FILE vennick_dat-targets.cmake)

configure_package_config_file(cmake/vennick_dat-config.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/vennick_dat-config.cmake
                              INSTALL_DESTINATION ${VENNICK_DAT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vennick_dat-config-version.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vennick_dat-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vennick_dat-config-version.cmake
        DESTINATION ${VENNICK_DAT_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that it holds
# wherever the tree is installed (cmake --install --prefix, DESTDIR, a copy).
# An absolute directory given for the libraries or headers is kept as it is.
set(VENNICK_DAT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${VENNICK_DAT_PC_DIR}")
  set(VENNICK_DAT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/${VENNICK_DAT_PC_DIR}" "/")
  string(REGEX REPLACE "/$" "" VENNICK_DAT_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VENNICK_DAT_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VENNICK_DAT_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/vennick_dat.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vennick_dat.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vennick_dat.pc DESTINATION ${VENNICK_DAT_PC_DIR})

# The licence goes with every installed copy, as it asks.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vennick-dat)
