#pragma once
// The entry point of both DLLs: the C runtime's own entry point (which runs the static
// constructors, DllMain and the static destructors), followed, when the DLL is unloaded, by the
// release of the TLS indexes that code linked into the DLL took and did not give back.
//
// The thread library of the runtime (winpthreads, linked statically) takes one TLS index the
// first time it meets a thread (a first thread-safe static initialisation, the first exception)
// and never frees it: without the release, every load and unload of a DLL would cost the process
// one of its 1,088 indexes. The DLL's link gives it this entry point and routes every TlsAlloc and
// TlsFree of the DLL's code through the bookkeeping here (--entry and --wrap on the import
// slots, see shellext/CMakeLists.txt).

#include <windows.h>

extern "C" BOOL WINAPI QuendaDllEntryPoint(HINSTANCE instance, DWORD reason,
                                           void* reserved) __asm__("QuendaDllEntryPoint");
