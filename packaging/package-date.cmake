# Read by cpack each time it runs. The package's files and archive members
# carry SOURCE_DATE_EPOCH as their time, so that two builds of one commit give
# the same bytes: the commit's time, unless the caller set one; where the
# source is no git checkout (an unpacked tarball), NEWS's time, which the
# tarball keeps.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
set(arcut_epoch "")
find_program(ARCUT_GIT git)
if(ARCUT_GIT)
  # Only the source's own repository: a tarball unpacked inside some other
  # checkout must not take that one's commit.
  execute_process(COMMAND ${ARCUT_GIT} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${CPACK_ARCUT_SOURCE_DIR}
                  OUTPUT_VARIABLE arcut_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE arcut_failed ERROR_QUIET)
  if(NOT arcut_failed)
    file(REAL_PATH "${arcut_top}" arcut_top)
    file(REAL_PATH "${CPACK_ARCUT_SOURCE_DIR}" arcut_source)
  endif()
  if(NOT arcut_failed AND arcut_top STREQUAL arcut_source)
    execute_process(COMMAND ${ARCUT_GIT} log -1 --format=%ct
                    WORKING_DIRECTORY ${CPACK_ARCUT_SOURCE_DIR}
                    OUTPUT_VARIABLE arcut_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE arcut_failed ERROR_QUIET)
    if(arcut_failed)
      set(arcut_epoch "")
    endif()
  endif()
endif()
if(NOT arcut_epoch MATCHES "^[0-9]+$")
  file(TIMESTAMP ${CPACK_ARCUT_SOURCE_DIR}/NEWS arcut_epoch "%s" UTC)
endif()
set(ENV{SOURCE_DATE_EPOCH} ${arcut_epoch})
