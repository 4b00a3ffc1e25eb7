/*
 * Compares two loads of the menu bitmaps: a baseline under the module path that the fixture
 * provides, and a second one after ModulePath has been pointed into a temporary folder holding one
 * icon file. A readable file has to change its own entry and no other, and an unreadable one has
 * to change nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "gditesting.h"
#include "menubitmapstest.h"
#include "shellext/contextmenu/menubitmaps.h"
#include "shellext/core/module.h"
#include "tests/support/tempfolder.h"

// Icon files beside the DLL: each is looked for before the DLL's own icon resource.

namespace {

TEST_F(MenuBitmapsTest, AnIconFileBesideTheDllWinsForItsIndexOnly)
{
    MenuBitmaps baseline;
    LoadMenuBitmaps(baseline);
    ASSERT_EQ(baseline.size(), MenuBitmapCount);

    const uint32_t green = 0xFF00C000;
    // An opaque single colour looks the same after scaling and premultiplying, so the result can
    // be compared exactly at whatever size check marks have.
    const std::string greenIcon = IcoFileBytes(SolidPixels(16, 16, green));
    for (const MenuPicture& picture : MenuPictures) {
        SCOPED_TRACE(picture.index);
        // A new folder for each picture, so that one icon file at a time is present.
        TempFolder besideDll;
        ASSERT_TRUE(WriteBytes(besideDll / picture.fileName, greenIcon));
        ModulePath = besideDll / L"QuendaShellContextMenu.dll";
        MenuBitmaps bitmaps;
        LoadMenuBitmaps(bitmaps);
        ASSERT_EQ(bitmaps.size(), MenuBitmapCount);
        for (size_t index = 0; index < MenuBitmapCount; ++index) {
            // A missing bitmap reads as an empty Pixels, so the size checks below catch it too.
            const Pixels pixels = ReadBitmapPixels(bitmaps[index].get());
            ASSERT_EQ(pixels.width, CheckWidth()) << "index " << index;
            ASSERT_EQ(pixels.height, CheckHeight()) << "index " << index;
            if (index == picture.index)
                EXPECT_EQ(pixels.argb, SolidPixels(CheckWidth(), CheckHeight(), green).argb)
                    << "the file's picture must be shown";
            else
                EXPECT_EQ(pixels.argb, ReadBitmapPixels(baseline[index].get()).argb)
                    << "index " << index << " must keep its resource picture";
        }
    }
}

TEST_F(MenuBitmapsTest, AnUnreadableIconFileBesideTheDllLeavesTheResourcePicture)
{
    MenuBitmaps baseline;
    LoadMenuBitmaps(baseline);
    TempFolder besideDll;
    ASSERT_TRUE(WriteBytes(besideDll / L"menu_remove.ico", "not an icon at all"));
    ModulePath = besideDll / L"QuendaShellContextMenu.dll";
    MenuBitmaps bitmaps;
    LoadMenuBitmaps(bitmaps);
    ASSERT_EQ(bitmaps.size(), MenuBitmapCount);
    // Checked first, because two missing bitmaps would both read as empty and compare equal.
    ASSERT_TRUE(bitmaps[1]);
    EXPECT_EQ(ReadBitmapPixels(bitmaps[1].get()).argb, ReadBitmapPixels(baseline[1].get()).argb);
}

}  // namespace
