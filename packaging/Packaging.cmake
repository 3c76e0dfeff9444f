# SPDX-License-Identifier: GPL-3.0-or-later
# Install layout of both programs, the window's desktop integration, and the Debian package.
# Included from the top CMakeLists.txt after every target is defined; the window may be absent.

# The day PROJECT_VERSION was released, for the software-centre metadata: bump it with the version.
set(PAIRLOOM_RELEASE_DATE 2026-12-22)
string(SUBSTRING ${PAIRLOOM_RELEASE_DATE} 0 4 PAIRLOOM_RELEASE_YEAR)
set(PAIRLOOM_APP_ID org.pairloom.Pairloom)
# The Debian revision of the package of this version; the top entry of packaging/changelog.
set(PAIRLOOM_DEBIAN_REVISION 1)
set(PAIRLOOM_CONTACT "Pairloom team <team@pairloom.org>")
# The README's picture of the window, as the project site publishes the source tree.
set(PAIRLOOM_SCREENSHOT docs/screenshot.png)
set(PAIRLOOM_SCREENSHOT_URL ${PROJECT_HOMEPAGE_URL}/${PAIRLOOM_SCREENSHOT})
set(PAIRLOOM_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pairloom)

# Manual pages and the package's changelog are installed compressed, as Debian's policy asks:
# gzip -n, so that the archive holds no name or time and rebuilds give the same bytes.
function(pairloom_gzip source target)
  add_custom_command(OUTPUT ${target}
                     COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${source} ${target}
                     DEPENDS ${source} VERBATIM)
endfunction()
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(gzipped)

install(TARGETS pairloom-merge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/cli/pairloom-merge.1)
  pairloom_gzip(${PROJECT_SOURCE_DIR}/cli/pairloom-merge.1 ${packaging_out}/pairloom-merge.1.gz)
  list(APPEND gzipped ${packaging_out}/pairloom-merge.1.gz)
  install(FILES ${packaging_out}/pairloom-merge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# The sample archives, for trying either program; the window's defaults when no Master/ and
# Slave/ lie beside it, as in a system install.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/Master ${PROJECT_SOURCE_DIR}/examples/Slave
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pairloom/examples)

configure_file(${CMAKE_CURRENT_LIST_DIR}/${PAIRLOOM_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${PAIRLOOM_APP_ID}.metainfo.xml @ONLY)

# The licence, the package's history and a short README where users and packagers look.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${packaging_out}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.in ${packaging_out}/README @ONLY)
pairloom_gzip(${CMAKE_CURRENT_LIST_DIR}/changelog ${packaging_out}/changelog.Debian.gz)
list(APPEND gzipped ${packaging_out}/changelog.Debian.gz)
install(FILES ${packaging_out}/copyright ${packaging_out}/README
              ${packaging_out}/changelog.Debian.gz
        DESTINATION ${PAIRLOOM_DOC_DIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pairloom)

# The launcher, metadata and icon describe the window, so they ship only with it.
if(TARGET pairloom)
  install(TARGETS pairloom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/app/pairloom.1.in ${packaging_out}/pairloom.1 @ONLY)
  pairloom_gzip(${packaging_out}/pairloom.1 ${packaging_out}/pairloom.1.gz)
  list(APPEND gzipped ${packaging_out}/pairloom.1.gz)
  install(FILES ${packaging_out}/pairloom.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${PAIRLOOM_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${PAIRLOOM_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/pairloom.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

add_custom_target(pairloom_gzipped ALL DEPENDS ${gzipped})

if(PAIRLOOM_BUILD_TESTS)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${PROJECT_BINARY_DIR}/packaging/tests)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pairloom)
set(CPACK_PACKAGE_VENDOR "Pairloom team")
set(CPACK_PACKAGE_CONTACT ${PAIRLOOM_CONTACT})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merges two SMS archives into one transcript")
set(CPACK_PACKAGE_DESCRIPTION "\
Pairloom takes two archives of short text messages, one folder of
Windows-1251 message files for each participant of a conversation,
and merges them into one chronological transcript grouped by day.

The package holds the window program pairloom and the console merger
pairloom-merge, with sample archives in /usr/share/pairloom/examples.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PAIRLOOM_DEBIAN_REVISION})
# The programs look for the sample archives where they were configured to be installed.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries come from dpkg-shlibdeps; what the window loads at run time it cannot see:
# the SVG image and icon plugins (libqt6svg6 ships both on Debian 12), Qt's own translations
# of its dialogs, the metric substitutes for the design's fonts and the colour emoji font the
# result view falls back on. The editor component's library is one dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET pairloom)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6svg6, qt6-translations-l10n, fonts-liberation, fonts-noto-color-emoji")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
endif()
include(CPack)
