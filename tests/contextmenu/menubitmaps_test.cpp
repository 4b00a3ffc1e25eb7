/*
 * Tests the life of the menu bitmaps: loading them from the icon resources, attaching them to menu
 * items, replacing and deleting them. Pictures are compared with the same icon read through
 * LoadImageW and premultiplied by the test helpers. Attaching is tried on a small menu with a
 * known starting style, so both a change and the lack of one can be seen. The last tests repeat a
 * whole round of loading and converting a thousand times, looking first at the single handles and
 * then at the GDI object count of the process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gditesting.h"
#include "shellext/contextmenu/gdiplussupport.h"
#include "shellext/contextmenu/menubitmaps.h"
#include "menubitmapstest.h"

namespace {

TEST_F(MenuBitmapsTest, TablesNameTheFilesAndResourcesOfEachPicture)
{
    for (const MenuPicture& picture : MenuPictures) {
        SCOPED_TRACE(picture.index);
        EXPECT_EQ(std::wstring(MenuBitmapFileNames[picture.index]), picture.fileName);
        EXPECT_EQ(MenuBitmapResourceIds[picture.index], picture.resourceId);
    }
}

TEST_F(MenuBitmapsTest, EveryPictureHasTheCheckMarkSizeAndShowsItsIconResource)
{
    MenuBitmaps bitmaps;
    LoadMenuBitmaps(bitmaps);
    ASSERT_EQ(bitmaps.size(), MenuBitmapCount);
    for (const MenuPicture& picture : MenuPictures) {
        SCOPED_TRACE(picture.index);
        ASSERT_TRUE(bitmaps[picture.index]);
        BITMAP info{};
        ASSERT_TRUE(GetObjectW(bitmaps[picture.index].get(), sizeof(info), &info));
        EXPECT_EQ(info.bmWidth, CheckWidth());
        EXPECT_EQ(info.bmHeight, CheckHeight());
        EXPECT_EQ(info.bmBitsPixel, 32);

        // The icon loader's image for the check-mark size, laid over transparent black.
        const UniqueIcon icon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                                            MAKEINTRESOURCEW(picture.resourceId), IMAGE_ICON,
                                                            CheckWidth(), CheckHeight(), LR_DEFAULTCOLOR)));
        ASSERT_TRUE(icon);
        const Pixels expected = ReadIconPixels(icon.get());
        const Pixels actual = ReadBitmapPixels(bitmaps[picture.index].get());
        ASSERT_EQ(actual.argb.size(), expected.argb.size());
        int opaque = 0;
        for (size_t i = 0; i < actual.argb.size(); ++i) {
            // A difference of 2 per channel is allowed, since the drawing may round otherwise than
            // Premultiplied does.
            EXPECT_LE(ChannelDistance(actual.argb[i], Premultiplied(expected.argb[i])), 2)
                << "pixel " << i << std::hex << ": " << actual.argb[i] << " against " << expected.argb[i];
            // The comparison adds 1 for each fully opaque pixel. Without this count, two pictures
            // that are both fully transparent would pass.
            opaque += (actual.argb[i] >> 24) == 0xFF;
        }
        EXPECT_GT(opaque, 0) << "the picture is empty";
    }
}

TEST_F(MenuBitmapsTest, LoadingAgainReplacesTheEntries)
{
    MenuBitmaps bitmaps;
    LoadMenuBitmaps(bitmaps);
    // The raw handle is remembered because the entry owns another bitmap after the second load.
    // GetObjectType answers 0 for a handle that no longer names an object.
    const HBITMAP first = bitmaps[0].get();
    LoadMenuBitmaps(bitmaps);
    ASSERT_EQ(bitmaps.size(), MenuBitmapCount);
    EXPECT_TRUE(bitmaps[0]);
    EXPECT_EQ(GetObjectType(first), 0u) << "the earlier bitmap must be deleted";
}

TEST(OwnModuleHandle, IsTheModuleThatHoldsTheCode)
{
    // The code under test is linked into the test program.
    EXPECT_EQ(GetOwnModuleHandle(), GetModuleHandleW(nullptr));
}

// A popup menu with five items whose style is MNS_NOTIFYBYPOS, destroyed with the object.
class TestMenu {
public:
    TestMenu() : menu_(CreatePopupMenu())
    {
        for (UINT i = 0; i < 5; ++i)
            InsertMenuW(menu_, i, MF_BYPOSITION | MF_STRING, 100 + i, L"item");
        MENUINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = MIM_STYLE;
        // A style that AttachMenuBitmap does not set, so the tests can tell a replaced style from
        // an untouched one.
        info.dwStyle = MNS_NOTIFYBYPOS;
        SetMenuInfo(menu_, &info);
    }
    ~TestMenu() { DestroyMenu(menu_); }
    TestMenu(const TestMenu&) = delete;
    TestMenu& operator=(const TestMenu&) = delete;

    HMENU get() const { return menu_; }
    HBITMAP ItemBitmap(UINT position) const
    {
        // The structure starts zeroed, so an item without a bitmap, or a call that fails, gives
        // null.
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_BITMAP;
        GetMenuItemInfoW(menu_, position, TRUE, &item);
        return item.hbmpItem;
    }
    DWORD Style() const
    {
        MENUINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = MIM_STYLE;
        GetMenuInfo(menu_, &info);
        return info.dwStyle;
    }

private:
    HMENU menu_;
};

TEST_F(MenuBitmapsTest, AttachGivesTheItemItsPictureAndTheMenuTheCheckOrBitmapStyle)
{
    MenuBitmaps bitmaps;
    LoadMenuBitmaps(bitmaps);
    TestMenu menu;
    ASSERT_TRUE(menu.get());
    // Position and index differ in all rows but the first, so mixing the two up is noticed. Index
    // 0 appears twice because two items may show the same picture.
    const struct {
        UINT position;
        int index;
    } cases[] = {{0, 0}, {1, 3}, {2, 1}, {4, 2}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        AttachMenuBitmap(bitmaps, menu.get(), c.position, c.index);
        EXPECT_EQ(menu.ItemBitmap(c.position), bitmaps[static_cast<size_t>(c.index)].get());
        EXPECT_EQ(menu.Style(), static_cast<DWORD>(MNS_CHECKORBMP)) << "the menu's earlier style is replaced";
    }
}

TEST_F(MenuBitmapsTest, AttachWithAnIndexOutsideTheEntriesChangesNothing)
{
    MenuBitmaps bitmaps;
    LoadMenuBitmaps(bitmaps);
    MenuBitmaps neverLoaded;
    // Index 4 is the first one past the entries, and -1 would turn into a huge number if it were
    // made unsigned. An object that was never loaded has to refuse even index 0.
    const struct {
        const MenuBitmaps* bitmaps;
        int index;
    } cases[] = {{&bitmaps, 4}, {&bitmaps, 1000}, {&bitmaps, -1}, {&neverLoaded, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Each case gets a new menu, so a change made by one cannot be mistaken for the work of
        // another.
        TestMenu menu;
        AttachMenuBitmap(*c.bitmaps, menu.get(), 0, c.index);
        EXPECT_EQ(menu.ItemBitmap(0), nullptr);
        EXPECT_EQ(menu.Style(), static_cast<DWORD>(MNS_NOTIFYBYPOS));
    }
}

TEST_F(MenuBitmapsTest, DeleteLeavesNullEntriesThatAttachNoPicture)
{
    MenuBitmaps bitmaps;
    LoadMenuBitmaps(bitmaps);
    // The handles are copied now, because the entries are null once the bitmaps are deleted.
    std::vector<HBITMAP> handles;
    for (const UniqueBitmap& bitmap : bitmaps)
        handles.push_back(bitmap.get());
    TestMenu menu;
    AttachMenuBitmap(bitmaps, menu.get(), 2, 1);
    ASSERT_NE(menu.ItemBitmap(2), nullptr);

    DeleteMenuBitmaps(bitmaps);
    ASSERT_EQ(bitmaps.size(), MenuBitmapCount);
    for (size_t index = 0; index < MenuBitmapCount; ++index) {
        EXPECT_FALSE(bitmaps[index]) << index;
        EXPECT_EQ(GetObjectType(handles[index]), 0u) << "bitmap " << index << " still exists";
    }
    // The index is still in range, so the call is carried out, unlike one with an index outside
    // the entries: the item's earlier picture is replaced by null and the menu keeps the
    // check-or-bitmap style.
    AttachMenuBitmap(bitmaps, menu.get(), 2, 1);
    EXPECT_EQ(menu.ItemBitmap(2), nullptr);
    EXPECT_EQ(menu.Style(), static_cast<DWORD>(MNS_CHECKORBMP));
}

// One menu object's life for the bitmaps, and the conversions a file icon makes; answers the
// handles that must be gone afterwards.
std::vector<HGDIOBJ> LoadAndFreeRound()
{
    std::vector<HGDIOBJ> gone;
    {
        MenuBitmaps bitmaps;
        LoadMenuBitmaps(bitmaps);
        // Only the handle values are copied. The bitmaps are freed at the end of this block, so
        // the caller receives handles that should already be dead.
        for (const UniqueBitmap& bitmap : bitmaps)
            gone.push_back(bitmap.get());
    }
    // The handles of these conversions are not returned, so anything they leave behind shows only
    // in the object count of the last test.
    const UniqueIcon icon = MakeArgbIcon(SolidPixels(16, 16, 0x80FF0000));
    const UniqueGpBitmap bitmap = IconToBitmap(icon.get());
    const UniqueIcon back = BitmapToIcon(bitmap.get());
    return gone;
}

TEST_F(MenuBitmapsTest, AThousandRoundsDeleteEveryBitmapTheyMake)
{
    for (int round = 0; round < 1000; ++round) {
        for (HGDIOBJ handle : LoadAndFreeRound()) {
            // Null has to be ruled out first, because GetObjectType answers 0 for null as well and
            // a failed load would look like a deleted bitmap.
            ASSERT_NE(handle, nullptr) << "round " << round;
            ASSERT_EQ(GetObjectType(handle), 0u) << "round " << round << ": a bitmap was left behind";
        }
    }
}

TEST_F(MenuBitmapsTest, AThousandRoundsLeaveTheGdiObjectCountWhereItWas)
{
    LoadAndFreeRound();  // first-use allocations of the system are not leaks
    const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (before == 0)
        GTEST_SKIP() << "this system does not count a process's GDI objects (GetGuiResources "
                        "answers 0); the test that every bitmap is deleted still runs";
    for (int round = 0; round < 1000; ++round)
        LoadAndFreeRound();
    // The count must match exactly; a single object left behind in each round would raise it by
    // 1000.
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
}

}  // namespace
