# The Windows release: a zip of both programs with the README, the licence
# and a default texture.dat, all in one folder that the user unpacks and
# runs from.

# The default texture comes from a kalvoran-texture that runs on the build
# machine: one built for it beside this build, or this build's own through
# the emulator that runs Windows programs there.
set(KALVORAN_PATTERN_TOOL "" CACHE FILEPATH
  "A kalvoran-texture that runs on the build machine, to write the default texture.dat")
if(KALVORAN_PATTERN_TOOL)
  set(patternTool ${KALVORAN_PATTERN_TOOL})
else()
  set(patternTool ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:kalvoran-texture>)
endif()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/texture.dat
  COMMAND ${patternTool} pattern -o ${PROJECT_BINARY_DIR}/texture.dat
  DEPENDS kalvoran-texture
  COMMENT "Writing the default texture.dat")
add_custom_target(default_texture ALL DEPENDS ${PROJECT_BINARY_DIR}/texture.dat)

install(TARGETS kalvoran kalvoran-texture RUNTIME DESTINATION .)
install(FILES README.md LICENSE ${PROJECT_BINARY_DIR}/texture.dat DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kalvoran)
set(CPACK_PACKAGE_FILE_NAME kalvoran-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
