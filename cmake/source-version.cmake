# The version of the source being built and the time of its last change,
# from git where the source is a clone of its own, else from the file
# VERSION that scripts/release puts into its tarball. Sets:
#
#   KALVORAN_RELEASE            the release that NEWS names first, 0.2.0
#   KALVORAN_VERSION            the release itself at its tag v0.2.0; past the
#                               tag the commit's date and hash after a +,
#                               0.2.0+git20261220.abc1234; before the tag
#                               (not made yet) the same after a ~,
#                               0.2.0~git20261219.bab8145, which Debian's
#                               versions sort before 0.2.0 itself
#   KALVORAN_COMMIT             the commit's full hash
#   KALVORAN_SOURCE_DATE_EPOCH  the commit's time, in seconds since 1970
#   KALVORAN_VERSION_FILES      git's files whose change changes these
#
# Uncommitted changes are not named. Included by CMakeLists.txt before
# project(), and run by scripts/release as a script:
#   cmake -DKALVORAN_SOURCE_DIR=DIR -P cmake/source-version.cmake
# which prints "version V", "commit H" and "date E", a line each: the
# tarball's VERSION file.

if(NOT KALVORAN_SOURCE_DIR)
  get_filename_component(KALVORAN_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

file(STRINGS "${KALVORAN_SOURCE_DIR}/NEWS" newsTop LIMIT_COUNT 1)
if(NOT newsTop MATCHES "^Kalvoran ([0-9]+\\.[0-9]+\\.[0-9]+)( |$)")
  message(FATAL_ERROR "NEWS starts with '${newsTop}', not 'Kalvoran VERSION' for the newest release")
endif()
set(KALVORAN_RELEASE ${CMAKE_MATCH_1})
set(KALVORAN_VERSION_FILES "${KALVORAN_SOURCE_DIR}/NEWS")

function(kalvoran_git out)
  execute_process(COMMAND ${KALVORAN_GIT} ${ARGN} WORKING_DIRECTORY "${KALVORAN_SOURCE_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    set(${out} "${output}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# A clone of its own: a tarball unpacked inside some other clone is not one.
find_program(KALVORAN_GIT git)
set(topLevel "")
if(KALVORAN_GIT)
  kalvoran_git(topLevel rev-parse --show-toplevel)
endif()
get_filename_component(sourceReal "${KALVORAN_SOURCE_DIR}" REALPATH)
if(topLevel)
  get_filename_component(topLevel "${topLevel}" REALPATH)
endif()

if(topLevel STREQUAL sourceReal)
  kalvoran_git(KALVORAN_COMMIT rev-parse HEAD)
  kalvoran_git(KALVORAN_SOURCE_DATE_EPOCH log -1 --format=%ct HEAD)
  # The commit's date in UTC, whatever the machine's time zone.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
    ${KALVORAN_GIT} log -1 --date=format-local:%Y%m%d --format=%cd HEAD
    WORKING_DIRECTORY "${KALVORAN_SOURCE_DIR}" OUTPUT_VARIABLE commitDay OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT KALVORAN_COMMIT OR NOT KALVORAN_SOURCE_DATE_EPOCH OR NOT commitDay)
    message(FATAL_ERROR "git found no commit in ${KALVORAN_SOURCE_DIR}")
  endif()
  string(SUBSTRING "${KALVORAN_COMMIT}" 0 7 shortCommit)
  # A release tag newer than NEWS's release below this commit means NEWS
  # lacks the entry of the release that the commit follows.
  kalvoran_git(mergedTags tag --merged HEAD --list "v[0-9]*")
  string(REPLACE "\n" ";" mergedTags "${mergedTags}")
  foreach(tag IN LISTS mergedTags)
    string(REGEX REPLACE "^v" "" tagVersion "${tag}")
    if(tagVersion VERSION_GREATER KALVORAN_RELEASE)
      message(FATAL_ERROR "The tag ${tag} is older than this commit, yet NEWS names ${KALVORAN_RELEASE} "
        "as the newest release: NEWS needs an entry for the next one.")
    endif()
  endforeach()
  kalvoran_git(tagCommit rev-parse -q --verify "refs/tags/v${KALVORAN_RELEASE}^{commit}")
  set(pastTag FALSE)
  if(tagCommit AND NOT tagCommit STREQUAL KALVORAN_COMMIT)
    execute_process(COMMAND ${KALVORAN_GIT} merge-base --is-ancestor ${tagCommit} HEAD
      WORKING_DIRECTORY "${KALVORAN_SOURCE_DIR}" RESULT_VARIABLE notPast)
    if(notPast EQUAL 0)
      set(pastTag TRUE)
    endif()
  endif()
  if(tagCommit STREQUAL KALVORAN_COMMIT)
    set(KALVORAN_VERSION ${KALVORAN_RELEASE})
  elseif(pastTag)
    set(KALVORAN_VERSION ${KALVORAN_RELEASE}+git${commitDay}.${shortCommit})
  else()
    set(KALVORAN_VERSION ${KALVORAN_RELEASE}~git${commitDay}.${shortCommit})
  endif()

  # A commit, a checkout or a new tag changes what git says: CMake runs
  # again at the next build.
  kalvoran_git(headRef symbolic-ref -q HEAD)
  foreach(path HEAD packed-refs refs/tags ${headRef})
    kalvoran_git(gitPath rev-parse --path-format=absolute --git-path ${path})
    if(gitPath AND EXISTS "${gitPath}")
      list(APPEND KALVORAN_VERSION_FILES "${gitPath}")
    endif()
  endforeach()
elseif(EXISTS "${KALVORAN_SOURCE_DIR}/VERSION")
  file(STRINGS "${KALVORAN_SOURCE_DIR}/VERSION" versionLines)
  foreach(line IN LISTS versionLines)
    if(line MATCHES "^version (.+)$")
      set(KALVORAN_VERSION ${CMAKE_MATCH_1})
    elseif(line MATCHES "^commit ([0-9a-f]+)$")
      set(KALVORAN_COMMIT ${CMAKE_MATCH_1})
    elseif(line MATCHES "^date ([0-9]+)$")
      set(KALVORAN_SOURCE_DATE_EPOCH ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT KALVORAN_VERSION OR NOT KALVORAN_COMMIT OR NOT KALVORAN_SOURCE_DATE_EPOCH)
    message(FATAL_ERROR "${KALVORAN_SOURCE_DIR}/VERSION lacks its version, commit or date line")
  endif()
  if(NOT KALVORAN_VERSION MATCHES "^${KALVORAN_RELEASE}([~+]git[0-9]+\\.[0-9a-f]+)?$")
    message(FATAL_ERROR "${KALVORAN_SOURCE_DIR}/VERSION names ${KALVORAN_VERSION}, not a version of "
      "${KALVORAN_RELEASE}, the release that NEWS names first")
  endif()
  list(APPEND KALVORAN_VERSION_FILES "${KALVORAN_SOURCE_DIR}/VERSION")
else()
  message(FATAL_ERROR "${KALVORAN_SOURCE_DIR} is neither a git clone nor a release's tarball with its VERSION "
    "file, so nothing says which source it is: build from a clone, or from the tarball that "
    "scripts/release makes.")
endif()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(line "version ${KALVORAN_VERSION}" "commit ${KALVORAN_COMMIT}" "date ${KALVORAN_SOURCE_DATE_EPOCH}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
  endforeach()
endif()
