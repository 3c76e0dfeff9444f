# Install layout of both programs, the window's desktop integration, and the Debian package.
# Included from the top CMakeLists.txt after every target is defined; the window may be absent.

# The day PROJECT_VERSION was released, for the software-centre metadata: bump it with the version.
set(PAIRLOOM_RELEASE_DATE 2026-12-22)
set(PAIRLOOM_APP_ID org.pairloom.Pairloom)

install(TARGETS pairloom-merge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/cli/pairloom-merge.1)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/pairloom-merge.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# The sample archives, for trying either program: the window's default folders beside the
# executable do not exist in a system install.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/Master ${PROJECT_SOURCE_DIR}/examples/Slave
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pairloom/examples)

configure_file(${CMAKE_CURRENT_LIST_DIR}/${PAIRLOOM_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${PAIRLOOM_APP_ID}.metainfo.xml @ONLY)

# The launcher, metadata and icon describe the window, so they ship only with it.
if(TARGET pairloom)
  install(TARGETS pairloom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${PAIRLOOM_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${PAIRLOOM_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/pairloom.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

if(PAIRLOOM_BUILD_TESTS)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${PROJECT_BINARY_DIR}/packaging/tests)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pairloom)
set(CPACK_PACKAGE_VENDOR "Pairloom team")
set(CPACK_PACKAGE_CONTACT "Pairloom team <team@pairloom.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merges two SMS archives into one transcript")
set(CPACK_PACKAGE_DESCRIPTION "\
Pairloom takes two archives of short text messages, one folder of
Windows-1251 message files for each participant of a conversation,
and merges them into one chronological transcript grouped by day.

The package holds the window program pairloom and the console merger
pairloom-merge, with sample archives in /usr/share/pairloom/examples.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries come from dpkg-shlibdeps; what the window loads at run time it cannot see:
# the SVG image and icon plugins, and the metric substitutes for the design's fonts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET pairloom)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-liberation")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
endif()
include(CPack)
