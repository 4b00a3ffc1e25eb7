#pragma once
// The built QuendaShellIconOverlay.dll as the tests load it.

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

#include "tests/support/loadeddll.h"

// The overlay DLL that the build made, found from the test program's folder.
std::wstring BuiltOverlayDllPath();
// Copies the built DLL to the path (its folder must exist); false when it cannot.
bool CopyBuiltOverlayDll(const std::wstring& path);
// A new overlay object of the class through the loaded DLL's class factory; null on failure.
Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> CreateOverlay(const LoadedDll& dll,
                                                                  const GUID& classId);
