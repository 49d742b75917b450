# The Debian package: `cpack -G DEB` in the release build folder writes
# arcut_<version>_<arch>.deb there.
set(CPACK_PACKAGE_NAME arcut)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the arcut developers")
set(CPACK_PACKAGE_CONTACT "arcut developers <arcut@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut an LZH, ARJ or ZIP archive into smaller archives")
set(CPACK_PACKAGE_DESCRIPTION
    "arcut cuts one LZH, ARJ or ZIP archive into several smaller archives,
none larger than a size given, for spreading an archive over floppy disks,
e-mail attachments or any size-limited medium. Members are copied byte for
byte, never recompressed; each part is a whole archive that its ordinary
archiver reads on its own; the source is never changed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jlha-utils, lhasa, arj, unzip, zip, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What only the package has (the lintian overrides, the binary without the
# .comment section that the start-up objects add) is put into the staged
# tree after the install, so that `cmake --install` leaves it out.
set(CPACK_ARCUT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ARCUT_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish-package.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/package-modes.cmake)
# Read by cpack when it runs: dates the package by the commit.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/package-date.cmake)
include(CPack)
