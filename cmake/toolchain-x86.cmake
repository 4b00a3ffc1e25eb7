# Cross-compiling for 32-bit Windows with the mingw-w64 posix thread-model compilers.
set(QUENDA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
# Floating-point arithmetic in SSE registers, rounded to float or double at every step as on
# x64: with the x87 unit's extended precision the progress ring's pixel geometry and the
# formatter's "%f" digits would differ between the two builds. Every x86 Windows that runs
# these DLLs has SSE2. The project applies these to all C and C++ code (also in a build folder
# configured before they were added, which flags given at the first configure would miss).
set(QUENDA_ARCH_COMPILE_OPTIONS -msse2 -mfpmath=sse)
