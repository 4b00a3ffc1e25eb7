#pragma once
// GDI+ as the handlers of the context-menu DLL use it: start-up and shutdown counted over the
// live handler objects, owners of GDI+ objects, and the conversions between icons and 32-bit
// ARGB GDI+ bitmaps.

#include <windows.h>
#include <gdiplus.h>

#include <cstdint>
#include <memory>

#include "shellext/contextmenu/gdiobjects.h"

// The token of the running GDI+, or 0 while it is shut down.
extern ULONG_PTR GdiplusToken;
// Live handler objects that use GDI+. Both are changed only by StartGdiplus and StopGdiplus,
// under one lock, so that GDI+ starts once for the first user and stops once after the last.
extern int32_t GdiplusUserCount;

// One more GDI+ user; the first starts GDI+.
void StartGdiplus() noexcept;
// One user less; after the last, GDI+ is shut down.
void StopGdiplus() noexcept;

// One GDI+ user for the lifetime of the object; a handler object holds one as a member.
class GdiplusUser {
public:
    GdiplusUser() noexcept { StartGdiplus(); }
    ~GdiplusUser() { StopGdiplus(); }
    GdiplusUser(const GdiplusUser&) = delete;
    GdiplusUser& operator=(const GdiplusUser&) = delete;
};

struct GpImageDisposer {
    void operator()(Gdiplus::GpImage* image) const noexcept { Gdiplus::DllExports::GdipDisposeImage(image); }
};
struct GpGraphicsDeleter {
    void operator()(Gdiplus::GpGraphics* graphics) const noexcept
    {
        Gdiplus::DllExports::GdipDeleteGraphics(graphics);
    }
};

using UniqueGpBitmap = std::unique_ptr<Gdiplus::GpBitmap, GpImageDisposer>;
using UniqueGpGraphics = std::unique_ptr<Gdiplus::GpGraphics, GpGraphicsDeleter>;

// The width and height of a GDI+ image; false when either cannot be read.
bool GetGpImageSize(Gdiplus::GpImage* image, UINT& width, UINT& height) noexcept;

// The pixels of a GDI+ bitmap locked in one pixel format, unlocked when the lock goes.
class LockedBitmapBits {
public:
    LockedBitmapBits(Gdiplus::GpBitmap* bitmap, UINT mode, Gdiplus::PixelFormat format) noexcept;
    ~LockedBitmapBits();
    LockedBitmapBits(const LockedBitmapBits&) = delete;
    LockedBitmapBits& operator=(const LockedBitmapBits&) = delete;

    bool locked() const noexcept { return locked_; }
    UINT width() const noexcept { return data_.Width; }
    UINT height() const noexcept { return data_.Height; }
    // Start of a row; rows are data_.Stride bytes apart (the stride may be negative).
    BYTE* row(UINT y) const noexcept
    {
        return static_cast<BYTE*>(data_.Scan0) + static_cast<ptrdiff_t>(y) * data_.Stride;
    }

private:
    Gdiplus::GpBitmap* bitmap_;
    Gdiplus::BitmapData data_{};
    bool locked_;
};

// A new 32bppARGB GDI+ bitmap of the whole bitmap of an icon, alpha kept; the icon stays the
// caller's. Null when the icon cannot be read.
UniqueGpBitmap IconToBitmap(HICON icon) noexcept;
// A new icon of a 32bppARGB GDI+ bitmap with its alpha; a bitmap in another pixel format gives a
// white icon of its size, a null bitmap a null icon.
UniqueIcon BitmapToIcon(Gdiplus::GpBitmap* bitmap) noexcept;
