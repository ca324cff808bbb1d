# Installing: the programs under bin/, their defaults under share/quarnel/,
# which seed each user's folders on first start, and what a desktop needs
# around them (desktop entry, icons, manual pages, the kits' udev rule).
include(GNUInstallDirs)

foreach(program Quarnel quarnel-cli zelsim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The shipped settings file, and an empty preset file.
set(QUARNEL_EMPTY_PRESETS ${CMAKE_BINARY_DIR}/install/Presets.qr)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(TOUCH ${QUARNEL_EMPTY_PRESETS})
install(FILES ${PROJECT_SOURCE_DIR}/resources/Quarnel.ini ${QUARNEL_EMPTY_PRESETS}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quarnel)

set(QUARNEL_DIST ${PROJECT_SOURCE_DIR}/dist)
install(FILES ${QUARNEL_DIST}/quarnel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUARNEL_DIST}/icons/quarnel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${QUARNEL_DIST}/icons/${size}x${size}/quarnel.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages and the changelog go out compressed, as Debian's policy asks;
# -n leaves the name and time out of the header, so that the same text gives
# the same bytes. The target quarnel_docs makes them.
find_program(QUARNEL_GZIP gzip REQUIRED)
function(quarnel_compressed source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QUARNEL_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install/man)
set(QUARNEL_MAN_PAGES)
foreach(page Quarnel quarnel-cli zelsim)
  quarnel_compressed(${QUARNEL_DIST}/man/${page}.1 ${CMAKE_BINARY_DIR}/install/man/${page}.1.gz)
  list(APPEND QUARNEL_MAN_PAGES ${CMAKE_BINARY_DIR}/install/man/${page}.1.gz)
endforeach()
install(FILES ${QUARNEL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's own papers: copyright, changelog and what lintian is told to
# let pass (each with its reason).
set(QUARNEL_DEBIAN ${QUARNEL_DIST}/debian)
file(STRINGS ${QUARNEL_DEBIAN}/changelog QUARNEL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QUARNEL_CHANGELOG_TOP MATCHES "^quarnel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "dist/debian/changelog does not begin with version ${PROJECT_VERSION}: add its entry")
endif()
quarnel_compressed(${QUARNEL_DEBIAN}/changelog ${CMAKE_BINARY_DIR}/install/changelog.gz)
add_custom_target(quarnel_docs ALL DEPENDS ${QUARNEL_MAN_PAGES} ${CMAKE_BINARY_DIR}/install/changelog.gz)
install(FILES ${QUARNEL_DEBIAN}/copyright ${CMAKE_BINARY_DIR}/install/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quarnel)
install(FILES ${QUARNEL_DEBIAN}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME quarnel)

# udev reads its packaged rules from /usr/lib/udev/rules.d whatever the
# distribution's library folder is called.
install(FILES ${QUARNEL_DIST}/udev/60-quarnel-usb-interface-kit.rules DESTINATION lib/udev/rules.d)

# The Debian package: scripts/package builds the programs and pages it holds,
# and installing builds nothing more (not every test and benchmark first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quarnel developers <quarnel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Programs battery monitors with named presets over the ZelLink bus")
# One string: a list of several would reach the control file joined by ";".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quarnel finds the devices on a ZelLink bus through serial ports and USB
Interface Kits and puts the same settings into many battery monitors, one
after another. It reads and verifies monitors, keeps a log and a production
record, and comes with a command-line program and a device simulator.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries' packages come from what the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
