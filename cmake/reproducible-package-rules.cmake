# What the Debian package and the Windows zip share, included before
# CPack: the version that names the source, archives packed again so that
# their bytes depend on their contents alone (reproducible-package.cmake,
# which cpack runs when it has packed), and no source package from CPack,
# which would pack the build trees too: scripts/release makes the source
# tarball.
set(CPACK_PACKAGE_VERSION ${KALVORAN_VERSION})
# The packages of earlier versions go from the build tree, so that the
# README's commands find this version's alone.
file(GLOB packages ${PROJECT_BINARY_DIR}/kalvoran_*.deb ${PROJECT_BINARY_DIR}/kalvoran-*-windows-x86_64.zip)
foreach(package IN LISTS packages)
  get_filename_component(name "${package}" NAME)
  string(FIND "${name}" "kalvoran_${KALVORAN_VERSION}_" debOfThisVersion)
  string(FIND "${name}" "kalvoran-${KALVORAN_VERSION}-" zipOfThisVersion)
  if(NOT debOfThisVersion EQUAL 0 AND NOT zipOfThisVersion EQUAL 0)
    file(REMOVE "${package}")
  endif()
endforeach()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible-package.cmake)
set(CPACK_KALVORAN_SOURCE_DATE_EPOCH ${KALVORAN_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project-config.cmake)
if(CPACK_GENERATOR STREQUAL ZIP)
  find_program(KALVORAN_PYTHON python3 REQUIRED)
  set(CPACK_KALVORAN_PYTHON ${KALVORAN_PYTHON})
  set(CPACK_KALVORAN_PACK_ZIP ${PROJECT_SOURCE_DIR}/cmake/pack-zip.py)
endif()
