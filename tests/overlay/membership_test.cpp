/*
 * Checks the IsMemberOf answers of the read-write, read-only and done overlays against real
 * folders, marker files and registry values. The fixture redirects the current user's registry,
 * makes a temporary folder, creates the three overlay objects and turns the switch on. A test then
 * writes an identity record, asks the overlays about a path, and expects S_OK for a mark or
 * S_FALSE for none. The same overlay objects serve a whole test, so changes to files or the switch
 * between two calls must show in the next answer. TearDown checks that the objects are released.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <cwctype>
#include <optional>
#include <string>

#include "common/textconv.h"
#include "shellext/overlay/overlayicons.h"
#include "tests/overlay/overlaytesting.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

// IsMemberOf of the three overlays over shared folders built as the desktop application leaves
// them. Each test has its own folder and its own current-user key, where the overlay switch is on
// unless the test says otherwise.

using Microsoft::WRL::ComPtr;

namespace {

const wchar_t kProductKey[] = L"Software\\Marveth\\Quenda";

// The owner in an identity record is a UTF-8 byte string, so the wide user name is converted
// before it is written or compared.
std::string UserNameUtf8()
{
    return WideToUtf8(UserName());
}

// The user's name with the case of every letter turned round.
std::string UserNameInOtherCase()
{
    std::wstring name = UserName();
    // Characters without case stay as they are, so a name made up of them comes back unchanged;
    // SetUp stops the test in that case.
    for (wchar_t& c : name)
        c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
    return WideToUtf8(name);
}

// The check is an EXPECT because gtest's ASSERT macros return without a value and do not compile
// in a function that returns one. The same holds for MakeRoot.
template <class T>
ComPtr<IShellIconOverlayIdentifier> MakeOverlay()
{
    ComPtr<IShellIconOverlayIdentifier> overlay;
    EXPECT_EQ(CreateComObject<T>(IID_IShellIconOverlayIdentifier,
                                 reinterpret_cast<void**>(overlay.GetAddressOf())),
              S_OK);
    return overlay;
}

// Members are built in the order of declaration and destroyed in reverse: the registry override is
// in place before any overlay exists and outlives them all.
class MembershipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This has to come first: without the override, SetSwitch and the RegDeleteTreeW in the
        // last test would change the real user's registry. A failed ASSERT here keeps the test
        // body from running.
        ASSERT_TRUE(user.Active());
        // With an empty name, the "empty owner" cases would be the user's own folders and their
        // S_FALSE would be wrong. Likewise a name without letters would make "owner in other case"
        // an exact match.
        ASSERT_FALSE(UserName().empty());
        ASSERT_NE(UserNameInOtherCase(), UserNameUtf8()) << "the user's name has no letters";
        SetSwitch(1);
        // The three overlays already exist here, as member initialisers run before SetUp, so this
        // count includes them.
        countBefore = ModuleObjectCount.load();
    }
    void TearDown() override
    {
        rw.Reset();
        ro.Reset();
        done.Reset();
        // Each overlay counts as one object: if the count was 3 with them alive, it must be 0 now.
        // A reference kept somewhere, or an object left over from the test, makes the number too
        // high.
        EXPECT_EQ(ModuleObjectCount.load(), countBefore - 3);
    }

    // An empty optional removes the value but leaves its key, which is a different case from a
    // missing key. A failed ASSERT in here leaves this helper, not the calling test.
    void SetSwitch(std::optional<DWORD> value)
    {
        if (value) {
            ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"EnableOverlay", *value));
        } else {
            DeleteRegistryValue(HKEY_CURRENT_USER, kProductKey, L"EnableOverlay");
        }
    }

    // A selective read-write shared folder of the current user, unless told otherwise.
    std::wstring MakeRoot(const std::wstring& name, IdentityRecord identity)
    {
        const std::wstring root = folder / name;
        EXPECT_TRUE(MakeSharedFolder(root, identity));
        return root;
    }
    // Type 2 is read-write and type 1 read-only; mode 1 is selective and mode 0 is not.
    IdentityRecord UsersFolder(int64_t type = 2, int64_t mode = 1) const
    {
        return IdentityRecord{type, mode, UserNameUtf8(), std::nullopt};
    }

    CurrentUserOverride user;
    TempFolder folder;
    ComPtr<IShellIconOverlayIdentifier> rw = MakeOverlay<ShellRWFolderOverlayIcon>();
    ComPtr<IShellIconOverlayIdentifier> ro = MakeOverlay<ShellROFolderOverlayIcon>();
    ComPtr<IShellIconOverlayIdentifier> done = MakeOverlay<ShellDoneOverlayIcon>();
    int32_t countBefore = 0;
};

}  // namespace

TEST_F(MembershipTest, FolderOverlaysMarkRootsOfTheirTypeOwnedExactlyByTheUser)
{
    struct Case {
        const char* name;
        std::optional<int64_t> type;
        std::optional<std::string> owner;
        HRESULT rwAnswer;
        HRESULT roAnswer;
    };
    // Type and owner must both fit. Type 2 with the exact name gives S_OK from the read-write
    // overlay and S_FALSE from the read-only one, type 1 the reverse, and any other type here
    // gives S_FALSE from both. The owner is compared without folding case or trimming blanks.
    const Case cases[] = {
        {"read-write", 2, UserNameUtf8(), S_OK, S_FALSE},
        {"read-only", 1, UserNameUtf8(), S_FALSE, S_OK},
        {"type 0", 0, UserNameUtf8(), S_FALSE, S_FALSE},
        {"type 3", 3, UserNameUtf8(), S_FALSE, S_FALSE},
        {"no type", std::nullopt, UserNameUtf8(), S_FALSE, S_FALSE},
        // The context menu takes an empty owner as the user; the overlays do not.
        {"empty owner", 2, std::string(), S_FALSE, S_FALSE},
        {"no owner", 1, std::nullopt, S_FALSE, S_FALSE},
        {"owner in other case", 2, UserNameInOtherCase(), S_FALSE, S_FALSE},
        {"owner with a blank", 1, UserNameUtf8() + " ", S_FALSE, S_FALSE},
        {"other owner", 2, std::string("someone-else"), S_FALSE, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is also its folder's name, so names must be unique and valid in a path.
        // Mode is 1 throughout, so a missing selective mode cannot be what makes the done overlay
        // refuse.
        const std::wstring root = MakeRoot(Utf8ToWide(c.name), IdentityRecord{c.type, 1, c.owner, std::nullopt});
        EXPECT_EQ(rw->IsMemberOf(root.c_str(), FILE_ATTRIBUTE_DIRECTORY), c.rwAnswer);
        EXPECT_EQ(ro->IsMemberOf(root.c_str(), FILE_ATTRIBUTE_DIRECTORY), c.roAnswer);
        // The done overlay marks files only.
        EXPECT_EQ(done->IsMemberOf(root.c_str(), FILE_ATTRIBUTE_DIRECTORY), S_FALSE);
    }
}

TEST_F(MembershipTest, FolderOverlaysReadTheOlderIdentityStreamToo)
{
    const std::wstring root = folder / L"older";
    // Mode 0 makes this folder not selective, and the read-only overlay still marks it: the folder
    // overlays do not depend on the mode.
    ASSERT_TRUE(MakeSharedFolder(root, UsersFolder(1, 0), kLegacyIdentityStream));
    EXPECT_EQ(ro->IsMemberOf(root.c_str(), 0), S_OK);
    EXPECT_EQ(rw->IsMemberOf(root.c_str(), 0), S_FALSE);
}

TEST_F(MembershipTest, FolderOverlaysNeedTheMarkerAndARecord)
{
    // A marker without any identity record: the defaults (type 0) stand.
    const std::wstring bare = folder / L"bare";
    ASSERT_TRUE(MakeSharedFolderMarker(bare));
    // A record that is no bencoded dictionary.
    const std::wstring garbage = folder / L"garbage";
    // The string goes in as the raw record, so there is a stream to open but no type or owner to
    // get from it.
    ASSERT_TRUE(MakeSharedFolder(garbage, std::string("not bencode")));
    // A record whose marker is gone.
    const std::wstring unmarked = MakeRoot(L"unmarked", UsersFolder());
    const std::wstring marker = MarkerFilePath(unmarked);
    ASSERT_TRUE(DeleteFileW(marker.c_str()));
    // The folder takes the very path of the deleted file, so a test for mere existence of that
    // path would wrongly accept it.
    ASSERT_TRUE(MakeFolders(marker));  // a folder named ID is no marker
    // A folder that is no shared folder, and one that does not exist.
    ASSERT_TRUE(MakeFolders(folder / L"plain"));
    for (const std::wstring& path :
         {bare, garbage, unmarked, folder / L"plain", folder / L"missing", std::wstring()}) {
        SCOPED_TRACE(testing::Message() << "path of " << path.size() << " characters");
        EXPECT_EQ(rw->IsMemberOf(path.c_str(), 0), S_FALSE);
        EXPECT_EQ(ro->IsMemberOf(path.c_str(), 0), S_FALSE);
    }
    for (IShellIconOverlayIdentifier* overlay : {rw.Get(), ro.Get(), done.Get()})
        EXPECT_EQ(overlay->IsMemberOf(nullptr, 0), S_FALSE);
}

TEST_F(MembershipTest, FoldersInsideASharedFolderGetNoOverlay)
{
    const std::wstring root = MakeRoot(L"share", UsersFolder());
    // Shows that the root itself is marked; otherwise the S_FALSE answers below could come from a
    // badly built share.
    ASSERT_EQ(rw->IsMemberOf(root.c_str(), 0), S_OK);
    const std::wstring inner = root + L"\\inner";
    ASSERT_TRUE(MakeFolders(inner + L"\\deeper"));
    for (const std::wstring& path : {inner, inner + L"\\deeper"}) {
        SCOPED_TRACE(testing::Message() << "path of " << path.size() << " characters");
        EXPECT_EQ(rw->IsMemberOf(path.c_str(), FILE_ATTRIBUTE_DIRECTORY), S_FALSE);
        EXPECT_EQ(ro->IsMemberOf(path.c_str(), FILE_ATTRIBUTE_DIRECTORY), S_FALSE);
        EXPECT_EQ(done->IsMemberOf(path.c_str(), FILE_ATTRIBUTE_DIRECTORY), S_FALSE);
    }
}

TEST_F(MembershipTest, DoneOverlayMarksOrdinaryFilesOfSelectiveFoldersOfTheUser)
{
    struct Case {
        const char* name;
        IdentityRecord identity;
        const wchar_t* file;  // inside the root
        HRESULT expected;
    };
    // Hides the fixture's registry override of the same name within this test.
    const std::string user = UserNameUtf8();
    // Type plays no part here, while the mode must be present and not 0: type 0 with mode 7 gives
    // S_OK, type 2 with mode 0 gives S_FALSE. The placeholder extension is matched exactly, in
    // lower case and at the end of the file name, so "report.docx.tvpl" is refused but
    // "report.docx.TVPL", "report.tvplx" and "dir.tvpl\file" are marked.
    const Case cases[] = {
        {"report", UsersFolder(), L"report.docx", S_OK},
        {"deep", UsersFolder(), L"a\\b\\c\\report.docx", S_OK},
        {"read-only folder", UsersFolder(1), L"report.docx", S_OK},
        {"folder of no type", UsersFolder(0, 7), L"report.docx", S_OK},
        {"mode 0", UsersFolder(2, 0), L"report.docx", S_FALSE},
        {"no mode", IdentityRecord{2, std::nullopt, user, std::nullopt}, L"report.docx", S_FALSE},
        {"placeholder", UsersFolder(), L"report.docx.tvpl", S_FALSE},
        {"placeholder's extension in capitals", UsersFolder(), L"report.docx.TVPL", S_OK},
        {"placeholder's extension capitalised", UsersFolder(), L"report.Tvpl", S_OK},
        {"longer extension", UsersFolder(), L"report.tvplx", S_OK},
        {"name ends in a dot", UsersFolder(), L"report.", S_OK},
        {"no extension", UsersFolder(), L"README", S_OK},
        {"dot in a folder name", UsersFolder(), L"dir.tvpl\\file", S_OK},
        {"empty owner", IdentityRecord{2, 1, std::string(), std::nullopt}, L"report.docx", S_FALSE},
        {"no owner", IdentityRecord{2, 1, std::nullopt, std::nullopt}, L"report.docx", S_FALSE},
        {"owner in other case", IdentityRecord{2, 1, UserNameInOtherCase(), std::nullopt},
         L"report.docx", S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring root = MakeRoot(Utf8ToWide(c.name), c.identity);
        const std::wstring file = root + L"\\" + c.file;
        // The file must exist before the question, since a missing one gets S_FALSE whatever its
        // folder's record says.
        ASSERT_TRUE(MakeFile(file));
        EXPECT_EQ(done->IsMemberOf(file.c_str(), FILE_ATTRIBUTE_NORMAL), c.expected);
        // Files get no folder overlay.
        EXPECT_EQ(rw->IsMemberOf(file.c_str(), FILE_ATTRIBUTE_NORMAL), S_FALSE);
        EXPECT_EQ(ro->IsMemberOf(file.c_str(), FILE_ATTRIBUTE_NORMAL), S_FALSE);
    }
}

TEST_F(MembershipTest, DoneOverlayNeedsAnExistingFileInASharedFolder)
{
    const std::wstring root = MakeRoot(L"share", UsersFolder());
    const std::wstring outside = folder / L"outside\\report.docx";
    ASSERT_TRUE(MakeFile(outside));
    // A folder named like a document. The call below passes 0 as attributes, so the overlay is not
    // told that this is a directory and has to find out itself.
    ASSERT_TRUE(MakeFolders(root + L"\\folder.docx"));
    // The nearest root decides: a folder of another owner inside the user's folder.
    const std::wstring nested = root + L"\\nested";
    ASSERT_TRUE(MakeSharedFolder(nested, IdentityRecord{2, 1, std::string("someone-else"),
                                                        std::nullopt}));
    ASSERT_TRUE(MakeFile(nested + L"\\report.docx"));
    // One path for each reason to refuse: no shared folder above it, no such file, a directory,
    // and a nearest root with another owner.
    for (const std::wstring& path : {outside, root + L"\\missing.docx", root + L"\\folder.docx",
                                     nested + L"\\report.docx"}) {
        SCOPED_TRACE(testing::Message() << "path of " << path.size() << " characters");
        EXPECT_EQ(done->IsMemberOf(path.c_str(), 0), S_FALSE);
    }
}

TEST_F(MembershipTest, DoneOverlayAnswersNoForPathsOfFourCharactersOrFewer)
{
    // Relative paths from inside the test's folder, whose "x" is a selective shared folder of
    // the user: only the length tells "x\ab" from "x\abc".
    MakeRoot(L"x", UsersFolder());
    ASSERT_TRUE(MakeFile(folder / L"x\\ab"));
    ASSERT_TRUE(MakeFile(folder / L"x\\abc"));
    // Makes "x\ab" (4 characters) and "x\abc" (5) resolve to the two files just made. Being local,
    // it ends before the fixture removes the folder; Windows does not remove a directory that is a
    // process's current one.
    ScopedCurrentDirectory inside(folder.Path());
    EXPECT_EQ(done->IsMemberOf(L"x\\ab", 0), S_FALSE);
    EXPECT_EQ(done->IsMemberOf(L"x\\abc", 0), S_OK);
}

TEST_F(MembershipTest, AllOverlaysAnswerNoWhileTheSwitchIsOff)
{
    const std::wstring rwRoot = MakeRoot(L"rw", UsersFolder(2));
    const std::wstring roRoot = MakeRoot(L"ro", UsersFolder(1));
    const std::wstring file = rwRoot + L"\\report.docx";
    ASSERT_TRUE(MakeFile(file));
    struct Case {
        const char* name;
        std::optional<DWORD> value;
        HRESULT expected;
    };
    // The order matters: "on" first proves that the three paths are marked at all, and "on again"
    // after the two off states proves that the switch is read anew on each call. Its 7 shows that
    // any value other than 0 counts as on.
    for (const Case& c : {Case{"on", 1, S_OK}, Case{"0", 0, S_FALSE},
                          Case{"missing", std::nullopt, S_FALSE}, Case{"on again", 7, S_OK}}) {
        SCOPED_TRACE(c.name);
        SetSwitch(c.value);
        EXPECT_EQ(rw->IsMemberOf(rwRoot.c_str(), 0), c.expected);
        EXPECT_EQ(ro->IsMemberOf(roRoot.c_str(), 0), c.expected);
        EXPECT_EQ(done->IsMemberOf(file.c_str(), 0), c.expected);
    }
    // Without the product key of the current user at all.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Marveth"), ERROR_SUCCESS);
    EXPECT_EQ(rw->IsMemberOf(rwRoot.c_str(), 0), S_FALSE);
    EXPECT_EQ(ro->IsMemberOf(roRoot.c_str(), 0), S_FALSE);
    EXPECT_EQ(done->IsMemberOf(file.c_str(), 0), S_FALSE);
}
