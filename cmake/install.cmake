# Install rules: the shared libraries, the tool and the service, the public headers, a pkg-config
# file and an exported CMake package, so an application can
# find_package(quelt_trackfind) or use pkg-config.
include(CMakePackageConfigHelpers)

install(TARGETS quelt_manager quelt_trackfind quelt_lookup_local quelt_lookup_online quelt_dsp quelt_stats
  EXPORT quelt_trackfindTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS trackfind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/demo/catalog.json DESTINATION ${CMAKE_INSTALL_DATADIR}/quelt_trackfind/demo)
install(DIRECTORY ${QUELT_INCLUDE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelt
  FILES_MATCHING PATTERN "*.h")

install(EXPORT quelt_trackfindTargets NAMESPACE quelt::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quelt_trackfind)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quelt_trackfindConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/quelt_trackfindConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quelt_trackfind)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quelt_trackfindConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quelt_trackfindConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/quelt_trackfindConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quelt_trackfind)

configure_file(${CMAKE_CURRENT_LIST_DIR}/quelt_trackfind.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/quelt_trackfind.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quelt_trackfind.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
