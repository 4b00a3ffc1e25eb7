/*
 * Tests the counted start and stop of GDI+ and the conversions between icons and GDI+ bitmaps. The
 * first group watches the shared GdiplusUserCount and GdiplusToken while users come and go, in one
 * thread and then in eight. The count belongs to the whole process, so a user left over from one
 * test would upset the next. The second group runs under a fixture that holds a GDI+ user; its
 * tests build icons or bitmaps with known pixels, convert them and compare what comes out, which
 * shows lost alpha, flipped rows and ignored masks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "gditesting.h"
#include "shellext/contextmenu/gdiplussupport.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Creating a small bitmap is the probe: GDI+ answers with an error status while it is not started,
// so Ok shows that it really runs and not only that a token is stored. With a null pixel pointer
// GDI+ allocates the pixels itself.
bool GdiplusWorks()
{
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &bitmap) != Ok)
        return false;
    GdipDisposeImage(bitmap);
    return true;
}

TEST(GdiplusUsers, FirstUserStartsAndLastUserStops)
{
    ASSERT_EQ(GdiplusUserCount, 0) << "another test left a GDI+ user behind";
    EXPECT_EQ(GdiplusToken, 0u);

    StartGdiplus();
    EXPECT_EQ(GdiplusUserCount, 1);
    // Kept for the checks below: the same token after the second start and the first stop shows
    // that only the count moved.
    const ULONG_PTR token = GdiplusToken;
    EXPECT_NE(token, 0u);
    EXPECT_TRUE(GdiplusWorks());

    StartGdiplus();
    EXPECT_EQ(GdiplusUserCount, 2);
    EXPECT_EQ(GdiplusToken, token) << "a second user must not start GDI+ again";

    StopGdiplus();
    EXPECT_EQ(GdiplusUserCount, 1);
    EXPECT_EQ(GdiplusToken, token) << "GDI+ stopped while a user lives";
    EXPECT_TRUE(GdiplusWorks());

    StopGdiplus();
    EXPECT_EQ(GdiplusUserCount, 0);
    EXPECT_EQ(GdiplusToken, 0u) << "the last user must shut GDI+ down";

    // An unbalanced stop changes nothing; a later user starts GDI+ again.
    StopGdiplus();
    EXPECT_EQ(GdiplusUserCount, 0);
    StartGdiplus();
    EXPECT_EQ(GdiplusUserCount, 1);
    EXPECT_NE(GdiplusToken, 0u);
    EXPECT_TRUE(GdiplusWorks());
    StopGdiplus();
    EXPECT_EQ(GdiplusUserCount, 0);
}

// The outer user keeps the count at 1 or more, so each inner scope moves it from 1 to 2 and back
// and never reaches 0, where GDI+ would be shut down.
TEST(GdiplusUsers, OneLiveUserKeepsGdiplusRunningWhileOthersComeAndGo)
{
    const GdiplusUser menu;
    const ULONG_PTR token = GdiplusToken;
    ASSERT_NE(token, 0u);
    for (int round = 0; round < 100; ++round) {
        {
            const GdiplusUser fileIcon;
            EXPECT_EQ(GdiplusUserCount, 2);
        }
        ASSERT_EQ(GdiplusUserCount, 1);
        ASSERT_EQ(GdiplusToken, token) << "round " << round;
        ASSERT_TRUE(GdiplusWorks()) << "round " << round;
    }
}

struct ConcurrentUse {
    int rounds = 0;
    HANDLE go = nullptr;  // released once every thread is ready, so that they really overlap
    std::atomic<int> sawStoppedGdiplus{0};
};

// Between its own start and stop a thread is a user, so a token of 0 there means that another
// thread's stop shut GDI+ down under it. Such sightings go into an atomic counter because eight
// threads share the structure, and the test reads it at the end.
DWORD WINAPI StartAndStopMany(void* parameter)
{
    auto* use = static_cast<ConcurrentUse*>(parameter);
    WaitForSingleObject(use->go, INFINITE);
    for (int i = 0; i < use->rounds; ++i) {
        StartGdiplus();
        if (GdiplusToken == 0)
            ++use->sawStoppedGdiplus;
        StopGdiplus();
    }
    return 0;
}

TEST(GdiplusUsers, ThreadsStartingAndStoppingTogetherLeaveNoUserBehind)
{
    ASSERT_EQ(GdiplusUserCount, 0);
    ConcurrentUse use;
    use.rounds = 20000;
    // The event is a manual-reset one (second argument TRUE), so a single SetEvent frees all the
    // threads; an auto-reset event would let one through and leave the others waiting.
    use.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(use.go, nullptr);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 8; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, StartAndStopMany, &use, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    SetEvent(use.go);
    for (HANDLE thread : threads) {
        // The wait has a limit, so that a deadlock in starting or stopping shows as a failed
        // expectation and not as a test that hangs.
        EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    CloseHandle(use.go);
    EXPECT_EQ(use.sawStoppedGdiplus.load(), 0) << "a user ran while GDI+ was shut down";
    EXPECT_EQ(GdiplusUserCount, 0);
    EXPECT_EQ(GdiplusToken, 0u);
}

class IconConversion : public ::testing::Test {
protected:
    // A fixture member is built before the test body and destroyed after it, so GDI+ outlives the
    // bitmaps the body makes and they can still be disposed of.
    GdiplusUser gdiplus;
};

// Distinct corner pixels catch flipped or mirrored rows; the alpha values cover fully
// transparent, half-transparent and opaque pixels.
struct PixelCase {
    const char* name;
    int width;
    int height;
    std::vector<uint32_t> corners;  // top-left, top-right, bottom-left, bottom-right
    uint32_t fill;
};

const PixelCase PixelCases[] = {
    {"2x2 half-transparent red", 2, 2, {0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000}, 0},
    {"16x16 transparent corner", 16, 16, {0x00000000, 0xFF102030, 0x40FFFFFF, 0xFFFFFFFF}, 0xFF336699},
    {"32x32 faint", 32, 32, {0x01020304, 0x7F7F7F7F, 0xC0C0C0C0, 0xFE010203}, 0x20FF8000},
    {"24x12 wide", 24, 12, {0xFF000000, 0x00FFFFFF, 0x80008000, 0xFFFF00FF}, 0xFFEEDDCC},
    {"1x1", 1, 1, {0x80FF0000}, 0},
};

// Fills the picture and then overwrites its corners in the order of PixelCase::corners. In the
// 24x12 case the fourth colour goes to row 11, column 23, which is element 11 * 24 + 23 = 287, the
// last of 288. The 1x1 case lists one colour, and the loop stops at the length of that list.
Pixels CasePixels(const PixelCase& c)
{
    Pixels pixels = SolidPixels(c.width, c.height, c.fill);
    const int xs[] = {0, c.width - 1, 0, c.width - 1};
    const int ys[] = {0, 0, c.height - 1, c.height - 1};
    for (size_t i = 0; i < c.corners.size(); ++i)
        pixels.argb[static_cast<size_t>(ys[i]) * c.width + xs[i]] = c.corners[i];
    return pixels;
}

TEST_F(IconConversion, IconToBitmapKeepsEveryArgbPixel)
{
    for (const PixelCase& c : PixelCases) {
        SCOPED_TRACE(c.name);
        const Pixels expected = CasePixels(c);
        const UniqueIcon icon = MakeArgbIcon(expected);
        ASSERT_TRUE(icon);
        const UniqueGpBitmap bitmap = IconToBitmap(icon.get());
        ASSERT_TRUE(bitmap);
        // The format needs its own check, because GdipBitmapGetPixel answers ARGB values for
        // bitmaps of other formats too and the pixel comparison would not notice.
        PixelFormat format = 0;
        GdipGetImagePixelFormat(bitmap.get(), &format);
        EXPECT_EQ(format, PixelFormat32bppARGB);
        const Pixels actual = ReadGpBitmapPixels(bitmap.get());
        EXPECT_EQ(actual.width, c.width);
        EXPECT_EQ(actual.height, c.height);
        EXPECT_EQ(actual.argb, expected.argb);
        // GetIconInfo fails for a destroyed icon, so its success shows that the conversion did not
        // take the handle over. It hands out new bitmaps, which have to be deleted here.
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon.get(), &info)) << "the icon must stay the caller's";
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
}

TEST_F(IconConversion, IconToBitmapOfNoIconOrAMonochromeIconIsNothing)
{
    EXPECT_FALSE(IconToBitmap(nullptr));
    // A monochrome icon: AND mask over XOR mask, no colour bitmap.
    const std::vector<BYTE> bits(2 * 16 * 2, 0xAA);
    // Sixteen one-bit pixels take 2 bytes a row, and two stacked masks of 16 rows make 32 rows,
    // which uses the 64 bytes of the buffer.
    const UniqueBitmap mask(CreateBitmap(16, 32, 1, 1, bits.data()));
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask.get();
    const UniqueIcon icon(CreateIconIndirect(&info));
    ASSERT_TRUE(icon);
    EXPECT_FALSE(IconToBitmap(icon.get()));
}

TEST_F(IconConversion, IconWithoutAlphaChannelIsTransparentWhereItsMaskSaysSo)
{
    // A 24-bit colour bitmap with a mask that hides the left half.
    const int size = 16;
    BITMAPINFO info = TopDownDib(size, size, 24);
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    const UniqueBitmap colour(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(colour && bits);
    auto* bytes = static_cast<BYTE*>(bits);
    // Rows of a DIB are padded to 4 bytes. Here a row is 16 * 3 = 48 bytes and needs no padding,
    // so one running index reaches each pixel; another width could break this.
    for (int i = 0; i < size * size; ++i) {
        bytes[i * 3] = 0x30;  // blue
        bytes[i * 3 + 1] = 0x20;
        bytes[i * 3 + 2] = 0x10;
    }
    // One bit per pixel gives 2 bytes a row. The second byte of each row stays zero, which keeps
    // the right half visible.
    std::vector<BYTE> maskBits(2 * size);
    for (int y = 0; y < size; ++y)
        maskBits[y * 2] = 0xFF;  // left 8 pixels transparent
    const UniqueBitmap mask(CreateBitmap(size, size, 1, 1, maskBits.data()));
    ICONINFO iconInfo{};
    iconInfo.fIcon = TRUE;
    iconInfo.hbmColor = colour.get();
    iconInfo.hbmMask = mask.get();
    const UniqueIcon icon(CreateIconIndirect(&iconInfo));
    ASSERT_TRUE(icon);

    // The system may store the colours in another depth than it was given, so the depth is read
    // back from the finished icon before the test relies on it.
    ICONINFO stored{};
    ASSERT_TRUE(GetIconInfo(icon.get(), &stored));
    const UniqueBitmap storedColour(stored.hbmColor);
    const UniqueBitmap storedMask(stored.hbmMask);
    BITMAP storedBitmap{};
    GetObjectW(storedColour.get(), sizeof(storedBitmap), &storedBitmap);
    if (storedBitmap.bmBitsPixel == 32)
        GTEST_SKIP() << "this system keeps icon colours in 32-bit bitmaps, so the mask path "
                        "for icons of other depths cannot be reached here";

    const UniqueGpBitmap bitmap = IconToBitmap(icon.get());
    ASSERT_TRUE(bitmap);
    const Pixels actual = ReadGpBitmapPixels(bitmap.get());
    ASSERT_EQ(actual.width, size);
    // Columns 7 and 8 are the two sides of the mask's edge, so a mask shifted by one pixel fails
    // here.
    EXPECT_EQ(actual.at(0, 0), 0x00000000u);
    EXPECT_EQ(actual.at(7, 15), 0x00000000u);
    // The bytes 0x30, 0x20, 0x10 lie in the order blue, green, red and so read as 0x102030; a
    // visible pixel gets full alpha on top.
    EXPECT_EQ(actual.at(8, 0), 0xFF102030u);
    EXPECT_EQ(actual.at(15, 15), 0xFF102030u);
}

// Icons without an alpha channel, as the shell hands them out in 32-bit colour bitmaps whose
// fourth bytes are all zero: their mask decides what is transparent, the rest is opaque.
TEST_F(IconConversion, ThirtyTwoBitIconWithoutAlphaIsTransparentWhereItsMaskSaysSo)
{
    struct MaskCase {
        const char* name;
        BYTE leftMaskByte;   // mask bits of the left 8 pixels of each row (set: transparent)
        BYTE rightMaskByte;  // of the right 8 pixels
    };
    // The last case catches a reversed bit order: 0xAA hides columns 0, 2, 4 and 6, and 0x55 hides
    // columns 9, 11, 13 and 15. The other masks look the same from either end.
    const MaskCase cases[] = {
        {"left half hidden", 0xFF, 0x00},
        {"nothing hidden", 0x00, 0x00},
        {"everything hidden", 0xFF, 0xFF},
        {"every other pixel hidden", 0xAA, 0x55},
    };
    const int size = 16;
    const uint32_t colour = 0x00102030;  // no alpha
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // CreateIconIndirect copies the bitmaps it is given, so the ones made in this lambda are
        // freed on return and the icon stands on its own.
        const UniqueIcon icon = [&] {
            BITMAPINFO info = TopDownDib(size, size, 32);
            void* bits = nullptr;
            HDC screen = GetDC(nullptr);
            const UniqueBitmap colourBitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
            ReleaseDC(nullptr, screen);
            if (!colourBitmap || !bits)
                return UniqueIcon();
            std::fill_n(static_cast<uint32_t*>(bits), size * size, colour);
            std::vector<BYTE> maskBits(2 * size);
            for (int y = 0; y < size; ++y) {
                maskBits[y * 2] = c.leftMaskByte;
                maskBits[y * 2 + 1] = c.rightMaskByte;
            }
            const UniqueBitmap mask(CreateBitmap(size, size, 1, 1, maskBits.data()));
            ICONINFO iconInfo{};
            iconInfo.fIcon = TRUE;
            iconInfo.hbmColor = colourBitmap.get();
            iconInfo.hbmMask = mask.get();
            return UniqueIcon(CreateIconIndirect(&iconInfo));
        }();
        ASSERT_TRUE(icon);

        const UniqueGpBitmap bitmap = IconToBitmap(icon.get());
        ASSERT_TRUE(bitmap);
        const Pixels actual = ReadGpBitmapPixels(bitmap.get());
        ASSERT_EQ(actual.width, size);
        ASSERT_EQ(actual.height, size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const BYTE maskByte = x < 8 ? c.leftMaskByte : c.rightMaskByte;
                // The highest bit belongs to the leftmost pixel. For column 9 the shift is 1 and
                // the tested bit 0x40, which is set in 0x55, so that pixel is hidden.
                const bool hidden = (maskByte & (0x80 >> (x % 8))) != 0;
                // The bitwise or binds tighter than the conditional, so a visible pixel is
                // expected to be 0xFF102030.
                ASSERT_EQ(actual.at(x, y), hidden ? 0x00000000u : 0xFF000000u | colour)
                    << "pixel " << x << ", " << y;
            }
        }
    }
}

TEST_F(IconConversion, BitmapToIconKeepsEveryArgbPixelUpright)
{
    for (const PixelCase& c : PixelCases) {
        SCOPED_TRACE(c.name);
        const Pixels expected = CasePixels(c);
        const UniqueGpBitmap bitmap = MakeArgbBitmap(expected);
        ASSERT_TRUE(bitmap);
        const UniqueIcon icon = BitmapToIcon(bitmap.get());
        ASSERT_TRUE(icon);
        // Read through plain GDI and not through IconToBitmap: if both conversions flipped the
        // rows, the round trip below would cancel the error out.
        const Pixels actual = ReadIconPixels(icon.get());
        EXPECT_EQ(actual.width, c.width);
        EXPECT_EQ(actual.height, c.height);
        EXPECT_EQ(actual.argb, expected.argb);
        // And back: the round trip is lossless.
        const UniqueGpBitmap again = IconToBitmap(icon.get());
        ASSERT_TRUE(again);
        EXPECT_EQ(ReadGpBitmapPixels(again.get()).argb, expected.argb);
    }
}

TEST_F(IconConversion, BitmapToIconOfNothingIsNothing)
{
    EXPECT_FALSE(BitmapToIcon(nullptr));
}

TEST_F(IconConversion, BitmapToIconOfAnotherPixelFormatIsAWhiteIconOfItsSize)
{
    const PixelFormat formats[] = {PixelFormat24bppRGB, PixelFormat32bppRGB, PixelFormat32bppPARGB};
    for (PixelFormat format : formats) {
        SCOPED_TRACE(format);
        GpBitmap* raw = nullptr;
        // Width and height differ, so a result with the two swapped cannot pass.
        ASSERT_EQ(GdipCreateBitmapFromScan0(5, 3, 0, format, nullptr, &raw), Ok);
        const UniqueGpBitmap bitmap(raw);
        // One pixel is given a colour other than white, so the all-white result shows that the
        // source's pixels are not carried over.
        GdipBitmapSetPixel(bitmap.get(), 0, 0, 0xFF102030);
        const UniqueIcon icon = BitmapToIcon(bitmap.get());
        ASSERT_TRUE(icon);
        const Pixels actual = ReadIconPixels(icon.get());
        EXPECT_EQ(actual.width, 5);
        EXPECT_EQ(actual.height, 3);
        // Only the colour channels are compared; the test leaves the alpha open.
        for (uint32_t pixel : actual.argb)
            EXPECT_EQ(pixel & 0x00FFFFFF, 0x00FFFFFFu);
    }
}

}  // namespace
