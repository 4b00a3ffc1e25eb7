#include <gtest/gtest.h>

#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/soak/platformcalls.h"
#include "tests/soak/sampledrun.h"
#include "tests/support/childprocess.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"

// Where the memory of a made-and-released context-menu object goes under Wine, shown with the
// system calls its four pictures make, written plainly here (none of the project's code), on
// this program's own copy of the menu icons. One step loses memory: LoadImageW of an icon from a
// module's resource. Wine's icon object keeps a heap copy of the module's file name that
// DestroyIcon never frees, so each such load loses a block the size of the module's path,
// whatever the icon: about 640 bytes per menu object for the four pictures of the built DLL. The
// same icon made from the same resource bytes with CreateIconFromResourceEx, and every GDI and
// GDI+ step after the load, lose nothing. On Windows no step loses anything. The soak of the menu
// measures this loss with the same calls on the DLL's own module (platformcalls.h) and prints it
// beside the menu's growth.

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

constexpr int kCalls = 5000;
constexpr int kWarmUpCalls = 200;
// A loss this small per call is the allocator's page granularity, not a block per call.
constexpr double kNoLossBytes = 2.0;

// The private bytes one call leaves behind, on average over many calls after a warm-up.
double LossPerCall(const std::function<void()>& call)
{
    for (int i = 0; i < kWarmUpCalls; ++i)
        call();
    const uint64_t before = SampleProcessResources().privateBytes;
    for (int i = 0; i < kCalls; ++i)
        call();
    const uint64_t after = SampleProcessResources().privateBytes;
    return (double(after) - double(before)) / kCalls;
}

std::wstring ModulePathOf(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, GetModuleFileNameW(module, path, MAX_PATH));
}

struct LibraryCloser {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryCloser>;

struct GdiplusSession {
    GdiplusSession()
    {
        GdiplusStartupInput input;
        started = GdiplusStartup(&token, &input, nullptr) == Ok;
    }
    ~GdiplusSession()
    {
        if (started)
            GdiplusShutdown(token);
    }
    ULONG_PTR token = 0;
    bool started = false;
};

// The child that measures one module's resource icon loads: its argument is the module's path
// (this program's own, or a copy loaded as a module). Ends with the bytes lost per call, rounded,
// or kMeasureFailed.
constexpr wchar_t kMeasureRoutine[] = L"measure-resource-icon-loss";
constexpr DWORD kMeasureFailed = 100000;

int MeasureResourceIconLoss(const std::wstring& path)
{
    const bool self = path == ModulePathOf(nullptr);
    const UniqueLibrary copy(self ? nullptr : LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
    const HMODULE module = self ? GetModuleHandleW(nullptr) : copy.get();
    if (!module)
        return int(kMeasureFailed);
    const int cx = GetSystemMetrics(SM_CXMENUCHECK);
    const int cy = GetSystemMetrics(SM_CYMENUCHECK);
    const double loss = LossPerCall([&] {
        DestroyIcon(static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(kMenuPictureResourceIds[0]), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR)));
    });
    return loss < 0 ? 0 : int(loss + 0.5);
}

const ChildRoutineRegistration registration(kMeasureRoutine, MeasureResourceIconLoss);

class MenuPictureCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gdiplus.started);
        module = GetModuleHandleW(nullptr);
        icon = LoadImageW(module, MAKEINTRESOURCEW(kMenuPictureResourceIds[0]), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
    }
    void TearDown() override
    {
        if (icon)
            DestroyIcon(static_cast<HICON>(icon));
    }

    // The icon made from the resource's bytes, as LoadImageW picks them for the size.
    HICON IconFromResourceBytes() const
    {
        HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(kMenuPictureResourceIds[0]), RT_GROUP_ICON);
        auto* directory = static_cast<BYTE*>(LockResource(LoadResource(module, group)));
        const int id = LookupIconIdFromDirectoryEx(directory, TRUE, cx, cy, LR_DEFAULTCOLOR);
        HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON);
        return CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(module, image))),
                                        SizeofResource(module, image), TRUE, 0x00030000, cx, cy, LR_DEFAULTCOLOR);
    }

    GdiplusSession gdiplus;
    const int cx = GetSystemMetrics(SM_CXMENUCHECK);
    const int cy = GetSystemMetrics(SM_CYMENUCHECK);
    HMODULE module = nullptr;
    HANDLE icon = nullptr;
};

}  // namespace

TEST_F(MenuPictureCalls, LoseNothingButAResourceIconLoadUnderWine)
{
    struct Step {
        const char* name;
        std::function<void()> call;
    };
    const std::wstring missingFile = ModulePathOf(module) + L".missing.ico";
    const Step steps[] = {
        {"LoadImageW of a missing icon file",
         [&] { LoadImageW(nullptr, missingFile.c_str(), IMAGE_ICON, cx, cy, LR_LOADFROMFILE); }},
        {"CreateIconFromResourceEx of the resource's bytes, DestroyIcon",
         [&] { DestroyIcon(IconFromResourceBytes()); }},
        {"the icon to a 32-bit ARGB GDI+ bitmap",
         [&] {
             ICONINFO info{};
             GetIconInfo(static_cast<HICON>(icon), &info);
             GpBitmap* source = nullptr;
             GdipCreateBitmapFromHBITMAP(info.hbmColor, nullptr, &source);
             UINT width = 0, height = 0;
             PixelFormat format = 0;
             GdipGetImageWidth(source, &width);
             GdipGetImageHeight(source, &height);
             GdipGetImagePixelFormat(source, &format);
             const GpRect whole(0, 0, INT(width), INT(height));
             BitmapData pixels{};
             GdipBitmapLockBits(source, &whole, ImageLockModeRead, format, &pixels);
             GpBitmap* argb = nullptr;
             GdipCreateBitmapFromScan0(INT(width), INT(height), 0, PixelFormat32bppARGB, nullptr, &argb);
             BitmapData target{};
             GdipBitmapLockBits(argb, &whole, ImageLockModeWrite, PixelFormat32bppARGB, &target);
             for (UINT y = 0; y < height; ++y)
                 memcpy(static_cast<BYTE*>(target.Scan0) + y * target.Stride,
                        static_cast<BYTE*>(pixels.Scan0) + y * pixels.Stride, width * 4);
             GdipBitmapUnlockBits(argb, &target);
             GdipBitmapUnlockBits(source, &pixels);
             GdipDisposeImage(argb);
             GdipDisposeImage(source);
             DeleteObject(info.hbmColor);
             DeleteObject(info.hbmMask);
         }},
        {"a scaled GDI+ copy at the check-mark size and its HBITMAP",
         [&] {
             GpBitmap* picture = nullptr;
             GdipCreateBitmapFromScan0(32, 32, 0, PixelFormat32bppARGB, nullptr, &picture);
             GpBitmap* scaled = nullptr;
             GdipCreateBitmapFromScan0(cx, cy, 0, PixelFormat32bppARGB, nullptr, &scaled);
             GpGraphics* graphics = nullptr;
             GdipGetImageGraphicsContext(scaled, &graphics);
             GdipDrawImageRectI(graphics, picture, 0, 0, cx, cy);
             GdipDeleteGraphics(graphics);
             HBITMAP bitmap = nullptr;
             GdipCreateHBITMAPFromBitmap(scaled, &bitmap, 0);
             DeleteObject(bitmap);
             GdipDisposeImage(scaled);
             GdipDisposeImage(picture);
         }},
    };
    for (const Step& step : steps) {
        const double loss = LossPerCall(step.call);
        std::printf("  %-62s %7.1f bytes per call\n", step.name, loss);
        EXPECT_LE(loss, kNoLossBytes) << step.name;
    }
}

TEST(ResourceIconLoads, LoseACopyOfTheModulesPathUnderWine)
{
    // The same icons in a module with a much longer path: a copy of this program loaded as a
    // module (its entry point is not run). Each is measured in a fresh process, where no memory
    // freed before can take the lost blocks in.
    TempFolder folder;
    const std::wstring longFolder = folder / L"a folder whose long name makes the module's path much longer";
    ASSERT_TRUE(MakeFolders(longFolder));
    const std::wstring copy = longFolder + L"\\a copy of the test program with a long name.exe";
    ASSERT_TRUE(CopyFileW(ModulePathOf(nullptr).c_str(), copy.c_str(), FALSE));
    for (const std::wstring& path : {ModulePathOf(nullptr), copy}) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(kMeasureRoutine, path));
        const std::optional<DWORD> loss = child.Wait(60000);
        ASSERT_TRUE(loss && *loss < kMeasureFailed) << "the measurement failed";
        const double pathBytes = double(path.size() * sizeof(wchar_t));
        std::printf("  LoadImageW of a resource icon, DestroyIcon: %lu bytes per call; module path %zu characters "
                    "(%.0f bytes)\n",
                    static_cast<unsigned long>(*loss), path.size(), pathBytes);
        if (RunningUnderWine()) {
            // The path's characters without their terminator, in a heap block's rounding.
            EXPECT_GE(double(*loss), pathBytes - kNoLossBytes);
            EXPECT_LE(double(*loss), pathBytes + 32 + kNoLossBytes);
        } else {
            EXPECT_LE(double(*loss), kNoLossBytes);
        }
    }
}
