# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it:
# the program, liblantern.so (versioned soname), its header, a pkg-config file, a CMake package
# (lantern::lantern), the manual page and the bash completion, both generated from the
# program's command-line definitions.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS lantern RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS lantern_shared EXPORT lanternTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/lantern/lantern.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lantern)

install(EXPORT lanternTargets NAMESPACE lantern:: FILE lanternTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lantern)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lanternConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lanternConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lantern)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lanternConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lanternConfig.cmake
  ${PROJECT_BINARY_DIR}/lanternConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lantern)

# Programs built with `pkg-config --libs lantern` find the library where it was installed; under
# /usr the system's loader finds it anyway. The prefix is only known at install time
# (cmake --install --prefix), so the file is written then.
install(CODE "
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(LANTERN_PC_RPATH \"\")
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(LANTERN_PC_RPATH \" -Wl,-rpath,\\\${libdir}\")
  endif()
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/lantern.pc.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/lantern.pc\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/lantern.pc\")
")

set(man_page ${PROJECT_BINARY_DIR}/lantern.1)
set(completion ${PROJECT_BINARY_DIR}/lantern.bash-completion)
add_custom_command(OUTPUT ${man_page} ${completion}
  COMMAND sh -c "\"$1\" --man-page > \"$2\" && \"$1\" --bash-completion > \"$3\"" lantern
          $<TARGET_FILE:lantern> ${man_page} ${completion}
  DEPENDS lantern
  COMMENT "Writing the manual page and the bash completion"
  VERBATIM)
add_custom_target(lantern_command_docs ALL DEPENDS ${man_page} ${completion})
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME lantern)

set(CPACK_PACKAGE_NAME lantern)
set(CPACK_PACKAGE_VENDOR "the lantern project")
set(CPACK_PACKAGE_CONTACT "the lantern project <lantern@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "music player whose songs carry their own synthesizer")
set(CPACK_PACKAGE_INSTALL_DIRECTORY lantern)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install runs with the real prefix under DESTDIR, so that lantern.pc sees /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The dependencies are those of the binaries, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
