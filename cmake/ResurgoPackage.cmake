# Installation and the Debian package (scripts/package runs CPack's DEB generator on it).
#
# The programs keep their data files beside them, as on the recovery media: they find lk.conf, Eula.txt and
# vmdk.tpl through /proc/self/exe, which resolves the links in /usr/bin to the one folder under /usr/lib.
include(GNUInstallDirs)

# Installing builds only what is installed (the programs), not every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(RESURGO_PROGRAMS resurgo resurgo-cli resurgo-image-writer resurgo-backup-server)
set(RESURGO_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/resurgo)
set(RESURGO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/resurgo)

install(TARGETS ${RESURGO_PROGRAMS} RUNTIME DESTINATION ${RESURGO_PROGRAM_DIR})
install(FILES src/wizard/resources/Eula.txt src/app/resources/lk.conf src/vhdlib/vmdk.tpl
  DESTINATION ${RESURGO_PROGRAM_DIR})
foreach(program IN LISTS RESURGO_PROGRAMS)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ../${RESURGO_PROGRAM_DIR}/${program}
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)")
endforeach()

# The manual pages of the programs (docs/man) install to ${CMAKE_INSTALL_MANDIR}/man1 beside these rules.

# Debian wants the copyright notice and a changelog compressed without a timestamp in the package's doc folder
# (changelog.gz: the package is native, its version has no Debian revision).
set(RESURGO_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(packaging/changelog.in ${RESURGO_CHANGELOG} @ONLY)
execute_process(COMMAND gzip -9nf ${RESURGO_CHANGELOG} COMMAND_ERROR_IS_FATAL ANY)
install(FILES packaging/copyright ${RESURGO_CHANGELOG}.gz DESTINATION ${RESURGO_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME resurgo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Resurgo maintainers <maintainers@resurgo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bare-metal recovery console for disk images")
set(CPACK_PACKAGE_DESCRIPTION "Resurgo restores whole disks and partitions from VHD images
and from a backup server's streams, on a recovery medium or a running
system. The package holds the recovery console (a Qt wizard),
resurgo-cli for scripted restores and image work, resurgo-image-writer
and resurgo-backup-server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from the binaries (dpkg-shlibdeps); the tools the programs run come from here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ntfs-3g mounts and lists Windows volumes, iproute2 sets addresses and routes, mount unmounts network drives.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ntfs-3g, iproute2, mount")
# DHCP for the network page; network drives through the kernel's CIFS client or, without it, rclone over FUSE;
# the command prompt in a terminal on X or on a new virtual console (openvt); the window manager of a bare display.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "isc-dhcp-client, cifs-utils, rclone, fuse3, xterm | x-terminal-emulator, kbd, openbox")
include(CPack)
