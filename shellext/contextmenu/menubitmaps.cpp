#include "shellext/contextmenu/menubitmaps.h"

#include <string>

#include "shellext/contextmenu/gdiplussupport.h"
#include "shellext/core/module.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

const wchar_t* const MenuBitmapFileNames[MenuBitmapCount] = {
    L"menu_quenda.ico",   // share, download, cancel downloading
    L"menu_remove.ico",   // remove from this device
    L"menu_destroy.ico",  // remove from all devices
    L"menu_stop.ico",     // no command
};
const WORD MenuBitmapResourceIds[MenuBitmapCount] = {110, 108, 109, 107};

namespace {

UniqueIcon LoadMenuIcon(size_t index, HMODULE module, int cx, int cy)
{
    // An icon file beside the DLL comes first, then the DLL's own resource.
    const std::wstring file = FileBesideModule(ModulePath, MenuBitmapFileNames[index]);
    UniqueIcon icon(static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, cx, cy, LR_LOADFROMFILE)));
    if (!icon)
        icon.reset(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(MenuBitmapResourceIds[index]),
                                                 IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR)));
    return icon;
}

// The picture drawn into a new bitmap of exactly cx x cy pixels, as a GDI bitmap whose pixels
// are laid over transparent black.
UniqueBitmap MakeMenuBitmap(GpBitmap* picture, int cx, int cy) noexcept
{
    PixelFormat format = 0;
    if (GdipGetImagePixelFormat(picture, &format) != Ok)
        return nullptr;
    GpBitmap* rawScaled = nullptr;
    if (GdipCreateBitmapFromScan0(cx, cy, 0, format, nullptr, &rawScaled) != Ok)
        return nullptr;
    const UniqueGpBitmap scaled(rawScaled);
    {
        GpGraphics* rawGraphics = nullptr;
        if (GdipGetImageGraphicsContext(scaled.get(), &rawGraphics) != Ok)
            return nullptr;
        const UniqueGpGraphics graphics(rawGraphics);
        if (GdipDrawImageRectI(graphics.get(), picture, 0, 0, cx, cy) != Ok)
            return nullptr;
    }
    HBITMAP bitmap = nullptr;
    if (GdipCreateHBITMAPFromBitmap(scaled.get(), &bitmap, 0) != Ok)
        return nullptr;
    return UniqueBitmap(bitmap);
}

}  // namespace

HMODULE GetOwnModuleHandle() noexcept
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&GetOwnModuleHandle)), &module))
        return nullptr;
    return module;
}

void LoadMenuBitmaps(MenuBitmaps& menuBitmaps) noexcept
{
    try {
        menuBitmaps.clear();
        menuBitmaps.resize(MenuBitmapCount);
    } catch (...) {
        return;  // no room for the entries: the items show no pictures
    }
    const int cx = GetSystemMetrics(SM_CXMENUCHECK);
    const int cy = GetSystemMetrics(SM_CYMENUCHECK);
    const HMODULE module = GetOwnModuleHandle();
    if (!module)
        return;
    for (size_t index = 0; index < MenuBitmapCount; ++index) {
        try {
            UniqueIcon icon = LoadMenuIcon(index, module, cx, cy);
            if (!icon)
                continue;
            const UniqueGpBitmap picture = IconToBitmap(icon.get());
            icon.reset();
            if (picture)
                menuBitmaps[index] = MakeMenuBitmap(picture.get(), cx, cy);
        } catch (...) {
            // A picture that cannot be made leaves its entry null; the others go on.
        }
    }
}

void DeleteMenuBitmaps(MenuBitmaps& menuBitmaps) noexcept
{
    for (UniqueBitmap& bitmap : menuBitmaps)
        bitmap.reset();
}

void AttachMenuBitmap(const MenuBitmaps& menuBitmaps, HMENU menu, UINT position, int index) noexcept
{
    if (index < 0 || static_cast<size_t>(index) >= menuBitmaps.size())
        return;
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_BITMAP;
    item.hbmpItem = menuBitmaps[static_cast<size_t>(index)].get();
    SetMenuItemInfoW(menu, position, TRUE, &item);

    // The whole menu's style: items with pictures share the check-mark column.
    MENUINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = MIM_STYLE;
    info.dwStyle = MNS_CHECKORBMP;
    SetMenuInfo(menu, &info);
}
