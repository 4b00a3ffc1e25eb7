#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/textconv.h"
#include "shellext/core/classid.h"
#include "tests/overlay/overlaytesting.h"
#include "tests/support/childprocess.h"
#include "tests/support/loadcycles.h"
#include "tests/support/logfile.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

// The overlays' questions answered by the built DLL, and what it writes into its own log file,
// "ShellExtIO.log" in the folder "Marveth Quenda" of the user's application-data folder. The test
// gives the process a current-user key of its own whose shell folders point the application-data
// folder into the test's folder.

using Microsoft::WRL::ComPtr;

namespace {

// In a process whose current user's key is a test key of its own: points the user's
// application-data folder at the folder and switches the overlays on. Answers whether the shell
// now gives that folder.
bool PrepareUser(const std::wstring& appDataFolder)
{
    if (!WriteRegistryString(HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                             L"AppData", appDataFolder) ||
        !WriteRegistryDword(HKEY_CURRENT_USER, L"Software\\Marveth\\Quenda", L"EnableOverlay", 1))
        return false;
    wchar_t found[MAX_PATH] = {};
    return SHGetSpecialFolderPathW(nullptr, found, CSIDL_APPDATA, FALSE) && appDataFolder == found;
}

class OverlayDllLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(user.Active());
        if (!PrepareUser(appData.Path()))
            GTEST_SKIP() << "the application-data folder does not follow the user's shell folders";
        ASSERT_TRUE(MakeFolders(appData / L"Marveth Quenda"));
        ASSERT_TRUE(CopyBuiltOverlayDll(dllPath));
    }

    CurrentUserOverride user;
    TempFolder appData;
    TempFolder files;
    const std::wstring dllPath = files / L"QuendaShellIconOverlay.dll";
    const std::wstring logPath = appData / L"Marveth Quenda\\ShellExtIO.log";
};

}  // namespace

TEST_F(OverlayDllLogTest, AnswersAndLogsEveryQuestion)
{
    const std::wstring root = files / L"share";
    ASSERT_TRUE(MakeSharedFolder(root, IdentityRecord{2, 1, WideToUtf8(UserName()), std::nullopt}));
    const std::wstring file = root + L"\\report.docx";
    ASSERT_TRUE(MakeFile(file));
    const std::wstring placeholder = root + L"\\report.docx.tvpl";
    ASSERT_TRUE(MakePlaceholder(placeholder));
    {
        LoadedDll dll(dllPath);
        ASSERT_TRUE(dll.Loaded());
        ComPtr<IShellIconOverlayIdentifier> rw = CreateOverlay(dll, MakeClassId(kRWFolderOverlayClass));
        ComPtr<IShellIconOverlayIdentifier> ro = CreateOverlay(dll, MakeClassId(kROFolderOverlayClass));
        ComPtr<IShellIconOverlayIdentifier> done = CreateOverlay(dll, MakeClassId(kDoneOverlayClass));
        ASSERT_TRUE(rw && ro && done);
        EXPECT_EQ(rw->IsMemberOf(root.c_str(), FILE_ATTRIBUTE_DIRECTORY), S_OK);
        EXPECT_EQ(ro->IsMemberOf(root.c_str(), FILE_ATTRIBUTE_DIRECTORY), S_FALSE);
        EXPECT_EQ(done->IsMemberOf(file.c_str(), FILE_ATTRIBUTE_NORMAL), S_OK);
        EXPECT_EQ(done->IsMemberOf(placeholder.c_str(), FILE_ATTRIBUTE_NORMAL), S_FALSE);
        EXPECT_EQ(rw->IsMemberOf(nullptr, 0), S_FALSE);
    }
    const std::vector<std::wstring> expected = {
        L"=== start ===",
        L"IconOverlayBase::QueryInterface",  // one per object, from its factory
        L"IconOverlayBase::QueryInterface",
        L"IconOverlayBase::QueryInterface",
        L"ShellFolderOverlayIcon " + root,
        L"OK",
        L"ShellFolderOverlayIcon " + root,
        L"FALSE",
        L"ShellDoneOverlayIcon " + file,
        L"ShellDoneOverlayIcon " + placeholder,
        L"ShellFolderOverlayIcon <NULL>",
        L"FALSE",
        L"==== end ====",
    };
    EXPECT_EQ(ReadLogMessages(logPath), expected);
}

namespace {

// Asks the done overlay of the loaded DLL about the file as often as told; true when every
// answer was yes.
bool AskDoneOverlay(const std::wstring& dllPath, const std::wstring& file, int count)
{
    LoadedDll dll(dllPath);
    if (!dll.Loaded())
        return false;
    ComPtr<IShellIconOverlayIdentifier> done = CreateOverlay(dll, MakeClassId(kDoneOverlayClass));
    if (!done)
        return false;
    bool allYes = true;
    for (int i = 0; i < count; ++i)
        allYes = done->IsMemberOf(file.c_str(), FILE_ATTRIBUTE_NORMAL) == S_OK && allYes;
    return allYes;
}

// Child "ask-done-overlay", argument "start event|count|application-data folder|DLL|file": with
// a current user of its own whose application data is that folder, waits for the event and asks
// the DLL's done overlay about the file.
int AskDoneOverlayChild(const std::wstring& argument)
{
    const std::vector<std::wstring> parts = SplitChildArgument(argument);
    if (parts.size() != 5)
        return 1;
    CurrentUserOverride user;
    if (!user.Active() || !PrepareUser(parts[2]))
        return 2;
    if (!NamedEvent(parts[0]).WaitFor(30000))
        return 3;
    return AskDoneOverlay(parts[3], parts[4], std::stoi(parts[1])) ? 0 : 4;
}
const ChildRoutineRegistration askDoneOverlay(L"ask-done-overlay", AskDoneOverlayChild);

}  // namespace

// Two processes with the DLL loaded ask their questions at the same time: the log keeps every
// line of both.
TEST_F(OverlayDllLogTest, TwoProcessesAskingAtOnceKeepEveryLine)
{
    constexpr int kQuestionsEach = 200;
    const std::wstring root = files / L"share";
    ASSERT_TRUE(MakeSharedFolder(root, IdentityRecord{2, 1, WideToUtf8(UserName()), std::nullopt}));
    const std::wstring ours = root + L"\\ours.docx";
    const std::wstring theirs = root + L"\\theirs.docx";
    ASSERT_TRUE(MakeFile(ours) && MakeFile(theirs));
    const std::wstring startName = UniqueObjectName(L"Local\\quenda-overlay-start");
    NamedEvent start(startName);
    ASSERT_TRUE(start.Valid());
    ChildProcess child;
    ASSERT_TRUE(child.Start(L"ask-done-overlay", startName + L"|" + std::to_wstring(kQuestionsEach) + L"|" +
                                                     appData.Path() + L"|" + dllPath + L"|" + theirs));
    start.Set();
    EXPECT_TRUE(AskDoneOverlay(dllPath, ours, kQuestionsEach));
    ASSERT_EQ(child.Wait(60000), std::optional<DWORD>(0));

    const std::vector<std::wstring> messages = ReadLogMessages(logPath);
    const auto count = [&messages](const std::wstring& message) {
        return std::count(messages.begin(), messages.end(), message);
    };
    EXPECT_EQ(messages.size(), 2u * (kQuestionsEach + 3));
    EXPECT_EQ(count(L"=== start ==="), 2);
    EXPECT_EQ(count(L"IconOverlayBase::QueryInterface"), 2);
    EXPECT_EQ(count(L"ShellDoneOverlayIcon " + ours), kQuestionsEach);
    EXPECT_EQ(count(L"ShellDoneOverlayIcon " + theirs), kQuestionsEach);
    EXPECT_EQ(count(L"==== end ===="), 2);
}

// The DLL loaded to its first object and unloaded again, hundreds of times, as a long Explorer
// session does. The runtime linked into the DLL takes a TLS index at its first thread-safe static
// initialisation, which the first log line makes; each unload must give it back, or the process
// runs out of indexes after about a thousand cycles.
TEST_F(OverlayDllLogTest, LoadCyclesGiveBackTheTlsIndexOfTheDllsRuntime)
{
    constexpr int kCycles = 200;
    const std::vector<GUID> classes = {MakeClassId(kRWFolderOverlayClass), MakeClassId(kROFolderOverlayClass),
                                       MakeClassId(kDoneOverlayClass)};

    const LoadCycleRun run = RunLoadCycles(dllPath, classes, kCycles);
    EXPECT_EQ(run.completeCycles, kCycles);
    // The loaded DLL holds an index: the cycles exercise what they are meant to.
    EXPECT_GT(run.indexLoaded, run.indexBefore);
    EXPECT_EQ(run.indexAfter, run.indexBefore) << "the unloads kept TLS indexes";
}
