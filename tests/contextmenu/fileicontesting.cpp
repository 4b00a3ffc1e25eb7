/*
 * Makes file icon objects held by a reference and reads the shell's icons into pixels. The pixels
 * pass through a GDI+ bitmap, so the caller needs GDI+ running.
 */
#include "fileicontesting.h"

#include <commctrl.h>
#include <commoncontrols.h>
#include <shellapi.h>

FileIconRef NewFileIcon()
{
    ShellFileIcon* icon = new ShellFileIcon();
    // This reference is the one that FileIconReleaser gives back.
    icon->AddRef();
    return FileIconRef(icon);
}

namespace {

Pixels BitmapPixelsOfIcon(HICON raw)
{
    const UniqueIcon icon(raw);
    const UniqueGpBitmap bitmap = IconToBitmap(icon.get());
    return bitmap ? ReadGpBitmapPixels(bitmap.get()) : Pixels{};
}

}  // namespace

Pixels ShellIconPixels(const std::wstring& typeName, bool large, DWORD attributes)
{
    SHFILEINFOW info{};
    if (!large) {
        SHGetFileInfoW(typeName.c_str(), attributes, &info, sizeof(info),
                       SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
        return BitmapPixelsOfIcon(info.hIcon);
    }
    // Only an index is asked for here, so there is no icon handle to destroy; the index is then
    // looked up in the jumbo list.
    SHGetFileInfoW(typeName.c_str(), attributes, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
    IImageList* list = nullptr;
    if (FAILED(SHGetImageList(SHIL_JUMBO, __uuidof(IImageList), reinterpret_cast<void**>(&list))) || !list)
        return {};
    HICON icon = nullptr;
    list->GetIcon(info.iIcon, ILD_NORMAL, &icon);
    list->Release();
    return BitmapPixelsOfIcon(icon);
}
