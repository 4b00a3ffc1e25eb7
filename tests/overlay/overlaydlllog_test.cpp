#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "common/textconv.h"
#include "shellext/core/classid.h"
#include "tests/overlay/overlaytesting.h"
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

class OverlayDllLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(user.Active());
        ASSERT_TRUE(WriteRegistryString(
            HKEY_CURRENT_USER,
            L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
            L"AppData", appData.Path()));
        wchar_t found[MAX_PATH] = {};
        ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, found, CSIDL_APPDATA, FALSE));
        if (appData.Path() != found)
            GTEST_SKIP() << "the application-data folder does not follow the user's shell folders";
        ASSERT_TRUE(MakeFolders(appData / L"Marveth Quenda"));
        ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, L"Software\\Marveth\\Quenda",
                                       L"EnableOverlay", 1));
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
