# The Windows release: a zip of both programs with a README for Windows
# users, the licence and a default texture.dat, all in one folder that the
# user unpacks and runs from, and a folder licences/ with the licence of
# each library linked into the programs and a README that lists them.

install(TARGETS kalvoran kalvoran-texture RUNTIME DESTINATION .)
configure_file(docs/windows-readme.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/README.txt LICENSE ${PROJECT_BINARY_DIR}/texture.dat DESTINATION .)

# scripts/build-windows-libraries leaves each library's licence in
# share/licenses of the libraries' folder, with a list of them that this
# reads: a line a library, its licence file's name, its Debian source
# package, that one's version and the licence, separated by tabs.
list(GET CMAKE_FIND_ROOT_PATH 0 windowsLibraries)
set(licenceList ${windowsLibraries}/share/licenses/libraries)
if(NOT EXISTS ${licenceList})
  message(FATAL_ERROR "No list of the libraries' licences in ${licenceList}: "
    "scripts/build-windows-libraries writes it.")
endif()
# Libraries built anew make a new list, and the README follows it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licenceList})

function(padded text width out)
  string(LENGTH "${text}" length)
  math(EXPR missing "${width} - ${length}")
  if(missing LESS 1)
    set(missing 1)
  endif()
  string(REPEAT " " ${missing} pad)
  set(${out} "${text}${pad}" PARENT_SCOPE)
endfunction()

file(STRINGS ${licenceList} licenceLines)
set(licenceFiles ${windowsLibraries}/share/licenses/mingw-w64.txt)
set(libraryRows "")
foreach(line IN LISTS licenceLines)
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields fieldCount)
  if(NOT fieldCount EQUAL 4)
    message(FATAL_ERROR "${licenceList} has a line without four fields: ${line}")
  endif()
  list(GET fields 0 file)
  list(GET fields 1 sourcePackage)
  list(GET fields 2 debianVersion)
  list(GET fields 3 licence)
  list(APPEND licenceFiles ${windowsLibraries}/share/licenses/${file}.txt)
  padded("${file}.txt" 20 column1)
  padded("${sourcePackage} ${debianVersion}" 34 column2)
  list(APPEND libraryRows "  ${column1}${column2}${licence}")
endforeach()
string(JOIN "\n" KALVORAN_WINDOWS_LIBRARY_TABLE ${libraryRows})
configure_file(docs/windows-licences.txt ${PROJECT_BINARY_DIR}/licences/README.txt @ONLY)
# install(FILES) fails the packing if a licence file is missing.
install(FILES ${PROJECT_BINARY_DIR}/licences/README.txt ${licenceFiles} DESTINATION licences)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kalvoran)
set(CPACK_PACKAGE_FILE_NAME kalvoran-${KALVORAN_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(cmake/reproducible-package-rules.cmake)
include(CPack)
