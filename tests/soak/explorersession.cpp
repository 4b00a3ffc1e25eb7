#include "tests/soak/explorersession.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "common/textconv.h"
#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/overlay/overlaydll.h"
#include "tests/soak/logcheck.h"
#include "tests/support/sharedfolders.h"

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Marveth\\Quenda";
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// A failed lookup gives an empty string, which WriteIdentity then records as the owner.
std::string CurrentUserNameUtf8()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    return GetUserNameW(name, &size) ? WideToUtf8(name) : std::string();
}

}  // namespace

std::vector<std::wstring> SessionTree::AllPaths() const
{
    return {readWriteRoot, readOnlyRoot, file, innerFolder, idlePlaceholder, downloadingPlaceholder,
            outsideFile, outsidePlaceholder};
}

bool FullScaleRun()
{
    // The variable may be unset, so the null test has to precede strcmp. The match is exact:
    // "Full" still selects the short run.
    const char* scale = std::getenv("QUENDA_SOAK_SCALE");
    return scale && std::strcmp(scale, "full") == 0;
}

void ExplorerSessionTest::SetUp()
{
    // This has to hold before the first registry write, or the writes below would reach the real
    // user's settings. A failed assertion ends SetUp, but TearDown still runs.
    ASSERT_TRUE(user.Active());
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, kShellFolders, L"AppData", appData.Path()));
    wchar_t found[MAX_PATH] = {};
    // Asking the shell, instead of reading the value back, shows that the redirection takes effect
    // in this process. FALSE asks it not to create the folder.
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, found, CSIDL_APPDATA, FALSE));
    ASSERT_EQ(appData.Path(), found) << "the application-data folder does not follow the user's shell folders";
    ASSERT_TRUE(MakeFolders(appData / L"Marveth Quenda"));
    ASSERT_TRUE(SetOverlays(true));

    tree.readWriteRoot = files / L"Shared";
    tree.readOnlyRoot = files / L"Shared read-only";
    tree.file = tree.readWriteRoot + L"\\report.docx";
    tree.innerFolder = tree.readWriteRoot + L"\\Photos";
    tree.idlePlaceholder = tree.readWriteRoot + L"\\budget.xlsx.tvpl";
    tree.downloadingPlaceholder = tree.innerFolder + L"\\holiday.jpg.tvpl";
    tree.outsideFile = files / L"notes.txt";
    tree.outsidePlaceholder = files / L"archive.zip.tvpl";
    // The order below matters: the identity records are streams of the marker files, and the inner
    // folder has to exist before the placeholder in it, which in turn comes before its status.
    ASSERT_TRUE(MakeSharedFolderMarker(tree.readWriteRoot));
    ASSERT_TRUE(MakeSharedFolderMarker(tree.readOnlyRoot));
    ASSERT_TRUE(WriteIdentity(tree.readWriteRoot, 2, 1));
    ASSERT_TRUE(WriteIdentity(tree.readOnlyRoot, 1, 1));
    ASSERT_TRUE(MakeFile(tree.file));
    ASSERT_TRUE(MakeFolders(tree.innerFolder));
    ASSERT_TRUE(MakePlaceholder(tree.idlePlaceholder));
    ASSERT_TRUE(MakePlaceholder(tree.downloadingPlaceholder));
    ASSERT_TRUE(WriteStatus(tree.downloadingPlaceholder, 45));
    ASSERT_TRUE(MakeFile(tree.outsideFile));
    ASSERT_TRUE(MakePlaceholder(tree.outsidePlaceholder));

    ASSERT_TRUE(application.Ready()) << "the application stand-in did not start";
    ASSERT_TRUE(hostControls.Loaded());
    menuDll = std::make_unique<LoadedDll>(BuiltContextMenuDllPath());
    overlayDll = std::make_unique<LoadedDll>(BuiltOverlayDllPath());
    ASSERT_TRUE(menuDll->Loaded() && overlayDll->Loaded()) << "cannot load the built DLLs";
    // Both DLLs must start with nothing alive, so that whatever TearDown finds was left by the
    // test.
    ASSERT_EQ(menuDll->CanUnloadNow(), S_OK);
    ASSERT_EQ(overlayDll->CanUnloadNow(), S_OK);
}

// The wait lasts at most 200 times 50 ms, about 10 seconds, and ends as soon as the menu DLL
// reports S_OK.
void ExplorerSessionTest::TearDown()
{
    // A run that stopped early may leave a sender thread that has not delivered yet.
    for (int wait = 0; wait < 200 && menuDll && menuDll->CanUnloadNow() != S_OK; ++wait)
        Sleep(50);
    // Either pointer is null when SetUp stopped before loading the DLLs, hence the tests.
    if (menuDll) {
        EXPECT_EQ(menuDll->CanUnloadNow(), S_OK) << "an object of the context-menu DLL was left alive";
    }
    if (overlayDll) {
        EXPECT_EQ(overlayDll->CanUnloadNow(), S_OK) << "an object of the overlay DLL was left alive";
    }
    // Unloading here, not in the destructor, happens while every other member of the fixture is
    // still alive.
    menuDll.reset();
    overlayDll.reset();
}

bool ExplorerSessionTest::SetLogging(bool on)
{
    return WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"ShellExtLog", on ? 1 : 0);
}

bool ExplorerSessionTest::SetOverlays(bool on)
{
    return WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"EnableOverlay", on ? 1 : 0);
}

bool ExplorerSessionTest::WriteIdentity(const std::wstring& root, int64_t type, int64_t mode)
{
    return WriteStream(MarkerFilePath(root), kIdentityStream,
                       IdentityRecord{type, mode, CurrentUserNameUtf8(), std::nullopt}.Bytes());
}

bool ExplorerSessionTest::WriteStatus(const std::wstring& placeholder, int64_t percent)
{
    return WriteStream(placeholder, kStatusStream, StatusRecord{percent, 1}.Bytes());
}

std::wstring ExplorerSessionTest::MenuLogPath() const
{
    return appData / L"Marveth Quenda\\ShellExtCM.log";
}

size_t ExplorerSessionTest::CountWholeLogLines(const std::wstring& logPath) const
{
    size_t lines = 0;
    // Reading the rotated file as well keeps lines in the count after the log has moved to ".old"
    // once.
    for (const std::wstring& file : {logPath, logPath + L".old"}) {
        const LogLinesCheck check = CheckLogLines(file, ThisProcessLogTag());
        lines += check.lines;
        // ADD_FAILURE does not stop the function, so every fault in both files is reported and the
        // count is still returned.
        for (const std::string& fault : check.faults)
            ADD_FAILURE() << WideToUtf8(file) << ": " << fault;
    }
    return lines;
}

std::wstring ExplorerSessionTest::OverlayLogPath() const
{
    return appData / L"Marveth Quenda\\ShellExtIO.log";
}
