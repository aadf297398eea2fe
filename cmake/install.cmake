# What `cmake --install` lays out under the prefix, in the GNU layout: the two programs (and the
# companion of the command-line tool, under libexec), and for
# the desktop the program's entry, the signed-file type, icons, AppStream metainfo, manual pages
# and bash completion.
include(GNUInstallDirs)

# The desktop id names the .desktop entry, the MIME package, the icon and the metainfo; the
# program registers the same id per user (app/file_type.h).
set(QUILLORA_APP_ID "example.quillora.Quillora")
set(QUILLORA_MIME_ICON "application-x-quillora-signaturefile")
# Date of the release named by the project version: metainfo, manual pages, Debian changelog.
set(QUILLORA_RELEASE_DATE "2026-12-15")

set(_pkg "${PROJECT_SOURCE_DIR}/packaging")
set(_gen "${CMAKE_BINARY_DIR}/packaging")

# The version goes into the programs' --version; only their main files see it.
foreach(_target quillora quillora-cli)
  if(TARGET ${_target})
    get_target_property(_dir ${_target} SOURCE_DIR)
    set_property(SOURCE "${_dir}/main.cpp" TARGET_DIRECTORY ${_target} APPEND PROPERTY
                 COMPILE_DEFINITIONS "QUILLORA_VERSION=\"${PROJECT_VERSION}\"")
  endif()
endforeach()
# The installed program finds its system files from its own folder (app/file_type.cpp).
if(TARGET quillora_app)
  file(RELATIVE_PATH _data_from_bin "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}")
  set_property(SOURCE "${PROJECT_SOURCE_DIR}/app/file_type.cpp" TARGET_DIRECTORY quillora_app APPEND PROPERTY
               COMPILE_DEFINITIONS "QUILLORA_DATA_FROM_BIN=\"${_data_from_bin}\"")
endif()

foreach(_page quillora.1 quillora-cli.1)
  configure_file("${_pkg}/man/${_page}.in" "${_gen}/${_page}" @ONLY)
endforeach()
configure_file("${_pkg}/${QUILLORA_APP_ID}.metainfo.xml.in" "${_gen}/${QUILLORA_APP_ID}.metainfo.xml" @ONLY)

install(TARGETS quillora-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS quillora-cli-extra RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/quillora")
install(FILES "${_gen}/quillora-cli.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_pkg}/completion/quillora-cli" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

if(TARGET quillora)
  install(TARGETS quillora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${_gen}/quillora.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${_pkg}/${QUILLORA_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${_pkg}/${QUILLORA_APP_ID}.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages")
  install(FILES "${_gen}/${QUILLORA_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
  set(_icons "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
  install(FILES "${_pkg}/icons/quillora.svg" DESTINATION "${_icons}/scalable/apps" RENAME "${QUILLORA_APP_ID}.svg")
  install(FILES "${_pkg}/icons/signed-file.svg" DESTINATION "${_icons}/scalable/mimetypes"
          RENAME "${QUILLORA_MIME_ICON}.svg")
  foreach(_size 16 22 24 32 48 64 128 256)
    install(FILES "${_pkg}/icons/${_size}/quillora.png" DESTINATION "${_icons}/${_size}x${_size}/apps"
            RENAME "${QUILLORA_APP_ID}.png")
    install(FILES "${_pkg}/icons/${_size}/signed-file.png" DESTINATION "${_icons}/${_size}x${_size}/mimetypes"
            RENAME "${QUILLORA_MIME_ICON}.png")
  endforeach()
endif()

# The verifier page, one HTML file that checks a signed file in any browser (scripts/dev.sh web
# builds it; the package preset names it).
set(QUILLORA_WEB_PAGE "" CACHE FILEPATH "The verifier page installed as share/quillora/quillora-verify.html (empty: none)")
if(QUILLORA_WEB_PAGE)
  install(FILES "${QUILLORA_WEB_PAGE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/quillora" RENAME quillora-verify.html)
endif()

# The package is made from ordinary builds only, not from sanitizer or fuzzing ones.
if(QUILLORA_BUILD_TESTS AND NOT QUILLORA_INSTRUMENTED)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tests/packaging" "${CMAKE_BINARY_DIR}/tests/packaging")
endif()
