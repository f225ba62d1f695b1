# Readies the shared libraries of an installed asset folder (its libs*
# folders): each is made 0644, and stripped of its debugging symbols when the
# install strips (cmake --install --strip, CPack's CPACK_STRIP_FILES). Run by
# the install rules with VARNEL_BUNDLE_DIR and VARNEL_STRIP set, before the
# library manifest is written.
if(NOT VARNEL_BUNDLE_DIR OR NOT IS_DIRECTORY "${VARNEL_BUNDLE_DIR}")
  message(FATAL_ERROR "BundleLibraries: VARNEL_BUNDLE_DIR (${VARNEL_BUNDLE_DIR}) is not a folder")
endif()
file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${VARNEL_BUNDLE_DIR}/libs*/*.so" "${VARNEL_BUNDLE_DIR}/libs*/*.so.*")
foreach(library IN LISTS libraries)
  if(IS_SYMLINK "${library}")
    continue()
  endif()
  file(CHMOD "${library}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(CMAKE_INSTALL_DO_STRIP AND VARNEL_STRIP)
    execute_process(COMMAND "${VARNEL_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note "${library}"
      RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "BundleLibraries: strip ${library}: ${error}")
    endif()
  endif()
endforeach()
