#pragma once
// The built QuendaShellContextMenu.dll as the tests load it.

#include <string>

// The DLL that the build made, found from the test program's folder.
std::wstring BuiltContextMenuDllPath();
// Copies the built DLL to the path (its folder must exist); false when it cannot.
bool CopyBuiltContextMenuDll(const std::wstring& path);
