# The formats kalvoran-texture reads and the libraries that decode them, for
# the tool, its fuzzers and the scripts that make their seeds: included by
# the top folder, so that tools/ and fuzz/ see the same.
#
# KALVORAN_READ_FORMATS: the formats of src/picture_format_table.h whose row
# names a decoder (READ(...)), in the table's order; each is decoded by
# tools/decoders/FORMAT_decoder.cpp.
# KALVORAN_DECODER_SOURCES: those files, from tools/.
# picture_libraries: a target of the decoder libraries, to link.

file(STRINGS ${PROJECT_SOURCE_DIR}/src/picture_format_table.h formatRows REGEX "^PICTURE_FORMAT\\([a-zA-Z0-9]+, .*READ\\(")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/picture_format_table.h)
set(KALVORAN_READ_FORMATS)
set(KALVORAN_DECODER_SOURCES)
foreach(row IN LISTS formatRows)
  string(REGEX REPLACE "^PICTURE_FORMAT\\(([a-zA-Z0-9]+),.*" "\\1" format "${row}")
  list(APPEND KALVORAN_READ_FORMATS ${format})
  list(APPEND KALVORAN_DECODER_SOURCES decoders/${format}_decoder.cpp)
endforeach()
if(NOT KALVORAN_READ_FORMATS)
  message(FATAL_ERROR "src/picture_format_table.h names no format with a decoder")
endif()

# The decoder libraries, each the one made for its format, libexif for the
# EXIF orientation and zlib for the PNG decoder's own inflating. giflib has
# no pkg-config file.
pkg_check_modules(PICTURE_LIBRARIES REQUIRED IMPORTED_TARGET
  libpng libjpeg libwebp libwebpdemux libtiff-4 libheif libexif zlib)
find_package(GIF 5 REQUIRED)
add_library(picture_libraries INTERFACE)
target_link_libraries(picture_libraries INTERFACE PkgConfig::PICTURE_LIBRARIES GIF::GIF)
