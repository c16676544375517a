# Read by cpack for every package it makes (CPACK_PROJECT_CONFIG_FILE).
# Time stamps are the source's last change where SOURCE_DATE_EPOCH is not
# set, so that `cpack` alone packs reproducibly; and CPack's source package
# is refused, since it would pack the build trees with the source.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_KALVORAN_SOURCE_DATE_EPOCH})
endif()
if(CPACK_SOURCE_INSTALLED_DIRECTORIES OR CPACK_INSTALLED_DIRECTORIES)
  message(FATAL_ERROR "CPack makes no source package of Kalvoran: scripts/release makes the source's tarball, "
    "from git, with the file that names its version.")
endif()
