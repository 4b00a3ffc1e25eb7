#include "shellext/contextmenu/shellfileicon.h"

#include <commctrl.h>
#include <commoncontrols.h>
#include <shellapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "common/utilexternal.h"
#include "shellext/contextmenu/iconbitmapcache.h"
#include "shellext/core/logger.h"
#include "shellext/core/sharedfolder.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

constexpr WORD kShellImageListOrdinal = 727;  // SHGetImageList, exported by ordinal only on old systems
constexpr int kStockFolderIconSize = 256;

struct GpPenDeleter {
    void operator()(GpPen* pen) const noexcept { GdipDeletePen(pen); }
};
struct GpBrushDeleter {
    void operator()(GpBrush* brush) const noexcept { GdipDeleteBrush(brush); }
};
struct ModuleFreer {
    void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};
using UniqueGpPen = std::unique_ptr<GpPen, GpPenDeleter>;
using UniqueGpBrush = std::unique_ptr<GpBrush, GpBrushDeleter>;
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

// Whether the system's version is at least major.minor (service pack 0 or later).
bool IsVersionAtLeast(DWORD major, DWORD minor)
{
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    wanted.wServicePackMajor = 0;
    DWORDLONG conditions = 0;
    conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              conditions) != FALSE;
}

// Windows Vista and 7, whose extra-large image list gives no 256-pixel folder icon.
bool IsVistaOrSeven()
{
    return IsVersionAtLeast(6, 0) && !IsVersionAtLeast(6, 2);
}

UniqueGpBitmap OwnedIconToBitmap(UniqueIcon icon)
{
    return IconToBitmap(icon.get());
}

// The stock folder icon at 256 pixels from the module that holds it.
UniqueGpBitmap StockFolderBitmap()
{
    SHSTOCKICONINFO stock{};
    stock.cbSize = sizeof(stock);
    SHGetStockIconInfo(SIID_FOLDER, SHGSI_SYSICONINDEX, &stock);
    const UniqueLibrary module(LoadLibraryW(stock.szPath));
    if (!module)
        return nullptr;
    // The stock icon's index is the negated resource id.
    const WORD resourceId = static_cast<WORD>(-stock.iIcon);
    UniqueIcon icon(static_cast<HICON>(LoadImageW(module.get(), MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                                                  kStockFolderIconSize, kStockFolderIconSize,
                                                  LR_DEFAULTCOLOR)));
    if (!icon)
        return nullptr;
    return OwnedIconToBitmap(std::move(icon));
}

// The type's icon from the shell's extra-large image list.
UniqueGpBitmap JumboTypeBitmap(const std::wstring& typeName, DWORD attributes)
{
    SHFILEINFOW info{};
    SHGetFileInfoW(typeName.c_str(), attributes, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
    using GetImageListFunction = HRESULT(WINAPI*)(int, REFIID, void**);
    const HMODULE shell = GetModuleHandleW(L"shell32.dll");
    const auto getImageList = shell ? FunctionCast<GetImageListFunction>(GetProcAddress(
                                          shell, MAKEINTRESOURCEA(kShellImageListOrdinal)))
                                    : nullptr;
    if (!getImageList)
        return nullptr;
    Microsoft::WRL::ComPtr<IImageList> list;
    if (FAILED(getImageList(SHIL_JUMBO, __uuidof(IImageList), reinterpret_cast<void**>(list.GetAddressOf()))) ||
        !list)
        return nullptr;
    HICON rawIcon = nullptr;
    if (FAILED(list->GetIcon(info.iIcon, ILD_NORMAL, &rawIcon)) || !rawIcon)
        return nullptr;
    return OwnedIconToBitmap(UniqueIcon(rawIcon));
}

// The type's small icon.
UniqueGpBitmap SmallTypeBitmap(const std::wstring& typeName, DWORD attributes)
{
    SHFILEINFOW info{};
    SHGetFileInfoW(typeName.c_str(), attributes, &info, sizeof(info),
                   SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
    if (!info.hIcon)
        return nullptr;
    return OwnedIconToBitmap(UniqueIcon(info.hIcon));
}

UniqueGpBitmap NewBitmapLike(GpBitmap* model, UINT width, UINT height)
{
    PixelFormat format = 0;
    if (GdipGetImagePixelFormat(model, &format) != Ok)
        return nullptr;
    GpBitmap* bitmap = nullptr;  // GDI+ clears new pixels: fully transparent
    if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, format, nullptr,
                                  &bitmap) != Ok)
        return nullptr;
    return UniqueGpBitmap(bitmap);
}

// The cached ring of a percent and size, drawn and cached on first need; null when no bitmap
// could be made.
GpBitmap* CachedStatusCircle(int32_t percent, bool large, GpBitmap* model, UINT width, UINT height)
{
    const std::wstring key = StatusCircleCacheKey(percent, large);
    GpBitmap* circle = FindCachedBitmap(key);
    if (circle)
        return circle;
    UniqueGpBitmap drawn = NewBitmapLike(model, width, height);
    if (!drawn)
        return nullptr;
    DrawStatusCircle(drawn.get(), percent);
    circle = drawn.get();
    StoreCachedBitmap(key, std::move(drawn));
    return circle;
}

}  // namespace

// ---- IUnknown ----

STDMETHODIMP ShellFileIcon::QueryInterface(REFIID riid, void** ppv)
{
    return QueryOfferedInterface({{IID_IExtractIconW, static_cast<IExtractIconW*>(this)},
                                  {IID_IPersistFile, static_cast<IPersistFile*>(this)}},
                                 riid, ppv);
}

STDMETHODIMP_(ULONG) ShellFileIcon::AddRef()
{
    return AddReference();
}

STDMETHODIMP_(ULONG) ShellFileIcon::Release()
{
    return ReleaseReference(this);
}

// ---- IPersistFile ----

STDMETHODIMP ShellFileIcon::GetClassID(CLSID*)
{
    return E_NOTIMPL;
}

STDMETHODIMP ShellFileIcon::IsDirty()
{
    return E_NOTIMPL;
}

STDMETHODIMP ShellFileIcon::Load(LPCOLESTR pszFileName, DWORD)
{
    if (!pszFileName)
        return E_POINTER;
    lstrcpynW(fileName, pszFileName, MAX_PATH);
    return S_OK;
}

STDMETHODIMP ShellFileIcon::Save(LPCOLESTR, BOOL)
{
    return E_NOTIMPL;
}

STDMETHODIMP ShellFileIcon::SaveCompleted(LPCOLESTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP ShellFileIcon::GetCurFile(LPOLESTR*)
{
    return E_NOTIMPL;
}

ShellFileIcon::~ShellFileIcon()
{
    // Before this object's GDI+ use ends, so that no cached bitmap outlives the last user.
    EmptyIconBitmapCache();
}

// ---- IExtractIconW ----

STDMETHODIMP ShellFileIcon::GetIconLocation(UINT, LPWSTR, UINT, int*, UINT* pwFlags)
{
    if (!pwFlags)
        return E_POINTER;
    *pwFlags = GIL_NOTFILENAME | GIL_DONTCACHE;
    return S_OK;
}

STDMETHODIMP ShellFileIcon::Extract(LPCWSTR, UINT, HICON* phiconLarge, HICON* phiconSmall, UINT nIconSize)
{
    // A plain comparison of code units without regard to case, as the context menu makes; the
    // locale's comparison (lstrcmpiW) would take ".tv\u00ADpl" for ".tvpl".
    const wchar_t* extension = PathFindExtensionW(fileName);
    if (!extension || !*extension || _wcsicmp(extension, kPlaceholderExtension) != 0)
        return E_NOTIMPL;
    if (!phiconLarge && !phiconSmall)
        return S_OK;
    try {
        const std::wstring name(fileName);
        const bool equalSizes = LOWORD(nIconSize) == HIWORD(nIconSize);
        UniqueIcon large;
        UniqueIcon small;
        if (equalSizes) {
            // One build: the small icon serves both, the second pointer getting a duplicate.
            UniqueIcon icon = BuildPlaceholderIcon(name, false);
            if (!icon)
                return E_FAIL;
            if (phiconLarge && phiconSmall) {
                small.reset(DuplicateIcon(nullptr, icon.get()));
                if (!small)
                    return E_FAIL;
                large = std::move(icon);
            } else {
                (phiconLarge ? large : small) = std::move(icon);
            }
        } else {
            if (phiconLarge && !(large = BuildPlaceholderIcon(name, true)))
                return E_FAIL;
            if (phiconSmall && !(small = BuildPlaceholderIcon(name, false)))
                return E_FAIL;
        }
        // Explorer owns the icons it receives.
        if (phiconLarge)
            *phiconLarge = large.release();
        if (phiconSmall)
            *phiconSmall = small.release();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

UniqueIcon ShellFileIcon::BuildPlaceholderIcon(const std::wstring& name, bool large)
{
    const PlaceholderStatus status = GetPlaceholderStatus(name);
    const size_t extensionLength = wcslen(PathFindExtensionW(fileName));
    std::wstring typeName = name.substr(0, name.size() - std::min(extensionLength, name.size()));
    if (status.isFolder)
        typeName += kFolderTypeSuffix;

    // Held from the first lookup to the finished icon: the cached bitmaps are used in place.
    const CriticalSectionGuard guard(IconBitmapCacheLock);
    const std::wstring fadedKey = FadedIconCacheKey(typeName, large);
    GpBitmap* faded = FindCachedBitmap(fadedKey);
    if (!faded) {
        UniqueGpBitmap typeBitmap = GetShellTypeBitmap(typeName, large, status.isFolder);
        if (!typeBitmap)
            return nullptr;
        LightenBitmap(typeBitmap.get(), kPlaceholderLightening);
        faded = typeBitmap.get();
        StoreCachedBitmap(fadedKey, std::move(typeBitmap));
    }

    FolderIdentity identity;
    ReadFolderIdentity(FindSharedFolderRoot(typeName), identity);
    if (status.percent == -1 && identity.selective)
        return BitmapToIcon(faded);  // idle where placeholders are expected: no ring

    // Any other idle placeholder shows an empty ring.
    const int32_t percent = status.percent == -1 ? 0 : status.percent;
    const UniqueGpBitmap copy = CropBitmap(faded);
    UINT width = 0;
    UINT height = 0;
    if (!copy || !GetGpImageSize(copy.get(), width, height))
        return BitmapToIcon(faded);
    GpBitmap* const circle = CachedStatusCircle(percent, large, copy.get(), width, height);
    if (circle) {
        GpGraphics* rawGraphics = nullptr;
        if (GdipGetImageGraphicsContext(copy.get(), &rawGraphics) == Ok) {
            const UniqueGpGraphics graphics(rawGraphics);
            GdipDrawImageRectI(graphics.get(), circle, 0, 0, static_cast<INT>(width), static_cast<INT>(height));
        }
    }
    return BitmapToIcon(copy.get());
}

// ---- Bitmaps ----

UniqueGpBitmap GetShellTypeBitmap(const std::wstring& typeName, bool large, bool isFolder)
{
    const DWORD attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (large && isFolder && IsVistaOrSeven())
        return StockFolderBitmap();
    if (large)
        return JumboTypeBitmap(typeName, attributes);
    return SmallTypeBitmap(typeName, attributes);
}

GpStatus LightenBitmap(GpBitmap* bitmap, float fraction)
{
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    UINT width = 0;
    UINT height = 0;
    if (!bitmap)
        return InvalidParameter;
    GpStatus status = GdipGetImageWidth(bitmap, &width);
    if (status == Ok)
        status = GdipGetImageHeight(bitmap, &height);
    if (status != Ok)
        return status;
    const GpRect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    BitmapData data{};
    status = GdipBitmapLockBits(bitmap, &whole, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data);
    if (status != Ok)
        return status;
    const float keep = 1.0f - fraction;
    const float white = 255.0f * fraction;
    for (UINT y = 0; y < data.Height; ++y) {
        BYTE* pixel = static_cast<BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
        for (UINT x = 0; x < data.Width; ++x, pixel += 4) {
            for (int channel = 0; channel < 3; ++channel)  // blue, green, red; alpha stays
                pixel[channel] = static_cast<BYTE>(static_cast<float>(pixel[channel]) * keep + white);
        }
    }
    return GdipBitmapUnlockBits(bitmap, &data);
}

StatusCircleGeometry StatusCircleGeometryFor(UINT width, UINT height)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float ringPen = static_cast<float>(static_cast<INT>(h * 0.0625f));
    return StatusCircleGeometry{static_cast<INT>(w * 0.14f), static_cast<INT>(h * 0.7f),
                                static_cast<INT>(w * 0.21f), static_cast<INT>(h * 0.56f),
                                ringPen,                     ringPen * 1.5f};
}

float StatusArcSweep(int32_t percent)
{
    return static_cast<float>(percent) / 100.0f * 360.0f;
}

void DrawStatusCircle(GpBitmap* bitmap, int32_t percent)
{
    if (!bitmap || percent < 0)
        return;
    UINT width = 0;
    UINT height = 0;
    GetGpImageSize(bitmap, width, height);
    LogMessage(L"Drawing circle with %d status", percent);

    GpGraphics* rawGraphics = nullptr;
    if (GdipGetImageGraphicsContext(bitmap, &rawGraphics) != Ok)
        return;
    const UniqueGpGraphics graphics(rawGraphics);
    const StatusCircleGeometry shape = StatusCircleGeometryFor(width, height);

    GpSolidFill* rawBrush = nullptr;
    GdipCreateSolidFill(kStatusDiscColour, &rawBrush);
    const UniqueGpBrush brush(rawBrush);
    GpPen* rawRingPen = nullptr;
    GdipCreatePen1(kStatusRingColour, shape.ringPen, UnitWorld, &rawRingPen);
    const UniqueGpPen ringPen(rawRingPen);
    GpPen* rawArcPen = nullptr;
    GdipCreatePen1(kStatusArcColour, shape.arcPen, UnitWorld, &rawArcPen);
    const UniqueGpPen arcPen(rawArcPen);

    if (brush)
        GdipFillEllipseI(graphics.get(), brush.get(), shape.discOffset, shape.discOffset, shape.discDiameter,
                         shape.discDiameter);
    if (ringPen)
        GdipDrawEllipseI(graphics.get(), ringPen.get(), shape.ringOffset, shape.ringOffset, shape.ringDiameter,
                         shape.ringDiameter);
    if (arcPen)
        GdipDrawArcI(graphics.get(), arcPen.get(), shape.ringOffset, shape.ringOffset, shape.ringDiameter,
                     shape.ringDiameter, kStatusArcStart, StatusArcSweep(percent));
}

UniqueGpBitmap CropBitmap(GpBitmap* bitmap)
{
    UINT width = 0;
    UINT height = 0;
    PixelFormat format = 0;
    if (!bitmap || !GetGpImageSize(bitmap, width, height) || GdipGetImagePixelFormat(bitmap, &format) != Ok)
        return nullptr;
    if (height < width)
        return nullptr;
    GpBitmap* square = nullptr;
    if (GdipCloneBitmapAreaI(0, 0, static_cast<INT>(width), static_cast<INT>(width), format, bitmap, &square) != Ok)
        return nullptr;
    return UniqueGpBitmap(square);
}
