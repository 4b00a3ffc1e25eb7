#pragma once
// Helpers of the context-menu tests for making and reading icons, GDI bitmaps and GDI+ bitmaps
// independently of the code under test. Pixels are 0xAARRGGBB values, rows top-down.

#include <windows.h>
#include <gdiplus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shellext/contextmenu/gdiplussupport.h"

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    uint32_t at(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

// The description of a top-down DIB without colour table.
BITMAPINFO TopDownDib(int width, int height, WORD bitCount);

// The pixels of a GDI bitmap as stored (32 bits each; a DIB's own bits, unconverted).
Pixels ReadBitmapPixels(HBITMAP bitmap);
// The pixels of an icon's colour bitmap; empty when the icon has none.
Pixels ReadIconPixels(HICON icon);
// The pixels of a GDI+ bitmap as GdipBitmapGetPixel answers them.
Pixels ReadGpBitmapPixels(Gdiplus::GpBitmap* bitmap);

// An icon made with CreateIconIndirect from a 32-bit DIB of the given pixels.
UniqueIcon MakeArgbIcon(const Pixels& pixels);
// A 32bppARGB GDI+ bitmap of the given pixels.
UniqueGpBitmap MakeArgbBitmap(const Pixels& pixels);
// Pixels all of one colour.
Pixels SolidPixels(int width, int height, uint32_t colour);

// The bytes of an .ico file with one 32-bit image of the given pixels (square).
std::string IcoFileBytes(const Pixels& pixels);

// Saves a GDI+ bitmap as a PNG file; false on failure.
bool SavePng(Gdiplus::GpBitmap* bitmap, const std::wstring& path);

// Premultiplies one straight-alpha pixel as GDI draws it into a bitmap over transparent black.
uint32_t Premultiplied(uint32_t argb);
// Largest difference of one channel between two pixels.
int ChannelDistance(uint32_t a, uint32_t b);
