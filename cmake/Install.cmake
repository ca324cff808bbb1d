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
install(FILES ${QUARNEL_DIST}/man/Quarnel.1 ${QUARNEL_DIST}/man/quarnel-cli.1 ${QUARNEL_DIST}/man/zelsim.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# udev reads its packaged rules from /usr/lib/udev/rules.d whatever the
# distribution's library folder is called.
install(FILES ${QUARNEL_DIST}/udev/60-quarnel-usb-interface-kit.rules DESTINATION lib/udev/rules.d)

# The Debian package: scripts/package builds it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quarnel developers <quarnel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Programs battery monitors with named presets over the ZelLink bus")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quarnel finds the devices on a ZelLink bus through serial ports and USB\n"
  "Interface Kits and puts the same settings into many battery monitors, one\n"
  "after another. It reads and verifies monitors, keeps a log and a production\n"
  "record, and comes with a command-line program and a device simulator.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries' packages come from what the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
