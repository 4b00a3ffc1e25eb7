// Renders what the built DLLs draw into PNG files, for the README:
// - the placeholder icon (ShellFileIcon's Extract) at 0, 35 and 100 percent and idle, as the
//   small icon (16 pixels), the large icon (256 pixels, the shell's extra-large image) and the
//   large icon scaled to 32 pixels as the shell scales it for a 32-pixel view;
// - the three overlay pictures that GetOverlayInfo names, at 32 and 256 pixels;
// - the four menu pictures, the icon resources the menu's bitmaps are made from, at 16 and 32
//   pixels (the menu shows them at the check-mark size).
//
//   quenda_pictures [--contextmenu PATH] [--overlay PATH] [--out FOLDER]
//
// Without paths it loads the DLLs of its own build and writes into "pictures" beside itself.
// It ends with a non-zero code when a picture cannot be made.

#include <windows.h>
#include <gdiplus.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/textconv.h"
#include "shellext/core/classid.h"
#include "tests/support/loadeddll.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

#define QUENDA_WIDEN(text) L##text
#define QUENDA_WIDE(text) QUENDA_WIDEN(text)

using Microsoft::WRL::ComPtr;
using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

bool failed = false;

void Fail(const std::wstring& what)
{
    std::fwprintf(stderr, L"quenda_pictures: %ls\n", what.c_str());
    failed = true;
}

// The 32-bit pixels of an icon, top row first, with their alpha.
struct Pixels {
    UINT width = 0;
    UINT height = 0;
    std::vector<uint32_t> argb;
};

std::optional<Pixels> IconPixels(HICON icon)
{
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return std::nullopt;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
    Pixels pixels;
    pixels.width = static_cast<UINT>(bitmap.bmWidth);
    pixels.height = static_cast<UINT>(bitmap.bmHeight);
    pixels.argb.resize(static_cast<size_t>(pixels.width) * pixels.height);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = -bitmap.bmHeight;  // top-down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    const HDC screen = GetDC(nullptr);
    const int rows = info.hbmColor ? GetDIBits(screen, info.hbmColor, 0, pixels.height, pixels.argb.data(),
                                               &format, DIB_RGB_COLORS)
                                   : 0;
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    if (rows != static_cast<int>(pixels.height) || pixels.argb.empty())
        return std::nullopt;
    return pixels;
}

CLSID PngEncoder()
{
    UINT count = 0;
    UINT size = 0;
    GdipGetImageEncodersSize(&count, &size);
    std::vector<BYTE> block(size);
    auto* encoders = reinterpret_cast<ImageCodecInfo*>(block.data());
    GdipGetImageEncoders(count, size, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (std::wcscmp(encoders[i].MimeType, L"image/png") == 0)
            return encoders[i].Clsid;
    }
    return CLSID{};
}

// Saves the pixels as a PNG of the given side, scaled with bicubic interpolation when the side
// differs from theirs.
void SavePng(const Pixels& pixels, UINT side, const std::wstring& path)
{
    static const CLSID png = PngEncoder();
    GpBitmap* source = nullptr;
    GdipCreateBitmapFromScan0(static_cast<INT>(pixels.width), static_cast<INT>(pixels.height),
                              static_cast<INT>(pixels.width * 4), PixelFormat32bppARGB,
                              reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels.argb.data())), &source);
    GpBitmap* target = source;
    if (side != pixels.width || side != pixels.height) {
        target = nullptr;
        GdipCreateBitmapFromScan0(static_cast<INT>(side), static_cast<INT>(side), 0, PixelFormat32bppARGB, nullptr,
                                  &target);
        GpGraphics* graphics = nullptr;
        GdipGetImageGraphicsContext(target, &graphics);
        GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
        GdipSetPixelOffsetMode(graphics, PixelOffsetModeHighQuality);
        GdipDrawImageRectI(graphics, source, 0, 0, static_cast<INT>(side), static_cast<INT>(side));
        GdipDeleteGraphics(graphics);
    }
    if (!target || GdipSaveImageToFile(target, path.c_str(), &png, nullptr) != Ok)
        Fail(L"cannot write " + path);
    else
        std::wprintf(L"%ls\n", path.c_str());
    if (target != source)
        GdipDisposeImage(target);
    GdipDisposeImage(source);
}

void SaveIcon(HICON icon, UINT side, const std::wstring& path)
{
    const std::optional<Pixels> pixels = IconPixels(icon);
    if (!pixels)
        return Fail(L"no pixels for " + path);
    SavePng(*pixels, side, path);
}

template <class Interface>
ComPtr<Interface> MakeObject(const LoadedDll& dll, ClassIndex index, REFIID iid)
{
    ComPtr<IClassFactory> factory;
    ComPtr<Interface> object;
    if (SUCCEEDED(dll.GetClassObject(MakeClassId(index), IID_IClassFactory,
                                     reinterpret_cast<void**>(factory.GetAddressOf()))))
        factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(object.GetAddressOf()));
    return object;
}

// The placeholder icons of each status, in a selective shared folder (where an idle placeholder
// shows no ring), as Explorer asks for them: the large and the small icon in one Extract.
void RenderPlaceholders(const LoadedDll& dll, const std::wstring& out)
{
    TempFolder folder;
    const std::wstring root = folder / L"Shared";
    if (!MakeSharedFolder(root, IdentityRecord{2, 1, "someone", std::nullopt}))
        return Fail(L"cannot make the shared folder");
    struct State {
        const wchar_t* name;
        int64_t status;
    };
    for (const State& state : {State{L"0", 0}, State{L"35", 35}, State{L"100", 100}, State{L"idle", -1}}) {
        const std::wstring placeholder = root + L"\\report" + state.name + L".txt.tvpl";
        if (!MakePlaceholder(placeholder, kStatusStream, StatusRecord{state.status, std::nullopt}.Bytes()))
            return Fail(L"cannot make the placeholder " + placeholder);
        ComPtr<IPersistFile> file = MakeObject<IPersistFile>(dll, kFileIconUserClass, IID_IPersistFile);
        ComPtr<IExtractIconW> extract;
        if (!file || FAILED(file->Load(placeholder.c_str(), STGM_READ)) ||
            FAILED(file->QueryInterface(IID_IExtractIconW, reinterpret_cast<void**>(extract.GetAddressOf()))))
            return Fail(L"cannot make the placeholder icon handler");
        HICON large = nullptr;
        HICON small = nullptr;
        if (extract->Extract(placeholder.c_str(), 0, &large, &small, MAKELONG(256, 16)) != S_OK)
            return Fail(L"Extract failed");
        const std::wstring base = out + L"\\placeholder-" + state.name;
        SaveIcon(small, 16, base + L"-16.png");
        SaveIcon(large, 32, base + L"-32.png");
        SaveIcon(large, 256, base + L"-256.png");
        DestroyIcon(large);
        DestroyIcon(small);
    }
}

// The picture each overlay names: an icon file, or an icon group of the DLL by position.
void RenderOverlays(const LoadedDll& dll, const std::wstring& out)
{
    struct Overlay {
        const wchar_t* name;
        ClassIndex index;
    };
    for (const Overlay& overlay : {Overlay{L"done", kDoneOverlayClass}, Overlay{L"ro", kROFolderOverlayClass},
                                   Overlay{L"rw", kRWFolderOverlayClass}}) {
        ComPtr<IShellIconOverlayIdentifier> object =
            MakeObject<IShellIconOverlayIdentifier>(dll, overlay.index, IID_IShellIconOverlayIdentifier);
        wchar_t file[MAX_PATH] = {};
        int index = 0;
        DWORD flags = 0;
        if (!object || object->GetOverlayInfo(file, MAX_PATH, &index, &flags) != S_OK)
            return Fail(std::wstring(L"no overlay information for ") + overlay.name);
        if (!(flags & ISIOI_ICONINDEX))
            index = 0;
        for (const UINT side : {32u, 256u}) {
            HICON icon = nullptr;
            if (PrivateExtractIconsW(file, index, static_cast<int>(side), static_cast<int>(side), &icon, nullptr, 1,
                                     0) != 1)
                return Fail(std::wstring(L"cannot extract the overlay picture ") + overlay.name);
            SaveIcon(icon, side, out + L"\\overlay-" + overlay.name + L"-" + std::to_wstring(side) + L".png");
            DestroyIcon(icon);
        }
    }
}

// The menu's pictures, loaded from the DLL's icon resources as the menu loads them.
void RenderMenuPictures(const LoadedDll& dll, const std::wstring& out)
{
    struct Picture {
        const wchar_t* name;
        WORD resource;
    };
    for (const Picture& picture : {Picture{L"quenda", 110}, Picture{L"remove", 108}, Picture{L"destroy", 109},
                                   Picture{L"stop", 107}}) {
        for (const UINT side : {16u, 32u}) {
            const auto icon = static_cast<HICON>(LoadImageW(dll.Module(), MAKEINTRESOURCEW(picture.resource),
                                                            IMAGE_ICON, static_cast<int>(side),
                                                            static_cast<int>(side), LR_DEFAULTCOLOR));
            if (!icon)
                return Fail(std::wstring(L"no menu picture ") + picture.name);
            SaveIcon(icon, side, out + L"\\menu-" + picture.name + L"-" + std::to_wstring(side) + L".png");
            DestroyIcon(icon);
        }
    }
}

}  // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::wstring contextMenuPath = BuiltFilePath(QUENDA_WIDE(QUENDA_PICTURES_CONTEXTMENU_DLL));
    std::wstring overlayPath = BuiltFilePath(QUENDA_WIDE(QUENDA_PICTURES_OVERLAY_DLL));
    std::wstring out = BuiltFilePath(L"pictures");
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; words && i + 1 < count; i += 2) {
        const std::wstring word = words[i];
        if (word == L"--contextmenu")
            contextMenuPath = words[i + 1];
        else if (word == L"--overlay")
            overlayPath = words[i + 1];
        else if (word == L"--out")
            out = words[i + 1];
        else
            Fail(L"unknown argument " + word);
    }
    LocalFree(words);
    if (failed)
        return 2;

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    GdiplusStartup(&token, &input, nullptr);
    {
        // The handlers read the current user's keys; this process gets a key of its own.
        const CurrentUserOverride user;
        MakeFolders(out);
        const LoadedDll contextMenu(contextMenuPath);
        const LoadedDll overlay(overlayPath);
        if (!contextMenu.Loaded() || !overlay.Loaded()) {
            Fail(L"cannot load the DLLs");
        } else {
            RenderPlaceholders(contextMenu, out);
            RenderOverlays(overlay, out);
            RenderMenuPictures(contextMenu, out);
        }
    }
    GdiplusShutdown(token);
    CoUninitialize();
    return failed ? 1 : 0;
}
