#pragma once
// A stand-in for Explorer as a context-menu handler meets it: a data object that hands out a
// CF_HDROP drop list of any paths, a popup menu, and a reading of the items a handler inserted.

#include <windows.h>
#include <objidl.h>
#include <wrl/client.h>

#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

// How the data object answers GetData for CF_HDROP.
enum class DropDataMode {
    Paths,       // a drop list of the paths
    Fail,        // the call fails with DV_E_FORMATETC
    NullHandle,  // the call succeeds with a null global handle
    Stream,      // the call succeeds with a stream medium instead of the global memory asked for
};

// A data object holding the drop list of the paths (reference count 1; the caller holds it).
ComPtr<IDataObject> MakeDropDataObject(const std::vector<std::wstring>& paths,
                                       DropDataMode mode = DropDataMode::Paths);
// The number of GetData calls the data object has answered.
size_t DropDataRequests(IDataObject* dataObject);

// A popup menu, destroyed with its owner.
class PopupMenu {
public:
    PopupMenu() : menu_(CreatePopupMenu()) {}
    ~PopupMenu()
    {
        if (menu_)
            DestroyMenu(menu_);
    }
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;
    HMENU Get() const { return menu_; }

private:
    HMENU menu_;
};

// One item of a menu as the user would see it.
struct MenuItemView {
    UINT id = 0;
    std::wstring text;
    bool grayed = false;
    HBITMAP bitmap = nullptr;
};
std::vector<MenuItemView> ReadMenuItems(HMENU menu);
// The menu's style bits (MENUINFO dwStyle).
DWORD MenuStyle(HMENU menu);
