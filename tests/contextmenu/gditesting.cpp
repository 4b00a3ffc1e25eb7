/*
 * Turns Pixels into icons, GDI+ bitmaps, ICO bytes and PNG files, and reads icons and bitmaps back
 * into Pixels, using GDI and GDI+ calls directly and not the conversions under test. When the
 * source cannot be read the result is an empty Pixels, and when an icon or bitmap cannot be made
 * it is a null pointer, so callers check before they index. The functions that work on a GpBitmap
 * need GDI+ started by the caller. The last two functions do the arithmetic for comparing drawn
 * pixels with expected ones.
 */
#include "gditesting.h"

#include <algorithm>
#include <cstring>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

BITMAPINFO TopDownDib(int width, int height, WORD bitCount)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, which is the layout of Pixels::argb;
    // with a positive one the pictures would be upside down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bitCount;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

namespace {

// Writes the lowest bytes of the value, least significant first: 32 in 2 bytes becomes 0x20 0x00.
// A pixel written in 4 bytes comes out as blue, green, red, alpha, the order a 32-bit DIB uses.
void AppendLe(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

Pixels ReadBitmapPixels(HBITMAP bitmap)
{
    Pixels result;
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info))
        return result;
    BITMAPINFO request = TopDownDib(info.bmWidth, info.bmHeight, 32);
    std::vector<uint32_t> argb(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, info.bmHeight, argb.data(), &request, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // The size is filled in only after all rows have arrived, so a partial read comes back as an
    // empty Pixels.
    if (rows != info.bmHeight)
        return result;
    result.width = info.bmWidth;
    result.height = info.bmHeight;
    result.argb = std::move(argb);
    return result;
}

Pixels ReadIconPixels(HICON icon)
{
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return {};
    // GetIconInfo creates both bitmaps for the caller, so the mask is held as well, though only to
    // be freed. A monochrome icon has no colour bitmap, and the null handle then gives an empty
    // result.
    const UniqueBitmap colour(info.hbmColor);
    const UniqueBitmap mask(info.hbmMask);
    return ReadBitmapPixels(colour.get());
}

Pixels ReadGpBitmapPixels(GpBitmap* bitmap)
{
    Pixels result;
    UINT width = 0;
    UINT height = 0;
    if (GdipGetImageWidth(bitmap, &width) != Ok || GdipGetImageHeight(bitmap, &height) != Ok)
        return result;
    result.width = static_cast<int>(width);
    result.height = static_cast<int>(height);
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            // A pixel that cannot be read stays 0, and the vector still gets its width * height
            // entries.
            ARGB value = 0;
            GdipBitmapGetPixel(bitmap, x, y, &value);
            result.argb.push_back(value);
        }
    }
    return result;
}

UniqueIcon MakeArgbIcon(const Pixels& pixels)
{
    BITMAPINFO info = TopDownDib(pixels.width, pixels.height, 32);
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    const UniqueBitmap colour(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!colour || !bits)
        return nullptr;
    // One copy is enough because rows of 32-bit pixels have no padding and both sides run
    // top-down.
    std::memcpy(bits, pixels.argb.data(), pixels.argb.size() * sizeof(uint32_t));
    // Mask rows are padded to 2 bytes: a width of 24 gives (24 + 15) / 16 * 2 = 4 bytes. All bits
    // are zero, so the mask hides nothing and transparency comes from the alpha channel alone.
    const std::vector<BYTE> zeros(static_cast<size_t>((pixels.width + 15) / 16 * 2) * pixels.height);
    const UniqueBitmap mask(CreateBitmap(pixels.width, pixels.height, 1, 1, zeros.data()));
    ICONINFO icon{};
    icon.fIcon = TRUE;
    icon.hbmColor = colour.get();
    icon.hbmMask = mask.get();
    return UniqueIcon(CreateIconIndirect(&icon));
}

UniqueGpBitmap MakeArgbBitmap(const Pixels& pixels)
{
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromScan0(pixels.width, pixels.height, 0, PixelFormat32bppARGB, nullptr, &bitmap) != Ok)
        return nullptr;
    UniqueGpBitmap result(bitmap);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            GdipBitmapSetPixel(bitmap, x, y, pixels.at(x, y));
    return result;
}

Pixels SolidPixels(int width, int height, uint32_t colour)
{
    Pixels result;
    result.width = width;
    result.height = height;
    result.argb.assign(static_cast<size_t>(width) * height, colour);
    return result;
}

std::string IcoFileBytes(const Pixels& pixels)
{
    const int size = pixels.width;
    const uint32_t maskStride = (size + 31) / 32 * 4;
    // Header, colour rows and mask rows together. For a size of 16 the mask stride is 4 bytes, and
    // the sum is 40 + 1024 + 64 = 1128.
    const uint32_t imageBytes = 40 + size * size * 4 + maskStride * size;
    std::string out;
    AppendLe(out, 0, 2);  // ICONDIR: reserved, type 1 (icon), one image
    AppendLe(out, 1, 2);
    AppendLe(out, 1, 2);
    // The field is one byte wide. A size of 256 wraps to 0, which is how the format writes 256;
    // larger sizes do not fit.
    out += static_cast<char>(size);  // ICONDIRENTRY: width, height, colours, reserved
    out += static_cast<char>(size);
    AppendLe(out, 0, 2);
    AppendLe(out, 1, 2);  // planes
    AppendLe(out, 32, 2);  // bits per pixel
    AppendLe(out, imageBytes, 4);
    // The image follows the 6-byte directory and its single 16-byte entry, so it begins at offset
    // 22.
    AppendLe(out, 6 + 16, 4);
    // BITMAPINFOHEADER with the height doubled for the mask; rows bottom-up.
    AppendLe(out, 40, 4);
    AppendLe(out, size, 4);
    AppendLe(out, size * 2, 4);
    AppendLe(out, 1, 2);
    AppendLe(out, 32, 2);
    // These 24 zero bytes complete the 40-byte header: compression, image size, two resolutions
    // and two colour counts.
    for (int i = 0; i < 6; ++i)
        AppendLe(out, 0, 4);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x)
            AppendLe(out, pixels.at(x, y), 4);
    out.append(static_cast<size_t>(maskStride) * size, '\0');
    return out;
}

bool SavePng(GpBitmap* bitmap, const std::wstring& path)
{
    UINT count = 0;
    UINT bytes = 0;
    if (GdipGetImageEncodersSize(&count, &bytes) != Ok || bytes == 0)
        return false;
    // The buffer holds more than the array: the strings that the entries point to, MimeType among
    // them, lie in it too, so it has to outlive the search.
    std::vector<BYTE> buffer(bytes);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    if (GdipGetImageEncoders(count, bytes, codecs) != Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (codecs[i].MimeType && std::wstring(codecs[i].MimeType) == L"image/png")
            return GdipSaveImageToFile(bitmap, path.c_str(), &codecs[i].Clsid, nullptr) == Ok;
    }
    return false;
}

uint32_t Premultiplied(uint32_t argb)
{
    const uint32_t alpha = argb >> 24;
    // Adding 127 rounds to the nearest value. For 0x80FF0000 the red channel is (255 * 128 + 127)
    // / 255 = 128, so the result is 0x80800000.
    auto channel = [&](int shift) { return ((argb >> shift & 0xFF) * alpha + 127) / 255 << shift; };
    return alpha << 24 | channel(16) | channel(8) | channel(0);
}

int ChannelDistance(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Both channels become int before the subtraction; as unsigned values a smaller minus a
        // larger one would wrap round.
        const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
        worst = std::max(worst, d < 0 ? -d : d);
    }
    return worst;
}
