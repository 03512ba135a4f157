# After `cmake --install`, a link program writes find_package(sylvan) and links sylvan::sylvan.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/sylvan)
write_basic_package_version_file(sylvan-config-version.cmake COMPATIBILITY SameMinorVersion)

install(TARGETS sylvan EXPORT sylvan INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sylvan)
install(DIRECTORY src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sylvan FILES_MATCHING PATTERN *.h)
configure_package_config_file(cmake/sylvan-config.cmake.in sylvan-config.cmake INSTALL_DESTINATION ${package_folder})
install(EXPORT sylvan NAMESPACE sylvan:: FILE sylvan-targets.cmake DESTINATION ${package_folder})
install(FILES ${PROJECT_BINARY_DIR}/sylvan-config.cmake ${PROJECT_BINARY_DIR}/sylvan-config-version.cmake
  DESTINATION ${package_folder})

# The broker finds its libraries wherever the whole is installed.
set_target_properties(corvel orn_lcm PROPERTIES INSTALL_RPATH $ORIGIN)
set_target_properties(corvel_host PROPERTIES INSTALL_RPATH $ORIGIN/../${CMAKE_INSTALL_LIBDIR})
install(TARGETS corvel orn_lcm corvel_host)
