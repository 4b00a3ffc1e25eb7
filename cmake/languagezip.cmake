# The language files of resources/lang, zipped (deflate) at build time into the archive that a
# DLL carries as its resource "BIN" 111 (resources/languagezip.rc). The archive lists the files
# in the order given here.

set(QUENDA_LANGUAGE_DIR "${CMAKE_SOURCE_DIR}/resources/lang")
set(QUENDA_LANGUAGE_FILES
  "english.txt"
  "Chinese (China)!zhCN.txt"
  "Dutch!nl.txt"
  "French!fr.txt"
  "German!de.txt"
  "Italian!it.txt"
  "Japanese!ja.txt"
  "Korean!ko.txt"
  "Portuguese (Brazil)!ptBR.txt"
  "Russian!ru.txt"
  "Spanish (Traditional)!esES.txt")
set(QUENDA_LANGUAGE_ZIP_DIR "${CMAKE_BINARY_DIR}/resources")
set(QUENDA_LANGUAGE_ZIP "${QUENDA_LANGUAGE_ZIP_DIR}/languages.zip")

list(TRANSFORM QUENDA_LANGUAGE_FILES PREPEND "${QUENDA_LANGUAGE_DIR}/" OUTPUT_VARIABLE _quenda_language_inputs)
add_custom_command(
  OUTPUT "${QUENDA_LANGUAGE_ZIP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${QUENDA_LANGUAGE_ZIP_DIR}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${QUENDA_LANGUAGE_ZIP}"
  # A fixed time stamp keeps the archive the same from build to build.
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${QUENDA_LANGUAGE_ZIP}" --format=zip "--mtime=2024-01-01 00:00:00Z"
          -- ${QUENDA_LANGUAGE_FILES}
  WORKING_DIRECTORY "${QUENDA_LANGUAGE_DIR}"
  DEPENDS ${_quenda_language_inputs}
  COMMENT "Zipping the language files"
  VERBATIM)
add_custom_target(quenda_language_zip DEPENDS "${QUENDA_LANGUAGE_ZIP}")

# Links the language archive into a target (a DLL or a test program) as its resource "BIN" 111.
function(quenda_embed_language_zip target)
  set(rc "${CMAKE_SOURCE_DIR}/resources/languagezip.rc")
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${QUENDA_LANGUAGE_ZIP}")
  target_include_directories(${target} PRIVATE "${QUENDA_LANGUAGE_ZIP_DIR}")
  add_dependencies(${target} quenda_language_zip)
endfunction()
