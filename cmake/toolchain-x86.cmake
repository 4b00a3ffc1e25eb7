# Cross-compiling for 32-bit Windows with the mingw-w64 posix thread-model compilers.
set(QUENDA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
