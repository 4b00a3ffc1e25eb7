/*
 * Measures a placeholder's icon extraction through the DLL's COM handler against similar work done
 * with direct shell, GDI and GDI+ calls. MakeIconCases gets the class factory, checks both sides
 * once and wraps them in closures that share one IconState. BareIcons brackets two builds with
 * GDI+ start-up and shutdown; a build takes the shell's icon as pixels, lightens them, lays the
 * ring on top and makes an icon of the result. The GDI+ bitmaps must be gone before the shutdown,
 * which holds because they live inside the builds.
 */
#include <windows.h>
#include <commctrl.h>
#include <commoncontrols.h>
#include <gdiplus.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <cstring>
#include <memory>

#include "bench/barecalls.h"
#include "bench/cases.h"
#include "shellext/core/classid.h"

// A placeholder's icon as Explorer gets it: for each placeholder shown, a new icon handler,
// Load, GetIconLocation, Extract of the large and the small icon, and Release. Every release
// empties the handler's bitmap cache and, as the last GDI+ user, shuts GDI+ down, so each icon
// is built from the shell's type icon anew; the bare side makes the same calls in that order.

using Microsoft::WRL::ComPtr;
using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// The low word is the large size and the high word the small one, as IExtractIcon::Extract
// expects.
constexpr UINT kIconSizes = MAKELONG(32, 16);  // large and small differ: two builds
constexpr int kStatusPercent = 35;             // the placeholder's status record

struct IconState {
    ComPtr<IClassFactory> factory;
    std::wstring placeholder;
    std::wstring owner;
    BareLog* log = nullptr;
};

// The handler's side: Explorer's calls on a new object.
bool HandlerIcons(const IconState& state)
{
    ComPtr<IPersistFile> file;
    state.factory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf()));
    ComPtr<IExtractIconW> extract;
    if (!file || FAILED(file->Load(state.placeholder.c_str(), STGM_READ)) ||
        FAILED(file->QueryInterface(IID_IExtractIconW, reinterpret_cast<void**>(extract.GetAddressOf()))))
        return false;
    wchar_t location[MAX_PATH] = {};
    int index = 0;
    UINT flags = 0;
    extract->GetIconLocation(GIL_FORSHELL, location, MAX_PATH, &index, &flags);
    HICON large = nullptr;
    HICON small = nullptr;
    // S_FALSE also passes SUCCEEDED, but here it tells the caller to extract the icon itself, so
    // S_OK is asked for exactly.
    const bool made = extract->Extract(state.placeholder.c_str(), 0, &large, &small, kIconSizes) == S_OK &&
                      large && small;
    DestroyIcon(large);
    DestroyIcon(small);
    return made;
}

// ---- The bare side ----

struct Bitmap {
    // Owned here and disposed at the end of the scope; a copy of the struct would dispose the same
    // bitmap twice.
    GpBitmap* get = nullptr;
    ~Bitmap()
    {
        if (get)
            GdipDisposeImage(get);
    }
};

// An icon's colour bitmap as a 32-bit ARGB GDI+ bitmap: its pixels taken as they are, a pass
// that looks for an alpha channel.
GpBitmap* IconPixels(HICON icon)
{
    ICONINFO info{};
    // GetIconInfo makes new copies of both bitmaps, which is why both are deleted at the end.
    GetIconInfo(icon, &info);
    GpBitmap* source = nullptr;
    GdipCreateBitmapFromHBITMAP(info.hbmColor, nullptr, &source);
    UINT width = 0;
    UINT height = 0;
    PixelFormat format = 0;
    GdipGetImagePixelFormat(source, &format);
    GdipGetImageWidth(source, &width);
    GdipGetImageHeight(source, &height);
    const GpRect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    BitmapData pixels{};
    // Locking in the source's own format avoids a conversion, so the fourth byte survives even
    // where GDI+ regards it as unused. The row copies take four bytes per pixel, so the icon must
    // have 32-bit colour.
    GdipBitmapLockBits(source, &whole, ImageLockModeRead, format, &pixels);
    GpBitmap* result = nullptr;
    GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, PixelFormat32bppARGB,
                              nullptr, &result);
    BitmapData target{};
    GdipBitmapLockBits(result, &whole, ImageLockModeWrite, PixelFormat32bppARGB, &target);
    bool alpha = false;
    for (UINT y = 0; y < height; ++y) {
        // Stride can be negative for bottom-up bitmaps; the signed cast keeps the offset right,
        // where an unsigned product would wrap.
        BYTE* row = static_cast<BYTE*>(target.Scan0) + static_cast<ptrdiff_t>(y) * target.Stride;
        std::memcpy(row, static_cast<BYTE*>(pixels.Scan0) + static_cast<ptrdiff_t>(y) * pixels.Stride, width * 4);
        // Pixels lie in memory as blue, green, red, alpha, so byte 3 is the alpha. The search
        // stops at the first non-zero one, while the rows go on being copied.
        for (UINT x = 0; x < width && !alpha; ++x)
            alpha = row[x * 4 + 3] != 0;
    }
    GdipBitmapUnlockBits(result, &target);
    GdipBitmapUnlockBits(source, &pixels);
    GdipDisposeImage(source);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return result;
}

// Blends the colours three quarters of the way to white: 0 becomes 191, 128 becomes 223 and 255
// stays 255, so the byte cannot overflow. Alpha, in byte 3, is left alone and keeps the icon's
// shape.
void Lighten(GpBitmap* bitmap)
{
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    const GpRect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    BitmapData data{};
    GdipBitmapLockBits(bitmap, &whole, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data);
    for (UINT y = 0; y < height; ++y) {
        BYTE* pixel = static_cast<BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
        for (UINT x = 0; x < width; ++x, pixel += 4)
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = static_cast<BYTE>(static_cast<float>(pixel[channel]) * 0.25f + 191.25f);
    }
    GdipBitmapUnlockBits(bitmap, &data);
}

void DrawRing(GpBitmap* bitmap, UINT width, UINT height, BareLog* log)
{
    if (log)
        log->Line(L"Drawing circle with " + std::to_wstring(kStatusPercent) + L" status");
    GpGraphics* graphics = nullptr;
    GdipGetImageGraphicsContext(bitmap, &graphics);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Sizes are cut to whole pixels: at 256 pixels the pen is 16 wide, the disc starts at 35 and
    // is 179 across, and the ring starts at 53 and is 143 across.
    const float pen = static_cast<float>(static_cast<INT>(h * 0.0625f));
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0x96FFFFFF, &brush);
    GpPen* ringPen = nullptr;
    GdipCreatePen1(0xFFB3B3B3, pen, UnitWorld, &ringPen);
    GpPen* arcPen = nullptr;
    GdipCreatePen1(0xFF00C3FF, pen * 1.5f, UnitWorld, &arcPen);
    const INT disc = static_cast<INT>(w * 0.14f);
    const INT discSize = static_cast<INT>(h * 0.7f);
    const INT ring = static_cast<INT>(w * 0.21f);
    const INT ringSize = static_cast<INT>(h * 0.56f);
    // The drawing order matters: the translucent disc lies underneath, and the wider arc covers
    // part of the grey ring.
    GdipFillEllipseI(graphics, brush, disc, disc, discSize, discSize);
    GdipDrawEllipseI(graphics, ringPen, ring, ring, ringSize, ringSize);
    // Angles run clockwise from three o'clock, so -92 starts just left of the top; 35 % sweeps 126
    // degrees and ends at 34.
    GdipDrawArcI(graphics, arcPen, ring, ring, ringSize, ringSize, -92.0f,
                 static_cast<float>(kStatusPercent) / 100.0f * 360.0f);
    GdipDeletePen(arcPen);
    GdipDeletePen(ringPen);
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(graphics);
}

// A 32-bit ARGB bitmap as an icon: a bottom-up DIB section filled white and then with the rows,
// a monochrome mask, CreateIconIndirect.
HICON PixelsToIcon(GpBitmap* bitmap, UINT width, UINT height)
{
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(width);
    header.bV5Height = static_cast<LONG>(height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    const HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    const HBITMAP dib = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                         nullptr, 0);
    const HDC memory = CreateCompatibleDC(screen);
    const HGDIOBJ previous = SelectObject(memory, dib);
    PatBlt(memory, 0, 0, static_cast<int>(width), static_cast<int>(height), WHITENESS);
    // GDI may batch its calls, so the fill has to be finished before the bits are written
    // directly; otherwise it could land on top of the copied rows.
    GdiFlush();
    const GpRect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    BitmapData pixels{};
    GdipBitmapLockBits(bitmap, &whole, ImageLockModeRead, PixelFormat32bppARGB, &pixels);
    // Turns the rows over, as the section is bottom-up: at height 16, row 0 goes to row 15. With
    // 32-bit pixels a row needs no padding, so the section's stride is width * 4.
    for (UINT y = 0; y < height; ++y)
        std::memcpy(static_cast<BYTE*>(bits) + (height - 1 - y) * width * 4,
                    static_cast<BYTE*>(pixels.Scan0) + static_cast<ptrdiff_t>(y) * pixels.Stride, width * 4);
    GdipBitmapUnlockBits(bitmap, &pixels);
    // A bitmap still selected into a device context cannot be deleted, so the previous one goes
    // back first.
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    const HBITMAP mask = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = dib;
    // The icon gets copies of the two bitmaps, so both are deleted here; the icon itself belongs
    // to the caller.
    const HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(dib);
    return icon;
}

// One icon build with an empty cache: the status record, the shell's type icon lightened, the
// folder's identity, a square copy with the ring drawn over it, the icon. The type bitmap and
// the ring would stay cached until the object goes; they are disposed with it.
HICON BareBuildIcon(const IconState& state, bool large)
{
    std::string status;
    BareReadStream(state.placeholder + L":com.marveth.Quenda", status);
    // Cuts the five characters of .tvpl, so plan.docx.tvpl asks for the icon of plan.docx.
    // BareIcons has tested the extension before, so the name is long enough.
    const std::wstring typeName = state.placeholder.substr(0, state.placeholder.size() - 5);
    SHFILEINFOW info{};
    HICON typeIcon = nullptr;
    if (large) {
        // With SHGFI_USEFILEATTRIBUTES the shell goes by the name, so plan.docx need not exist.
        // This call yields just an index; the icon comes from the jumbo image list.
        SHGetFileInfoW(typeName.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                       SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
        using GetImageList = HRESULT(WINAPI*)(int, REFIID, void**);
        const auto getImageList = reinterpret_cast<GetImageList>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"shell32.dll"), MAKEINTRESOURCEA(727))));
        ComPtr<IImageList> list;
        getImageList(SHIL_JUMBO, __uuidof(IImageList), reinterpret_cast<void**>(list.GetAddressOf()));
        list->GetIcon(info.iIcon, ILD_NORMAL, &typeIcon);
    } else {
        SHGetFileInfoW(typeName.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                       SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
        typeIcon = info.hIcon;
    }
    if (!typeIcon)
        return nullptr;
    Bitmap faded{IconPixels(typeIcon)};
    // Both branches hand over an icon that must be destroyed here; its pixels have been copied by
    // now.
    DestroyIcon(typeIcon);
    Lighten(faded.get);

    std::string record;
    BareReadIdentity(BareFindRoot(typeName), record);

    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(faded.get, &width);
    GdipGetImageHeight(faded.get, &height);
    Bitmap copy;
    GdipCloneBitmapAreaI(0, 0, static_cast<INT>(width), static_cast<INT>(width), PixelFormat32bppARGB, faded.get,
                         &copy.get);
    Bitmap ring;
    GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(width), 0, PixelFormat32bppARGB, nullptr,
                              &ring.get);
    DrawRing(ring.get, width, width, state.log);
    GpGraphics* graphics = nullptr;
    GdipGetImageGraphicsContext(copy.get, &graphics);
    GdipDrawImageRectI(graphics, ring.get, 0, 0, static_cast<INT>(width), static_cast<INT>(width));
    GdipDeleteGraphics(graphics);
    return PixelsToIcon(copy.get, width, width);
}

// The calls of one icon handler's life: the object's count (the log switch read), GDI+ started,
// the extension test, two builds, GDI+ shut down and the count again.
bool BareIcons(const IconState& state)
{
    BareLogSwitchOn();
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    // The drawing calls in the builds need GDI+ running, so both stay between this and the
    // shutdown.
    GdiplusStartup(&token, &input, nullptr);
    bool made = false;
    if (_wcsicmp(PathFindExtensionW(state.placeholder.c_str()), L".tvpl") == 0) {
        const HICON large = BareBuildIcon(state, true);
        const HICON small = BareBuildIcon(state, false);
        made = large && small;
        DestroyIcon(large);
        DestroyIcon(small);
    }
    GdiplusShutdown(token);
    BareLogSwitchOn();
    return made;
}

}  // namespace

std::vector<BenchCase> MakeIconCases(const LoadedDll& contextMenuDll, const BenchEnvironment& environment,
                                     BareLog* bareLog)
{
    // Both closures hold the state, so the factory lives as long as a copy of the case does; the
    // cases must be gone before the DLL is unloaded.
    auto state = std::make_shared<IconState>();
    CheckThat(SUCCEEDED(contextMenuDll.GetClassObject(MakeClassId(kFileIconUserClass), IID_IClassFactory,
                                                      reinterpret_cast<void**>(state->factory.GetAddressOf()))),
              "the context-menu DLL hands out its icon handler's factory");
    if (!state->factory)
        return {};
    state->placeholder = environment.placeholder;
    state->owner = environment.owner;
    CheckThat(HandlerIcons(*state), "placeholder icon: the handler extracts both icons");
    CheckThat(BareIcons(*state), "placeholder icon: the bare calls build both icons");
    // Set after the checks, so the bare check writes no ring lines; with a log given, a timed bare
    // call then writes one line per build, two in all.
    state->log = bareLog;
    BenchCase benchCase;
    benchCase.name = "placeholder icon, new handler and Extract (35 %)";
    benchCase.handler.call = [state](int) { HandlerIcons(*state); };
    benchCase.bare.call = [state](int) { BareIcons(*state); };
    return {benchCase};
}
