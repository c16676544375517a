# The Windows release: a zip of both programs with a README for Windows
# users, the licence and a default texture.dat, all in one folder that the
# user unpacks and runs from.

install(TARGETS kalvoran kalvoran-texture RUNTIME DESTINATION .)
configure_file(docs/windows-readme.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/README.txt LICENSE ${PROJECT_BINARY_DIR}/texture.dat DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kalvoran)
set(CPACK_PACKAGE_FILE_NAME kalvoran-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
