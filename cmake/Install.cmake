# What `cmake --install` of a Linux build lays out under its prefix; the
# Debian package is this tree. The 32-bit stub comes prebuilt from the win32
# build (SELFMOUNT_LAUNCHER_STUB), where mkmedia --launcher looks for it.
include(GNUInstallDirs)

install(TARGETS mkmedia mediatool lzmafile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  if(NOT EXISTS \"${SELFMOUNT_LAUNCHER_STUB}\")
    message(FATAL_ERROR \"no launcher.exe at ${SELFMOUNT_LAUNCHER_STUB}: build the win32 preset first, \"
                        \"or configure with -DSELFMOUNT_LAUNCHER_STUB=<its launcher.exe>\")
  endif()")
install(FILES ${SELFMOUNT_LAUNCHER_STUB} DESTINATION ${CMAKE_INSTALL_DATADIR}/selfmount)
# The manual pages carry the project version.
foreach(page mkmedia mediatool lzmafile)
  configure_file(docs/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES README.md examples/usertext-deu.txt LICENSE THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR})
