#pragma once
// The icon handler of placeholder files (".tvpl"): the shell's icon of the real file type (or of
// a folder), lightened toward white, with a progress ring that shows the download percent from
// the placeholder's status record. An idle placeholder in a selective shared folder shows no ring.

#include <windows.h>
#include <gdiplus.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdint>
#include <string>

#include "shellext/contextmenu/gdiobjects.h"
#include "shellext/contextmenu/gdiplussupport.h"
#include "shellext/core/classfactory.h"

// IPersistFile comes first so that the object's address is its IPersistFile pointer.
class ShellFileIcon final : public IPersistFile, public IExtractIconW, public RefCountedObject {
public:
    ShellFileIcon() noexcept = default;

    // IUnknown. IID_IUnknown and IID_IExtractIconW answer the IExtractIconW pointer.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPersistFile: only Load is served; it keeps the placeholder's path.
    STDMETHODIMP GetClassID(CLSID* classId) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(LPCOLESTR pszFileName, DWORD dwMode) override;
    STDMETHODIMP Save(LPCOLESTR pszFileName, BOOL fRemember) override;
    STDMETHODIMP SaveCompleted(LPCOLESTR pszFileName) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName) override;

    // Empties the whole bitmap cache, also while other objects live.
    virtual ~ShellFileIcon();

    // IExtractIconW. The icon is not a file's and must not be cached, so Explorer always asks
    // Extract.
    STDMETHODIMP GetIconLocation(UINT uFlags, LPWSTR pszIconFile, UINT cchMax, int* piIndex,
                                 UINT* pwFlags) override;
    // Serves ".tvpl" paths only. The large icon is the shell's extra-large image, the small one
    // its small icon; when both requested sizes are equal, the small icon and a duplicate of it.
    // E_FAIL, with no icon written, when the shell gives no icon of the type.
    STDMETHODIMP Extract(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                         UINT nIconSize) override;

    // The icon of the placeholder at the path name; null when the type's icon cannot be had.
    UniqueIcon BuildPlaceholderIcon(const std::wstring& name, bool large);

private:
    GdiplusUser gdiplus;
    wchar_t fileName[MAX_PATH] = {};
};

// The fraction by which a type icon is lightened toward white.
constexpr float kPlaceholderLightening = 0.75f;
// Appended to a folder placeholder's type name, so that all folders share their cache entries.
inline constexpr wchar_t kFolderTypeSuffix[] = L".lqa2fldr";

// The shell's icon of a type name (a folder's with isFolder) as a new 32bppARGB bitmap: the
// extra-large image for large, else the small icon. On Windows Vista and 7 a large folder icon
// is the stock folder icon at 256 pixels. Null when the shell gives none.
UniqueGpBitmap GetShellTypeBitmap(const std::wstring& typeName, bool large, bool isFolder);
// Moves the blue, green and red bytes of every pixel toward 255 by the fraction (clamped to
// 0..1), truncating; alpha stays. The status of the unlock.
Gdiplus::GpStatus LightenBitmap(Gdiplus::GpBitmap* bitmap, float fraction);
// Draws the progress ring of a percent onto the bitmap: a translucent white disc, a grey ring
// and a blue arc clockwise from just left of twelve o'clock. Nothing for a negative percent.
void DrawStatusCircle(Gdiplus::GpBitmap* bitmap, int32_t percent);
// A new bitmap of the top-left square of the bitmap whose side is its width, in its pixel
// format; null for no bitmap, a bitmap less tall than wide, or a GDI+ failure.
UniqueGpBitmap CropBitmap(Gdiplus::GpBitmap* bitmap);

// The geometry of the progress ring on a bitmap of the given size, in pixels.
struct StatusCircleGeometry {
    INT discOffset;     // x and y of the disc's bounding square
    INT discDiameter;
    INT ringOffset;     // x and y of the ring's and the arc's bounding square
    INT ringDiameter;
    float ringPen;
    float arcPen;
};
StatusCircleGeometry StatusCircleGeometryFor(UINT width, UINT height);
// The arc's sweep in degrees for a percent.
float StatusArcSweep(int32_t percent);
// Where the arc starts, in degrees clockwise from the positive x axis.
constexpr float kStatusArcStart = -92.0f;
constexpr Gdiplus::ARGB kStatusDiscColour = 0x96FFFFFF;
constexpr Gdiplus::ARGB kStatusRingColour = 0xFFB3B3B3;
constexpr Gdiplus::ARGB kStatusArcColour = 0xFF00C3FF;
