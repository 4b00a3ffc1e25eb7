#pragma once
// The three icon-overlay identifiers of the overlay DLL. Explorer asks each object once for its
// picture and priority, then asks IsMemberOf for every item it shows:
//   ShellRWFolderOverlayIcon  the root of a read-write shared folder of the current user
//   ShellROFolderOverlayIcon  the root of a read-only shared folder of the current user
//   ShellDoneOverlayIcon      an ordinary file (not a placeholder) in a selective shared folder of
//                             the current user
// All three answer "no" unless the user's switch "EnableOverlay" is on. Everything is read from
// the file system and the registry on every call: nothing is cached, no lock is held.

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string_view>

#include "shellext/core/classfactory.h"
#include "shellext/core/module.h"

// The icon files that may stand beside the DLL, indexed by iconIndex; index 1 (the placeholder
// page) is no overlay's.
extern const wchar_t* const OverlayIconFileTable[4];

class IconOverlayBase : public IShellIconOverlayIdentifier, public RefCounter {
public:
    IconOverlayBase() = default;
    virtual ~IconOverlayBase() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // The folder test: the path is a shared-folder root of this object's folder type, owned by
    // the current user, and the overlays are switched on. S_OK or S_FALSE, never an error.
    STDMETHODIMP IsMemberOf(PCWSTR pwszPath, DWORD dwAttrib) override;
    // The icon file beside the DLL when it exists, else the DLL's own icon at iconIndex.
    STDMETHODIMP GetOverlayInfo(PWSTR pwszIconFile, int cchMax, int* pIndex,
                                DWORD* pdwFlags) override;
    STDMETHODIMP GetPriority(int* pIPriority) override;

    int32_t IconIndex() const { return iconIndex; }
    int32_t FolderType() const { return folderType; }

protected:
    int32_t iconIndex = 0;
    int32_t folderType = 0;

private:
    // Counts the object among the module's live objects while it exists.
    ModuleObjectRef moduleObject;
};

class ShellRWFolderOverlayIcon final : public IconOverlayBase {
public:
    ShellRWFolderOverlayIcon();
};

class ShellROFolderOverlayIcon final : public IconOverlayBase {
public:
    ShellROFolderOverlayIcon();
};

class ShellDoneOverlayIcon final : public IconOverlayBase {
public:
    ShellDoneOverlayIcon();
    // The done test: an existing file, not a placeholder, inside a selective shared folder owned
    // by the current user, with the overlays switched on.
    STDMETHODIMP IsMemberOf(PCWSTR pwszPath, DWORD dwAttrib) override;
};

// The user's switch: the value "EnableOverlay" under the current user's product key is non-zero.
bool IsOverlayEnabled() noexcept;
// The text behind the extension dot of the last path component (empty when the dot ends the
// text); none when the last component has no dot. Only a backslash separates components.
std::optional<std::wstring_view> GetPathExtension(std::wstring_view text) noexcept;
// The path names something that exists and is not a folder.
bool IsExistingFile(const wchar_t* path) noexcept;
