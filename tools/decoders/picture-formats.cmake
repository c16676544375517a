# The formats kalvoran-texture reads and the libraries that decode them, for
# the tool, its fuzzers and the scripts that make their seeds: included by
# the top folder, so that tools/ and fuzz/ see the same.
#
# KALVORAN_READ_FORMATS: the formats of src/picture_format_table.h whose row
# names a decoder (READ(decodeName, ...)), in the table's order.
# KALVORAN_DECODER_SOURCES: the decoders' files, from tools/: decodeName's
# decoders/name_decoder.cpp and its helpers, decoders/name_*.cpp.
# picture_libraries: a target of the decoder libraries, to link.

file(STRINGS ${PROJECT_SOURCE_DIR}/src/picture_format_table.h formatRows REGEX "^PICTURE_FORMAT\\([a-zA-Z0-9]+, .*READ\\(")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/picture_format_table.h)
set(KALVORAN_READ_FORMATS)
set(KALVORAN_DECODER_SOURCES)
foreach(row IN LISTS formatRows)
  string(REGEX REPLACE "^PICTURE_FORMAT\\(([a-zA-Z0-9]+),.*" "\\1" format "${row}")
  string(REGEX REPLACE ".*READ\\(decode([A-Z])([a-zA-Z0-9]*),.*" "\\1;\\2" decoder "${row}")
  list(GET decoder 0 first)
  list(GET decoder 1 rest)
  string(TOLOWER ${first} first)
  list(APPEND KALVORAN_READ_FORMATS ${format})
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tools/decoders/${first}${rest}_decoder.cpp)
    message(FATAL_ERROR "the row of ${format} names a decoder, which has no tools/decoders/${first}${rest}_decoder.cpp")
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tools
    ${PROJECT_SOURCE_DIR}/tools/decoders/${first}${rest}_*.cpp)
  list(APPEND KALVORAN_DECODER_SOURCES ${helpers})
endforeach()
list(REMOVE_DUPLICATES KALVORAN_DECODER_SOURCES)
if(NOT KALVORAN_READ_FORMATS)
  message(FATAL_ERROR "src/picture_format_table.h names no format with a decoder")
endif()

# The decoder libraries, each the one made for its format, libexif for the
# EXIF orientation and zlib for the PNG decoder's own inflating; libheif
# brings libde265 and dav1d. giflib has no pkg-config file.
pkg_check_modules(PICTURE_LIBRARIES REQUIRED IMPORTED_TARGET
  libpng libjpeg libwebp libwebpdemux libtiff-4 libexif zlib libheif)
find_package(GIF 5 REQUIRED)
add_library(picture_libraries INTERFACE)
target_link_libraries(picture_libraries INTERFACE PkgConfig::PICTURE_LIBRARIES GIF::GIF)
