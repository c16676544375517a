# Installing on Debian, and the Debian package of both programs.

# Manual pages and the changelog go into the package compressed, as Debian
# keeps them; -n leaves out the time stamp so the bytes depend on the text alone.
include(GNUInstallDirs)
# The documents go to DATAROOTDIR/doc/kalvoran, after the package, unless the
# builder names another folder: GNUInstallDirs would take the project's name,
# Kalvoran, where its cache entry is left empty.
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/kalvoran")
  GNUInstallDirs_get_absolute_install_dir(CMAKE_INSTALL_FULL_DOCDIR CMAKE_INSTALL_DOCDIR DOCDIR)
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressedDocs)
foreach(page kalvoran.1 kalvoran-texture.1)
  configure_file(docs/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${GZIP_PROGRAM} -9nf -k ${PROJECT_BINARY_DIR}/man/${page}
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND compressedDocs ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/NEWS.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/NEWS > ${PROJECT_BINARY_DIR}/NEWS.gz
  DEPENDS NEWS
  COMMENT "Compressing NEWS")
add_custom_target(compressed_docs ALL DEPENDS ${compressedDocs} ${PROJECT_BINARY_DIR}/changelog.gz
  ${PROJECT_BINARY_DIR}/NEWS.gz)

install(TARGETS kalvoran kalvoran-texture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${compressedDocs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The default texture, for a folder to start from: cp it as texture.dat.
install(FILES ${PROJECT_BINARY_DIR}/texture.dat DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvoran)
install(FILES README.md ${PROJECT_BINARY_DIR}/NEWS.gz ${PROJECT_BINARY_DIR}/changelog.gz packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The desktop's entry, icon and metainfo.
include(cmake/desktop-entry.cmake)

# A Debian package of both programs; dpkg-shlibdeps derives the runtime
# dependencies from the libraries they actually link. It cannot see those
# that kalvoran-texture opens on demand (libheif, libjxl: the ON_DEMAND
# lines of tools/decoders/picture-formats.cmake), so their packages are
# named here, and cpack adds what dpkg-shlibdeps finds to them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvoran)
set(CPACK_PACKAGE_CONTACT "Kalvoran developers <maintainers@users.noreply.c-seed-e98127d4.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive editor for one bicubic Bezier surface patch")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Drag the control points of a textured bicubic Bezier patch with the mouse.\n kalvoran-texture turns ${KALVORAN_FORMATS_READ_AND}\n pictures into the editor's texture files, phones' HEIC photographs among\n them.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
list(JOIN KALVORAN_ON_DEMAND_PACKAGES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Stripped programs; the debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
# Software rendering where the machine has no other OpenGL driver.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
include(cmake/reproducible-package-rules.cmake)
include(CPack)
