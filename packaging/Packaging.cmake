# SPDX-License-Identifier: GPL-3.0-or-later
# Install layout of both programs and the window's desktop integration, the same for every
# prefix; what only a Debian package holds (its changelog, copyright and lintian overrides)
# debian/ adds. Included from the top CMakeLists.txt after every target is defined; the window
# may be absent.

# The day PROJECT_VERSION was released, for the software-centre metadata: bump it with the version.
set(PAIRLOOM_RELEASE_DATE 2026-12-22)
string(SUBSTRING ${PAIRLOOM_RELEASE_DATE} 0 4 PAIRLOOM_RELEASE_YEAR)
set(PAIRLOOM_APP_ID org.pairloom.Pairloom)
# The README's picture of the window, as the project site publishes the source tree.
set(PAIRLOOM_SCREENSHOT docs/screenshot.png)
set(PAIRLOOM_SCREENSHOT_URL ${PROJECT_HOMEPAGE_URL}/${PAIRLOOM_SCREENSHOT})
set(PAIRLOOM_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pairloom)

# Manual pages are installed compressed, as Debian's policy asks:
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

# A short README where users look, naming this prefix's folders.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.in ${packaging_out}/README @ONLY)
install(FILES ${packaging_out}/README DESTINATION ${PAIRLOOM_DOC_DIR})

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
