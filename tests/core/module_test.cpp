#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "shellext/core/logger.h"
#include "shellext/core/module.h"
#include "tests/core/testhooks.h"
#include "tests/support/heapcount.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

namespace {

// Every test starts from the current user's root and puts it back: DllInstall with "S" keeps
// the machine's root for the rest of the process.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegistryRoot = HKEY_CURRENT_USER;
        testhooks::Reset();
    }
    void TearDown() override
    {
        RegistryRoot = HKEY_CURRENT_USER;
        testhooks::Reset();
    }
};

// A registration under a test key of the current user's root and one of the machine's: the
// table that the hooks hand out writes below the key of whichever root is RegistryRoot when it
// is built, as the DLLs' tables do.
class RegistrationTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        ASSERT_NE(userKey.Handle(), nullptr);
        ASSERT_NE(machineKey.Handle(), nullptr);
        testhooks::RegistrationBuilder = [this] {
            testhooks::RegistrationRows = {
                {RegistryRoot, TestKey(RegistryRoot) + L"\\Server", L"", REG_SZ, L"", L"server.dll"},
                {RegistryRoot, TestKey(RegistryRoot) + L"\\Server", L"ThreadingModel", REG_SZ, L"",
                 L"Apartment"},
            };
        };
        // The unregistration removes what the registration writes, under the current root.
        testhooks::Unregistration = [this] {
            RegDeleteTreeW(RegistryRoot, (TestKey(RegistryRoot) + L"\\Server").c_str());
            RegDeleteKeyW(RegistryRoot, (TestKey(RegistryRoot) + L"\\Server").c_str());
        };
    }

    std::wstring TestKey(HKEY root) const
    {
        return root == HKEY_LOCAL_MACHINE ? machineKey.SubkeyPath() : userKey.SubkeyPath();
    }
    bool Registered(HKEY root) const
    {
        return RegistryKeyExists(root, TestKey(root) + L"\\Server");
    }

    TestRegistryKey userKey{HKEY_CURRENT_USER};
    TestRegistryKey machineKey{HKEY_LOCAL_MACHINE};
};

std::wstring ValueText(const std::string& bytes)
{
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

}  // namespace

TEST_F(RegistrationTest, InstallChoosesTheMachineRootForExactlyCapitalS)
{
    struct Case {
        const wchar_t* commandLine;
        HKEY expectedRoot;
    };
    const Case cases[] = {
        {L"S", HKEY_LOCAL_MACHINE}, {L"s", HKEY_CURRENT_USER},  {L"S ", HKEY_CURRENT_USER},
        {L" S", HKEY_CURRENT_USER}, {L"SS", HKEY_CURRENT_USER}, {L"", HKEY_CURRENT_USER},
        {nullptr, HKEY_CURRENT_USER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine ? ("\"" + std::string(c.commandLine, c.commandLine + wcslen(c.commandLine)) + "\"")
                                   : std::string("null"));
        RegistryRoot = HKEY_CURRENT_USER;
        EXPECT_EQ(DllInstall(TRUE, c.commandLine), S_OK);
        EXPECT_EQ(RegistryRoot, c.expectedRoot);
        const HKEY otherRoot =
            c.expectedRoot == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        EXPECT_TRUE(Registered(c.expectedRoot));
        EXPECT_FALSE(Registered(otherRoot));
        EXPECT_EQ(DllInstall(FALSE, c.commandLine), S_OK);
        EXPECT_FALSE(Registered(c.expectedRoot));
    }
}

TEST_F(RegistrationTest, MachineRootIsKeptForTheRestOfTheProcess)
{
    ASSERT_EQ(DllInstall(TRUE, L"S"), S_OK);
    ASSERT_EQ(DllInstall(FALSE, L"S"), S_OK);
    ASSERT_FALSE(Registered(HKEY_LOCAL_MACHINE));
    for (const wchar_t* commandLine : {L"", L"s", static_cast<const wchar_t*>(nullptr)}) {
        EXPECT_EQ(DllInstall(TRUE, commandLine), S_OK);
        EXPECT_EQ(RegistryRoot, HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(Registered(HKEY_LOCAL_MACHINE));
        EXPECT_FALSE(Registered(HKEY_CURRENT_USER));
        EXPECT_EQ(DllInstall(FALSE, commandLine), S_OK);
    }
}

TEST_F(RegistrationTest, UninstallSucceedsWhenNothingIsRegistered)
{
    ASSERT_FALSE(Registered(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(DllInstall(FALSE, L"S"), S_OK);
    EXPECT_EQ(RegistryRoot, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(testhooks::HookCalls, std::vector<std::string>{"unregister"});
    EXPECT_FALSE(Registered(HKEY_LOCAL_MACHINE));
}

TEST_F(RegistrationTest, InstallAnswersWhatTheRegistrationAnswers)
{
    testhooks::UnregisterAnswer = false;
    EXPECT_EQ(DllInstall(FALSE, L""), E_FAIL);
    // The answer of the unregistration that precedes a registration does not count.
    EXPECT_EQ(DllInstall(TRUE, L""), S_OK);
    EXPECT_TRUE(Registered(HKEY_CURRENT_USER));
    testhooks::TableAvailable = false;
    EXPECT_EQ(DllInstall(TRUE, L""), E_FAIL);
}

TEST_F(RegistrationTest, RegisterWritesEveryRowAfterRemovingTheOldRegistration)
{
    const std::wstring base = userKey.SubkeyPath();
    testhooks::RegistrationBuilder = nullptr;
    testhooks::RegistrationRows = {
        {HKEY_CURRENT_USER, base + L"\\CLSID\\%s", L"", REG_SZ, L"{ID}", L"C:\\dir\\server.dll"},
        {HKEY_CURRENT_USER, base + L"\\CLSID\\%s\\InprocServer32", L"ThreadingModel", REG_SZ,
         L"{ID}", L"Apartment"},
        {HKEY_CURRENT_USER, base + L"\\Plain\\100%", L"Name", REG_SZ, L"", L""},
    };
    // A value left by an earlier registration: the unregistration must run before the writing.
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, base + L"\\CLSID\\{ID}", L"", L"old"));
    testhooks::Unregistration = [&] {
        EXPECT_TRUE(testhooks::HookCalls.size() == 2 && testhooks::HookCalls[0] == "build");
        RegDeleteTreeW(HKEY_CURRENT_USER, (base + L"\\CLSID").c_str());
    };
    ASSERT_TRUE(RegisterExtension());
    EXPECT_EQ(testhooks::HookCalls, (std::vector<std::string>{"build", "unregister"}));

    struct Expected {
        std::wstring key;
        std::wstring name;
        std::wstring text;
    };
    const Expected expected[] = {
        {base + L"\\CLSID\\{ID}", L"", L"C:\\dir\\server.dll"},
        {base + L"\\CLSID\\{ID}\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {base + L"\\Plain\\100%", L"Name", L""},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(e.key.begin(), e.key.end()));
        DWORD type = 0;
        std::string bytes;
        ASSERT_TRUE(ReadRegistryValue(HKEY_CURRENT_USER, e.key, e.name, type, bytes));
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // The text is stored with its terminating null character.
        EXPECT_EQ(bytes.size(), (e.text.size() + 1) * sizeof(wchar_t));
        EXPECT_EQ(ValueText(bytes), e.text + L'\0');
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, base + L"\\CLSID\\%s"));
}

TEST_F(RegistrationTest, TableWhoseFirstRowEndsItWritesNothingAndSucceeds)
{
    testhooks::RegistrationBuilder = nullptr;
    testhooks::RegistrationRows.clear();
    const size_t valuesBefore = [&] {
        DWORD subkeys = 0;
        RegQueryInfoKeyW(userKey.Handle(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
        return subkeys;
    }();
    EXPECT_TRUE(RegisterExtension());
    EXPECT_EQ(testhooks::HookCalls, (std::vector<std::string>{"build", "unregister"}));
    DWORD subkeys = 0;
    RegQueryInfoKeyW(userKey.Handle(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(subkeys, valuesBefore);
}

TEST_F(RegistrationTest, FirstKeyThatCannotBeCreatedStopsTheRegistration)
{
    // A root whose key has been deleted meanwhile: no subkey can be created under it.
    HKEY deleted = nullptr;
    ASSERT_EQ(RegCreateKeyExW(userKey.Handle(), L"Deleted", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &deleted, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(userKey.Handle(), L"Deleted"), ERROR_SUCCESS);
    const std::wstring base = userKey.SubkeyPath();
    testhooks::RegistrationBuilder = nullptr;
    testhooks::RegistrationRows = {
        {HKEY_CURRENT_USER, base + L"\\First", L"", REG_SZ, L"", L"1"},
        {deleted, L"Refused", L"", REG_SZ, L"", L"2"},
        {HKEY_CURRENT_USER, base + L"\\Third", L"", REG_SZ, L"", L"3"},
    };
    EXPECT_FALSE(RegisterExtension());
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, base + L"\\First"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, base + L"\\Deleted"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, base + L"\\Third"));
    EXPECT_EQ(DllInstall(TRUE, L""), E_FAIL);
    RegCloseKey(deleted);
}

TEST_F(RegistrationTest, AKeyThatCannotBeFormattedStopsTheRegistrationAndLeavesTheRootAlone)
{
    // The rows' root is the test's own key: an empty subkey text would open that key itself.
    const HKEY root = userKey.Handle();
    const std::wstring base = userKey.SubkeyPath();
    testhooks::RegistrationBuilder = nullptr;
    testhooks::RegistrationRows = {
        {root, L"K\\%s", L"", REG_SZ, L"{ID}", L"first"},
        {root, L"Next", L"", REG_SZ, L"", L"second"},
    };
    // Memory runs out once the old registration is removed, so the formatting of the first
    // row's key is the first step without it (its short format is copied without the heap).
    std::optional<FailingHeapScope> noMemory;
    bool failMemory = false;
    testhooks::Unregistration = [&] {
        RegDeleteTreeW(root, L"K");
        RegDeleteKeyW(root, L"Next");
        if (failMemory)
            noMemory.emplace();
    };
    auto expectRegistered = [&](bool registered) {
        EXPECT_EQ(RegistryKeyExists(HKEY_CURRENT_USER, base + L"\\K\\{ID}"), registered);
        EXPECT_EQ(RegistryKeyExists(HKEY_CURRENT_USER, base + L"\\Next"), registered);
        DWORD type = 0;
        std::string bytes;
        EXPECT_FALSE(ReadRegistryValue(HKEY_CURRENT_USER, base, L"", type, bytes))
            << "a value was written into the root";
    };

    // With memory the same table is written whole.
    ASSERT_TRUE(RegisterExtension());
    expectRegistered(true);

    failMemory = true;
    const bool registered = RegisterExtension();
    noMemory.reset();
    EXPECT_FALSE(registered);
    expectRegistered(false);

    testhooks::HookCalls.clear();
    const HRESULT installed = DllInstall(TRUE, L"");
    noMemory.reset();
    EXPECT_EQ(installed, E_FAIL);
    EXPECT_EQ(testhooks::HookCalls, (std::vector<std::string>{"build", "unregister"}));
    expectRegistered(false);
}

TEST_F(ModuleTest, RegisterAndUnregisterServerLeaveTheRegistryAlone)
{
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_TRUE(testhooks::HookCalls.empty());
    EXPECT_EQ(RegistryRoot, HKEY_CURRENT_USER);
}

TEST(ModulePathRule, PendingUpdateNameRegistersTheFinalName)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* registered;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Quenda\\Shell_new.dll", L"C:\\Program Files\\Quenda\\Shell.dll"},
        {L"C:\\Quenda\\Shell.dll", L"C:\\Quenda\\Shell.dll"},
        {L"C:\\Quenda\\Shell_NEW.DLL", L"C:\\Quenda\\Shell_NEW.DLL"},
        {L"C:\\Quenda\\Shell_New.dll", L"C:\\Quenda\\Shell_New.dll"},
        {L"C:\\Quenda\\Shell_new.dll.old", L"C:\\Quenda\\Shell_new.dll.old"},
        {L"x_new.dll", L"x.dll"},
        {L"_new.dll", L"_new.dll"},  // the rule needs more than the eight characters
        {L"new.dll", L"new.dll"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FinalModulePath(c.path), c.registered) << std::wstring(c.path).size();
}

TEST(ModuleVersion, IsTwoSixZero)
{
    EXPECT_EQ(MakeVersionString(), L"2.6.0");
}

TEST(ModuleEntryPoint, ProcessAttachStoresTheModuleHandle)
{
    const HMODULE saved = ModuleHandle;
    const auto fake = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x10000000));
    EXPECT_TRUE(DllMain(fake, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(ModuleHandle, fake);
    EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_DETACH, nullptr));
    EXPECT_EQ(ModuleHandle, fake);
    ModuleHandle = saved;
}

TEST(ModuleObjects, GuardsCountWhileTheyLive)
{
    ASSERT_EQ(ModuleObjectCount.load(), 0) << "an earlier test left an object alive";
    {
        ModuleObjectRef first;
        EXPECT_EQ(ModuleObjectCount.load(), 1);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        {
            ModuleObjectRef second;
            EXPECT_EQ(ModuleObjectCount.load(), 2);
        }
        EXPECT_EQ(ModuleObjectCount.load(), 1);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(ModuleObjectCount.load(), 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ModuleObjects, CountStaysExactUnderConcurrentChanges)
{
    const int32_t before = ModuleObjectCount.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                ModuleObjectRef outer;
                ModuleObjectRef inner;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(ModuleObjectCount.load(), before);
}

TEST(ModuleInit, ConcurrentFirstCallersAllSeeTheFilledModulePath)
{
    const std::wstring expected = GetModuleFilePath(ModuleHandle);
    ASSERT_FALSE(expected.empty());
    std::vector<std::thread> threads;
    std::vector<int> sawPath(8, 0);
    for (size_t t = 0; t < sawPath.size(); ++t) {
        threads.emplace_back([&, t] {
            InitModuleOnce();
            CriticalSectionGuard lock(LoggerLock);
            sawPath[t] = ModulePath == expected && LoggerInstance != nullptr;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < sawPath.size(); ++t)
        EXPECT_TRUE(sawPath[t]) << "thread " << t;
    EXPECT_TRUE(ModuleInitialized.load());
}

namespace {

// A copy of the test program loaded as a module from a path of the test's choosing; the module
// handle is the copy's while the fixture lives.
class LoadedCopy {
public:
    explicit LoadedCopy(const std::wstring& path)
    {
        const std::wstring program = GetModuleFilePath(nullptr);
        if (!CopyFileW(program.c_str(), path.c_str(), FALSE))
            return;
        module_ = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        saved_ = ModuleHandle;
        if (module_)
            ModuleHandle = module_;
    }
    ~LoadedCopy()
    {
        if (!module_)
            return;
        ModuleHandle = saved_;
        FreeLibrary(module_);
    }
    LoadedCopy(const LoadedCopy&) = delete;
    LoadedCopy& operator=(const LoadedCopy&) = delete;
    bool Loaded() const { return module_ != nullptr; }

private:
    HMODULE module_ = nullptr;
    HMODULE saved_ = nullptr;
};

}  // namespace

TEST(ModulePath, LoadedPendingUpdateRegistersTheFinalName)
{
    struct Case {
        const wchar_t* fileName;
        const wchar_t* registeredName;
    };
    const Case cases[] = {
        {L"Shell_new.dll", L"Shell.dll"},
        {L"Shell_NEW.DLL", L"Shell_NEW.DLL"},
        {L"Shell.dll", L"Shell.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.fileName).size());
        TempFolder folder;  // one each: the file system may ignore the case of names
        LoadedCopy copy(folder / c.fileName);
        ASSERT_TRUE(copy.Loaded());
        EXPECT_EQ(GetModuleFilePath(ModuleHandle), folder / c.fileName);
        EXPECT_EQ(RegisteredModulePath(), folder / c.registeredName);
    }
}

TEST(ModulePath, PathLongerThanMaxPathIsReadWhole)
{
    TempFolder folder;
    // Six folders of 50 characters take the path well past 260 characters.
    std::wstring deep = L"\\\\?\\" + folder.Path();
    for (wchar_t letter = L'a'; letter < L'g'; ++letter) {
        deep += L"\\" + std::wstring(50, letter);
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    const std::wstring path = deep.substr(4) + L"\\Shell_new.dll";
    ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
    {
        LoadedCopy copy(L"\\\\?\\" + path);
        ASSERT_TRUE(copy.Loaded());
        EXPECT_EQ(GetModuleFilePath(ModuleHandle), path);
        EXPECT_EQ(RegisteredModulePath(), deep.substr(4) + L"\\Shell.dll");
    }
    // RemoveTree works on plain paths; the deep folders go through the long form.
    DeleteFileW((L"\\\\?\\" + path).c_str());
    for (wchar_t letter = L'a'; letter < L'g'; ++letter) {
        RemoveDirectoryW(deep.c_str());
        deep.erase(deep.rfind(L'\\'));
    }
}
