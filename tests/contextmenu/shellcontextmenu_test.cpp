#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/langzip.h"
#include "common/textconv.h"
#include "common/uistrings.h"
#include "common/utilexternal.h"
#include "shellext/contextmenu/shellcontextmenu.h"
#include "shellext/core/logger.h"
#include "shellext/core/module.h"
#include "shellext/core/sharedfolder.h"
#include "tests/contextmenu/deliverytesting.h"
#include "tests/support/appstandin.h"
#include "tests/support/explorerstandin.h"
#include "tests/support/heapcount.h"
#include "tests/support/logfile.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"
#include "tests/support/zipbuilder.h"

namespace {

constexpr UINT kFirstId = 100;

// A menu handler driven as Explorer drives it, with the share switch read from a test key and
// a running application stand-in (the user's mutex and pipe) unless a test says otherwise.
class ContextMenuTest : public ::testing::Test {
protected:
    ContextMenuTest() : savedRoot_(RegistryRoot)
    {
        RegistryRoot = registry_.Handle();
        InstallScope = InstallScopeUser;
        application_ = std::make_unique<ApplicationStandIn>(ApplicationObjects.userMutex, ApplicationObjects.userPipe);
    }
    ~ContextMenuTest() override
    {
        WaitForModuleObjects(objectsBefore_, 10000);
        RegistryRoot = savedRoot_;
    }

    static ComPtr<IContextMenu> MakeHandler()
    {
        ComPtr<IContextMenu> menu;
        EXPECT_EQ(CreateComObject<ShellContextMenu>(IID_IContextMenu, reinterpret_cast<void**>(menu.GetAddressOf())),
                  S_OK);
        return menu;
    }
    static HRESULT Initialize(IContextMenu* menu, IDataObject* data)
    {
        ComPtr<IShellExtInit> init;
        EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(init.GetAddressOf())), S_OK);
        return init->Initialize(nullptr, data, nullptr);
    }
    // Chooses the command of a verb, as Explorer does when the user picks an item.
    static HRESULT Invoke(IContextMenu* menu, UINT_PTR verb)
    {
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof(info);
        info.lpVerb = reinterpret_cast<LPCSTR>(verb);
        return menu->InvokeCommand(&info);
    }

    struct MenuResult {
        HRESULT answer;
        std::vector<MenuItemView> items;
        std::string letters;  // one letter per item by command id, lower case when greyed
    };
    MenuResult Query(const std::vector<std::wstring>& paths, UINT flags = CMF_NORMAL)
    {
        ComPtr<IContextMenu> menu = MakeHandler();
        ComPtr<IDataObject> data = MakeDropDataObject(paths);
        Initialize(menu.Get(), data.Get());
        PopupMenu popup;
        MenuResult result;
        result.answer = menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, flags);
        result.items = ReadMenuItems(popup.Get());
        for (const MenuItemView& item : result.items) {
            const char letter = item.id > kFirstId && item.id <= kFirstId + 5 ? "SDCRA"[item.id - kFirstId - 1] : '?';
            result.letters += item.grayed ? static_cast<char>(letter - 'A' + 'a') : letter;
        }
        return result;
    }

    std::wstring Shared(const IdentityRecord& identity, const std::wstring& name = L"Shared")
    {
        const std::wstring root = folder_ / name;
        EXPECT_TRUE(MakeSharedFolder(root, identity));
        return root;
    }
    static IdentityRecord Selective(int64_t type = 2)
    {
        IdentityRecord identity;
        identity.type = type;
        identity.mode = 1;
        identity.owner = WideToUtf8(GetCurrentUserName());
        return identity;
    }
    static std::string Downloading() { return StatusRecord{40, 1}.Bytes(); }

    TempFolder folder_;
    ApplicationNamesScope names_;
    TestRegistryKey registry_;
    HKEY savedRoot_;
    std::unique_ptr<ApplicationStandIn> application_;
    const int32_t objectsBefore_ = ModuleObjectCount.load();
};

TEST_F(ContextMenuTest, TheSelectionDecidesTheItems)
{
    const std::wstring root = Shared(Selective());
    ASSERT_TRUE(MakeFile(root + L"\\a.txt"));
    ASSERT_TRUE(MakeFile(root + L"\\b.doc"));
    ASSERT_TRUE(MakeFolders(root + L"\\sub"));
    ASSERT_TRUE(MakePlaceholder(root + L"\\idle.tvpl"));
    ASSERT_TRUE(MakePlaceholder(root + L"\\idle2.TVPL"));
    ASSERT_TRUE(MakePlaceholder(root + L"\\busy.tvpl", kStatusStream, Downloading()));
    ASSERT_TRUE(MakeFolders(root + L"\\folder.tvpl"));
    ASSERT_TRUE(WriteStream(root + L"\\folder.tvpl", kStatusStream, Downloading()));
    ASSERT_TRUE(MakeFile(folder_ / L"outside.txt"));
    struct Case {
        const char* what;
        std::vector<std::wstring> paths;
        const char* letters;
    };
    const Case cases[] = {
        {"ordinary files", {root + L"\\a.txt", root + L"\\b.doc"}, "SRA"},
        {"a folder", {root + L"\\sub"}, "SDRA"},
        {"a folder and a downloading placeholder", {root + L"\\sub", root + L"\\busy.tvpl"}, "SDCRa"},
        {"idle placeholders only", {root + L"\\idle.tvpl", root + L"\\idle2.TVPL"}, "SDA"},
        {"downloading placeholders only", {root + L"\\busy.tvpl"}, "SCa"},
        {"idle and downloading placeholders", {root + L"\\idle.tvpl", root + L"\\busy.tvpl"}, "SDCa"},
        {"a file and an idle placeholder", {root + L"\\a.txt", root + L"\\idle.tvpl"}, "SDRA"},
        {"a folder named as a placeholder, downloading", {root + L"\\folder.tvpl"}, "SDCRa"},
        {"outside every shared folder", {folder_ / L"outside.txt"}, "S"},
        {"the root itself", {root}, "S"},
        {"no items", {}, "S"},
        {"a first item that cannot be read", {root + L"\\missing.txt", root + L"\\a.txt"}, "S"},
        {"later items are not tested for their folder", {root + L"\\a.txt", folder_ / L"outside.txt"}, "SRA"},
        {"a later item that cannot be read is skipped", {root + L"\\idle.tvpl", root + L"\\missing.txt"}, "SDA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MenuResult result = Query(c.paths);
        EXPECT_EQ(result.answer, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
        EXPECT_EQ(result.letters, c.letters);
    }
}

TEST_F(ContextMenuTest, TheFoldersIdentityDecidesTheItems)
{
    const std::string user = WideToUtf8(GetCurrentUserName());
    std::string otherCase = user;
    for (char& c : otherCase)
        c = static_cast<char>(islower(static_cast<unsigned char>(c)) ? toupper(c) : tolower(c));
    ASSERT_NE(otherCase, user);
    struct Case {
        const char* what;
        IdentityRecord identity;
        const char* letters;
    };
    const Case cases[] = {
        {"read-write of the user", {2, 1, user, std::nullopt}, "SRA"},
        {"read-only of the user", {1, 1, user, std::nullopt}, "SRa"},
        {"without a type", {std::nullopt, 1, user, std::nullopt}, "SRa"},
        {"remove from all devices disabled", {2, 1, user, 1}, "SR"},
        {"not selective", {2, 0, user, std::nullopt}, "S"},
        {"no mode", {2, std::nullopt, user, std::nullopt}, "S"},
        {"empty owner", {2, 1, std::string(), std::nullopt}, "SRA"},
        {"no owner", {2, 1, std::nullopt, std::nullopt}, "SRA"},
        {"another user", {2, 1, user + "x", std::nullopt}, "S"},
        {"the user's name in other letter case", {2, 1, otherCase, std::nullopt}, "S"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring root = Shared(c.identity, L"Shared" + std::to_wstring(index++));
        ASSERT_TRUE(MakeFile(root + L"\\a.txt"));
        EXPECT_EQ(Query({root + L"\\a.txt"}).letters, c.letters);
    }
}

TEST_F(ContextMenuTest, ANestedRootSpeaksForItself)
{
    IdentityRecord notSelective = Selective();
    notSelective.mode = 0;
    const std::wstring outer = Shared(notSelective, L"Outer");
    ASSERT_TRUE(MakeSharedFolder(outer + L"\\Inner", Selective()));
    EXPECT_EQ(Query({outer + L"\\Inner"}).letters, "SDRA");

    const std::wstring selectiveOuter = Shared(Selective(), L"SelectiveOuter");
    ASSERT_TRUE(MakeSharedFolder(selectiveOuter + L"\\Inner", notSelective));
    EXPECT_EQ(Query({selectiveOuter + L"\\Inner"}).letters, "S");
}

TEST_F(ContextMenuTest, APathLongerThanTheOldBufferIsTestedWhole)
{
    std::wstring folder = Shared(Selective());
    while (folder.size() < 300)
        folder += L"\\a-rather-long-folder-name";
    ASSERT_TRUE(MakeFolders(folder));
    ASSERT_TRUE(MakePlaceholder(folder + L"\\file.tvpl"));
    EXPECT_EQ(Query({folder + L"\\file.tvpl"}).letters, "SDA");
}

// Record streams of 2.5 GB (sparse: a valid record, then zeros) are not read: the identity's zero
// values and the status defaults decide the items, the share item stays, and no block of the
// streams' size is asked for.
TEST_F(ContextMenuTest, HugeRecordStreamsCountAsUnreadable)
{
    constexpr uint64_t kHuge = 2500000000ULL;
    const std::wstring hugeIdentityRoot = folder_ / L"HugeIdentity";
    ASSERT_TRUE(MakeSharedFolderMarker(hugeIdentityRoot));
    const SparseStream identity(MarkerFilePath(hugeIdentityRoot), kIdentityStream, Selective().Bytes(), kHuge);
    ASSERT_TRUE(identity.Made());
    ASSERT_TRUE(MakeFile(hugeIdentityRoot + L"\\a.txt"));

    const std::wstring root = Shared(Selective());
    const std::wstring placeholder = root + L"\\busy.tvpl";
    ASSERT_TRUE(MakePlaceholder(placeholder));
    const SparseStream status(placeholder, kStatusStream, Downloading(), kHuge);
    ASSERT_TRUE(status.Made());

    const struct {
        const char* what;
        std::wstring path;
        const char* letters;  // as if the records were missing
    } cases[] = {
        {"a file in a folder with a huge identity", hugeIdentityRoot + L"\\a.txt", "S"},
        {"a placeholder with a huge status", placeholder, "SDA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLargestHeapRequest();
        const MenuResult result = Query({c.path});
        EXPECT_LE(LargestHeapRequest(), kMaxRecordStreamSize);
        EXPECT_EQ(result.answer, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
        EXPECT_EQ(result.letters, c.letters);
    }
}

TEST_F(ContextMenuTest, TheShareSwitchHidesShareOnlyAsTheDwordZero)
{
    const std::wstring root = Shared(Selective());
    ASSERT_TRUE(MakeFile(root + L"\\a.txt"));
    const std::wstring productKey = std::wstring(registry_.SubkeyPath()) + L"\\" + kProductKeyPath;
    struct Case {
        const char* what;
        bool write;
        DWORD type;
        std::wstring text;
        DWORD number;
        const char* letters;
    };
    const Case cases[] = {
        {"no value", false, REG_NONE, L"", 0, "SRA"},
        {"REG_DWORD 0", true, REG_DWORD, L"", 0, "RA"},
        {"REG_DWORD 1", true, REG_DWORD, L"", 1, "SRA"},
        {"REG_DWORD 2", true, REG_DWORD, L"", 2, "SRA"},
        {"REG_SZ 0", true, REG_SZ, L"0", 0, "SRA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteRegistryValue(HKEY_CURRENT_USER, productKey, FileSharingValueName);
        if (c.write && c.type == REG_DWORD) {
            ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, productKey, FileSharingValueName, c.number));
        }
        if (c.write && c.type == REG_SZ) {
            ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, productKey, FileSharingValueName, c.text));
        }
        EXPECT_EQ(Query({root + L"\\a.txt"}).letters, c.letters);
        EXPECT_EQ(Query({folder_.Path()}).letters, std::string(c.letters).find('S') == 0 ? "S" : "");
    }
}

// The module's logger, writing to a file of the test's own while it lives; the logger that was
// there before (if any) is put aside and made again afterwards.
class TestLog {
public:
    explicit TestLog(const std::wstring& path) : hadLogger_(LoggerInstance != nullptr)
    {
        DestroyLogger();
        logger_ = std::make_unique<Logger>(path);
    }
    ~TestLog()
    {
        logger_.reset();
        if (hadLogger_)
            CreateLogger();
    }
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

private:
    bool hadLogger_;
    std::unique_ptr<Logger> logger_;
};

TEST_F(ContextMenuTest, TheMenuLogsWhatItDecides)
{
    IdentityRecord notSelective = Selective();
    notSelective.mode = 0;
    IdentityRecord otherOwner = Selective();
    otherOwner.owner = "somebody else";
    const std::wstring root = Shared(Selective());
    const std::wstring plain = Shared(notSelective, L"Plain");
    const std::wstring foreign = Shared(otherOwner, L"Foreign");
    for (const std::wstring& folder : {root, plain, foreign})
        ASSERT_TRUE(MakeFile(folder + L"\\a.txt"));
    ASSERT_TRUE(MakeFolders(root + L"\\sub"));
    ASSERT_TRUE(MakePlaceholder(root + L"\\busy.tvpl", kStatusStream, Downloading()));
    const std::wstring productKey = std::wstring(registry_.SubkeyPath()) + L"\\" + kProductKeyPath;
    const std::wstring share = L"Added menu item - share with quenda";
    const std::wstring noPipe = L"Context menu: menu will not be shown. No pipe and scope isn't USER";

    enum class Setup { Normal, VerbsOnly, NoSelection, GetDataFails, NullHandle, Stream, NoPipe, SharingOff };
    struct Case {
        const char* what;
        Setup setup;
        std::vector<std::wstring> paths;
        std::vector<std::wstring> logged;  // between "Called context menu" and the end line
    };
    const Case cases[] = {
        {"every item",
         Setup::Normal,
         {root + L"\\sub", root + L"\\busy.tvpl"},
         {share, L"Added menu item - download", L"Added menu item - cancel downloading",
          L"Added menu item - remove from this", L"Added menu item - remove from all", L"End of menu handler"}},
        {"outside every shared folder: the owner test starts out true",
         Setup::Normal,
         {folder_.Path()},
         {share, L"Selective Quenda: inQuendaFolder(0) isSelectiveFolder(0) isOwner(1)", L"End of menu handler"}},
        {"a folder that is not selective",
         Setup::Normal,
         {plain + L"\\a.txt"},
         {share, L"Selective Quenda: inQuendaFolder(1) isSelectiveFolder(0) isOwner(1)", L"End of menu handler"}},
        {"a folder of another user",
         Setup::Normal,
         {foreign + L"\\a.txt"},
         {share, L"Selective Quenda: inQuendaFolder(1) isSelectiveFolder(1) isOwner(0)", L"End of menu handler"}},
        {"share switched off",
         Setup::SharingOff,
         {root + L"\\a.txt"},
         {L"File sharing is disabled", L"Added menu item - remove from this", L"Added menu item - remove from all",
          L"End of menu handler"}},
        {"verbs only", Setup::VerbsOnly, {root + L"\\a.txt"}, {L"Skip shortcut target"}},
        {"no selection kept", Setup::NoSelection, {}, {}},
        {"GetData fails", Setup::GetDataFails, {root + L"\\a.txt"}, {L"Context menu: GetData failed (80040064); mh : 0"}},
        {"GetData gives no handle", Setup::NullHandle, {root + L"\\a.txt"}, {L"Context menu: GetData failed (0); mh : 0"}},
        {"GetData gives a stream", Setup::Stream, {root + L"\\a.txt"}, {L"Context menu: GetData failed (0); mh : 1"}},
        {"no pipe outside the user's scope", Setup::NoPipe, {root + L"\\a.txt"}, {noPipe}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring logPath = folder_ / (L"menu" + std::to_wstring(index++) + L".log");
        DeleteRegistryValue(HKEY_CURRENT_USER, productKey, FileSharingValueName);
        if (c.setup == Setup::SharingOff) {
            ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, productKey, FileSharingValueName, 0));
        }
        InstallScope = c.setup == Setup::NoPipe ? InstallScopeService : InstallScopeUser;
        {
            TestLog log(logPath);
            ComPtr<IContextMenu> menu = MakeHandler();
            const DropDataMode mode = c.setup == Setup::GetDataFails ? DropDataMode::Fail
                                      : c.setup == Setup::NullHandle ? DropDataMode::NullHandle
                                      : c.setup == Setup::Stream     ? DropDataMode::Stream
                                                                     : DropDataMode::Paths;
            ComPtr<IDataObject> data = MakeDropDataObject(c.paths, mode);
            if (c.setup != Setup::NoSelection)
                Initialize(menu.Get(), data.Get());
            PopupMenu popup;
            menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50,
                                   c.setup == Setup::VerbsOnly ? CMF_VERBSONLY : CMF_NORMAL);
        }
        std::vector<std::wstring> expected = {L"=== start ===", L"Called context menu"};
        expected.insert(expected.end(), c.logged.begin(), c.logged.end());
        expected.push_back(L"==== end ====");
        EXPECT_EQ(ReadLogMessages(logPath), expected);
    }
    DeleteRegistryValue(HKEY_CURRENT_USER, productKey, FileSharingValueName);
}

TEST_F(ContextMenuTest, ItemsCarryTheirIdsLabelsAndPicturesFromTheGivenPosition)
{
    const std::wstring root = Shared(Selective());
    ASSERT_TRUE(MakeFolders(root + L"\\sub"));
    ASSERT_TRUE(MakePlaceholder(root + L"\\busy.tvpl", kStatusStream, Downloading()));
    ComPtr<IContextMenu> menu = MakeHandler();
    ComPtr<IDataObject> data = MakeDropDataObject({root + L"\\sub", root + L"\\busy.tvpl"});
    Initialize(menu.Get(), data.Get());
    PopupMenu popup;
    InsertMenuW(popup.Get(), 0, MF_BYPOSITION, 1, L"before");
    InsertMenuW(popup.Get(), 1, MF_BYPOSITION, 2, L"after");
    // idCmdLast is not consulted.
    EXPECT_EQ(menu->QueryContextMenu(popup.Get(), 1, kFirstId, kFirstId, CMF_NORMAL), MAKE_HRESULT(0, 0, 6));
    const std::vector<MenuItemView> items = ReadMenuItems(popup.Get());
    ASSERT_EQ(items.size(), 7u);
    const struct {
        UINT id;
        const wchar_t* text;
        bool grayed;
    } expected[] = {
        {1, L"before", false},
        {101, L"Share with Marveth Quenda", false},
        {102, L"Quenda to this device", false},
        {103, L"Cancel receiving", false},
        {104, L"Remove from this device", false},
        {105, L"Remove from all devices", true},
        {2, L"after", false},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].id, expected[i].id);
        EXPECT_EQ(items[i].text, expected[i].text);
        EXPECT_EQ(items[i].grayed, expected[i].grayed);
    }
    // Share, download and cancel show picture 0; the removes pictures 1 and 2.
    for (size_t i = 1; i <= 5; ++i)
        EXPECT_NE(items[i].bitmap, nullptr) << i;
    EXPECT_EQ(items[1].bitmap, items[2].bitmap);
    EXPECT_EQ(items[1].bitmap, items[3].bitmap);
    EXPECT_NE(items[1].bitmap, items[4].bitmap);
    EXPECT_NE(items[4].bitmap, items[5].bitmap);
    EXPECT_EQ(items[0].bitmap, nullptr);
    EXPECT_EQ(MenuStyle(popup.Get()) & MNS_CHECKORBMP, static_cast<DWORD>(MNS_CHECKORBMP));
}

TEST_F(ContextMenuTest, NoMenuWithoutASelectionOrAPipe)
{
    const std::wstring root = Shared(Selective());
    ASSERT_TRUE(MakeFile(root + L"\\a.txt"));
    {
        SCOPED_TRACE("CMF_VERBSONLY");
        ComPtr<IContextMenu> menu = MakeHandler();
        ComPtr<IDataObject> data = MakeDropDataObject({root + L"\\a.txt"});
        Initialize(menu.Get(), data.Get());
        PopupMenu popup;
        EXPECT_EQ(menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_VERBSONLY), E_NOTIMPL);
        EXPECT_EQ(GetMenuItemCount(popup.Get()), 0);
        EXPECT_EQ(DropDataRequests(data.Get()), 0u);
    }
    {
        SCOPED_TRACE("no Initialize, or Initialize with null");
        for (bool initialize : {false, true}) {
            ComPtr<IContextMenu> menu = MakeHandler();
            if (initialize) {
                ComPtr<IDataObject> data = MakeDropDataObject({root + L"\\a.txt"});
                Initialize(menu.Get(), data.Get());
                EXPECT_EQ(Initialize(menu.Get(), nullptr), S_OK);
            }
            PopupMenu popup;
            EXPECT_EQ(menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL), E_NOTIMPL);
            EXPECT_EQ(GetMenuItemCount(popup.Get()), 0);
        }
    }
    for (DropDataMode mode : {DropDataMode::Fail, DropDataMode::NullHandle, DropDataMode::Stream}) {
        SCOPED_TRACE(mode == DropDataMode::Fail         ? "GetData fails"
                     : mode == DropDataMode::NullHandle ? "GetData gives no handle"
                                                        : "GetData gives a stream");
        ComPtr<IContextMenu> menu = MakeHandler();
        ComPtr<IDataObject> data = MakeDropDataObject({root + L"\\a.txt"}, mode);
        Initialize(menu.Get(), data.Get());
        PopupMenu popup;
        EXPECT_EQ(menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL), E_NOTIMPL);
        EXPECT_EQ(GetMenuItemCount(popup.Get()), 0);
    }
    struct Case {
        const char* what;
        int32_t scope;
        bool userRunning;
        bool serviceRunning;
        HRESULT answer;
    };
    const Case cases[] = {
        {"service scope, only the user's application", InstallScopeService, true, false, E_NOTIMPL},
        {"undecided scope, no application", InstallScopeUndecided, false, false, E_NOTIMPL},
        {"undecided scope, the service", InstallScopeUndecided, false, true, MAKE_HRESULT(0, 0, 6)},
        {"user scope, no application: it can be started", InstallScopeUser, false, false, MAKE_HRESULT(0, 0, 6)},
        {"service scope, the service", InstallScopeService, false, true, MAKE_HRESULT(0, 0, 6)},
    };
    application_.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ApplicationStandIn> user, service;
        if (c.userRunning)
            user = std::make_unique<ApplicationStandIn>(ApplicationObjects.userMutex, ApplicationObjects.userPipe);
        if (c.serviceRunning)
            service =
                std::make_unique<ApplicationStandIn>(ApplicationObjects.serviceMutex, ApplicationObjects.servicePipe);
        InstallScope = c.scope;
        const MenuResult result = Query({root + L"\\a.txt"});
        EXPECT_EQ(result.answer, c.answer);
        EXPECT_EQ(result.letters, c.answer == E_NOTIMPL ? "" : "SRA");
    }
}

TEST_F(ContextMenuTest, InterfacesAndReferences)
{
    ComPtr<IContextMenu> menu = MakeHandler();
    void* unknown = nullptr;
    void* init = nullptr;
    void* context = nullptr;
    void* other = reinterpret_cast<void*>(1);
    ASSERT_EQ(menu->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, &init), S_OK);
    ASSERT_EQ(menu->QueryInterface(IID_IContextMenu, &context), S_OK);
    EXPECT_EQ(menu->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(unknown, init);
    EXPECT_EQ(context, static_cast<void*>(menu.Get()));
    EXPECT_NE(init, context);
    // Three references from the queries and one of ours.
    EXPECT_EQ(menu->AddRef(), 5u);
    EXPECT_EQ(menu->Release(), 4u);
    static_cast<IUnknown*>(unknown)->Release();
    static_cast<IUnknown*>(init)->Release();
    EXPECT_EQ(static_cast<IUnknown*>(context)->Release(), 1u);

    // The kept data object and the medium are given back with the handler.
    ComPtr<IDataObject> data = MakeDropDataObject({folder_.Path()});
    Initialize(menu.Get(), data.Get());
    PopupMenu popup;
    menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL);
    menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL);
    EXPECT_EQ(DropDataRequests(data.Get()), 2u);
    const int32_t objects = ModuleObjectCount.load();
    menu.Reset();
    EXPECT_EQ(ModuleObjectCount.load(), objects - 1);
    EXPECT_EQ(data->AddRef(), 2u);
    data->Release();
}

TEST_F(ContextMenuTest, HelpTextsAreTheLabelsCutToTheBuffer)
{
    ComPtr<IContextMenu> menu = MakeHandler();
    struct Case {
        UINT_PTR id;
        UINT type;
        UINT size;
        HRESULT answer;
        std::string narrow;
        std::wstring wide;
    };
    const Case cases[] = {
        {1, GCS_HELPTEXTA, 64, S_OK, "Share with Marveth Quenda", L""},
        {1, GCS_HELPTEXTA, 6, S_OK, "Share", L""},
        {5, GCS_HELPTEXTW, 64, S_OK, "", L"Remove from all devices"},
        {4, GCS_HELPTEXTW, 7, S_OK, "", L"Remove"},
        {3, GCS_HELPTEXTA, 1, S_OK, "", L""},
        {2, GCS_VERBA, 64, E_INVALIDARG, "", L""},
        {2, GCS_VERBW, 64, E_INVALIDARG, "", L""},
        {2, GCS_VALIDATEA, 64, E_INVALIDARG, "", L""},
        {0, GCS_HELPTEXTW, 64, E_INVALIDARG, "", L""},
        {6, GCS_HELPTEXTA, 64, E_INVALIDARG, "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " type " << c.type << " size " << c.size);
        wchar_t buffer[64] = {};
        EXPECT_EQ(menu->GetCommandString(c.id, c.type, nullptr, reinterpret_cast<CHAR*>(buffer), c.size), c.answer);
        if (c.type == GCS_HELPTEXTA) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)), c.narrow);
        } else {
            EXPECT_EQ(std::wstring(buffer), c.wide);
        }
    }
    // The narrow help text is UTF-8: every label's bytes are its UTF-8 form.
    for (const MenuCommand& command : MenuCommands)
        EXPECT_EQ(command.labelUtf8, WideToUtf8(command.label));
}

TEST_F(ContextMenuTest, MenuCommandsHaveTheirIdsInTableOrder)
{
    MakeHandler();
    EXPECT_EQ(NextCommandId, 6);
    EXPECT_TRUE(UiStringsLoaded.load());
    const struct {
        int32_t bitmapIndex;
        int32_t stringId;
        int32_t action;
    } expected[] = {{0, 261, 7}, {0, 262, 3}, {0, 258, 4}, {1, 260, 5}, {2, 259, 6}};
    for (size_t i = 0; i < MenuCommandCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(MenuCommands[i].commandId, static_cast<int32_t>(i + 1));
        EXPECT_EQ(MenuCommands[i].bitmapIndex, expected[i].bitmapIndex);
        EXPECT_EQ(MenuCommands[i].stringId, expected[i].stringId);
        EXPECT_EQ(MenuCommands[i].action, expected[i].action);
    }
}

TEST_F(ContextMenuTest, ChosenCommandsReachTheApplication)
{
    const std::wstring root = Shared(Selective());
    ASSERT_TRUE(MakeFile(root + L"\\a.txt"));
    ASSERT_TRUE(MakeFolders(root + L"\\b"));
    const std::string a = WideToUtf8(root + L"\\a.txt");
    const std::string b = WideToUtf8(root + L"\\b");
    auto text = [](const std::string& s) { return std::to_string(s.size()) + ":" + s; };
    struct Case {
        UINT_PTR verb;
        HRESULT answer;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {1, S_OK, {"d6:actioni7e5:filesl" + text(a) + text(b) + "e4:lasti1ee"}},
        {2, S_OK, {"d6:actioni3e4:path" + text(a) + "e", "d6:actioni3e4:lasti1e4:path" + text(b) + "e"}},
        {3, S_OK, {"d6:actioni4e4:path" + text(a) + "e", "d6:actioni4e4:lasti1e4:path" + text(b) + "e"}},
        {4, S_OK, {"d6:actioni5e4:path" + text(a) + "e", "d6:actioni5e4:lasti1e4:path" + text(b) + "e"}},
        {5, S_OK, {"d6:actioni6e4:path" + text(a) + "e", "d6:actioni6e4:lasti1e4:path" + text(b) + "e"}},
        {0, E_INVALIDARG, {}},
        {6, E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "verb " << c.verb);
        ApplicationStandIn application(ApplicationObjects.userMutex + L"-" + std::to_wstring(c.verb),
                                       ApplicationObjects.userPipe + L"-" + std::to_wstring(c.verb));
        ApplicationObjects.userMutex += L"-" + std::to_wstring(c.verb);
        ApplicationObjects.userPipe += L"-" + std::to_wstring(c.verb);
        ComPtr<IContextMenu> menu = MakeHandler();
        ComPtr<IDataObject> data = MakeDropDataObject({root + L"\\a.txt", root + L"\\b"});
        Initialize(menu.Get(), data.Get());
        PopupMenu popup;
        menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL);
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof(info);
        info.lpVerb = reinterpret_cast<LPCSTR>(c.verb);
        EXPECT_EQ(menu->InvokeCommand(&info), c.answer);
        // The handler may go before its command is delivered.
        menu.Reset();
        EXPECT_EQ(application.WaitForMessages(c.messages.size(), 10000), c.messages);
        EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 10000));
        EXPECT_EQ(application.Messages(), c.messages);
    }
}

TEST_F(ContextMenuTest, VerbsGivenAsTextAreRefusedAndCommandsBeforeAnyMenuSendNoPaths)
{
    ComPtr<IContextMenu> menu = MakeHandler();
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    info.lpVerb = "open";
    EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);
    info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(4));
    EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
    // One command at a time: a second sender may find every pipe instance busy, and loses its
    // command as the application's users would.
    EXPECT_TRUE(WaitForModuleObjects(objectsBefore_ + 1, 10000));
    info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(1));
    EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
    menu.Reset();
    EXPECT_EQ(application_->WaitForMessages(1, 10000), std::vector<std::string>{"d6:actioni7e5:filesle4:lasti1ee"});
    EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 10000));
    EXPECT_EQ(application_->Messages().size(), 1u);
}

TEST_F(ContextMenuTest, ASelectionTakenBackIsNotSentByALaterCommand)
{
    const std::wstring root = Shared(Selective());
    ASSERT_TRUE(MakeFile(root + L"\\a.txt"));
    // Remove from this device first, then share: the application reads its connections in
    // order, so what a remove sent would come before the share.
    for (UINT_PTR verb : {4, 1}) {
        SCOPED_TRACE(testing::Message() << "verb " << verb);
        ComPtr<IContextMenu> menu = MakeHandler();
        ComPtr<IDataObject> data = MakeDropDataObject({root + L"\\a.txt"});
        Initialize(menu.Get(), data.Get());
        PopupMenu popup;
        ASSERT_EQ(menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL), MAKE_HRESULT(0, 0, 6));
        EXPECT_EQ(Initialize(menu.Get(), nullptr), S_OK);
        PopupMenu second;
        EXPECT_EQ(menu->QueryContextMenu(second.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL), E_NOTIMPL);
        EXPECT_EQ(GetMenuItemCount(second.Get()), 0);
        EXPECT_EQ(Invoke(menu.Get(), verb), S_OK);
        menu.Reset();
        EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 10000));
    }
    // Share sends a list of no paths; remove sends nothing.
    EXPECT_EQ(application_->WaitForMessages(1, 10000), std::vector<std::string>{"d6:actioni7e5:filesle4:lasti1ee"});
}

TEST_F(ContextMenuTest, NoPipeOutsideTheUsersScopeSendsNothingAndStartsNothing)
{
    // The application is installed for the user, and the user's copy runs; in the service's
    // scope neither counts.
    CurrentUserOverride currentUser;
    ASSERT_TRUE(currentUser.Active()) << "RegOverridePredefKey failed";
    const std::wstring executable = folder_ / ApplicationExecutableName;
    ASSERT_TRUE(CopyFileW(StandInExecutablePath().c_str(), executable.c_str(), FALSE));
    // A started copy would announce itself under a mutex of its own.
    const std::wstring startedMutex = ApplicationObjects.userMutex + L"-started";
    ASSERT_TRUE(WriteStandInConfig(executable, startedMutex, ApplicationObjects.userPipe + L"-started",
                                   folder_ / L"received.txt"));
    ASSERT_TRUE(WriteInstallLocation(HKEY_CURRENT_USER, folder_.Path()));
    InstallScope = InstallScopeService;
    ASSERT_EQ(GetCommandPipeName(InstallScope), L"");

    const std::wstring root = Shared(Selective());
    ASSERT_TRUE(MakeFile(root + L"\\a.txt"));
    ComPtr<IContextMenu> menu = MakeHandler();
    ComPtr<IDataObject> data = MakeDropDataObject({root + L"\\a.txt"});
    Initialize(menu.Get(), data.Get());
    PopupMenu popup;
    // The selection is kept although the menu is not shown.
    EXPECT_EQ(menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL), E_NOTIMPL);
    EXPECT_EQ(DropDataRequests(data.Get()), 1u);
    for (UINT_PTR verb = 1; verb <= 5; ++verb) {
        SCOPED_TRACE(testing::Message() << "verb " << verb);
        const int32_t objects = ModuleObjectCount.load();
        EXPECT_EQ(Invoke(menu.Get(), verb), S_OK);
        // A sender thread counts from the moment it is started.
        EXPECT_EQ(ModuleObjectCount.load(), objects) << "a sender thread was started";
    }
    menu.Reset();
    EXPECT_TRUE(application_->WaitForMessages(1, 3000).empty());
    EXPECT_EQ(application_->Connections(), 0u);
    EXPECT_FALSE(IsNamedMutexPresent(startedMutex)) << "the application was started";
}

// The UI strings and the menu labels of this process, put back as they were when the object goes.
class UiStringsScope {
public:
    UiStringsScope() : saved_(UiStringTable) {}
    ~UiStringsScope()
    {
        UiStringTable = saved_;
        for (MenuCommand& command : MenuCommands)
            command.LoadText();
    }
    UiStringsScope(const UiStringsScope&) = delete;
    UiStringsScope& operator=(const UiStringsScope&) = delete;

private:
    std::array<std::wstring, UiStringCount> saved_;
};

TEST_F(ContextMenuTest, TheNarrowHelpTextOfATranslatedLabelIsUtf8)
{
    ComPtr<IContextMenu> menu = MakeHandler();
    UiStringsScope restore;
    {
        ZipReader reader;
        ListZipEntries(reader, std::make_shared<ByteVectorData>(
                                   ZipTestArchive()
                                       .Add("english.txt", "Cancel receiving\n")
                                       .Add("French!fr.txt", "Annuler la r\xC3\xA9" "ception\n")
                                       .Build()));
        ApplyLanguageFile(reader, L"French!fr.txt");
    }
    ASSERT_EQ(UiStringTable[UiStringCancelReceiving], L"Annuler la r\u00E9ception");
    for (MenuCommand& command : MenuCommands)
        command.LoadText();
    const UINT_PTR cancel = 3;
    const struct {
        UINT size;
        std::string narrow;
    } cases[] = {
        {64, "Annuler la r\xC3\xA9" "ception"},
        {16, "Annuler la r\xC3\xA9" "c"},
        {15, "Annuler la r\xC3\xA9"},
        // Bytes are counted, not characters.
        {14, "Annuler la r\xC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        char narrow[64] = {};
        EXPECT_EQ(menu->GetCommandString(cancel, GCS_HELPTEXTA, nullptr, narrow, c.size), S_OK);
        EXPECT_EQ(std::string(narrow), c.narrow);
    }
    wchar_t wide[64] = {};
    EXPECT_EQ(menu->GetCommandString(cancel, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(wide), 64), S_OK);
    EXPECT_EQ(std::wstring(wide), L"Annuler la r\u00E9ception");
}

TEST_F(ContextMenuTest, AMediumThatIsNotADropListIsNeverReadAsOne)
{
    const std::wstring root = Shared(Selective());
    ASSERT_TRUE(MakeFile(root + L"\\a.txt"));
    ComPtr<IContextMenu> menu = MakeHandler();
    ComPtr<IDataObject> paths = MakeDropDataObject({root + L"\\a.txt"});
    Initialize(menu.Get(), paths.Get());
    PopupMenu popup;
    ASSERT_EQ(menu->QueryContextMenu(popup.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL), MAKE_HRESULT(0, 0, 6));
    // A later selection that answers with a stream leaves no drop list to send, whatever the
    // earlier one counted.
    ComPtr<IDataObject> stream = MakeDropDataObject({root + L"\\a.txt"}, DropDataMode::Stream);
    Initialize(menu.Get(), stream.Get());
    PopupMenu second;
    EXPECT_EQ(menu->QueryContextMenu(second.Get(), 0, kFirstId, kFirstId + 50, CMF_NORMAL), E_NOTIMPL);
    EXPECT_EQ(GetMenuItemCount(second.Get()), 0);
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(1));
    EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
    menu.Reset();
    EXPECT_EQ(application_->WaitForMessages(1, 10000), std::vector<std::string>{"d6:actioni7e5:filesle4:lasti1ee"});
    EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 10000));
}

TEST_F(ContextMenuTest, TheFirstHandlerDecidesAnUndecidedScopeFromTheInstallLocations)
{
    CurrentUserOverride currentUser;
    ASSERT_TRUE(currentUser.Active());
    ASSERT_EQ(ReadInstallLocation(HKEY_LOCAL_MACHINE), L"") << "the prefix has a machine-wide installation";
    InstallScope = InstallScopeUndecided;
    MakeHandler();
    EXPECT_EQ(InstallScope.load(), InstallScopeUndecided);
    ASSERT_TRUE(WriteInstallLocation(HKEY_CURRENT_USER, folder_.Path()));
    MakeHandler();
    EXPECT_EQ(InstallScope.load(), InstallScopeUser);
    // Decided once: another location does not change it.
    ASSERT_TRUE(WriteInstallLocation(HKEY_CURRENT_USER, L""));
    MakeHandler();
    EXPECT_EQ(InstallScope.load(), InstallScopeUser);
}

}  // namespace
