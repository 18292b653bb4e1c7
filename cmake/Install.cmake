# Installed use: `cmake --install build --prefix P` puts the programs in P/bin, their own skins
# and data files in P/share/kestrel (where an installed kestrel looks for them), a desktop entry
# and an icon in P/share/applications and P/share/icons; `cpack` in the build folder makes a
# .deb of the same (prefix /usr). An installed program keeps its instance folder in
# ~/.local/share/kestrel (src/app/InstanceFolder.h).
if(KESTREL_FUZZ)
  return()
endif()

install(TARGETS kestrel kestrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/skin/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrel/skin
  PATTERN README.md EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrel/Data
  PATTERN .keep EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR Kestrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Dealer's tool for 4G IP cameras: find them on the LAN, read their SIM cards, report, label")
set(CPACK_PACKAGE_CONTACT "Kestrel developers <kestrel@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library dependencies come from the programs themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts in Chinese, and a font with the program's Chinese texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-zenhei")
include(CPack)
