# Writes the library manifest of an installed asset folder: every file below
# its libs* folders, by its path relative to the folder, with its SHA-256, so
# the loader checks each library it opens from the installed copy against the
# files that were installed. Run by the install rules with VARNEL_BUNDLE_DIR
# set to the installed asset folder; the manifest appears whole or not at all.
if(NOT VARNEL_BUNDLE_DIR OR NOT IS_DIRECTORY "${VARNEL_BUNDLE_DIR}")
  message(FATAL_ERROR "BundleManifest: VARNEL_BUNDLE_DIR (${VARNEL_BUNDLE_DIR}) is not a folder")
endif()
set(manifest "${VARNEL_BUNDLE_DIR}/libs/libs_manifest.json")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${VARNEL_BUNDLE_DIR}" "${VARNEL_BUNDLE_DIR}/libs*/*")
list(REMOVE_ITEM files "libs/libs_manifest.json" "libs/libs_manifest.json.part")
list(SORT files)
set(json "{")
set(separator "\n")
foreach(rel IN LISTS files)
  file(SHA256 "${VARNEL_BUNDLE_DIR}/${rel}" digest)
  string(REPLACE "\\" "\\\\" key "${rel}")
  string(REPLACE "\"" "\\\"" key "${key}")
  string(APPEND json "${separator}  \"${key}\": \"${digest}\"")
  set(separator ",\n")
endforeach()
string(APPEND json "\n}\n")
file(MAKE_DIRECTORY "${VARNEL_BUNDLE_DIR}/libs")
file(WRITE "${manifest}.part" "${json}")
file(RENAME "${manifest}.part" "${manifest}")
list(LENGTH files count)
message(STATUS "Library manifest: ${manifest} (${count} files)")
