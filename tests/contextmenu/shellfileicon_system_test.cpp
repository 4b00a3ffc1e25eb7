// The placeholder icon as Explorer meets it over time and across threads, its pictures for a
// person to look at, and the Windows-version branch of the large folder icon.

#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fileicontesting.h"
#include "gditesting.h"
#include "shellext/contextmenu/iconbitmapcache.h"
#include "shellext/contextmenu/shellfileicon.h"
#include "shellext/core/module.h"
#include "tests/support/childprocess.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// The result starts as E_UNEXPECTED and the handles as null, so a pair that was never filled
// cannot pass for a successful extraction.
struct IconPair {
    HRESULT hr = E_UNEXPECTED;
    UniqueIcon large;
    UniqueIcon small;
};

// One placeholder's icons from a new object, as Explorer asks for them (48 and 16 pixels).
IconPair ExtractIcons(const std::wstring& path)
{
    const FileIconRef object = NewFileIcon();
    IconPair icons;
    object->Load(path.c_str(), STGM_READ);
    // Extract leaves its out pointers alone when it refuses, so both handles start as null.
    // Otherwise the owners below would take over an uninitialised handle.
    HICON large = nullptr;
    HICON small = nullptr;
    // The two sizes travel in one value with the large one in the low word: MAKELONG(48, 16) is
    // 0x00100030.
    icons.hr = object->Extract(path.c_str(), 0, &large, &small, MAKELONG(48, 16));
    icons.large.reset(large);
    icons.small.reset(small);
    return icons;
}

struct Sample {
    const wchar_t* name;      // the picture's name
    const wchar_t* relative;  // the placeholder below the test folder
    // A value of -1 stands for a placeholder that is not downloading; 0 to 100 is the progress of
    // a download.
    int64_t percent;
    // 1 marks the placeholder of a file, 2 that of a folder.
    int64_t type;
};
// The order matters: the two-thread test picks entries 1 and 3 by index and needs them to give
// different pictures, here a ring at 35 percent and no ring at all.
const Sample Samples[] = {
    {L"placeholder_0", L"Outside\\report.docx.tvpl", 0, 1},
    {L"placeholder_35", L"Outside\\report35.docx.tvpl", 35, 1},
    {L"placeholder_100", L"Outside\\report100.docx.tvpl", 100, 1},
    {L"placeholder_idle", L"Selective\\notes.txt.tvpl", -1, 1},
    {L"placeholder_idle_elsewhere", L"Outside\\notes.txt.tvpl", -1, 1},
    {L"placeholder_folder", L"Outside\\Photos.tvpl", 50, 2},
};

class PlaceholderScene : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so no test runs against a
    // half-built scene. TearDown still runs.
    void SetUp() override
    {
        // The cache belongs to the whole process, and a bitmap left by an earlier test under the
        // same key would be used again instead of being built.
        EmptyIconBitmapCache();
        // The second field is the folder's mode, and 1 makes it selective. That is why the idle
        // sample inside it has no ring, while the idle one under Outside shows an empty ring.
        ASSERT_TRUE(MakeSharedFolder(temp / L"Selective", IdentityRecord{2, 1, "", 0}));
        for (const Sample& sample : Samples)
            ASSERT_TRUE(MakePlaceholder(temp / sample.relative, kStatusStream,
                                        StatusRecord{sample.percent, sample.type}.Bytes()));
    }
    void TearDown() override { EmptyIconBitmapCache(); }

    // Holds GDI+ for the test's own bitmap calls. The icon object uses GDI+ too, but it is already
    // gone when ExtractIcons returns and the pictures are read.
    GdiplusUser gdiplus;
    TempFolder temp;
};

std::wstring PictureFolder()
{
    const std::wstring folder = FileBesideModule(GetModuleFilePath(nullptr), L"pictures");
    // The result is not checked because the call also fails when the folder is there from an
    // earlier run. If the folder really cannot be made, saving the pictures fails the test.
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

TEST_F(PlaceholderScene, PicturesAreWrittenAsPngFiles)
{
    const std::wstring folder = PictureFolder();
    for (const Sample& sample : Samples) {
        SCOPED_TRACE(std::wstring(sample.name).size());
        const IconPair icons = ExtractIcons(temp / sample.relative);
        ASSERT_EQ(icons.hr, S_OK);
        for (bool large : {true, false}) {
            const UniqueGpBitmap bitmap = IconToBitmap(large ? icons.large.get() : icons.small.get());
            ASSERT_TRUE(bitmap);
            const std::wstring file = folder + L"\\" + sample.name + (large ? L"_large.png" : L"_small.png");
            EXPECT_TRUE(SavePng(bitmap.get(), file));
            EXPECT_FALSE(ReadBytes(file).empty());
        }
    }
}

// The pixels of both icons of a placeholder.
struct IconPixels {
    Pixels large;
    Pixels small;
    bool operator==(const IconPixels& other) const
    {
        return large.argb == other.large.argb && small.argb == other.small.argb;
    }
};

// A failed extraction gives empty pixels. These differ from any real picture, so the thread test
// counts a failure as a mismatch without a separate check.
IconPixels PixelsOf(const std::wstring& path)
{
    const IconPair icons = ExtractIcons(path);
    if (icons.hr != S_OK)
        return {};
    return IconPixels{ReadIconPixels(icons.large.get()), ReadIconPixels(icons.small.get())};
}

// Each PixelsOf call creates and destroys its own icon object, and a destroyed object empties the
// shared bitmap cache. The two threads therefore keep clearing the cache under each other, 25
// rounds each, while both still have to get exact pictures.
TEST_F(PlaceholderScene, TwoThreadsExtractingAtOnceBothGetTheirIcons)
{
    const std::wstring paths[2] = {temp / Samples[1].relative, temp / Samples[3].relative};
    // The reference pictures are taken one after the other, before any thread starts.
    IconPixels expected[2] = {PixelsOf(paths[0]), PixelsOf(paths[1])};
    ASSERT_FALSE(expected[0].large.argb.empty());
    ASSERT_FALSE(expected[1].large.argb.empty());
    // If the two pictures were equal, a thread that received the other's icon would go unnoticed.
    ASSERT_FALSE(expected[0] == expected[1]);

    constexpr int kRounds = 25;
    int mismatches[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        // Everything else is captured by reference and outlives the threads, which are joined
        // below. Each thread writes only its own element of mismatches, so no lock is needed.
        threads.emplace_back([&, t] {
            // COM is initialised per thread, so each one opens its own apartment before its first
            // shell call and closes it after its last round.
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            for (int round = 0; round < kRounds; ++round)
                mismatches[t] += !(PixelsOf(paths[t]) == expected[t]);
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

TEST_F(PlaceholderScene, ManyExtractionsLeaveNothingBehind)
{
    // The fixture's own GDI+ user is part of this count, so the end of the test compares with the
    // starting values and not with zero.
    const int32_t gdiplusUsers = GdiplusUserCount;
    const int32_t objects = ModuleObjectCount;
    auto extractAll = [&] {
        for (const Sample& sample : Samples)
            EXPECT_EQ(ExtractIcons(temp / sample.relative).hr, S_OK);
    };
    extractAll();  // the shell's own caches fill once
    PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof(before)));
    const DWORD gdiBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    const DWORD userBefore = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    // Each round leaking its bitmaps would hold at least a 256-pixel square (256 KiB) per sample.
    constexpr int kRounds = 60;
    // 60 rounds of 6 samples make 360 extractions. If each lost a 256 KiB bitmap, about 90 MiB
    // would be gone, against the 16 MiB allowed below; one lost handle each would make 360 against
    // an allowance of 8.
    for (int round = 0; round < kRounds; ++round)
        extractAll();
    PROCESS_MEMORY_COUNTERS after{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof(after)));
    EXPECT_LT(after.PagefileUsage, before.PagefileUsage + 16u * 1024 * 1024)
        << "memory grew from " << before.PagefileUsage << " to " << after.PagefileUsage;
    // Windows counts GDI and USER handles; Wine answers 0 for both.
    EXPECT_LE(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdiBefore + 8);
    EXPECT_LE(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), userBefore + 8);
    EXPECT_EQ(GdiplusUserCount, gdiplusUsers);
    EXPECT_EQ(ModuleObjectCount, objects);
    // The cache may only be read under its lock. It has to be empty here because each extraction's
    // object has been destroyed, and that clears it.
    const CriticalSectionGuard guard(IconBitmapCacheLock);
    EXPECT_TRUE(IconBitmapCache.empty());
}

// ---- The large folder icon by Windows version ----

// The running system's version as the kernel reports it, whatever the program's manifest says.
OSVERSIONINFOW KernelVersion()
{
    // The structure starts zeroed, so if the function cannot be found the major version is 0,
    // which matches neither the Windows 7 nor the Windows 10 branch.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    // The step through a plain function pointer avoids the compiler warning for a direct cast
    // between unlike function types.
    const auto getVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (getVersion)
        getVersion(&version);
    return version;
}

// True for 6.0 (Vista) and 6.1 (Windows 7); Windows 8 reports 6.2 and is not included.
bool IsSeven(const OSVERSIONINFOW& version)
{
    return version.dwMajorVersion == 6 && version.dwMinorVersion < 2;
}

// The stock folder icon at 256 pixels, read through the shell's own calls; empty when it cannot
// be loaded.
Pixels StockFolderPixels()
{
    SHSTOCKICONINFO stock{};
    stock.cbSize = sizeof(stock);
    SHGetStockIconInfo(SIID_FOLDER, SHGSI_SYSICONINDEX, &stock);
    const HMODULE module = LoadLibraryW(stock.szPath);
    if (!module)
        return {};
    // The shell names the icon by its negated resource number, so an index of -4 loads resource 4.
    // The loaded icon is a private copy that UniqueIcon has to release, and it does not depend on
    // the module staying loaded.
    const UniqueIcon icon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(static_cast<WORD>(-stock.iIcon)),
                                                        IMAGE_ICON, 256, 256, LR_DEFAULTCOLOR)));
    const UniqueGpBitmap bitmap = IconToBitmap(icon.get());
    FreeLibrary(module);
    return bitmap ? ReadGpBitmapPixels(bitmap.get()) : Pixels{};
}

Pixels TypeBitmapPixels(const std::wstring& typeName, bool large, bool isFolder)
{
    const UniqueGpBitmap bitmap = GetShellTypeBitmap(typeName, large, isFolder);
    return bitmap ? ReadGpBitmapPixels(bitmap.get()) : Pixels{};
}

// Run in a child process whose Windows version is 10: the large folder icon comes from the
// extra-large image list. Answers 0 when it does, 2 when the version is not 10.
int CheckTenFolderBranch(const std::wstring&)
{
    // A separate exit code tells a version setting that did not take effect from a wrong picture,
    // which answers 1.
    if (KernelVersion().dwMajorVersion != 10)
        return 2;
    // The child process has no fixture, so it must start GDI+ itself before any bitmap is made.
    const GdiplusUser gdiplus;
    const Pixels expected = ShellIconPixels(L"Photos", true, FILE_ATTRIBUTE_DIRECTORY);
    const Pixels actual = TypeBitmapPixels(L"C:\\Shared\\Photos.lqa2fldr", true, true);
    return !expected.argb.empty() && actual.width == expected.width && actual.argb == expected.argb ? 0 : 1;
}
// Registered during static initialisation, so the routine is known before main runs in the child.
// The name must match the one passed to ChildProcess::Start in the last test.
const ChildRoutineRegistration tenFolderBranch(L"ten-folder-branch", CheckTenFolderBranch);

// Sets the Windows version that Wine reports to new processes of this program, while it lives.
class WineVersionForProgram {
public:
    explicit WineVersionForProgram(const wchar_t* version)
    {
        const std::wstring program = GetModuleFilePath(nullptr);
        // Wine keeps settings per program under the bare file name, so C:\t\tests.exe becomes
        // tests.exe. Without a backslash rfind gives npos, npos + 1 wraps to 0 and the whole
        // string is used.
        key_ = L"Software\\Wine\\AppDefaults\\" + program.substr(program.rfind(L'\\') + 1);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        // The size is in bytes and includes the terminator: win10 takes 6 characters, 12 bytes.
        set_ = RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                              static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    // Removes the program's whole key, not just the Version value, so later runs see the default
    // version again.
    ~WineVersionForProgram() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    // Copying is ruled out because the copy's destructor would delete the key while the original
    // still relies on it.
    WineVersionForProgram(const WineVersionForProgram&) = delete;
    WineVersionForProgram& operator=(const WineVersionForProgram&) = delete;
    bool Set() const { return set_; }

private:
    std::wstring key_;
    bool set_ = false;
};

class FolderIconBranch : public ::testing::Test {
protected:
    void SetUp() override { EmptyIconBitmapCache(); }
    void TearDown() override { EmptyIconBitmapCache(); }
    GdiplusUser gdiplus;
    TempFolder temp;
};

TEST_F(FolderIconBranch, SmallFolderAndLargeFileIconsDoNotDependOnTheVersion)
{
    SHFILEINFOW info{};
    // With SHGFI_USEFILEATTRIBUTES the shell goes by name and attributes alone, so no Photos
    // folder has to exist. The caller owns the returned icon.
    SHGetFileInfoW(L"Photos", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                   SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
    const UniqueIcon small(info.hIcon);
    const UniqueGpBitmap expected = IconToBitmap(small.get());
    ASSERT_TRUE(expected);
    EXPECT_EQ(TypeBitmapPixels(L"Photos.lqa2fldr", false, true).argb, ReadGpBitmapPixels(expected.get()).argb);
    EXPECT_EQ(TypeBitmapPixels(L"report.docx", true, false).width, 256);
}

TEST_F(FolderIconBranch, OnWindowsSevenTheLargeFolderIsTheStockIcon)
{
    if (!IsSeven(KernelVersion()))
        GTEST_SKIP() << "the system is not Windows Vista or 7";
    const Pixels expected = StockFolderPixels();
    const Pixels actual = TypeBitmapPixels(L"C:\\Shared\\Photos.lqa2fldr", true, true);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.argb, expected.argb);
    if (!expected.argb.empty()) {
        EXPECT_EQ(expected.width, 256);
    }

    // Without a bitmap no icon can be built: Extract then answers E_FAIL and writes none.
    const std::wstring path = temp / L"Photos.tvpl";
    ASSERT_TRUE(MakePlaceholder(path, kStatusStream, StatusRecord{50, 2}.Bytes()));
    const FileIconRef object = NewFileIcon();
    object->Load(path.c_str(), 0);
    // Values that are no real handles show whether Extract wrote to its out pointers: they must
    // survive a failure and be replaced on success.
    HICON large = reinterpret_cast<HICON>(1);
    HICON small = reinterpret_cast<HICON>(2);
    const HRESULT hr = object->Extract(path.c_str(), 0, &large, &small, MAKELONG(48, 16));
    if (expected.argb.empty()) {
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(large, reinterpret_cast<HICON>(1));
        EXPECT_EQ(small, reinterpret_cast<HICON>(2));
    } else {
        EXPECT_EQ(hr, S_OK);
        DestroyIcon(large);
        DestroyIcon(small);
    }
}

TEST_F(FolderIconBranch, OnWindowsTenTheLargeFolderComesFromTheExtraLargeList)
{
    // A system that already reports major version 10 is checked in this process, without a child.
    if (KernelVersion().dwMajorVersion == 10) {
        EXPECT_EQ(CheckTenFolderBranch(L""), 0);
        return;
    }
    if (!RunningUnderWine())
        GTEST_SKIP() << "only Wine lets a test choose the Windows version";
    // Must be set before the child starts and stay until it has ended, because the setting reaches
    // only new processes.
    const WineVersionForProgram version(L"win10");
    ASSERT_TRUE(version.Set());
    ChildProcess child;
    ASSERT_TRUE(child.Start(L"ten-folder-branch", L""));
    // Waits up to two minutes. Only exit code 0 passes, so a wrong picture (1) and a version that
    // is not 10 (2) both fail.
    EXPECT_EQ(child.Wait(120000), std::optional<DWORD>(0));
}

}  // namespace
