#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "shellext/contextmenu/commanddelivery.h"
#include "shellext/core/module.h"
#include "tests/contextmenu/deliverytesting.h"
#include "tests/support/appstandin.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

namespace {

// A mutex that exists while the object lives.
class PresenceMutex {
public:
    // Created unowned, because only the existence of the name counts. Windows removes the name
    // when the last handle to it is closed.
    explicit PresenceMutex(const std::wstring& name) : mutex_(CreateMutexW(nullptr, FALSE, name.c_str())) {}
    ~PresenceMutex()
    {
        if (mutex_)
            CloseHandle(mutex_);
    }
    // A copy would close the same handle a second time.
    PresenceMutex(const PresenceMutex&) = delete;
    PresenceMutex& operator=(const PresenceMutex&) = delete;
    bool Valid() const { return mutex_ != nullptr; }

private:
    HANDLE mutex_;
};

TEST(CommandDeliveryNames, TheApplicationsObjectsAreTheProductsUnlessTestsChangeThem)
{
    // No ApplicationNamesScope is alive here, so ApplicationObjects has to show the product's pipe
    // names; names left behind by another test would fail the last two checks.
    const ApplicationObjectNames& names = ProductApplicationObjectNames();
    EXPECT_EQ(names.userMutex, L"Local\\pipequendacmd_quenda");
    EXPECT_EQ(names.userPipe, L"\\\\.\\pipe\\quendacmd_quenda");
    EXPECT_EQ(names.serviceMutex, L"Global\\pipequendacmd_quenda");
    EXPECT_EQ(names.servicePipe, L"\\\\.\\pipe\\quendasvccmd_quenda");
    EXPECT_EQ(ApplicationObjects.userPipe, names.userPipe);
    EXPECT_EQ(ApplicationObjects.servicePipe, names.servicePipe);
}

TEST(CommandDeliveryPipe, TheScopeAndThePresentMutexesChooseThePipe)
{
    // Stands first because both the mutexes and the expected pipe names below are read from
    // ApplicationObjects.
    ApplicationNamesScope names;
    enum Pipe { None, User, Service };
    struct Case {
        int32_t scope;
        bool userRunning;
        bool serviceRunning;
        Pipe expected;
    };
    // Scope 0 takes whichever side is running and prefers the user's. Scopes 1 and 2 accept only
    // their own side, so {1, false, true} gives no pipe although the service runs. Scope 3 is out
    // of range and gives none even with both running.
    const Case cases[] = {
        {0, false, false, None}, {0, true, false, User},     {0, false, true, Service}, {0, true, true, User},
        {1, false, false, None}, {1, true, false, User},     {1, false, true, None},    {1, true, true, User},
        {2, false, false, None}, {2, true, false, None},     {2, false, true, Service}, {2, true, true, Service},
        {3, true, true, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scope " << c.scope << " user " << c.userRunning << " service "
                                        << c.serviceRunning);
        // Local to the round, so both mutexes are gone before the next case; one left over would
        // count as a running application there.
        std::unique_ptr<PresenceMutex> user, service;
        if (c.userRunning)
            user = std::make_unique<PresenceMutex>(ApplicationObjects.userMutex);
        if (c.serviceRunning)
            service = std::make_unique<PresenceMutex>(ApplicationObjects.serviceMutex);
        const std::wstring expected = c.expected == User      ? ApplicationObjects.userPipe
                                      : c.expected == Service ? ApplicationObjects.servicePipe
                                                              : std::wstring();
        EXPECT_EQ(GetCommandPipeName(c.scope), expected);
    }
}

TEST(CommandDeliveryInstallLocation, IsReadWhenItFitsAsAText)
{
    // With its terminator this is 260 characters, the longest text that is accepted. One character
    // more gives an empty result, not a shortened path.
    const std::wstring longest(259, L'x');
    struct Case {
        const char* what;
        DWORD type;
        std::wstring value;
        std::wstring expected;
    };
    const Case cases[] = {
        {"a folder", REG_SZ, L"C:\\Program Files\\Marveth Quenda", L"C:\\Program Files\\Marveth Quenda"},
        {"259 characters", REG_SZ, longest, longest},
        {"260 characters", REG_SZ, longest + L"y", L""},
        {"far too long", REG_SZ, std::wstring(600, L'z'), L""},
        {"another type", REG_EXPAND_SZ, L"C:\\Quenda", L""},
        {"empty", REG_SZ, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh key for each case, so no value of an earlier case can be read.
        TestRegistryKey root;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root.Handle(), UninstallKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator: 259 characters are stored as 520
        // bytes.
        RegSetValueExW(key, InstallLocationValueName, 0, c.type, reinterpret_cast<const BYTE*>(c.value.c_str()),
                       static_cast<DWORD>((c.value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        EXPECT_EQ(ReadInstallLocation(root.Handle()), c.expected);
    }
    TestRegistryKey withoutValue;
    // Here the uninstall key exists but holds only a value of another name; the check after it has
    // no key at all. Both must read as empty.
    ASSERT_TRUE(WriteRegistryString(withoutValue.Handle(), UninstallKeyPath, L"Other", L"C:\\Quenda"));
    EXPECT_EQ(ReadInstallLocation(withoutValue.Handle()), L"");
    TestRegistryKey withoutKey;
    EXPECT_EQ(ReadInstallLocation(withoutKey.Handle()), L"");
}

// Writes InstallLocation of the uninstall key in one registry view below a root.
bool WriteInstallLocationInView(HKEY root, REGSAM view, const std::wstring& location)
{
    // The view flag selects the 32-bit or 64-bit branch. RegCreateKeyExW opens a key that exists
    // already, so the function also serves to replace a location written before.
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, UninstallKeyPath, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG status = RegSetValueExW(key, InstallLocationValueName, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(location.c_str()),
                                       static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
    // Closed before the status is looked at, so the handle is released on failure too.
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool UninstallKeyOpensInView(HKEY root, REGSAM view)
{
    // Only opens and never creates, so asking does not change what ReadInstallLocation finds
    // afterwards.
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, UninstallKeyPath, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

TEST(CommandDeliveryInstallLocation, TheThirtyTwoBitViewServesOnlyWhenTheKeyIsAbsentFromTheOther)
{
    // The machine's own Software key, where Windows splits the two views, is read by the other test
    // programs of the prefix; a test key whose Software key has a "Wow6432Node" branch stands for
    // it where the registry splits the views there (Wine does; Windows splits only its own keys).
    TestRegistryKey root;
    // Names the 32-bit branch by its path instead of using a view flag, so the value lands there
    // whether or not the registry splits the views.
    ASSERT_TRUE(WriteRegistryString(root.Handle(),
                                    L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                    L"Marveth Quenda",
                                    InstallLocationValueName, L"C:\\ThirtyTwo"));
    // The test makes sense only if the 64-bit view misses the key just written and the 32-bit view
    // finds it.
    if (UninstallKeyOpensInView(root.Handle(), KEY_WOW64_64KEY) ||
        !UninstallKeyOpensInView(root.Handle(), KEY_WOW64_32KEY))
        GTEST_SKIP() << "the registry splits its views only in the machine's own Software key here";
    EXPECT_EQ(ReadInstallLocation(root.Handle()), L"C:\\ThirtyTwo");

    // A key in the 64-bit view is read, with or without its value, and the other view is not.
    HKEY key = nullptr;
    // Creates the key without a value. The empty result that follows shows that the presence of
    // the key, not of its value, rules out the other view.
    ASSERT_EQ(RegCreateKeyExW(root.Handle(), UninstallKeyPath, 0, nullptr, 0, KEY_READ | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadInstallLocation(root.Handle()), L"");
    ASSERT_TRUE(WriteInstallLocationInView(root.Handle(), KEY_WOW64_64KEY, L"C:\\SixtyFour"));
    EXPECT_EQ(ReadInstallLocation(root.Handle()), L"C:\\SixtyFour");
    // A text different from the 64-bit one, so reading the wrong view would show.
    ASSERT_TRUE(WriteInstallLocationInView(root.Handle(), KEY_WOW64_32KEY, L"C:\\ThirtyTwo again"));
    EXPECT_EQ(ReadInstallLocation(root.Handle()), L"C:\\SixtyFour");
}

TEST(CommandDeliveryInstallScope, TheLocationsAndTheDllsOwnFileDecide)
{
    TempFolder folder;
    const std::wstring user = folder / L"user";
    const std::wstring machine = folder / L"machine";
    const std::wstring elsewhere = folder / L"elsewhere";
    for (const std::wstring& path : {user, machine, elsewhere})
        ASSERT_TRUE(MakeFolders(path));
    ASSERT_TRUE(WriteBytes(user + L"\\Shell.dll", "user copy"));
    ASSERT_TRUE(WriteBytes(machine + L"\\Shell.dll", "machine copy"));
    ASSERT_TRUE(WriteBytes(elsewhere + L"\\Shell.dll", "elsewhere"));
    // A second name for the user's Shell.dll, outside both install folders. Hard links need one
    // volume, which holds because everything lies in the same temporary folder.
    ASSERT_TRUE(CreateHardLinkW((folder / L"linked.dll").c_str(), (user + L"\\Shell.dll").c_str(), nullptr));
    struct Case {
        const char* what;
        std::wstring userLocation;
        std::wstring machineLocation;
        std::wstring module;
        int32_t expected;
    };
    // With a single location that one decides, even for a DLL elsewhere. With two, the DLL must be
    // found in one of them, otherwise the result is 0. The last case gives 0 although the user's
    // folder holds the same file, because it is not there under the name linked.dll.
    const Case cases[] = {
        {"no locations", L"", L"", user + L"\\Shell.dll", 0},
        {"machine only", L"", machine, elsewhere + L"\\Shell.dll", 2},
        {"user only", user, L"", elsewhere + L"\\Shell.dll", 1},
        {"both, DLL in the user's", user, machine, user + L"\\Shell.dll", 1},
        {"both, DLL in the machine's", user, machine, machine + L"\\Shell.dll", 2},
        {"both, DLL in neither", user, machine, elsewhere + L"\\Shell.dll", 0},
        {"both, DLL file missing", user, machine, folder / L"missing\\Shell.dll", 0},
        {"both, user location missing", folder / L"gone", machine, machine + L"\\Shell.dll", 2},
        {"same file under a name of the user's folder", user, machine, folder / L"linked.dll", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecideInstallScope(c.userLocation, c.machineLocation, c.module), c.expected);
    }
    // The identity decides, not the name: a hard link in the user's folder is the DLL itself.
    ASSERT_TRUE(CreateHardLinkW((user + L"\\linked.dll").c_str(), (folder / L"linked.dll").c_str(), nullptr));
    // The same call gave 0 in the table; only the new link in the user's folder has changed.
    EXPECT_EQ(DecideInstallScope(user, machine, folder / L"linked.dll"), 1);
}

TEST(CommandDeliveryMessages, AreTheBencodedDictionariesOfTheCommand)
{
    const std::vector<std::wstring> two = {L"C:\\S\\a.txt", L"C:\\S\\b"};
    const std::vector<std::wstring> three = {L"C:\\a", L"C:\\b", L"C:\\c"};
    struct Case {
        const char* what;
        int32_t action;
        std::vector<std::wstring> paths;
        std::vector<std::string> expected;
    };
    // Action 7 puts all paths into one dictionary, even an empty list; the other actions make one
    // dictionary per path and none for no paths. Only the final dictionary carries "last". Keys
    // are in sorted order, and string lengths count UTF-8 bytes: the non-ASCII path has 3 + 2 + 3
    // = 8.
    const Case cases[] = {
        {"share of two", 7, two, {"d6:actioni7e5:filesl10:C:\\S\\a.txt6:C:\\S\\be4:lasti1ee"}},
        {"remove of two", 5, two, {"d6:actioni5e4:path10:C:\\S\\a.txte", "d6:actioni5e4:lasti1e4:path6:C:\\S\\be"}},
        {"share of three", 7, three, {"d6:actioni7e5:filesl4:C:\\a4:C:\\b4:C:\\ce4:lasti1ee"}},
        {"download of three",
         3,
         three,
         {"d6:actioni3e4:path4:C:\\ae", "d6:actioni3e4:path4:C:\\be", "d6:actioni3e4:lasti1e4:path4:C:\\ce"}},
        {"one item", 6, {L"C:\\x"}, {"d6:actioni6e4:lasti1e4:path4:C:\\xe"}},
        {"share of nothing", 7, {}, {"d6:actioni7e5:filesle4:lasti1ee"}},
        {"cancel of nothing", 4, {}, {}},
        {"bytes of a non-ASCII path", 4, {L"C:\\\u00e9\u4e2d"}, {"d6:actioni4e4:lasti1e4:path8:C:\\\xc3\xa9\xe4\xb8\xad" "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EncodeMessages(BuildCommandQueue(c.action, c.paths)), c.expected);
    }
}

class CommandDeliveryTest : public ::testing::Test {
protected:
    ApplicationNamesScope names_;
    // Taken before the test body starts a sender, so a return to this count means that the objects
    // added since then are gone.
    const int32_t objectsBefore_ = ModuleObjectCount.load();
};

TEST_F(CommandDeliveryTest, TheSenderWritesEachDictionaryAsOneMessageAndEnds)
{
    // Has to be ready before GetCommandPipeName is called, because without the mutex that function
    // returns no pipe.
    ApplicationStandIn application(ApplicationObjects.userMutex, ApplicationObjects.userPipe);
    ASSERT_TRUE(application.Ready());
    const std::vector<std::wstring> paths = {L"C:\\S\\a.txt", L"C:\\S\\b", L"C:\\S\\c"};
    const std::vector<std::string> expected = EncodeMessages(BuildCommandQueue(5, paths));
    ASSERT_TRUE(StartCommandSender(GetCommandPipeName(InstallScopeUser), BuildCommandQueue(5, paths)));
    EXPECT_EQ(application.WaitForMessages(3, 10000), expected);
    EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 10000));
    // The three messages must share one connection.
    EXPECT_EQ(application.Connections(), 1u);
}

TEST_F(CommandDeliveryTest, TheServicesPipeServesAnUndecidedScope)
{
    ApplicationStandIn service(ApplicationObjects.serviceMutex, ApplicationObjects.servicePipe);
    ASSERT_TRUE(service.Ready());
    // Only the service's mutex exists, so the undecided scope, which would prefer the user's pipe,
    // has to settle for the service's.
    const std::wstring pipe = GetCommandPipeName(InstallScopeUndecided);
    ASSERT_EQ(pipe, ApplicationObjects.servicePipe);
    ASSERT_TRUE(StartCommandSender(pipe, BuildCommandQueue(7, {L"C:\\S\\a.txt"})));
    EXPECT_EQ(service.WaitForMessages(1, 10000),
              std::vector<std::string>{"d6:actioni7e5:filesl10:C:\\S\\a.txte4:lasti1ee"});
    EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 10000));
}

TEST_F(CommandDeliveryTest, MessagesLargerThanTheFirstBufferArriveWhole)
{
    ApplicationStandIn application(ApplicationObjects.userMutex, ApplicationObjects.userPipe);
    ASSERT_TRUE(application.Ready());
    // Two hundred paths of 53 to 55 characters make a single message of more than 11,000 bytes.
    std::vector<std::wstring> paths;
    for (int i = 0; i < 200; ++i)
        paths.push_back(L"C:\\Shared folder\\a rather long file name number " + std::to_wstring(i) + L".txt");
    const std::vector<std::string> expected = EncodeMessages(BuildCommandQueue(7, paths));
    // Guards the test itself: with a message of 4096 bytes or less it would no longer check what
    // its name says.
    ASSERT_GT(expected.at(0).size(), 4096u);
    ASSERT_TRUE(StartCommandSender(ApplicationObjects.userPipe, BuildCommandQueue(7, paths)));
    // Compared whole but not printed: the message is long.
    EXPECT_TRUE(application.WaitForMessages(1, 10000) == expected);
    EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 10000));
}

TEST_F(CommandDeliveryTest, APipeThatIsNotServedLosesTheCommandAndTheThreadEnds)
{
    // The start succeeds although nobody serves the pipe: the result tells only that the sender
    // was started, not that the command arrived.
    ASSERT_TRUE(StartCommandSender(ApplicationObjects.userPipe, BuildCommandQueue(5, {L"C:\\a"})));
    EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 10000));
}

// A byte-type pipe instance served with overlapped calls, so that a test can ask without
// waiting whether a client came, whether it wrote and whether it went.
class BytePipeInstance {
public:
    // The byte type is the point: Windows refuses a client that asks for message read mode on such
    // a pipe. Unlimited instances let the test open two under one name.
    explicit BytePipeInstance(const std::wstring& name)
        : pipe_(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                 4096, 0, nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~BytePipeInstance()
    {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CancelIo(pipe_);
            CloseHandle(pipe_);
        }
        if (event_)
            CloseHandle(event_);
    }
    BytePipeInstance(const BytePipeInstance&) = delete;
    BytePipeInstance& operator=(const BytePipeInstance&) = delete;

    bool Valid() const { return pipe_ != INVALID_HANDLE_VALUE && event_; }
    // Whether a client has connected (and possibly gone again).
    bool ClientCame()
    {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        if (ConnectNamedPipe(pipe_, &overlapped))
            return true;
        // On an overlapped handle the call returns at once and the error tells the state: pending
        // means nobody has come yet, ERROR_PIPE_CONNECTED that a client is there, ERROR_NO_DATA
        // that it came and has closed its end.
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            CancelIo(pipe_);
            return false;
        }
        return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
    }
    // Whether the connected client has closed its end without leaving a byte to read.
    bool ClientWentWithoutWriting() const
    {
        // The peek still succeeds while the client is connected or has left bytes unread, so only
        // a client that is gone with nothing left to read gives ERROR_BROKEN_PIPE.
        DWORD available = 0;
        return !PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
    }

private:
    HANDLE pipe_;
    HANDLE event_;
};

TEST_F(CommandDeliveryTest, APipeThatRefusesMessageModeGetsNothingAndIsClosed)
{
    // Two listening instances: a sender that tried again would take the second.
    BytePipeInstance first(ApplicationObjects.userPipe);
    BytePipeInstance second(ApplicationObjects.userPipe);
    ASSERT_TRUE(first.Valid());
    ASSERT_TRUE(second.Valid());
    // Runs on the test's own thread, so the sender is finished when the two instances are asked.
    SendCommandsThread(ApplicationObjects.userPipe, BuildCommandQueue(5, {L"C:\\a", L"C:\\b"}));
    // Windows may hand the client to either instance, so both are asked. The sum below fails for
    // no connection as well as for a second attempt.
    const bool firstCame = first.ClientCame();
    const bool secondCame = second.ClientCame();
    EXPECT_EQ(int(firstCame) + int(secondCame), 1) << "one connection";
    BytePipeInstance& connected = firstCame ? first : second;
    EXPECT_TRUE(connected.ClientWentWithoutWriting()) << "error " << GetLastError();
}

// Installs the stand-in executable as the application in a temporary install location of the
// current user (HKEY_CURRENT_USER redirected to a test key).
class ApplicationStartTest : public CommandDeliveryTest {
protected:
    void SetUp() override
    {
        // Must hold before anything is written below; otherwise WriteInstallLocation would change
        // the real settings of the user who runs the tests.
        ASSERT_TRUE(currentUser_.Active()) << "RegOverridePredefKey failed";
        executable_ = folder_ / ApplicationExecutableName;
        ASSERT_TRUE(CopyFileW(StandInExecutablePath().c_str(), executable_.c_str(), FALSE))
            << "no stand-in at " << testing::PrintToString(StandInExecutablePath());
        ASSERT_TRUE(WriteInstallLocation(HKEY_CURRENT_USER, folder_.Path()));
        ASSERT_EQ(ReadInstallLocation(HKEY_CURRENT_USER), folder_.Path());
        // The sender is given no scope as an argument, so this global is set before a test starts
        // one.
        InstallScope = InstallScopeUser;
    }

    // Members are destroyed in reverse order, so the override of the registry key ends before the
    // folder goes.
    TempFolder folder_;
    CurrentUserOverride currentUser_;
    std::wstring executable_;
};

TEST_F(ApplicationStartTest, AStartedApplicationReceivesTheCommandOnceItsMutexExists)
{
    const std::wstring output = folder_ / L"received.txt";
    ASSERT_TRUE(WriteStandInConfig(executable_, ApplicationObjects.userMutex, ApplicationObjects.userPipe, output));
    // Confirms that no application is running yet, which is why the sender gets an empty pipe name
    // next.
    ASSERT_EQ(GetCommandPipeName(InstallScope), L"");
    const std::vector<std::wstring> paths = {L"C:\\S\\a.txt", L"C:\\S\\b"};
    ASSERT_TRUE(StartCommandSender(L"", BuildCommandQueue(5, paths)));
    EXPECT_TRUE(WaitForModuleObjects(objectsBefore_, 40000));
    // The sender can be done before the other process has written its file, so the file is polled
    // every 50 ms for up to 30 seconds.
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (!Exists(output) && GetTickCount64() < deadline)
        Sleep(50);
    EXPECT_EQ(SplitMessages(ReadBytes(output)),
              (std::vector<std::string>{"d6:actioni5e4:path10:C:\\S\\a.txte", "d6:actioni5e4:lasti1e4:path6:C:\\S\\be"}));
}

TEST_F(ApplicationStartTest, NothingIsStartedWithoutAnExecutableOrALocation)
{
    // Serves the pipe without announcing a mutex, so a command sent by mistake would be recorded
    // here.
    ApplicationStandIn listener(L"", ApplicationObjects.userPipe);
    ASSERT_TRUE(listener.Ready());
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; what they need
        // comes in as arguments.
        void (*prepare)(const std::wstring& executable, const std::wstring& folder);
    };
    const Case cases[] = {
        {"executable missing", [](const std::wstring& executable, const std::wstring&) { DeleteFileW(executable.c_str()); }},
        {"executable is a folder",
         [](const std::wstring& executable, const std::wstring&) {
             DeleteFileW(executable.c_str());
             CreateDirectoryW(executable.c_str(), nullptr);
         }},
        {"empty location", [](const std::wstring&, const std::wstring&) { WriteInstallLocation(HKEY_CURRENT_USER, L""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so a change made by one case is still there for the
        // next.
        c.prepare(executable_, folder_.Path());
        const ULONGLONG started = GetTickCount64();
        SendCommandsThread(L"", BuildCommandQueue(5, {L"C:\\a"}));
        // Far below the 30 seconds spent waiting for a started application, so the sender must
        // have given up without waiting.
        EXPECT_LT(GetTickCount64() - started, 5000u);
    }
    EXPECT_TRUE(listener.Messages().empty());
}

// The 30 seconds of waiting for an application that never announces itself; its own test
// process runs it beside the others.
using CommandDeliveryGiveUpTest = ApplicationStartTest;

// The alias gives the same fixture a suite name of its own, by which a test filter can pick or
// leave out this slow test.
TEST_F(CommandDeliveryGiveUpTest, AnApplicationWithoutItsMutexIsGivenUpAfterThirtySeconds)
{
    // The stand-in without its configuration ends at once without a mutex; the pipe is served
    // here, so that a sender that did not give up would be seen writing.
    ApplicationStandIn pipeOnly(L"", ApplicationObjects.userPipe);
    ASSERT_TRUE(pipeOnly.Ready());
    const ULONGLONG started = GetTickCount64();
    // Called directly, so the measured time covers the sender's whole wait.
    SendCommandsThread(L"", BuildCommandQueue(5, {L"C:\\a"}));
    const ULONGLONG elapsed = GetTickCount64() - started;
    // The lower limit leaves 1.5 seconds of slack below the 30, the upper one 10 seconds for a
    // slow machine.
    EXPECT_GE(elapsed, 28500u);
    EXPECT_LT(elapsed, 40000u);
    EXPECT_TRUE(pipeOnly.Messages().empty());
    // Stricter than having no messages: the sender must not even have opened the pipe.
    EXPECT_EQ(pipeOnly.Connections(), 0u);
}

}  // namespace
