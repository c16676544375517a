# Run by cpack after it has packed (CPACK_POST_BUILD_SCRIPTS): packs its
# .deb and .zip files again so that their bytes depend on what they hold
# alone. CPack's own archives take the members' modes from the umask and
# their order from the file system (their times it takes from
# SOURCE_DATE_EPOCH). A .deb is unpacked and built again by dpkg-deb, which
# sorts its members, owns them by root and times its ar members at
# SOURCE_DATE_EPOCH, after every mode is set to 755 or 644; a zip is packed
# again by cmake/pack-zip.py, which does the same for zips.
#
# CPACK_KALVORAN_SOURCE_DATE_EPOCH is the source's last change, used where
# cpack runs without SOURCE_DATE_EPOCH; CPACK_KALVORAN_PYTHON and
# CPACK_KALVORAN_PACK_ZIP run the zip packer.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  set(epoch ${CPACK_KALVORAN_SOURCE_DATE_EPOCH})
endif()

# Modes as a fresh install under umask 022 gives them.
function(fixed_modes folder)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${folder}/*")
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
      continue()
    elseif(IS_DIRECTORY "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    else()
      execute_process(COMMAND test -x "${entry}" RESULT_VARIABLE notRunnable)
      if(notRunnable)
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      else()
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
          WORLD_READ WORLD_EXECUTE)
      endif()
    endif()
  endforeach()
  file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Packing again failed: ${ARGN}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(folder "${package}" DIRECTORY)
  set(work "${folder}/repack")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  if(package MATCHES "\\.deb$")
    run(dpkg-deb -R "${package}" "${work}/root")
    fixed_modes("${work}/root")
    set(repacked "${work}/package.deb")
    run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      dpkg-deb --root-owner-group -Zxz --build "${work}/root" "${repacked}")
  elseif(package MATCHES "\\.zip$")
    file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${work}/root")
    file(GLOB top LIST_DIRECTORIES true "${work}/root/*")
    list(LENGTH top topCount)
    if(NOT topCount EQUAL 1 OR NOT IS_DIRECTORY "${top}")
      message(FATAL_ERROR "${package} does not hold one folder")
    endif()
    set(repacked "${work}/package.zip")
    run(${CPACK_KALVORAN_PYTHON} ${CPACK_KALVORAN_PACK_ZIP} "${repacked}" "${top}" ${epoch})
  else()
    message(FATAL_ERROR "No way to pack ${package} again")
  endif()
  file(RENAME "${repacked}" "${package}")
  file(REMOVE_RECURSE "${work}")
endforeach()
