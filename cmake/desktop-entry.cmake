# The editor on a desktop: its entry in the menus and in "Open with" (which
# starts kalvoran-texture show), its icon in the hicolor theme, and its
# AppStream metainfo. The picture types the entry opens are the media types
# of the formats kalvoran-texture reads (KALVORAN_READ_FORMATS and
# KALVORAN_MEDIA_TYPES_format, from src/picture_format_table.h); the
# metainfo's releases are the changelog's entries.

set(KALVORAN_MIME_TYPES "")
set(KALVORAN_MEDIA_TYPES "")
foreach(format IN LISTS KALVORAN_READ_FORMATS)
  foreach(type IN LISTS KALVORAN_MEDIA_TYPES_${format})
    string(APPEND KALVORAN_MIME_TYPES "${type};")
    string(APPEND KALVORAN_MEDIA_TYPES "    <mediatype>${type}</mediatype>\n")
  endforeach()
endforeach()
string(REGEX REPLACE "\n$" "" KALVORAN_MEDIA_TYPES "${KALVORAN_MEDIA_TYPES}")

# The formats' names as messages give them: "PNG, JPEG, ... or JPEG XL".
set(KALVORAN_FORMAT_NAMES "${KALVORAN_FORMATS_READ_OR}")

# Where the project is published: the metainfo's home page and screenshot.
set(KALVORAN_HOMEPAGE "https://github.com/kalvoran/kalvoran" CACHE STRING "The project's home page, for the metainfo")
set(KALVORAN_SCREENSHOT_URL "https://raw.githubusercontent.com/kalvoran/kalvoran/main/docs/screenshot.png"
  CACHE STRING "Where docs/screenshot.png is published, for the metainfo")

# A release for each changelog entry, newest first, its items as a list:
#   kalvoran (VERSION) ...
#     * an item, perhaps on
#       several lines
#    -- Maintainer <address>  Day, DD Mon YYYY HH:MM:SS +ZZZZ
function(releases_from_changelog changelog out)
  # A semicolon would split a CMake list: each is held as a mark until the end.
  file(READ ${changelog} text)
  string(REPLACE ";" "@@semicolon@@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(releases "")
  set(items "")
  set(item "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^kalvoran \\(([^)]+)\\)")
      set(version ${CMAKE_MATCH_1})
      set(items "")
      set(item "")
    elseif(line MATCHES "^  \\* (.*)")
      if(NOT item STREQUAL "")
        list(APPEND items "${item}")
      endif()
      set(item "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^    +(.*)")
      string(APPEND item " ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ -- .*  [A-Za-z]+, ([0-9]+) ([A-Za-z]+) ([0-9]+) ")
      if(NOT item STREQUAL "")
        list(APPEND items "${item}")
      endif()
      set(day ${CMAKE_MATCH_1})
      list(FIND months ${CMAKE_MATCH_2} month)
      math(EXPR month "${month} + 1")
      set(year ${CMAKE_MATCH_3})
      if(month LESS 10)
        set(month 0${month})
      endif()
      if(day LESS 10)
        set(day 0${day})
      endif()
      string(APPEND releases "    <release version=\"${version}\" date=\"${year}-${month}-${day}\">\n"
        "      <description>\n        <ul>\n")
      foreach(entry IN LISTS items)
        string(REPLACE "&" "&amp;" entry "${entry}")
        string(REPLACE "<" "&lt;" entry "${entry}")
        string(REPLACE ">" "&gt;" entry "${entry}")
        string(APPEND releases "          <li>${entry}</li>\n")
      endforeach()
      string(APPEND releases "        </ul>\n      </description>\n    </release>\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" releases "${releases}")
  string(REPLACE "@@semicolon@@" ";" releases "${releases}")
  set(${out} "${releases}" PARENT_SCOPE)
endfunction()
releases_from_changelog(${PROJECT_SOURCE_DIR}/packaging/changelog KALVORAN_RELEASES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)

configure_file(packaging/kalvoran.desktop.in ${PROJECT_BINARY_DIR}/${KALVORAN_APP_ID}.desktop @ONLY)
configure_file(packaging/kalvoran.metainfo.xml.in ${PROJECT_BINARY_DIR}/${KALVORAN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${KALVORAN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${KALVORAN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 48x48 256x256)
  install(FILES packaging/icons/${size}/${KALVORAN_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()
install(FILES packaging/icons/scalable/${KALVORAN_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
