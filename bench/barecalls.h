#pragma once
// The bare OS calls that the handlers' behaviour asks for, written plainly, one function per
// piece of that behaviour: attribute queries, the search for a shared-folder root, the reads of a
// record stream, the user's name and the registry switches. The cases combine them in the order
// the handlers make them.

#include <windows.h>

#include <string>

inline constexpr wchar_t kBareProductKey[] = L"Software\\Marveth\\Quenda";

// GetFileAttributesW: whether the path names an existing file (not a folder).
bool BareIsFile(const std::wstring& path);
// GetFileAttributesW of the path's marker file ".quenda\ID": whether it is a file.
bool BareIsSharedFolderRoot(const std::wstring& path);
// One marker query per ancestor, parent first, until a root is found; empty when none is.
std::wstring BareFindRoot(const std::wstring& path);
// One stream read whole: CreateFileW, GetFileSizeEx, ReadFile, CloseHandle. False when it does
// not open.
bool BareReadStream(const std::wstring& osName, std::string& bytes);
// The identity record's stream of a root's marker ("com.marveth.Quenda", else "_TYPE").
bool BareReadIdentity(const std::wstring& root, std::string& bytes);
// GetUserNameW.
std::wstring BareUserName();
// "EnableOverlay" under the current user's product key: RegOpenKeyExW, RegQueryValueExW,
// RegCloseKey.
bool BareOverlayEnabled();
// "ShellMenuFileSharingEnable" under the current user's product key: off only as the REG_DWORD 0.
bool BareFileSharingEnabled();
