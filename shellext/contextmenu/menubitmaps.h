#pragma once
// The pictures beside the context menu's items: four 32-bit bitmaps with alpha at the menu's
// check-mark size, each drawn from an icon file beside the DLL when there is one, else from the
// DLL's own icon resource.
//
// A context-menu object owns one MenuBitmaps: LoadMenuBitmaps fills it when the object is made,
// AttachMenuBitmap gives an inserted item its picture (the object's SetMenuItemBitmap calls it),
// and the bitmaps are deleted with the object (or earlier by DeleteMenuBitmaps).

#include <windows.h>

#include <cstddef>
#include <vector>

#include "shellext/contextmenu/gdiobjects.h"

constexpr size_t MenuBitmapCount = 4;
// Indexed by a command's bitmap index: the file looked for beside the DLL, and the DLL's icon.
extern const wchar_t* const MenuBitmapFileNames[MenuBitmapCount];
extern const WORD MenuBitmapResourceIds[MenuBitmapCount];

// The bitmaps of one menu object; an entry is null when its picture cannot be made.
using MenuBitmaps = std::vector<UniqueBitmap>;

// The module that holds this code (the DLL, or the program it is linked into), found from an
// address of its own code without raising its reference count; null when that fails.
HMODULE GetOwnModuleHandle() noexcept;

// Makes exactly MenuBitmapCount entries and fills each that can be made. Needs GDI+ started.
void LoadMenuBitmaps(MenuBitmaps& menuBitmaps) noexcept;
// Deletes every bitmap and leaves null entries.
void DeleteMenuBitmaps(MenuBitmaps& menuBitmaps) noexcept;
// Gives the item at a position of a menu the bitmap of an index (a null entry: no picture) and
// sets the menu's style to MNS_CHECKORBMP; an index outside the entries does nothing.
void AttachMenuBitmap(const MenuBitmaps& menuBitmaps, HMENU menu, UINT position, int index) noexcept;
