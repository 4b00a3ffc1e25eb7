/*
 * Compares the small icon that the built DLL extracts for a half-downloaded placeholder, pixel by
 * pixel, with one composed here through the GDI+ flat API. The DLL is driven through COM: class
 * factory, then IPersistFile::Load, then IExtractIconW::Extract. The expected picture starts from
 * the shell's own icon, is lightened, and gets a ring drawn on a separate transparent layer. Both
 * pictures travel as 32-bit ARGB pixel arrays, so the comparison and the printed digest work on
 * the same form. GDI+ has to be running before any bitmap is made, which the fixture's session
 * member ensures.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <gdiplus.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shellext/core/classid.h"
#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/support/builtdlltest.h"
#include "tests/support/iconpixels.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"

// The placeholder icon of the built DLL at 125 % display scaling, where the small shell icon has
// 20 pixels: the ring's geometry there (disc at 2 with 14 pixels, ring at 4 with 11, pens 1 and
// 1.5) must come out the same from the x86 and the x64 build. The scaling is a setting of the
// whole Wine prefix, so scripts/wine-run-scaled runs these tests in a prefix of their own and
// says so in QUENDA_LOGPIXELS; anywhere else they skip.

using Microsoft::WRL::ComPtr;
using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

struct GdiplusSession {
    GdiplusSession()
    {
        GdiplusStartupInput input;
        GdiplusStartup(&token, &input, nullptr);
    }
    ~GdiplusSession() { GdiplusShutdown(token); }
    // Filled in by GdiplusStartup and handed back at shutdown; GDI+ objects must be gone before
    // that, so the helpers keep theirs in local owners.
    ULONG_PTR token = 0;
};

// Also disposes bitmaps, because GpBitmap derives from GpImage and the flat API has one dispose
// call for both.
struct GpImageDeleter {
    void operator()(GpImage* image) const { GdipDisposeImage(image); }
};
struct GpGraphicsDeleter {
    void operator()(GpGraphics* graphics) const { GdipDeleteGraphics(graphics); }
};
struct GpBrushDeleter {
    void operator()(GpBrush* brush) const { GdipDeleteBrush(brush); }
};
struct GpPenDeleter {
    void operator()(GpPen* pen) const { GdipDeletePen(pen); }
};
using GpBitmapOwner = std::unique_ptr<GpBitmap, GpImageDeleter>;

// A 32bppARGB GDI+ bitmap of the picture's pixels (a copy).
GpBitmapOwner ArgbBitmap(const IconColourPixels& picture)
{
    GpBitmap* bitmap = nullptr;
    // With a null scan pointer GDI+ allocates the pixel memory itself, so the bitmap does not
    // depend on the lifetime of the picture's vector.
    GdipCreateBitmapFromScan0(picture.width, picture.height, 0, PixelFormat32bppARGB, nullptr, &bitmap);
    GpBitmapOwner owner(bitmap);
    const GpRect whole(0, 0, picture.width, picture.height);
    BitmapData data{};
    if (owner && GdipBitmapLockBits(bitmap, &whole, ImageLockModeWrite, PixelFormat32bppARGB, &data) == Ok) {
        for (int y = 0; y < picture.height; ++y) {
            // Stride counts bytes, so the row address is worked out on a BYTE pointer before the
            // cast to 32-bit pixels.
            auto* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride);
            for (int x = 0; x < picture.width; ++x)
                row[x] = picture.argb[static_cast<size_t>(y) * picture.width + x];
        }
        GdipBitmapUnlockBits(bitmap, &data);
    }
    return owner;
}

// The reverse of ArgbBitmap: copies the pixels out row by row. A failed lock gives a picture
// without pixels, which the width check in the test catches.
IconColourPixels BitmapPixels(GpBitmap* bitmap, int width, int height)
{
    IconColourPixels picture{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    const GpRect whole(0, 0, width, height);
    BitmapData data{};
    if (GdipBitmapLockBits(bitmap, &whole, ImageLockModeRead, PixelFormat32bppARGB, &data) != Ok)
        return {};
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) + y * data.Stride);
        for (int x = 0; x < width; ++x)
            picture.argb[static_cast<size_t>(y) * width + x] = row[x];
    }
    GdipBitmapUnlockBits(bitmap, &data);
    return picture;
}

// The shell's small icon of the type, lightened by three quarters toward white ((c + 765) / 4
// for each colour byte), with the progress ring of 50 percent drawn over it at the geometry of
// a 20-pixel icon, as GDI+ draws the shapes: what the DLL must answer.
IconColourPixels ExpectedHalfDownloadedSmallIcon(const wchar_t* typeName)
{
    SHFILEINFOW info{};
    // SHGFI_USEFILEATTRIBUTES makes the shell go by the name and attributes alone, so no file of
    // that name has to exist. The icon handle belongs to the caller.
    SHGetFileInfoW(typeName, FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                   SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
    IconColourPixels picture = ReadIconColourPixels(info.hIcon);
    if (info.hIcon)
        DestroyIcon(info.hIcon);
    if (picture.argb.empty())
        return {};
    for (uint32_t& pixel : picture.argb) {
        // Alpha is carried over unchanged and only the colour bytes move: 0 becomes 765 / 4 = 191,
        // 100 becomes 865 / 4 = 216, and 255 stays 1020 / 4 = 255.
        uint32_t lightened = pixel & 0xFF000000u;
        for (int shift : {16, 8, 0})
            lightened |= ((((pixel >> shift) & 0xFF) + 765) / 4) << shift;
        pixel = lightened;
    }

    constexpr INT kDiscOffset = 2, kDiscSide = 14, kRingOffset = 4, kRingSide = 11;
    constexpr REAL kRingPen = 1.0f, kArcPen = 1.5f;
    // All-zero pixels are fully transparent, so outside the disc and the ring this layer leaves
    // the icon as it is.
    IconColourPixels clear{picture.width, picture.height, std::vector<uint32_t>(picture.argb.size(), 0)};
    const GpBitmapOwner ring = ArgbBitmap(clear);
    const GpBitmapOwner icon = ArgbBitmap(picture);
    if (!ring || !icon)
        return {};
    {
        // This inner scope ends the graphics object before the layer serves as the source of the
        // next drawing step.
        GpGraphics* raw = nullptr;
        GdipGetImageGraphicsContext(ring.get(), &raw);
        const std::unique_ptr<GpGraphics, GpGraphicsDeleter> graphics(raw);
        GpSolidFill* brush = nullptr;
        GdipCreateSolidFill(0x96FFFFFF, &brush);
        const std::unique_ptr<GpBrush, GpBrushDeleter> brushOwner(brush);
        GpPen* ringPen = nullptr;
        GdipCreatePen1(0xFFB3B3B3, kRingPen, UnitWorld, &ringPen);
        const std::unique_ptr<GpPen, GpPenDeleter> ringPenOwner(ringPen);
        GpPen* arcPen = nullptr;
        GdipCreatePen1(0xFF00C3FF, kArcPen, UnitWorld, &arcPen);
        const std::unique_ptr<GpPen, GpPenDeleter> arcPenOwner(arcPen);
        // The order matters: the translucent disc (alpha 0x96, 150 of 255) lies at the bottom, the
        // grey ring over it, and the coloured arc covers its part of the ring.
        GdipFillEllipseI(raw, brush, kDiscOffset, kDiscOffset, kDiscSide, kDiscSide);
        GdipDrawEllipseI(raw, ringPen, kRingOffset, kRingOffset, kRingSide, kRingSide);
        // GDI+ measures angles clockwise from the x axis, so -92 starts just left of the top. 50
        // percent of 360 degrees gives the sweep of 180, ending at 88, near the bottom.
        GdipDrawArcI(raw, arcPen, kRingOffset, kRingOffset, kRingSide, kRingSide, -92.0f, 180.0f);
    }
    {
        GpGraphics* raw = nullptr;
        GdipGetImageGraphicsContext(icon.get(), &raw);
        const std::unique_ptr<GpGraphics, GpGraphicsDeleter> graphics(raw);
        // The finished layer is blended over the icon in one go, at its own size, so no scaling
        // touches the pixels.
        GdipDrawImageRectI(raw, ring.get(), 0, 0, picture.width, picture.height);
    }
    return BitmapPixels(icon.get(), picture.width, picture.height);
}

// FNV-1a of the pixels, printed so that the runs of both architectures can be set side by side.
uint64_t Digest(const IconColourPixels& picture)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t pixel : picture.argb) {
        // Feeds the four bytes of a pixel lowest first: blue, green, red, alpha. Shifting instead
        // of reading memory keeps the result independent of byte order.
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (pixel >> shift) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    }
    return hash;
}

class ScaledDisplay : public BuiltDllTest {
protected:
    ScaledDisplay() : BuiltDllTest(BuiltContextMenuDllPath()) {}

    void SetUp() override
    {
        // 120 is 96 dots per inch times 1.25. The skip comes before the base class's SetUp, so
        // that set-up is not run in an unscaled prefix.
        const char* logPixels = std::getenv("QUENDA_LOGPIXELS");
        if (!logPixels || std::string(logPixels) != "120")
            GTEST_SKIP() << "needs a prefix at 125 % scaling of its own (scripts/wine-run-scaled)";
        BuiltDllTest::SetUp();
    }

    GdiplusSession gdiplus;
    TempFolder temp;
};

}  // namespace

TEST_F(ScaledDisplay, HalfDownloadedSmallIconHasTheRingOfTwentyPixels)
{
    // 16 pixels times 1.25 is 20. This checks the real metric, since the environment variable only
    // claims the scaling.
    ASSERT_EQ(GetSystemMetrics(SM_CXSMICON), 20) << "the prefix is not at 125 %";
    ASSERT_EQ(GetSystemMetrics(SM_CYSMICON), 20);
    const std::wstring path = temp / L"report.txt.tvpl";
    StatusRecord status;
    // Corresponds to the 180 degree sweep in the expected picture.
    status.status = 50;
    ASSERT_TRUE(MakePlaceholder(path, kStatusStream, status.Bytes()));

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(dll.GetClassObject(MakeClassId(kFileIconUserClass), IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ComPtr<IPersistFile> file;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf())),
              S_OK);
    // The handler has to work on after its factory is released.
    factory.Reset();
    ASSERT_EQ(file->Load(path.c_str(), STGM_READ), S_OK);
    ComPtr<IExtractIconW> extract;
    ASSERT_EQ(file->QueryInterface(IID_IExtractIconW, reinterpret_cast<void**>(extract.GetAddressOf())), S_OK);
    HICON large = nullptr;
    HICON small = nullptr;
    // The low word asks for the large icon's size, 48, and the high word for the small one's, 20.
    // Both handles are the caller's to destroy.
    ASSERT_EQ(extract->Extract(path.c_str(), 0, &large, &small, MAKELONG(48, 20)), S_OK);
    // The pixels are copied out before the icon is destroyed; the comparison needs only this copy.
    const IconColourPixels actual = ReadIconColourPixels(small);
    DestroyIcon(large);
    DestroyIcon(small);
    extract.Reset();
    file.Reset();

    // The placeholder's name without its last extension, so the shell picks the icon of a .txt
    // file.
    const IconColourPixels expected = ExpectedHalfDownloadedSmallIcon(L"report.txt");
    ASSERT_EQ(expected.width, 20);
    ASSERT_EQ(actual.width, 20);
    ASSERT_EQ(actual.height, 20);
    int differing = 0;
    for (size_t i = 0; i < actual.argb.size(); ++i)
        differing += actual.argb[i] != expected.argb[i];
    EXPECT_EQ(differing, 0) << "pixels that differ from the ring of 20 pixels";
    // Prints the digest of the DLL's icon, not of the expected one; the architecture macro is
    // joined into the format string as a literal.
    std::printf("20-pixel icon at 50 %% (" QUENDA_TEST_ARCH "): digest %016llx\n",
                static_cast<unsigned long long>(Digest(actual)));
}
