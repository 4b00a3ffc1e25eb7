/*
 * Checks the placeholder icon object and the drawing code under it, from exact COM pointers down
 * to single pixels. The end-to-end tests write a placeholder with a status record into a temporary
 * folder, pass it through Load and then Extract, and compare the icons with the shell's own icon
 * after the same lightening arithmetic. The bitmap cache is shared by the process and emptied
 * whenever an icon object is destroyed, so a test that inspects cached entries keeps one object
 * alive and takes the cache lock. Geometry, sweep and cache keys are tested as plain functions
 * without a fixture.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fileicontesting.h"
#include "gditesting.h"
#include "shellext/contextmenu/iconbitmapcache.h"
#include "shellext/contextmenu/shellfileicon.h"
#include "shellext/core/module.h"
#include "shellext/core/sharedfolder.h"
#include "tests/support/heapcount.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Both sizes in one value as Explorer passes them: the large in the low word.
UINT IconSizes(UINT large, UINT small)
{
    // IconSizes(32, 16) is 0x00100020.
    return MAKELONG(large, small);
}

struct ExtractResult {
    HRESULT hr = E_UNEXPECTED;
    UniqueIcon large;
    UniqueIcon small;
};

// Through the given object, or a new one whose destruction empties the cache again.
ExtractResult ExtractFor(const std::wstring& path, UINT sizes = IconSizes(32, 16), ShellFileIcon* user = nullptr)
{
    // The object made here dies when the function returns, which empties the bitmap cache. A test
    // that wants to look at cached entries afterwards has to pass its own object, which is only
    // borrowed.
    const FileIconRef own = user ? nullptr : NewFileIcon();
    ShellFileIcon* const object = user ? user : own.get();
    ExtractResult result;
    result.hr = object->Load(path.c_str(), STGM_READ);
    if (FAILED(result.hr))
        return result;
    // Null to begin with, because a refusing Extract writes nothing and the result must then hold
    // no icons.
    HICON large = nullptr;
    HICON small = nullptr;
    result.hr = object->Extract(path.c_str(), 0, &large, &small, sizes);
    result.large.reset(large);
    result.small.reset(small);
    return result;
}

// Measures the icon's real pixels, which can differ from the size that was asked for.
SIZE IconSize(HICON icon)
{
    const Pixels pixels = ReadIconPixels(icon);
    return SIZE{pixels.width, pixels.height};
}

// Shift 24 picks alpha, 16 red, 8 green and 0 blue: from 0xFF1020F0, shift 8 gives 0x20.
uint8_t Channel(uint32_t argb, int shift)
{
    return static_cast<uint8_t>((argb >> shift) & 0xFF);
}

// A colour channel lightened by three quarters toward white, as the faded icon shows it.
uint8_t Lightened(uint8_t c)
{
    return static_cast<uint8_t>(static_cast<float>(c) * 0.25f + 191.25f);
}

// Only the three colour channels change; the alpha bits are carried over, so transparent edges
// stay as they were.
uint32_t LightenedPixel(uint32_t argb)
{
    return (argb & 0xFF000000u) | (uint32_t{Lightened(Channel(argb, 16))} << 16) |
           (uint32_t{Lightened(Channel(argb, 8))} << 8) | Lightened(Channel(argb, 0));
}

// Takes its argument by value, so the caller's picture is left unchanged.
Pixels LightenedPixels(Pixels pixels)
{
    for (uint32_t& pixel : pixels.argb)
        pixel = LightenedPixel(pixel);
    return pixels;
}

// A point on the ring's centre line at an angle in degrees, clockwise from the positive x axis.
POINT RingPoint(int side, double degrees)
{
    const StatusCircleGeometry shape = StatusCircleGeometryFor(side, side);
    const double radius = shape.ringDiameter / 2.0;
    const double centre = shape.ringOffset + radius;
    const double angle = degrees * 3.14159265358979 / 180.0;
    return POINT{static_cast<LONG>(std::lround(centre + radius * std::cos(angle) - 0.5)),
                 static_cast<LONG>(std::lround(centre + radius * std::sin(angle) - 0.5))};
}

uint32_t PixelAt(const Pixels& pixels, POINT point)
{
    return pixels.at(point.x, point.y);
}

// The ring's own colour, seen wherever the progress arc does not cover it.
constexpr uint32_t kGrey = 0xFFB3B3B3;
// The progress arc's colour.
constexpr uint32_t kBlue = 0xFF00C3FF;

// Every test begins and ends with an empty cache, and owns its folder of placeholders.
class ShellFileIconTest : public ::testing::Test {
protected:
    ShellFileIconTest() { EmptyIconBitmapCache(); }
    // The destructor's body runs before the members go, so the cached bitmaps are freed while
    // gdiplus still keeps GDI+ running.
    ~ShellFileIconTest() override { EmptyIconBitmapCache(); }

    static size_t CacheSize()
    {
        const CriticalSectionGuard guard(IconBitmapCacheLock);
        return IconBitmapCache.size();
    }
    // Answers only whether the entry exists. The bitmap's pointer may not leave the lock, since
    // another store or a dying icon object can free it.
    static bool Cached(const std::wstring& key)
    {
        const CriticalSectionGuard guard(IconBitmapCacheLock);
        return FindCachedBitmap(key) != nullptr;
    }

    // A placeholder with a status record.
    std::wstring Placeholder(const std::wstring& relative, int64_t percent, int64_t type = 1)
    {
        const std::wstring path = temp / relative;
        EXPECT_TRUE(MakePlaceholder(path, kStatusStream, StatusRecord{percent, type}.Bytes()));
        return path;
    }

    GdiplusUser gdiplus;
    TempFolder temp;
};

// ---- COM surface ----

TEST_F(ShellFileIconTest, InterfacesAreServedFromTheirPointers)
{
    const FileIconRef object = NewFileIcon();
    void* const persist = static_cast<IPersistFile*>(object.get());
    void* const extract = static_cast<IExtractIconW*>(object.get());
    EXPECT_EQ(persist, static_cast<void*>(object.get())) << "IPersistFile is the object's address";

    struct Case {
        const char* name;
        IID iid;
        HRESULT hr;
        void* pointer;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK, extract},
        {"IExtractIconW", IID_IExtractIconW, S_OK, extract},
        {"IPersistFile", IID_IPersistFile, S_OK, persist},
        {"IPersist", IID_IPersist, E_NOINTERFACE, nullptr},
        {"IExtractIconA", IID_IExtractIconA, E_NOINTERFACE, nullptr},
        {"IContextMenu", IID_IContextMenu, E_NOINTERFACE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a value that is neither null nor a valid answer, so a refusal has to write
        // null to pass.
        void* out = &out;
        EXPECT_EQ(object->QueryInterface(c.iid, &out), c.hr);
        EXPECT_EQ(out, c.pointer);
        if (out) {
            // One reference remains after this Release, the one held by FileIconRef.
            EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u) << "one reference was added";
        }
    }
    // A null out pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// The object counts in the module and as a GDI+ user from its construction on, before anyone holds
// a reference. Its own count starts at 0, so the first AddRef answers 1.
TEST_F(ShellFileIconTest, ReferencesCountTheObjectAndItsGdiplusUse)
{
    const int32_t objectsBefore = ModuleObjectCount;
    const int32_t gdiplusUsersBefore = GdiplusUserCount;
    ShellFileIcon* object = new ShellFileIcon();
    EXPECT_EQ(ModuleObjectCount, objectsBefore + 1);
    EXPECT_EQ(GdiplusUserCount, gdiplusUsersBefore + 1);
    EXPECT_EQ(object->AddRef(), 1u);
    // Both interfaces share one counter, so a reference added through the second one continues the
    // count.
    EXPECT_EQ(static_cast<IExtractIconW*>(object)->AddRef(), 2u);
    EXPECT_EQ(static_cast<IExtractIconW*>(object)->Release(), 1u);
    // The last Release destroys the object, so the pointer may not be used after this line. Both
    // global counts must be back at their starting values.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(ModuleObjectCount, objectsBefore);
    EXPECT_EQ(GdiplusUserCount, gdiplusUsersBefore);
}

TEST_F(ShellFileIconTest, UnservedPersistMethodsWriteNothing)
{
    const FileIconRef object = NewFileIcon();
    // Preset to a recognisable value, so that a method that answers E_NOTIMPL but still writes is
    // caught.
    CLSID classId = IID_IUnknown;
    EXPECT_EQ(object->GetClassID(&classId), E_NOTIMPL);
    EXPECT_TRUE(IsEqualGUID(classId, IID_IUnknown));
    EXPECT_EQ(object->IsDirty(), E_NOTIMPL);
    EXPECT_EQ(object->Save(L"C:\\x.tvpl", TRUE), E_NOTIMPL);
    EXPECT_EQ(object->SaveCompleted(L"C:\\x.tvpl"), E_NOTIMPL);
    wchar_t marker[] = L"marker";
    LPOLESTR current = marker;
    EXPECT_EQ(object->GetCurFile(&current), E_NOTIMPL);
    EXPECT_EQ(current, marker);
}

TEST_F(ShellFileIconTest, IconLocationIsOnlyTheFlags)
{
    const FileIconRef object = NewFileIcon();
    wchar_t file[8] = L"keep";
    int index = 7;
    UINT flags = 0;
    EXPECT_EQ(object->GetIconLocation(GIL_FORSHELL, file, 8, &index, &flags), S_OK);
    // 0x18 is 0x08 for GIL_NOTFILENAME plus 0x10 for GIL_DONTCACHE. The first makes the shell call
    // Extract instead of opening a file, the second keeps it from holding on to a picture whose
    // ring changes.
    EXPECT_EQ(flags, 0x18u);
    EXPECT_EQ(flags, static_cast<UINT>(GIL_NOTFILENAME | GIL_DONTCACHE));
    EXPECT_STREQ(file, L"keep");
    EXPECT_EQ(index, 7);
}

// ---- Which paths are served ----

TEST_F(ShellFileIconTest, OnlyPlaceholderExtensionsAreServed)
{
    // The names built from this have an exact length: 255 characters plus the extension make 260,
    // and a cut at 259 leaves .tvp, while 254 plus 5 is 259 and just fits.
    const std::wstring longName = temp.Path() + L"\\" + std::wstring(300, L'a');
    struct Case {
        std::wstring path;
        HRESULT hr;
    };
    const Case cases[] = {
        {temp / L"report.docx.tvpl", S_OK},
        {temp / L"REPORT.DOCX.TVPL", S_OK},
        {temp / L"report.docx.Tvpl", S_OK},
        // Soft hyphens and joiners count like any other character.
        {temp / L"report.docx.tv\u00ADpl", E_NOTIMPL},
        {temp / L"report.docx.tvp\u200Dl", E_NOTIMPL},
        {temp / L"report.docx.\u00ADtvpl", E_NOTIMPL},
        {temp / L"notes.tvpl.txt", E_NOTIMPL},
        {temp / L"noextension", E_NOTIMPL},
        {temp / L"report.tvp", E_NOTIMPL},
        {temp / L"folder.tvpl\\inside", E_NOTIMPL},
        // Cut at 259 characters, the extension is lost.
        {longName.substr(0, 255) + L".tvpl", E_NOTIMPL},
        {longName.substr(0, 254) + L".tvpl", S_OK},
    };
    // None of these files is created. An icon comes back on the strength of the extension alone,
    // in either letter case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        const FileIconRef object = NewFileIcon();
        // Load accepts every path here; the refusal only comes from Extract.
        ASSERT_EQ(object->Load(c.path.c_str(), STGM_READ), S_OK);
        HICON large = reinterpret_cast<HICON>(1);
        HICON small = reinterpret_cast<HICON>(2);
        EXPECT_EQ(object->Extract(c.path.c_str(), 0, &large, &small, IconSizes(32, 16)), c.hr);
        if (c.hr == S_OK) {
            EXPECT_NE(large, nullptr);
            EXPECT_NE(small, nullptr);
            DestroyIcon(large);
            DestroyIcon(small);
        } else {
            EXPECT_EQ(large, reinterpret_cast<HICON>(1)) << "nothing written";
            EXPECT_EQ(small, reinterpret_cast<HICON>(2)) << "nothing written";
        }
    }
}

TEST_F(ShellFileIconTest, ExtractBeforeLoadServesNothing)
{
    const FileIconRef object = NewFileIcon();
    HICON large = nullptr;
    // The argument has a served extension, and Extract still refuses. The path given to Load
    // decides, not the one passed here.
    EXPECT_EQ(object->Extract(L"x.tvpl", 0, &large, nullptr, IconSizes(32, 16)), E_NOTIMPL);
    EXPECT_EQ(large, nullptr);
    EXPECT_EQ(object->Load(nullptr, 0), E_POINTER);
}

// ---- Sizes ----

TEST_F(ShellFileIconTest, LargeIsTheExtraLargeImageAndSmallTheSmallIcon)
{
    // Asks for 48 pixels on purpose, a size that neither the 256-pixel image nor the small icon
    // has.
    const ExtractResult icons = ExtractFor(temp / L"report.docx.tvpl", IconSizes(48, 16));
    ASSERT_EQ(icons.hr, S_OK);
    const Pixels jumbo = ShellIconPixels(L"report.docx", true, FILE_ATTRIBUTE_NORMAL);
    const SIZE large = IconSize(icons.large.get());
    EXPECT_EQ(large.cx, jumbo.width);
    EXPECT_EQ(large.cy, jumbo.height);
    EXPECT_EQ(large.cx, 256) << "the requested 48 pixels are not used";
    const SIZE small = IconSize(icons.small.get());
    EXPECT_EQ(small.cx, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(small.cy, GetSystemMetrics(SM_CYSMICON));
}

TEST_F(ShellFileIconTest, EqualSizesGiveTheSmallIconTwice)
{
    const std::wstring path = temp / L"report.docx.tvpl";
    // One object serves all three rounds. With a new one each time, its destruction would empty
    // the cache and the check for the small entry at the end would fail.
    const FileIconRef object = NewFileIcon();
    for (UINT side : {16u, 32u, 48u}) {
        SCOPED_TRACE(side);
        const ExtractResult icons = ExtractFor(path, IconSizes(side, side), object.get());
        ASSERT_EQ(icons.hr, S_OK);
        ASSERT_TRUE(icons.large && icons.small);
        // Two separate handles are needed because the caller destroys each of them; one shared
        // handle would be destroyed twice.
        EXPECT_NE(icons.large.get(), icons.small.get()) << "the small one is a duplicate";
        const Pixels large = ReadIconPixels(icons.large.get());
        const Pixels small = ReadIconPixels(icons.small.get());
        EXPECT_EQ(large.width, GetSystemMetrics(SM_CXSMICON));
        EXPECT_EQ(large.argb, small.argb);
    }
    // One build of the small size only: nothing of the large size is cached.
    EXPECT_FALSE(Cached(L".docxL"));
    EXPECT_TRUE(Cached(L".docxS"));
}

TEST_F(ShellFileIconTest, NullPointersReceiveNothing)
{
    const std::wstring path = temp / L"report.docx.tvpl";
    const FileIconRef object = NewFileIcon();
    ASSERT_EQ(object->Load(path.c_str(), 0), S_OK);
    // Covers both ways through Extract: different sizes build two icons, equal sizes build the
    // small one and duplicate it.
    for (UINT sizes : {IconSizes(32, 16), IconSizes(16, 16)}) {
        SCOPED_TRACE(sizes);
        HICON small = nullptr;
        EXPECT_EQ(object->Extract(path.c_str(), 0, nullptr, &small, sizes), S_OK);
        const UniqueIcon ownedSmall(small);
        EXPECT_EQ(IconSize(small).cx, GetSystemMetrics(SM_CXSMICON));
        HICON large = nullptr;
        EXPECT_EQ(object->Extract(path.c_str(), 0, &large, nullptr, sizes), S_OK);
        const UniqueIcon ownedLarge(large);
        // With equal sizes the large slot receives the small icon as well; otherwise it is always
        // the 256-pixel image.
        EXPECT_EQ(IconSize(large).cx, sizes == IconSizes(16, 16) ? GetSystemMetrics(SM_CXSMICON) : 256);
        EXPECT_EQ(object->Extract(path.c_str(), 0, nullptr, nullptr, sizes), S_OK);
    }
}

// ---- Cache keys ----

TEST(IconBitmapCacheKeys, FollowTheLastDotAndTheSize)
{
    struct Case {
        std::wstring name;
        bool large;
        std::wstring key;
    };
    const Case cases[] = {
        {L"C:\\Shared\\report.docx", true, L".docxL"},
        {L"C:\\Shared\\report.docx", false, L".docxS"},
        {L"C:\\Shared\\README", true, L".L"},
        {L"README", false, L".S"},
        {L"C:\\Shared.v2\\README", false, L".v2\\READMES"},
        {L"C:\\Shared\\Photos.lqa2fldr", true, L".lqa2fldrL"},
        {L"C:\\Shared\\archive.tar.gz", false, L".gzS"},
        {L"C:\\Shared\\trailing.", true, L".L"},
        {L"", false, L".S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(FadedIconCacheKey(c.name, c.large), c.key);
    }
    EXPECT_EQ(StatusCircleCacheKey(45, false), L"45S");
    EXPECT_EQ(StatusCircleCacheKey(0, true), L"0L");
    EXPECT_EQ(StatusCircleCacheKey(100, true), L"100L");
    // The number is simply written in decimal with its sign; the key function does not check its
    // range.
    EXPECT_EQ(StatusCircleCacheKey(-6, false), L"-6S");
}

TEST_F(ShellFileIconTest, StoringUnderAKeyReplacesItsBitmap)
{
    {
        const CriticalSectionGuard guard(IconBitmapCacheLock);
        EXPECT_EQ(FindCachedBitmap(L"x"), nullptr);
        UniqueGpBitmap first = MakeArgbBitmap(SolidPixels(2, 2, 0xFF000000));
        StoreCachedBitmap(L"x", std::move(first));
        UniqueGpBitmap second = MakeArgbBitmap(SolidPixels(3, 3, 0xFFFFFFFF));
        // Noted before the move, since the owner is empty afterwards. The cache owns the bitmap
        // from then on, and this pointer only serves for the comparison.
        GpBitmap* const expected = second.get();
        StoreCachedBitmap(L"x", std::move(second));
        EXPECT_EQ(FindCachedBitmap(L"x"), expected);
        EXPECT_EQ(FindCachedBitmap(L"X"), nullptr) << "keys are compared exactly";
    }
    // Read after the scope above has released the lock, because CacheSize takes it itself. The
    // second store must have replaced the first bitmap, not added an entry.
    EXPECT_EQ(CacheSize(), 1u);
}

// ---- Lightening ----

TEST_F(ShellFileIconTest, LighteningMovesColoursTowardWhiteAndKeepsAlpha)
{
    struct Case {
        uint32_t before;
        float fraction;
        uint32_t after;
    };
    const Case cases[] = {
        {0xFF000000, 0.75f, 0xFFBFBFBF},  // black becomes 191
        {0xFF808080, 0.75f, 0xFFDFDFDF},  // 128 becomes 223
        {0xFFFFFFFF, 0.75f, 0xFFFFFFFF},
        {0xFF1020F0, 0.75f, 0xFFC3C7FB},
        {0x00000000, 0.75f, 0x00000000},  // a transparent pixel stays transparent
        {0x80FF0000, 0.5f, 0x80FF7F7F},
        {0xFF204060, 0.0f, 0xFF204060},
        {0xFF204060, -1.0f, 0xFF204060},  // clamped to 0
        {0xFF204060, 2.0f, 0xFFFFFFFF},   // clamped to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.before << " by " << c.fraction);
        const UniqueGpBitmap bitmap = MakeArgbBitmap(SolidPixels(3, 2, c.before));
        EXPECT_EQ(LightenBitmap(bitmap.get(), c.fraction), Ok);
        const Pixels after = ReadGpBitmapPixels(bitmap.get());
        // For a fully transparent pixel only the alpha is compared, because its colour cannot be
        // seen and may have any value.
        if (c.after >> 24 == 0) {
            for (uint32_t pixel : after.argb)
                EXPECT_EQ(pixel >> 24, 0u);
        } else {
            for (uint32_t pixel : after.argb)
                EXPECT_EQ(pixel, c.after) << std::hex << pixel;
        }
    }
    // Without a bitmap the function reports an error status instead of touching pixels.
    EXPECT_NE(LightenBitmap(nullptr, 0.75f), Ok);
}

TEST_F(ShellFileIconTest, LighteningByThreeQuartersTruncatesEveryByteValue)
{
    // c * 0.25 + 191.25 is (c + 765) / 4, exact in single precision.
    Pixels before = SolidPixels(256, 1, 0);
    // One pixel per byte value. Red counts up, green counts down, and blue steps by 7, which is
    // odd and so visits every value once modulo 256. All three channels therefore see all 256
    // inputs; pixel 100 holds 100, 155 and 188.
    for (uint32_t c = 0; c < 256; ++c)
        before.argb[c] = 0xFF000000u | c << 16 | (255 - c) << 8 | ((c * 7) & 0xFF);
    const UniqueGpBitmap bitmap = MakeArgbBitmap(before);
    ASSERT_EQ(LightenBitmap(bitmap.get(), kPlaceholderLightening), Ok);
    const Pixels after = ReadGpBitmapPixels(bitmap.get());
    // Integer division truncates like the cast in the tested code: 100 gives 865 / 4 = 216, and 1
    // gives 766 / 4 = 191.
    const auto lightened = [](uint32_t c) { return (c + 765) / 4; };
    for (uint32_t c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(after.argb[c], 0xFF000000u | lightened(c) << 16 | lightened(255 - c) << 8 |
                                     lightened((c * 7) & 0xFF));
    }
}

// ---- The ring ----

TEST(StatusCircle, GeometryFollowsTheIconSide)
{
    struct Case {
        UINT side;
        StatusCircleGeometry shape;
    };
    const Case cases[] = {
        {16, {2, 11, 3, 8, 1.0f, 1.5f}},
        // 20 * 0.7f is 13.99999976 before its rounding to a float, which truncates to 13.
        {20, {2, 14, 4, 11, 1.0f, 1.5f}},
        {32, {4, 22, 6, 17, 2.0f, 3.0f}},
        {40, {5, 28, 8, 22, 2.0f, 3.0f}},
        {48, {6, 33, 10, 26, 3.0f, 4.5f}},
        {100, {14, 70, 21, 56, 6.0f, 9.0f}},
        {256, {35, 179, 53, 143, 16.0f, 24.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        const StatusCircleGeometry shape = StatusCircleGeometryFor(c.side, c.side);
        EXPECT_EQ(shape.discOffset, c.shape.discOffset);
        EXPECT_EQ(shape.discDiameter, c.shape.discDiameter);
        EXPECT_EQ(shape.ringOffset, c.shape.ringOffset);
        EXPECT_EQ(shape.ringDiameter, c.shape.ringDiameter);
        EXPECT_EQ(shape.ringPen, c.shape.ringPen);
        EXPECT_EQ(shape.arcPen, c.shape.arcPen);
    }
    // Offsets come from the width, sizes from the height.
    const StatusCircleGeometry tall = StatusCircleGeometryFor(16, 32);
    EXPECT_EQ(tall.discOffset, 2);
    EXPECT_EQ(tall.discDiameter, 22);
    EXPECT_EQ(tall.ringPen, 2.0f);
}

// A side times a factor as a float product (rounded to the nearest float, ties to even) and
// truncated, computed exactly in integers: what both architectures must answer.
INT TruncatedFloatProduct(UINT side, float factor)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &factor, sizeof(bits));
    // The leading 1 of a float is not stored and has to be added back. This holds for normal
    // numbers, which all the factors used here are.
    const uint64_t significand = (bits & 0x7FFFFFu) | 0x800000u;  // factor = significand * 2^exponent
    // 150 is the exponent bias of 127 plus the 23 fraction bits, since the significand is taken as
    // a whole number.
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 150;
    uint64_t product = significand * side;
    int digits = 0;
    for (uint64_t rest = product; rest != 0; rest >>= 1)
        ++digits;
    // A float holds 24 significant bits, so a shorter product is already exact and needs no
    // rounding.
    if (digits > 24) {
        const int dropped = digits - 24;
        const uint64_t remainder = product & ((uint64_t{1} << dropped) - 1);
        const uint64_t half = uint64_t{1} << (dropped - 1);
        product >>= dropped;
        // Exactly half rounds up only when the kept part is odd, which leaves it even, as the
        // processor's default rounding does.
        if (remainder > half || (remainder == half && (product & 1) != 0))
            ++product;
        // Shifting back restores the scale, with zeros in the dropped digits. A carry out of the
        // increment needs no extra care in 64 bits.
        product <<= dropped;
    }
    return static_cast<INT>(exponent >= 0 ? product << exponent : product >> -exponent);
}

// Uses ASSERT so that one wrong factor stops at the first bad side instead of reporting up to 1024
// of them. The pen width is a whole-number division, so sides 16 to 31 all give 1 and sides below
// 16 give 0.
TEST(StatusCircle, EverySideGivesTheTruncatedFloatProducts)
{
    for (UINT side = 1; side <= 1024; ++side) {
        SCOPED_TRACE(side);
        const StatusCircleGeometry shape = StatusCircleGeometryFor(side, side);
        ASSERT_EQ(shape.discOffset, TruncatedFloatProduct(side, 0.14f));
        ASSERT_EQ(shape.discDiameter, TruncatedFloatProduct(side, 0.7f));
        ASSERT_EQ(shape.ringOffset, TruncatedFloatProduct(side, 0.21f));
        ASSERT_EQ(shape.ringDiameter, TruncatedFloatProduct(side, 0.56f));
        ASSERT_EQ(shape.ringPen, static_cast<float>(side / 16));
        ASSERT_EQ(shape.arcPen, static_cast<float>(side / 16) * 1.5f);
    }
}

TEST(StatusCircle, SweepIsTheShareOfAFullTurn)
{
    // Each percent in the steps of the status record; the quotient by 100 is rounded to a float
    // before the product, so 15, 30, 60 and 65 miss their whole degrees by a float's last bit.
    const float sweeps[] = {0.0f,   18.0f,  36.0f,        54.0000038f, 72.0f,       90.0f,  108.000008f,
                            126.0f, 144.0f, 162.0f,       180.0f,      198.0f,      216.000015f, 233.999985f,
                            252.0f, 270.0f, 288.0f,       306.0f,      324.0f,      342.0f,      360.0f};
    for (int32_t step = 0; step <= 20; ++step) {
        SCOPED_TRACE(step * 5);
        // Compared exactly, to the last bit. Step 7, for instance, is 35 percent and must give 126
        // degrees.
        EXPECT_EQ(StatusArcSweep(step * 5), sweeps[step]);
    }
}

class StatusCircleDrawing : public ::testing::Test {
protected:
    // Draws on a fully transparent square, so each visible pixel comes from the circle itself.
    static Pixels Drawn(int side, int32_t percent)
    {
        const UniqueGpBitmap bitmap = MakeArgbBitmap(SolidPixels(side, side, 0x00000000));
        DrawStatusCircle(bitmap.get(), percent);
        return ReadGpBitmapPixels(bitmap.get());
    }
    GdiplusUser gdiplus;
};

// The arc starts at the top, at -90 degrees, and covers 3.6 degrees per percent. At 35 percent it
// sweeps 126 degrees and ends at 36, so 28 must be blue and 42 still grey. The point at -100 lies
// just before the start and turns blue only on a full circle.
TEST_F(StatusCircleDrawing, ArcRunsClockwiseFromItsStartAngle)
{
    struct Case {
        int32_t percent;
        double degrees;  // where on the ring
        uint32_t colour;
    };
    // Points a few degrees inside or outside the arc's ends, on the ring's centre line.
    const Case cases[] = {
        {0, -86, kGrey},  {0, 90, kGrey},   {0, 180, kGrey},
        {5, -89, kBlue},  {5, -70, kGrey},  {5, -100, kGrey},
        {35, -86, kBlue}, {35, 28, kBlue},  {35, 42, kGrey},  {35, -100, kGrey},
        {50, -86, kBlue}, {50, 82, kBlue},  {50, 96, kGrey},  {50, 180, kGrey},
        {100, -86, kBlue}, {100, 90, kBlue}, {100, 180, kBlue}, {100, -100, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << "% at " << c.degrees << " degrees");
        const Pixels pixels = Drawn(256, c.percent);
        const uint32_t pixel = PixelAt(pixels, RingPoint(256, c.degrees));
        // A distance of up to 8 is accepted, since smoothed edges can blend a little of the
        // neighbouring colour into a pixel.
        EXPECT_LE(ChannelDistance(pixel, c.colour), 8) << std::hex << pixel;
    }
}

TEST_F(StatusCircleDrawing, DiscIsTranslucentWhiteAndTheCornersStayClear)
{
    for (int side : {16, 32, 256}) {
        SCOPED_TRACE(side);
        const Pixels pixels = Drawn(side, 50);
        const StatusCircleGeometry shape = StatusCircleGeometryFor(side, side);
        // For side 32 this is 4 + 22 / 2 = 15, and for side 256 it is 35 + 89 = 124.
        const int centre = shape.discOffset + shape.discDiameter / 2;
        if (side >= 32) {  // on 16 pixels the ring covers the disc's centre
            EXPECT_LE(ChannelDistance(pixels.at(centre, centre), kStatusDiscColour), 2)
                << std::hex << pixels.at(centre, centre);
        }
        EXPECT_EQ(pixels.at(0, 0), 0u);
        EXPECT_EQ(pixels.at(side - 1, side - 1), 0u);
        EXPECT_EQ(pixels.at(0, side - 1), 0u);
    }
}

TEST_F(StatusCircleDrawing, NothingIsDrawnForANegativePercentOrNoBitmap)
{
    for (int32_t percent : {-1, -6}) {
        const Pixels pixels = Drawn(32, percent);
        for (uint32_t pixel : pixels.argb)
            ASSERT_EQ(pixel, 0u);
    }
    // Passes simply by returning: without a bitmap the function must do nothing.
    DrawStatusCircle(nullptr, 50);
}

// The square's side is the bitmap's width: from 4 by 6 pixels the rows 0 to 3 stay and the rows 4
// and 5 go.
TEST_F(ShellFileIconTest, CropKeepsTheTopSquare)
{
    Pixels tall = SolidPixels(4, 6, 0xFF0000FF);
    for (int x = 0; x < 4; ++x)
        tall.argb[5 * 4 + x] = 0xFFFF0000;  // the last row lies outside the square
    // A half-transparent pixel in the top row shows that the crop starts at the top and keeps
    // alpha.
    tall.argb[1] = 0x80123456;
    const UniqueGpBitmap bitmap = MakeArgbBitmap(tall);
    const UniqueGpBitmap square = CropBitmap(bitmap.get());
    ASSERT_TRUE(square);
    const Pixels cropped = ReadGpBitmapPixels(square.get());
    EXPECT_EQ(cropped.width, 4);
    EXPECT_EQ(cropped.height, 4);
    EXPECT_EQ(cropped.at(1, 0), 0x80123456u);
    EXPECT_EQ(cropped.at(3, 3), 0xFF0000FFu);
    PixelFormat format = 0;
    GdipGetImagePixelFormat(square.get(), &format);
    EXPECT_EQ(format, PixelFormat32bppARGB);

    // A bitmap wider than it is tall has no top square of its full width, so the result is empty.
    const UniqueGpBitmap wide = MakeArgbBitmap(SolidPixels(6, 4, 0xFF000000));
    EXPECT_FALSE(CropBitmap(wide.get()));
    EXPECT_FALSE(CropBitmap(nullptr));
}

// ---- Placeholder icons ----

// The extracted icons of the placeholder against the lightened shell icon of its type.
class PlaceholderIconTest : public ShellFileIconTest {
protected:
    // A selective shared folder and one whose mode is 0, each owned by someone else.
    void SetUp() override
    {
        ASSERT_TRUE(MakeSharedFolder(temp / L"Selective", IdentityRecord{2, 1, "someone", 0}));
        ASSERT_TRUE(MakeSharedFolder(temp / L"Whole", IdentityRecord{2, 0, "someone", 0}));
    }

    // Being a member of the derived class, it is released before the base fixture empties the
    // cache and lets GDI+ go.
    FileIconRef user = NewFileIcon();

    // Through an object that lives as long as the test, so that the cache keeps its entries.
    Pixels Extracted(const std::wstring& path, bool large)
    {
        ExtractResult icons = ExtractFor(path, IconSizes(32, 16), user.get());
        EXPECT_EQ(icons.hr, S_OK);
        return ReadIconPixels(large ? icons.large.get() : icons.small.get());
    }
};

// The placeholder lies one folder below the shared one, so the selective mode has to be found
// further up the path.
TEST_F(PlaceholderIconTest, IdleInASelectiveFolderIsTheFadedIconWithoutARing)
{
    const std::wstring path = Placeholder(L"Selective\\sub\\report.docx.tvpl", -1);
    for (bool large : {false, true}) {
        SCOPED_TRACE(large);
        const Pixels expected = LightenedPixels(ShellIconPixels(L"report.docx", large, FILE_ATTRIBUTE_NORMAL));
        const Pixels actual = Extracted(path, large);
        ASSERT_EQ(actual.width, expected.width);
        ASSERT_EQ(actual.height, expected.height);
        // Differences are counted and reported as one number; a check per pixel could print 65536
        // failures for a large icon.
        int differing = 0;
        for (size_t i = 0; i < actual.argb.size(); ++i)
            differing += actual.argb[i] != expected.argb[i];
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(PlaceholderIconTest, IdleElsewhereShowsAnEmptyRing)
{
    // The last name begins with the same letters as the shared folder, so a check that only
    // compared the start of the path would wrongly take it as lying inside.
    const std::wstring cases[] = {
        Placeholder(L"Whole\\report.docx.tvpl", -1),
        Placeholder(L"Outside\\report.docx.tvpl", -1),
        Placeholder(L"Selective.tvpl.docx.tvpl", -1),  // beside the shared folder, not in it
    };
    for (const std::wstring& path : cases) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        const Pixels large = Extracted(path, true);
        ASSERT_EQ(large.width, 256);
        for (double degrees : {-86.0, 0.0, 90.0, 180.0})
            EXPECT_LE(ChannelDistance(PixelAt(large, RingPoint(256, degrees)), kGrey), 8) << degrees;
    }
    // The empty ring is the circle of 0 percent. Both sizes are cached because each extraction
    // builds the large and the small icon.
    EXPECT_TRUE(Cached(L"0L"));
    EXPECT_TRUE(Cached(L"0S"));
}

// A 2.5 GB identity stream (sparse: a selective record, then zeros) and a 2.5 GB status stream (a
// record of 50 percent) are not read: the placeholder is idle outside a selective folder, which
// shows an empty ring, and no block of the streams' size is asked for.
TEST_F(PlaceholderIconTest, HugeRecordStreamsCountAsUnreadable)
{
    // More than the largest signed 32-bit number, 2147483647, yet still within 32 unsigned bits,
    // so a size squeezed into an int would turn negative.
    constexpr uint64_t kHuge = 2500000000ULL;
    const std::wstring root = temp / L"Huge";
    ASSERT_TRUE(MakeSharedFolderMarker(root));
    const SparseStream identity(MarkerFilePath(root), kIdentityStream, IdentityRecord{2, 1, "someone", 0}.Bytes(), kHuge);
    ASSERT_TRUE(identity.Made());
    const std::wstring path = root + L"\\report.docx.tvpl";
    ASSERT_TRUE(MakePlaceholder(path));
    const SparseStream status(path, kStatusStream, StatusRecord{50, 1}.Bytes(), kHuge);
    ASSERT_TRUE(status.Made());

    // Reset right before the extraction, so that requests made while preparing the files do not
    // count.
    ResetLargestHeapRequest();
    const Pixels large = Extracted(path, true);
    EXPECT_LE(LargestHeapRequest(), kMaxRecordStreamSize);
    ASSERT_EQ(large.width, 256);
    // Had the status been read, the arc of 50 percent would run from -90 to 90 degrees and paint
    // the points at -86 and 0 blue.
    for (double degrees : {-86.0, 0.0, 90.0, 180.0})
        EXPECT_LE(ChannelDistance(PixelAt(large, RingPoint(256, degrees)), kGrey), 8) << degrees;
}

TEST_F(PlaceholderIconTest, DownloadingShowsTheArcOfItsPercent)
{
    struct Case {
        int64_t stored;
        double insideEnd;   // degrees just inside the arc's end
        double outsideEnd;  // degrees just past it
        const wchar_t* ringKey;
    };
    // The arc's ends follow from the percent: 35 ends at 36 degrees and 50 at 90. At 100 the arc
    // closes, so the single point at 260 degrees, just before the start, must be blue as well.
    const Case cases[] = {
        {35, 28, 42, L"35L"},
        {37, 28, 42, L"35L"},  // stored percents round down to steps of 5
        {50, 82, 96, L"50L"},
        {100, 260, 260, L"100L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // In a selective folder too: a download always shows its ring.
        const std::wstring path = Placeholder(L"Selective\\report" + std::to_wstring(c.stored) + L".docx.tvpl", c.stored);
        const Pixels large = Extracted(path, true);
        ASSERT_EQ(large.width, 256);
        EXPECT_LE(ChannelDistance(PixelAt(large, RingPoint(256, -86)), kBlue), 8);
        EXPECT_LE(ChannelDistance(PixelAt(large, RingPoint(256, c.insideEnd)), kBlue), 8);
        EXPECT_LE(ChannelDistance(PixelAt(large, RingPoint(256, c.outsideEnd)), c.stored == 100 ? kBlue : kGrey), 8);
        EXPECT_TRUE(Cached(c.ringKey));
    }
}

TEST_F(PlaceholderIconTest, OutsideTheRingTheLightenedIconAndItsTransparencyStay)
{
    const std::wstring path = Placeholder(L"Outside\\report.docx.tvpl", 50);
    for (bool large : {false, true}) {
        SCOPED_TRACE(large);
        const Pixels expected = LightenedPixels(ShellIconPixels(L"report.docx", large, FILE_ATTRIBUTE_NORMAL));
        const Pixels actual = Extracted(path, large);
        ASSERT_EQ(actual.argb.size(), expected.argb.size());
        const StatusCircleGeometry shape = StatusCircleGeometryFor(actual.width, actual.height);
        // The skipped square is widened by one pixel on each side for smoothed edges. On a
        // 16-pixel icon the disc starts at 2 and measures 11, so columns and rows 1 to 13 are left
        // out and 87 of 256 pixels are compared.
        const int discEnd = shape.discOffset + shape.discDiameter;
        int compared = 0;
        for (int y = 0; y < actual.height; ++y) {
            for (int x = 0; x < actual.width; ++x) {
                // Pixels that the ring's bounding square does not touch.
                if (x >= shape.discOffset - 1 && x <= discEnd && y >= shape.discOffset - 1 && y <= discEnd)
                    continue;
                ++compared;
                ASSERT_EQ(actual.at(x, y), expected.at(x, y)) << x << "," << y;
            }
        }
        // Keeps the test from passing without having compared a single pixel.
        EXPECT_GT(compared, 0);
    }
}

TEST_F(PlaceholderIconTest, FolderPlaceholdersShowTheFadedFolderIcon)
{
    // Status type 2: a placeholder of a folder, idle in a selective folder so that no ring hides it.
    const std::wstring path = Placeholder(L"Selective\\Photos.tvpl", -1, 2);
    const Pixels expected = LightenedPixels(ShellIconPixels(L"Photos", false, FILE_ATTRIBUTE_DIRECTORY));
    const Pixels actual = Extracted(path, false);
    EXPECT_EQ(actual.argb, expected.argb);
    // Without this check the comparison above would prove nothing on a system where both icons
    // look alike.
    EXPECT_NE(actual.argb, LightenedPixels(ShellIconPixels(L"Photos", false, FILE_ATTRIBUTE_NORMAL)).argb)
        << "a folder's icon, not a file's";
    EXPECT_TRUE(Cached(L".lqa2fldrS"));
}

// Both placeholders are .docx files and share one cache entry. A red bitmap planted under that key
// shows whether it is used.
TEST_F(PlaceholderIconTest, OneShellQueryPerTypeUntilAnObjectGoes)
{
    const std::wstring first = Placeholder(L"Selective\\a.docx.tvpl", -1);
    const std::wstring second = Placeholder(L"Selective\\b.docx.tvpl", -1);
    const FileIconRef keeper = NewFileIcon();  // a live object keeps GDI+ and is not destroyed
    ASSERT_EQ(ExtractFor(first).hr, S_OK);
    // Destroying the first object emptied the cache; fill it again and mark its entry.
    {
        const CriticalSectionGuard guard(IconBitmapCacheLock);
        // The planted bitmap has the size of a real small icon, so it goes through the normal
        // path.
        StoreCachedBitmap(L".docxS", MakeArgbBitmap(SolidPixels(GetSystemMetrics(SM_CXSMICON),
                                                                GetSystemMetrics(SM_CYSMICON), 0xFFFF0000)));
    }
    ASSERT_EQ(keeper->Load(second.c_str(), 0), S_OK);
    HICON small = nullptr;
    ASSERT_EQ(keeper->Extract(second.c_str(), 0, nullptr, &small, IconSizes(32, 16)), S_OK);
    const UniqueIcon ownedSmall(small);
    const Pixels reused = ReadIconPixels(small);
    ASSERT_FALSE(reused.argb.empty());
    // The cache holds icons that are already lightened. A second lightening would turn this red
    // into 0xFFFFBFBF.
    for (uint32_t pixel : reused.argb)
        ASSERT_EQ(pixel, 0xFFFF0000u) << "the cached bitmap is used as it is, without a shell query";

    // Any object's destruction empties the cache; the next build asks the shell again.
    NewFileIcon().reset();
    EXPECT_EQ(CacheSize(), 0u);
    EXPECT_EQ(Extracted(second, false).argb,
              LightenedPixels(ShellIconPixels(L"b.docx", false, FILE_ATTRIBUTE_NORMAL)).argb);
}

TEST_F(PlaceholderIconTest, AWideCachedBitmapGivesTheFadedIconWithoutARing)
{
    const std::wstring path = Placeholder(L"Outside\\wide.docx.tvpl", 50);
    // Made before the bitmap is planted and kept to the end, because an object destroyed in
    // between would remove the entry.
    const FileIconRef object = NewFileIcon();
    {
        const CriticalSectionGuard guard(IconBitmapCacheLock);
        // At 20 by 10 pixels the bitmap is wider than tall, so CropBitmap gives nothing and there
        // is no square to draw the ring on. The icon then falls back to the faded bitmap in its
        // own size, although the status says 50 percent.
        StoreCachedBitmap(L".docxS", MakeArgbBitmap(SolidPixels(20, 10, 0xFF00FF00)));
    }
    ASSERT_EQ(object->Load(path.c_str(), 0), S_OK);
    HICON small = nullptr;
    ASSERT_EQ(object->Extract(path.c_str(), 0, nullptr, &small, IconSizes(32, 16)), S_OK);
    const UniqueIcon owned(small);
    const Pixels pixels = ReadIconPixels(small);
    EXPECT_EQ(pixels.width, 20);
    EXPECT_EQ(pixels.height, 10);
    for (uint32_t pixel : pixels.argb)
        ASSERT_EQ(pixel, 0xFF00FF00u);
    EXPECT_FALSE(Cached(L"50S")) << "no ring was drawn";
}

}  // namespace
