#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <memory>

#include "bench/barecalls.h"
#include "bench/cases.h"
#include "shellext/core/classid.h"
#include "tests/support/explorerstandin.h"

// The context menu as Explorer builds it: one handler object for the selection, and for each
// right-click a new popup menu handed to QueryContextMenu.

using Microsoft::WRL::ComPtr;

namespace {

constexpr UINT kFirstCommandId = 1;
constexpr UINT kLastCommandId = 0x7FFF;
constexpr HRESULT kMenuAnswer = MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6);

// The items the handler shows for ordinary files of a selective read-write shared folder of the
// user: share, remove from this device, remove from all devices, with their command offsets,
// labels and the bitmaps the bare side attaches.
struct MenuItems {
    struct Item {
        UINT offset;
        std::wstring label;
        HBITMAP bitmap;
        const wchar_t* logLine;
    };
    std::vector<Item> items;
    ~MenuItems()
    {
        for (const Item& item : items)
            DeleteObject(item.bitmap);
    }
};

struct MenuState {
    ComPtr<IContextMenu> menu;
    ComPtr<IDataObject> selection;
    std::vector<HMENU> popups;
    std::shared_ptr<MenuItems> items;
    std::wstring owner;
    BareLog* log = nullptr;

    void MakePopups(int count)
    {
        popups.resize(static_cast<size_t>(count));
        for (HMENU& popup : popups)
            popup = CreatePopupMenu();
    }
    void DestroyPopups()
    {
        for (HMENU popup : popups)
            DestroyMenu(popup);
        popups.clear();
    }
};

HBITMAP MakeItemBitmap()
{
    const int width = GetSystemMetrics(SM_CXMENUCHECK);
    const int height = GetSystemMetrics(SM_CYMENUCHECK);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

// QueryContextMenu's OS calls: the drop list, the pipe's mutex, the items' paths and attributes,
// the first item's shared folder, the sharing switch, and for each item its insertion, bitmap
// and the menu's style. Answers the number of items inserted.
int BareQueryContextMenu(MenuState& state, HMENU popup)
{
    BareLog* log = state.log;
    if (log)
        log->Line(L"Called context menu");
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(state.selection->GetData(&format, &medium)))
        return 0;
    const HDROP drop = static_cast<HDROP>(medium.hGlobal);
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\pipequendacmd_quenda"))
        CloseHandle(mutex);
    bool inSelectiveFolder = false;
    for (UINT i = 0; i < count; ++i) {
        wchar_t path[MAX_PATH] = {};
        DragQueryFileW(drop, i, path, MAX_PATH);
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
            continue;
        if (i == 0) {
            const std::wstring root = BareFindRoot(path);
            if (root.empty())
                break;
            const std::wstring identityRoot = BareIsSharedFolderRoot(path) ? std::wstring(path) : root;
            std::string record;
            BareReadIdentity(identityRoot, record);
            inSelectiveFolder = record.find("4:modei1e") != std::string::npos && BareUserName() == state.owner;
            if (!inSelectiveFolder)
                break;
        }
        const wchar_t* extension = PathFindExtensionW(path);
        if (_wcsicmp(extension, L".tvpl") == 0)
            break;  // the benchmark's selections hold ordinary files only
    }
    ReleaseStgMedium(&medium);

    UINT position = 0;
    for (const MenuItems::Item& item : state.items->items) {
        if (item.offset == 1 ? !BareFileSharingEnabled() : !inSelectiveFolder)
            continue;
        if (log)
            log->Line(item.logLine);
        InsertMenuW(popup, position, MF_BYPOSITION, kFirstCommandId + item.offset, item.label.c_str());
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_BITMAP;
        info.hbmpItem = item.bitmap;
        SetMenuItemInfoW(popup, position, TRUE, &info);
        MENUINFO style{};
        style.cbSize = sizeof(style);
        style.fMask = MIM_STYLE;
        style.dwStyle = MNS_CHECKORBMP;
        SetMenuInfo(popup, &style);
        ++position;
    }
    if (log)
        log->Line(L"End of menu handler");
    return static_cast<int>(position);
}

// The labels the handler gave its items, read from a menu it filled.
std::shared_ptr<MenuItems> ReadItems(HMENU popup)
{
    static const wchar_t* const kLogLines[] = {
        L"Added menu item - share with quenda",
        L"Added menu item - remove from this",
        L"Added menu item - remove from all",
    };
    auto items = std::make_shared<MenuItems>();
    const std::vector<MenuItemView> shown = ReadMenuItems(popup);
    for (size_t i = 0; i < shown.size() && i < 3; ++i)
        items->items.push_back({shown[i].id - kFirstCommandId, shown[i].text, MakeItemBitmap(), kLogLines[i]});
    return items;
}

BenchCase MenuCase(const std::string& name, const std::shared_ptr<MenuState>& state)
{
    BenchCase benchCase;
    benchCase.name = name;
    for (BenchSide* side : {&benchCase.handler, &benchCase.bare}) {
        side->prepare = [state](int count) { state->MakePopups(count); };
        side->finish = [state] { state->DestroyPopups(); };
    }
    benchCase.handler.call = [state](int i) {
        state->menu->QueryContextMenu(state->popups[static_cast<size_t>(i)], 0, kFirstCommandId, kLastCommandId,
                                      CMF_NORMAL);
    };
    benchCase.bare.call = [state](int i) { BareQueryContextMenu(*state, state->popups[static_cast<size_t>(i)]); };
    return benchCase;
}

}  // namespace

std::vector<BenchCase> MakeMenuCases(const LoadedDll& contextMenuDll, const BenchEnvironment& environment,
                                     BareLog* bareLog)
{
    ComPtr<IClassFactory> factory;
    CheckThat(SUCCEEDED(contextMenuDll.GetClassObject(MakeClassId(kContextMenuUserClass), IID_IClassFactory,
                                                      reinterpret_cast<void**>(factory.GetAddressOf()))),
              "the context-menu DLL hands out its menu's factory");
    if (!factory)
        return {};
    struct Selection {
        const char* name;
        std::vector<std::wstring> paths;
    };
    const Selection selections[] = {
        {"QueryContextMenu, 1 file", {environment.manyFiles.front()}},
        {"QueryContextMenu, 1,000 files", environment.manyFiles},
    };
    std::vector<BenchCase> made;
    for (const Selection& selection : selections) {
        auto state = std::make_shared<MenuState>();
        state->selection = MakeDropDataObject(selection.paths);
        state->owner = environment.owner;
        ComPtr<IShellExtInit> init;
        factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(init.GetAddressOf()));
        if (!init || FAILED(init->Initialize(nullptr, state->selection.Get(), nullptr)) ||
            FAILED(init.As(&state->menu))) {
            CheckThat(false, std::string(selection.name) + ": the menu handler is made and initialised");
            continue;
        }
        PopupMenu shown;
        const HRESULT answer =
            state->menu->QueryContextMenu(shown.Get(), 0, kFirstCommandId, kLastCommandId, CMF_NORMAL);
        CheckThat(answer == kMenuAnswer && GetMenuItemCount(shown.Get()) == 3,
                  std::string(selection.name) + ": the handler shows share and both removals");
        state->items = ReadItems(shown.Get());
        PopupMenu bare;
        CheckThat(BareQueryContextMenu(*state, bare.Get()) == 3,
                  std::string(selection.name) + ": the bare calls insert the same three items");
        state->log = bareLog;
        made.push_back(MenuCase(selection.name, state));
    }
    return made;
}
