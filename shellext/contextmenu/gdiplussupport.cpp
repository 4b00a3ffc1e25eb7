#include "shellext/contextmenu/gdiplussupport.h"

#include <cstring>
#include <vector>

#include "common/handle.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

ULONG_PTR GdiplusToken = 0;
int32_t GdiplusUserCount = 0;

namespace {

// Guards GdiplusToken and GdiplusUserCount together with the start-up and shutdown calls. The
// handler objects that use it exist only after the DLL's static initialisation.
CriticalSection GdiplusLock;
// Whether the last start-up succeeded: only a started GDI+ is shut down.
bool GdiplusStarted = false;

constexpr UINT ArgbPixelBytes = 4;

UniqueGpBitmap NewArgbBitmap(UINT width, UINT height) noexcept
{
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0,
                                  PixelFormat32bppARGB, nullptr, &bitmap) != Ok)
        return nullptr;
    return UniqueGpBitmap(bitmap);
}

// Clears the pixels that an icon's AND mask marks as transparent (bit set). Used for icons
// whose colour bitmap has no alpha channel of its own.
bool ApplyIconMask(HBITMAP mask, const LockedBitmapBits& pixels)
{
    const UINT width = pixels.width();
    const UINT height = pixels.height();
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info{};
    info.header.biSize = sizeof(info.header);
    info.header.biWidth = static_cast<LONG>(width);
    info.header.biHeight = -static_cast<LONG>(height);  // top-down, like the locked rows
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    info.header.biCompression = BI_RGB;
    const size_t stride = (width + 31) / 32 * 4;
    std::vector<BYTE> bits(stride * height);
    ScreenDc screen;
    if (!screen.get() ||
        GetDIBits(screen.get(), mask, 0, height, bits.data(), reinterpret_cast<BITMAPINFO*>(&info),
                  DIB_RGB_COLORS) != static_cast<int>(height))
        return false;
    for (UINT y = 0; y < height; ++y) {
        BYTE* row = pixels.row(y);
        for (UINT x = 0; x < width; ++x) {
            if (bits[y * stride + x / 8] & (0x80 >> (x % 8)))
                std::memset(row + x * ArgbPixelBytes, 0, ArgbPixelBytes);
        }
    }
    return true;
}

// Whether any pixel of 32-bit rows has a non-zero fourth byte. Icons without an alpha channel
// reach us in 32-bit colour bitmaps whose fourth bytes are all zero, as the shell sees them.
bool HasAlphaChannel(const LockedBitmapBits& pixels)
{
    for (UINT y = 0; y < pixels.height(); ++y) {
        const BYTE* row = pixels.row(y);
        for (UINT x = 0; x < pixels.width(); ++x) {
            if (row[x * ArgbPixelBytes + 3] != 0)
                return true;
        }
    }
    return false;
}

void MakeOpaque(const LockedBitmapBits& pixels)
{
    for (UINT y = 0; y < pixels.height(); ++y) {
        BYTE* row = pixels.row(y);
        for (UINT x = 0; x < pixels.width(); ++x)
            row[x * ArgbPixelBytes + 3] = 0xFF;
    }
}

}  // namespace

void StartGdiplus() noexcept
{
    const CriticalSectionGuard guard(GdiplusLock);
    if (GdiplusUserCount == 0) {
        GdiplusStartupInput input;  // version 1, no debug callback, background thread, codecs
        GdiplusStarted = GdiplusStartup(&GdiplusToken, &input, nullptr) == Ok;
    }
    ++GdiplusUserCount;
}

void StopGdiplus() noexcept
{
    const CriticalSectionGuard guard(GdiplusLock);
    if (GdiplusUserCount <= 0)
        return;  // an unbalanced call: nothing is started on its behalf
    if (--GdiplusUserCount == 0) {
        if (GdiplusStarted)
            GdiplusShutdown(GdiplusToken);
        GdiplusStarted = false;
        GdiplusToken = 0;
    }
}

bool GetGpImageSize(GpImage* image, UINT& width, UINT& height) noexcept
{
    return GdipGetImageWidth(image, &width) == Ok && GdipGetImageHeight(image, &height) == Ok;
}

LockedBitmapBits::LockedBitmapBits(GpBitmap* bitmap, UINT mode, PixelFormat format) noexcept
    : bitmap_(bitmap), locked_(false)
{
    UINT width = 0;
    UINT height = 0;
    if (!bitmap || !GetGpImageSize(bitmap, width, height))
        return;
    const GpRect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    locked_ = GdipBitmapLockBits(bitmap, &whole, mode, format, &data_) == Ok;
}

LockedBitmapBits::~LockedBitmapBits()
{
    if (locked_)
        GdipBitmapUnlockBits(bitmap_, &data_);
}

UniqueGpBitmap IconToBitmap(HICON icon) noexcept
{
    try {
        ICONINFO info{};
        if (!icon || !GetIconInfo(icon, &info))
            return nullptr;
        const UniqueBitmap colour(info.hbmColor);
        const UniqueBitmap mask(info.hbmMask);
        if (!colour)
            return nullptr;  // a monochrome icon has no colour pixels

        GpBitmap* raw = nullptr;
        if (GdipCreateBitmapFromHBITMAP(colour.get(), nullptr, &raw) != Ok)
            return nullptr;
        const UniqueGpBitmap source(raw);
        PixelFormat format = 0;
        if (GdipGetImagePixelFormat(source.get(), &format) != Ok)
            return nullptr;

        // A colour bitmap of 32-bit pixels carries the icon's alpha in its fourth byte, which GDI+
        // does not take as alpha: its pixels are read as they are. Any other depth is converted
        // by GDI+ and made transparent where the mask says so, and so is a 32-bit bitmap whose
        // fourth bytes are all zero: an icon without alpha, which would otherwise vanish.
        const bool ownAlpha = GetPixelFormatSize(format) == 32;
        const LockedBitmapBits pixels(source.get(), ImageLockModeRead,
                                      ownAlpha ? format : PixelFormat32bppARGB);
        if (!pixels.locked())
            return nullptr;

        UniqueGpBitmap result = NewArgbBitmap(pixels.width(), pixels.height());
        if (!result)
            return nullptr;
        {
            const LockedBitmapBits target(result.get(), ImageLockModeWrite, PixelFormat32bppARGB);
            if (!target.locked())
                return nullptr;
            for (UINT y = 0; y < pixels.height(); ++y)
                std::memcpy(target.row(y), pixels.row(y), pixels.width() * ArgbPixelBytes);
            const bool useMask = !ownAlpha || !HasAlphaChannel(target);
            if (ownAlpha && useMask)
                MakeOpaque(target);
            if (useMask && mask && !ApplyIconMask(mask.get(), target))
                return nullptr;
        }
        return result;
    } catch (...) {
        return nullptr;
    }
}

UniqueIcon BitmapToIcon(GpBitmap* bitmap) noexcept
{
    if (!bitmap)
        return nullptr;
    UINT width = 0;
    UINT height = 0;
    PixelFormat format = 0;
    if (!GetGpImageSize(bitmap, width, height) || GdipGetImagePixelFormat(bitmap, &format) != Ok)
        return nullptr;

    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(width);
    header.bV5Height = static_cast<LONG>(height);  // positive: rows run bottom-up
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;

    void* dibBits = nullptr;
    UniqueBitmap dib;
    {
        ScreenDc screen;
        if (!screen.get())
            return nullptr;
        dib.reset(CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &dibBits, nullptr, 0));
        if (!dib || !dibBits)
            return nullptr;
        const UniqueMemoryDc memoryDc(CreateCompatibleDC(screen.get()));
        if (!memoryDc)
            return nullptr;
        const SelectedObject selection(memoryDc.get(), dib.get());
        PatBlt(memoryDc.get(), 0, 0, static_cast<int>(width), static_cast<int>(height), WHITENESS);
        GdiFlush();

        // Only ARGB pixels are taken; the picture's top row becomes the DIB's last row in memory.
        const LockedBitmapBits pixels(bitmap, ImageLockModeRead, format);
        if (pixels.locked() && format == PixelFormat32bppARGB) {
            const size_t rowBytes = static_cast<size_t>(width) * ArgbPixelBytes;
            BYTE* dibRows = static_cast<BYTE*>(dibBits);
            for (UINT y = 0; y < height; ++y)
                std::memcpy(dibRows + (height - 1 - y) * rowBytes, pixels.row(y), rowBytes);
        }
    }

    const UniqueBitmap mask(CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr));
    if (!mask)
        return nullptr;
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask.get();
    info.hbmColor = dib.get();
    return UniqueIcon(CreateIconIndirect(&info));  // the icon keeps copies of both bitmaps
}
