#pragma once
// The built QuendaShellContextMenu.dll as the tests load it.

#include <string>

// The presence mutex and the command pipe of the application running for the user, under the
// product's own names, which the built DLL asks for. The test programs that serve them hold one
// CTest resource lock (quenda_application_pipe), so that they never run at once.
inline constexpr wchar_t kApplicationMutex[] = L"Local\\pipequendacmd_quenda";
inline constexpr wchar_t kApplicationPipe[] = L"\\\\.\\pipe\\quendacmd_quenda";

// The DLL that the build made, found from the test program's folder.
std::wstring BuiltContextMenuDllPath();
// Copies the built DLL to the path (its folder must exist); false when it cannot.
bool CopyBuiltContextMenuDll(const std::wstring& path);
