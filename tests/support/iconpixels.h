#pragma once
// The pixels of an icon's colour bitmap, read through GDI independently of the code under test.

#include <windows.h>

#include <cstdint>
#include <vector>

// 32-bit pixels as the icon stores them (0xAARRGGBB), rows top-down.
struct IconColourPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// The colour bitmap of an icon at its size; empty when the icon has none or cannot be read.
IconColourPixels ReadIconColourPixels(HICON icon);
