# The formats kalvoran-texture reads and the libraries that decode them, for
# the tool, its fuzzers and the scripts that make their seeds: included by
# the top folder, so that tools/ and fuzz/ see the same.
#
# KALVORAN_READ_FORMATS: the formats of src/picture_format_table.h whose row
# names a decoder (READ(decodeName, ...)), in the table's order.
# KALVORAN_READ_FORMAT_NAMES: their names as the tool's messages give them.
# KALVORAN_MEDIA_TYPES_format: the media types of each, as its row gives them.
# KALVORAN_FORMATS_READ_OR, KALVORAN_FORMATS_READ_AND: those names as a
# sentence lists them, "PNG, JPEG, ... or AVIF", for the documents that the
# build writes (the manual page, the Windows README, the Debian package's
# description); README.md and docs/texture-tool.md are kept to the table by
# scripts/write-format-lists.
# KALVORAN_DECODER_SOURCES: the decoders' files, from tools/: decodeName's
# decoders/name_decoder.cpp, Name lowered whole (decodeJpegXl is
# jpegxl_decoder.cpp), and its helpers, decoders/name_*.cpp; a decoder's
# name has no underscore, so that no decoder's helpers take another's files.
# picture_libraries: a target of the decoder libraries, to link: those of
# the decoders that load theirs on demand only as headers and definitions.
# KALVORAN_ON_DEMAND_DECODERS: those decoders in this build (see ON_DEMAND
# below), KALVORAN_ON_DEMAND_PACKAGES the Debian packages of their
# libraries, which the Debian package depends on by name.

file(STRINGS ${PROJECT_SOURCE_DIR}/src/picture_format_table.h formatRows REGEX "^PICTURE_FORMAT\\([a-zA-Z0-9]+, .*READ\\(")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/picture_format_table.h)
set(KALVORAN_READ_FORMATS)
set(KALVORAN_READ_FORMAT_NAMES)
set(KALVORAN_DECODER_SOURCES)
set(decoderFiles)
foreach(row IN LISTS formatRows)
  string(REGEX REPLACE "^PICTURE_FORMAT\\(([a-zA-Z0-9]+),.*" "\\1" format "${row}")
  string(REGEX REPLACE "^PICTURE_FORMAT\\([a-zA-Z0-9]+, *\"[a-z]+\", *\"([^\"]+)\",.*" "\\1" displayName "${row}")
  string(REGEX REPLACE ".*READ\\(decode([A-Z][a-zA-Z0-9]*),.*" "\\1" decoder "${row}")
  if(NOT row MATCHES "READ\\(decode[A-Za-z0-9]+, *\"[^\"]*\", *HEADER_[A-Z]+, *\"(image/[^\"]+)\"\\)")
    message(FATAL_ERROR "the row of ${format} names no media types in its READ()")
  endif()
  string(REPLACE " " ";" KALVORAN_MEDIA_TYPES_${format} "${CMAKE_MATCH_1}")
  string(TOLOWER ${decoder} lowered)
  set(decoderName_${lowered} ${decoder})
  set(decoder ${lowered})
  list(APPEND KALVORAN_READ_FORMATS ${format})
  list(APPEND KALVORAN_READ_FORMAT_NAMES "${displayName}")
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tools/decoders/${decoder}_decoder.cpp)
    message(FATAL_ERROR "the row of ${format} names a decoder, which has no tools/decoders/${decoder}_decoder.cpp")
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tools
    ${PROJECT_SOURCE_DIR}/tools/decoders/${decoder}_*.cpp)
  list(APPEND KALVORAN_DECODER_SOURCES ${helpers})
  list(APPEND decoderFiles ${decoder})
  list(APPEND formatDecoders "${format}=${decoder}")
endforeach()
list(REMOVE_DUPLICATES KALVORAN_DECODER_SOURCES)
list(REMOVE_DUPLICATES decoderFiles)
if(NOT KALVORAN_READ_FORMATS)
  message(FATAL_ERROR "src/picture_format_table.h names no format with a decoder")
endif()
foreach(join or and)
  set(names ${KALVORAN_READ_FORMAT_NAMES})
  list(POP_BACK names last)
  list(JOIN names ", " list)
  string(TOUPPER ${join} JOIN)
  set(KALVORAN_FORMATS_READ_${JOIN} "${list} ${join} ${last}")
endforeach()

# The libraries of a decoder (its file's name) or of what several decoders
# share: see the lines below.
set(pictureLibraryOwners)
function(picture_libraries owner)
  cmake_parse_arguments(PARSE_ARGV 1 library "ON_DEMAND" "NAME" "PKG_CONFIG;CMAKE_PACKAGE;DEBIAN;RUNTIME;TESTS;WINDOWS")
  set(pictureLibraryOwners ${pictureLibraryOwners} ${owner} PARENT_SCOPE)
  set(libraryName_${owner} "${library_NAME}" PARENT_SCOPE)
  set(onDemand_${owner} ${library_ON_DEMAND} PARENT_SCOPE)
  set(modules_${owner} ${library_PKG_CONFIG} PARENT_SCOPE)
  set(runtime_${owner} ${library_RUNTIME} PARENT_SCOPE)
  set(picturePackages ${picturePackages} ${library_CMAKE_PACKAGE} PARENT_SCOPE)
endfunction()

# The libraries, a line each (scripts/install-packages and
# tests/package_test.sh read the lines too, through
# scripts/lib/picture-libraries.sh, so each stays on one line): for a
# decoder's file name, or for what several decoders share (decoder_support,
# exif_orientation), the name its users know a decoder's library by (NAME,
# for the sandbox's messages: "libpng crashed on this file"), its pkg-config modules (PKG_CONFIG) or CMake package
# (CMAKE_PACKAGE, where the library has no pkg-config file), the Debian
# packages to build with (DEBIAN), the packages of the libraries the
# programs then link (RUNTIME, which the Debian package depends on), the
# Debian packages of the tools that the tests make and judge its pictures
# with (TESTS), and the Debian source packages that
# scripts/build-windows-libraries builds for the Windows programs (WINDOWS).
# ON_DEMAND, first, marks a decoder whose libraries the tool does not link
# but opens (dlopen, by the sonames its pkg-config modules' libraries give)
# when a picture of its formats is first to be decoded: libheif and libjxl
# bring some fifteen codec libraries and run initialisers that cost every
# run of the tool some 10 ms, --version and a JPEG's import included. It
# needs PKG_CONFIG modules of shared libraries; where the build has none
# (the Windows programs, linked with static libraries) the decoder's
# libraries are linked as the others are.
# The encoders of export link libpng, libjpeg and libwebp too.
# clang-format off
picture_libraries(png               NAME libpng         PKG_CONFIG libpng zlib            DEBIAN libpng-dev zlib1g-dev  RUNTIME libpng16-16 zlib1g                                          WINDOWS zlib libpng1.6)
picture_libraries(jpeg              NAME libjpeg-turbo  PKG_CONFIG libjpeg                DEBIAN libjpeg62-turbo-dev    RUNTIME libjpeg62-turbo         TESTS libjpeg-turbo-progs           WINDOWS libjpeg-turbo)
picture_libraries(gif               NAME giflib         CMAKE_PACKAGE GIF                 DEBIAN libgif-dev             RUNTIME libgif7                                                     WINDOWS giflib)
picture_libraries(webp              NAME libwebp        PKG_CONFIG libwebp libwebpdemux   DEBIAN libwebp-dev            RUNTIME libwebp7 libwebpdemux2  TESTS webp                          WINDOWS libwebp)
picture_libraries(tiff              NAME libtiff        PKG_CONFIG libtiff-4              DEBIAN libtiff-dev            RUNTIME libtiff6                TESTS libtiff-tools                 WINDOWS tiff)
picture_libraries(heif ON_DEMAND    NAME libheif        PKG_CONFIG libheif                DEBIAN libheif-dev            RUNTIME libheif1                TESTS libheif-examples libavif-bin  WINDOWS libde265 dav1d libheif)
picture_libraries(jpegxl ON_DEMAND  NAME libjxl         PKG_CONFIG libjxl libjxl_threads  DEBIAN libjxl-dev             RUNTIME libjxl0.7               TESTS libjxl-tools                  WINDOWS brotli highway lcms2 jpeg-xl)
picture_libraries(exif_orientation                      PKG_CONFIG libexif                DEBIAN libexif-dev            RUNTIME libexif12                                                   WINDOWS libexif)
# clang-format on

foreach(decoder IN LISTS decoderFiles)
  if(NOT decoder IN_LIST pictureLibraryOwners OR libraryName_${decoder} STREQUAL "")
    message(FATAL_ERROR "tools/decoders/${decoder}_decoder.cpp has no picture_libraries(${decoder} NAME ...) line "
      "in tools/decoders/picture-formats.cmake")
  endif()
endforeach()

# The decoders loaded on demand in this build, each with the sonames of its
# libraries: read from the libraries that its pkg-config modules name, as
# the linker would have written them into the program. A decoder whose
# libraries are no shared objects with sonames is linked.
set(KALVORAN_ON_DEMAND_DECODERS)
set(KALVORAN_ON_DEMAND_PACKAGES)
set(linkedModules)
set(onDemandModules)
foreach(owner IN LISTS pictureLibraryOwners)
  set(sonames_${owner})
  if(onDemand_${owner} AND NOT WIN32 AND CMAKE_OBJDUMP)
    pkg_check_modules(ON_DEMAND_${owner} REQUIRED ${modules_${owner}})
    foreach(library IN LISTS ON_DEMAND_${owner}_LINK_LIBRARIES)
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dynamic ERROR_QUIET)
      if(NOT dynamic MATCHES "\n *SONAME +([^ \n]+)")
        message(STATUS "${library} has no soname: the ${owner} decoder links its libraries")
        set(sonames_${owner})
        break()
      endif()
      list(APPEND sonames_${owner} ${CMAKE_MATCH_1})
    endforeach()
  endif()
  if(sonames_${owner})
    list(APPEND KALVORAN_ON_DEMAND_DECODERS ${owner})
    list(APPEND KALVORAN_ON_DEMAND_PACKAGES ${runtime_${owner}})
    list(APPEND onDemandModules ${modules_${owner}})
  else()
    list(APPEND linkedModules ${modules_${owner}})
  endif()
endforeach()

# The library each format read is decoded by, for decoderLibraryName, and
# the sonames that loadDecoderLibrary opens for the formats of a decoder
# loaded on demand.
string(CONCAT decoderLibraryRows "// Written by tools/decoders/picture-formats.cmake from its lines: the library\n"
  "// that decodes each format the tool reads, DECODER_LIBRARY(format, name),\n"
  "// and, where its decoder (decodeName) loads its libraries on demand, the\n"
  "// sonames to open, in order, ON_DEMAND_LIBRARY(format, Name, soname).\n")
foreach(pair IN LISTS formatDecoders)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 format)
  list(GET pair 1 decoder)
  string(APPEND decoderLibraryRows "DECODER_LIBRARY(${format}, \"${libraryName_${decoder}}\")\n")
  foreach(soname IN LISTS sonames_${decoder})
    string(APPEND decoderLibraryRows "ON_DEMAND_LIBRARY(${format}, ${decoderName_${decoder}}, \"${soname}\")\n")
  endforeach()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/decoder_libraries.h CONTENT "${decoderLibraryRows}" @ONLY)
pkg_check_modules(PICTURE_LIBRARIES REQUIRED IMPORTED_TARGET ${linkedModules})
add_library(picture_libraries INTERFACE)
target_link_libraries(picture_libraries INTERFACE PkgConfig::PICTURE_LIBRARIES)
if(KALVORAN_ON_DEMAND_DECODERS)
  # Their headers, and a definition for each (KALVORAN_ON_DEMAND_HEIF), for
  # decoder_support.cpp's tables; nothing to link but dlopen.
  pkg_check_modules(ON_DEMAND_LIBRARIES REQUIRED ${onDemandModules})
  target_include_directories(picture_libraries INTERFACE ${ON_DEMAND_LIBRARIES_INCLUDE_DIRS})
  target_compile_options(picture_libraries INTERFACE ${ON_DEMAND_LIBRARIES_CFLAGS_OTHER})
  target_compile_definitions(picture_libraries INTERFACE KALVORAN_ON_DEMAND_LIBRARIES)
  foreach(owner IN LISTS KALVORAN_ON_DEMAND_DECODERS)
    string(TOUPPER ${owner} OWNER)
    target_compile_definitions(picture_libraries INTERFACE KALVORAN_ON_DEMAND_${OWNER})
  endforeach()
  target_link_libraries(picture_libraries INTERFACE ${CMAKE_DL_LIBS})
endif()
foreach(package IN LISTS picturePackages)
  find_package(${package} REQUIRED)
  target_link_libraries(picture_libraries INTERFACE ${package}::${package})
endforeach()
