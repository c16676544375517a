# The Windows release: a zip of both programs with the README, the licence
# and a default texture.dat, all in one folder that the user unpacks and
# runs from.

install(TARGETS kalvoran kalvoran-texture RUNTIME DESTINATION .)
install(FILES README.md LICENSE ${PROJECT_BINARY_DIR}/texture.dat DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kalvoran)
set(CPACK_PACKAGE_FILE_NAME kalvoran-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
