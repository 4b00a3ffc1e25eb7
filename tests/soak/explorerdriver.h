#pragma once
// The calls Explorer makes on the built DLLs, one use at a time, for runs that repeat them: each
// object comes from a class factory taken anew from DllGetClassObject (released once the object
// is made, as Explorer does) and is released when its use ends.

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "shellext/core/classid.h"
#include "tests/support/explorerstandin.h"
#include "tests/support/loadeddll.h"

// A new object of a class of the DLL, asked for one interface.
HRESULT CreateThroughFactory(const LoadedDll& dll, ClassIndex index, REFIID riid, void** object);

// One right-click on a selection: the menu handler is made, initialised with a drop list of the
// paths, fills a new popup menu and, when verb is not 0, is invoked with that command offset;
// then everything is released.
struct RightClickResult {
    HRESULT created = E_FAIL;
    HRESULT queried = E_FAIL;
    HRESULT invoked = S_FALSE;  // S_FALSE: not invoked
    std::vector<MenuItemView> items;
};
RightClickResult RightClick(const LoadedDll& dll, const std::vector<std::wstring>& selection, UINT verb);

// The menu offsets of the commands, as the menu's items carry them after idCmdFirst.
constexpr UINT kShareVerb = 1;
constexpr UINT kRemoveFromThisDeviceVerb = 4;
// The success code QueryContextMenu answers when it shows its items.
constexpr HRESULT kMenuShown = MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6);
// idCmdFirst of the popup menus the runs make.
constexpr UINT kFirstCommandId = 100;

// One placeholder icon: the icon handler is made, loaded with the path, asked for its icon
// location and for a large (32 px) and a small (16 px) icon, which are destroyed at once. S_OK
// only when Extract answered S_OK with both icons.
HRESULT ExtractPlaceholderIcons(const LoadedDll& dll, const std::wstring& path);

// The three overlay identifiers, made together and released with the object.
struct OverlaySet {
    explicit OverlaySet(const LoadedDll& dll);
    bool Complete() const { return readWrite && readOnly && done; }

    Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> readWrite;
    Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> readOnly;
    Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> done;
};
