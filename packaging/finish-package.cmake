# Run by cpack on the staged tree, after the install and before the archive
# is made.
set(arcut_root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT EXISTS ${arcut_root}/bin/arcut)
  message(FATAL_ERROR "no arcut in the staged tree ${arcut_root}")
endif()
# The compiler's and the start-up objects' version strings: lintian asks
# for them to go.
execute_process(COMMAND ${CPACK_ARCUT_STRIP} --remove-section=.comment ${arcut_root}/bin/arcut
                COMMAND_ERROR_IS_FATAL ANY)
# Lintian reads the overrides, each with its reason, from the package itself.
# Copied, not installed: an install here would go below DESTDIR once more.
set(arcut_overrides ${arcut_root}/share/lintian/overrides)
file(MAKE_DIRECTORY ${arcut_overrides})
file(CHMOD ${arcut_root}/share/lintian ${arcut_overrides}
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
file(COPY_FILE ${CPACK_ARCUT_SOURCE_DIR}/packaging/lintian-overrides ${arcut_overrides}/arcut)
file(CHMOD ${arcut_overrides}/arcut PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
