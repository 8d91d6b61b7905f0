# Installs the library, its headers, a CMake package config (target
# vennick::dat) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(VENNICK_DAT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vennick_dat)

install(TARGETS vennick_dat EXPORT vennick_dat_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/vennick DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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

configure_file(cmake/vennick_dat.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vennick_dat.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vennick_dat.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
