# `cpack` (scripts/dev.sh package) makes the Debian package quillora_<version>_<arch>.deb from
# the install rules of cmake/install.cmake, installed under /usr. Its dependencies come from
# dpkg-shlibdeps; it needs no maintainer scripts, since dpkg's triggers refresh the MIME
# database, the desktop entry cache and the icon cache. With SOURCE_DATE_EPOCH set, two packages
# of the same build are byte-identical.
set(QUILLORA_PACKAGE_MAINTAINER "Quillora developers <developers@quillora.example>"
    CACHE STRING "Maintainer field of the Debian package")

execute_process(COMMAND date -u -R -d "${QUILLORA_RELEASE_DATE}"
                OUTPUT_VARIABLE QUILLORA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
# Debian keeps these under the package's name; the package's staging step compresses them and
# the manual pages (cmake/package_staging.cmake).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quillora")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quillora")
set(CPACK_PACKAGE_VENDOR "Quillora")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUILLORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign files and check signed files")
# Lines of the long description stay within 79 characters, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
    "Quillora signs any file and keeps a verifiable record of who approved it:
private signatures certified by a company certificate, which a root key
certifies, and signed files (*.SF) with the document's description and
hash, optionally the document itself, every signature with its verdict,
the people still to sign, and comments.

This package holds the desktop program quillora, the command-line tool
quillora-cli, and a page that checks a signed file in any browser, offline
(/usr/share/quillora/quillora-verify.html), to send along with signed files.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package_staging.cmake")

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quillora.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time: dpkg-shlibdeps cannot see them.
if(TARGET quillora)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

include(CPack)
