# zlib comes from Debian's mingw-w64 package; minizip is compiled from the sources that
# scripts/setup unpacks into QUENDA_DEPS_CACHE; GoogleTest from Debian's googletest sources.

# The static archive, never the import library of zlib1.dll: the DLLs must import only what
# every Windows installation carries.
set(ZLIB_USE_STATIC_LIBS ON)
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
  unset(ZLIB_LIBRARY_RELEASE CACHE)  # found by an earlier configure that looked for any zlib
endif()
find_package(ZLIB REQUIRED)

set(QUENDA_MINIZIP_DIR "${QUENDA_DEPS_CACHE}/minizip")
if(NOT EXISTS "${QUENDA_MINIZIP_DIR}/unzip.c")
  message(FATAL_ERROR "minizip sources missing in ${QUENDA_MINIZIP_DIR}: run scripts/setup")
endif()
# Only the reading side is needed: the archives are read from memory, never written.
add_library(minizip STATIC
  "${QUENDA_MINIZIP_DIR}/ioapi.c"
  "${QUENDA_MINIZIP_DIR}/unzip.c")
target_include_directories(minizip SYSTEM PUBLIC "${QUENDA_MINIZIP_DIR}")
target_compile_definitions(minizip PRIVATE NOUNCRYPT)
target_compile_options(minizip PRIVATE -w)
target_link_libraries(minizip PUBLIC ZLIB::ZLIB)

if(QUENDA_BUILD_TESTS)
  set(QUENDA_GOOGLETEST_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory("${QUENDA_GOOGLETEST_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
