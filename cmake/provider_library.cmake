# The shape every lookup provider library has: a shared library holding
# the whole of its core archive and exporting only what its version script
# names, and the suites that link the core, with the library's export check.

# quelt_provider_library(<name> CORE <core> MAP <version script>
#                        [PRIVATE <libs>...] [PUBLIC <libs>...])
function(quelt_provider_library name)
  cmake_parse_arguments(ARG "" "CORE;MAP" "PRIVATE;PUBLIC" ${ARGN})
  add_library(${name} SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.c)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_CORE}>" ${ARG_PRIVATE})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC})
  target_include_directories(${name} INTERFACE
    $<BUILD_INTERFACE:${QUELT_INCLUDE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/quelt>)
  target_link_options(${name} PRIVATE -Wl,--version-script=${ARG_MAP} ${QUELT_NO_UNDEFINED})
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 3 LINK_DEPENDS ${ARG_MAP})
endfunction()

# quelt_provider_tests(<glob> LIB <library> EXPORTS_TEST <test name> EXPORTS <expected list>
#                      [LINK <libs>...] [INCLUDE <dirs>...] [DEFINE <definitions>...] [DEPEND <targets>...])
# Gives each suite the glob finds (made by the test directory's glob) what
# it links, includes, defines and needs built first, and adds the
# library's export check. Called once every directory is read.
function(quelt_provider_tests glob)
  cmake_parse_arguments(ARG "" "LIB;EXPORTS_TEST;EXPORTS" "LINK;INCLUDE;DEFINE;DEPEND" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${glob})
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    if(TARGET ${name})
      target_link_libraries(${name} PRIVATE ${ARG_LINK})
      if(ARG_INCLUDE)
        target_include_directories(${name} PRIVATE ${ARG_INCLUDE})
      endif()
      target_compile_definitions(${name} PRIVATE ${ARG_DEFINE})
      if(ARG_DEPEND)
        add_dependencies(${name} ${ARG_DEPEND})
      endif()
    endif()
  endforeach()
  add_test(NAME ${ARG_EXPORTS_TEST}
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${ARG_LIB}> -DEXPECTED=${ARG_EXPORTS}
            -P ${PROJECT_SOURCE_DIR}/tests/check_exports.cmake)
endfunction()
