/*
 * Checks one table of expected icon groups in three ways: against the directory entries of each
 * group, against alpha values probed in every rendered size, and by saving each rendering as a
 * picture. The images come from the module of the running program, so the groups must be linked
 * into it. The last test also converts the menu bitmaps that LoadMenuBitmaps produces, which hold
 * premultiplied colours.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gditesting.h"
#include "shellext/contextmenu/gdiplussupport.h"
#include "shellext/contextmenu/menubitmaps.h"
#include "shellext/core/module.h"
#include "tests/support/loadeddll.h"
#include "tests/support/tempfolder.h"

// The icon groups that the DLLs carry (the test program carries the same resources), checked
// for what the handlers and the shell rely on, and written out as PNG files into the build
// folder ("pictures" beside the test program) for a person to look at.

namespace {

enum class Kind { Overlay, Page, Menu };

struct IconGroup {
    WORD id;
    const char* name;
    Kind kind;
    std::vector<int> sizes;
};

// Has to stand before IconGroups, whose initialisers copy these vectors; globals of one source
// file are initialised in order of definition.
const std::vector<int> OverlayFolderSizes = {16, 24, 32, 40, 46, 64, 96, 256};
const std::vector<int> MenuSizes = {16, 20, 24, 32};

// Sizes are in resource order and repeats count: group 103 holds two images of 256 pixels.
const IconGroup IconGroups[] = {
    {103, "done", Kind::Overlay, {256, 16, 256, 32, 48}},
    {104, "placeholder", Kind::Page, {16, 256, 32, 48}},
    {105, "readonly", Kind::Overlay, OverlayFolderSizes},
    {106, "readwrite", Kind::Overlay, OverlayFolderSizes},
    {107, "menu_stop", Kind::Menu, MenuSizes},
    {108, "menu_remove", Kind::Menu, MenuSizes},
    {109, "menu_destroy", Kind::Menu, MenuSizes},
    {110, "menu_quenda", Kind::Menu, {16, 20, 24, 32, 40, 48, 64, 256}},
};

// Gives null if the icon cannot be loaded. LoadImageW scales another image when the group lacks
// the size, so a result does not prove that the size is stored; the directory test does that.
UniqueGpBitmap LoadGroupImage(WORD id, int size)
{
    const UniqueIcon icon(static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
    return icon ? IconToBitmap(icon.get()) : nullptr;
}

std::wstring PictureFolder()
{
    const std::wstring program = GetModuleFilePath(nullptr);
    const std::wstring folder = FileBesideModule(program, L"pictures");
    // The result is ignored because the call also fails when the folder is left from an earlier
    // run.
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::wstring Wide(const std::string& text)
{
    // Widens char by char, which is right only for ASCII such as the group names.
    return std::wstring(text.begin(), text.end());
}

class Artwork : public ::testing::Test {
protected:
    GdiplusUser gdiplus;
};

TEST_F(Artwork, EachIconGroupHoldsItsSizesInOrderAsThirtyTwoBitImages)
{
    for (const IconGroup& group : IconGroups) {
        SCOPED_TRACE(group.name);
        std::vector<int> sizes;
        for (const IconGroupImage& image : IconGroupImages(GetModuleHandleW(nullptr), group.id)) {
            sizes.push_back(image.width);
            EXPECT_EQ(image.height, image.width);
            EXPECT_EQ(image.bitCount, 32) << "image of " << image.width << " pixels";
        }
        // Comparing whole vectors catches a missing, extra, repeated or reordered image.
        EXPECT_EQ(sizes, group.sizes);
    }
}

TEST_F(Artwork, PicturesSitWhereTheShellShowsThem)
{
    for (const IconGroup& group : IconGroups) {
        for (int size : group.sizes) {
            SCOPED_TRACE(std::string(group.name) + " at " + std::to_string(size));
            const UniqueGpBitmap bitmap = LoadGroupImage(group.id, size);
            ASSERT_TRUE(bitmap);
            const Pixels pixels = ReadGpBitmapPixels(bitmap.get());
            // Fatal checks, since the probes below index by size.
            ASSERT_EQ(pixels.width, size);
            ASSERT_EQ(pixels.height, size);
            // Alpha is the top byte: 0x80FF0000 gives 0x80.
            const auto alpha = [&](int x, int y) { return pixels.at(x, y) >> 24; };
            const size_t transparent = std::count_if(pixels.argb.begin(), pixels.argb.end(),
                                                     [](uint32_t p) { return (p >> 24) == 0; });
            switch (group.kind) {
            case Kind::Overlay:
                // A mark in the lower left corner that leaves most of the icon below visible.
                EXPECT_GE(transparent * 2, pixels.argb.size());
                // Row 0 is the top. At size 16 the probes (15, 0) and (8, 4) must be clear and (4,
                // 12) opaque.
                EXPECT_EQ(alpha(size - 1, 0), 0u);
                EXPECT_EQ(alpha(size / 2, size / 4), 0u);
                EXPECT_EQ(alpha(size / 4, size * 3 / 4), 0xFFu);
                break;
            case Kind::Page:
                EXPECT_EQ(alpha(size / 2, size / 2), 0xFFu);
                EXPECT_EQ(alpha(0, size / 2), 0u) << "the page stands free of the icon's edge";
                break;
            case Kind::Menu:
                EXPECT_EQ(alpha(size / 2, size / 2), 0xFFu);
                EXPECT_GT(transparent, 0u) << "a menu picture is no full square";
                break;
            }
        }
    }
}

TEST_F(Artwork, PicturesAreWrittenAsPngFiles)
{
    const std::wstring folder = PictureFolder();
    for (const IconGroup& group : IconGroups) {
        for (int size : group.sizes) {
            const UniqueGpBitmap bitmap = LoadGroupImage(group.id, size);
            ASSERT_TRUE(bitmap) << group.name << " at " << size;
            const std::wstring file = folder + L"\\" + Wide(group.name) + L"_" + std::to_wstring(size) + L".png";
            EXPECT_TRUE(SavePng(bitmap.get(), file)) << group.name << " at " << size;
            EXPECT_FALSE(ReadBytes(file).empty());
        }
    }

    // The menu bitmaps as the menu gets them (check-mark size, laid over transparent black),
    // turned back into straight alpha for the PNG file.
    MenuBitmaps bitmaps;
    LoadMenuBitmaps(bitmaps);
    // Must be fatal, because the loop indexes up to MenuBitmapCount.
    ASSERT_EQ(bitmaps.size(), MenuBitmapCount);
    for (size_t index = 0; index < MenuBitmapCount; ++index) {
        Pixels pixels = ReadBitmapPixels(bitmaps[index].get());
        ASSERT_FALSE(pixels.argb.empty()) << index;
        for (uint32_t& pixel : pixels.argb) {
            const uint32_t a = pixel >> 24;
            // A clear pixel has no colour to restore, and the division below would be by zero.
            if (a == 0)
                continue;
            // Divides the alpha out again, rounding to nearest: stored 64 at alpha 128 gives (64 *
            // 255 + 64) / 128 = 128. The cap at 255 keeps a channel larger than its alpha from
            // spilling into the next byte.
            auto channel = [&](int shift) { return std::min(255u, ((pixel >> shift & 0xFF) * 255 + a / 2) / a) << shift; };
            pixel = a << 24 | channel(16) | channel(8) | channel(0);
        }
        const UniqueGpBitmap bitmap = MakeArgbBitmap(pixels);
        std::wstring name = MenuBitmapFileNames[index];
        // Drops the extension, then everything up to the first underscore: "a_b.bmp" becomes
        // "menubitmap_b.png". Without an underscore, npos + 1 wraps to 0 and the whole name stays.
        name = name.substr(0, name.rfind(L'.'));
        const std::wstring file = folder + L"\\menubitmap_" + name.substr(name.find(L'_') + 1) + L".png";
        EXPECT_TRUE(SavePng(bitmap.get(), file)) << index;
        EXPECT_FALSE(ReadBytes(file).empty());
    }
}

}  // namespace
