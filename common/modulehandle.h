#pragma once
// The handle of the DLL (or program) that carries this library. The DLL entry point stores it
// on process attach; the library reads it to find the DLL's own resources.

#include <windows.h>

extern HMODULE ModuleHandle;
