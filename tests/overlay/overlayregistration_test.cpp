#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/overlay/overlaytesting.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

// DllInstall of the built DLL (loaded from copies in the test's own folder): the twelve values
// under HKEY_LOCAL_MACHINE whatever the command line, the final name of a pending update, and
// the removal of the nine keys. Every test removes what it registered.

namespace {

const wchar_t kClassesPrefix[] = L"Software\\Classes\\CLSID\\";
const wchar_t kOverlayIdentifiers[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

struct OverlayClass {
    const wchar_t* classId;
    const wchar_t* identifierName;
};

const OverlayClass kOverlayClasses[] = {
    {L"{3D7A1C02-A9C6-0000-0602-C2F0178E64AB}", L" !Marveth Quenda 2.6.0RW"},
    {L"{3D7A1C03-A9C6-0000-0602-C2F0178E64AB}", L" !Marveth Quenda 2.6.0RO"},
    {L"{3D7A1C04-A9C6-0000-0602-C2F0178E64AB}", L" !Marveth Quenda 2.6.0Done"},
};

struct RegistryValue {
    std::wstring key;
    std::wstring name;
    std::wstring data;
};

// The twelve values the DLL writes, for a server path.
std::vector<RegistryValue> ExpectedValues(const std::wstring& serverPath)
{
    std::vector<RegistryValue> values;
    for (const OverlayClass& c : kOverlayClasses) {
        const std::wstring classKey = kClassesPrefix + std::wstring(c.classId);
        values.push_back({classKey, L"", c.identifierName});
        values.push_back({classKey + L"\\InprocServer32", L"", serverPath});
        values.push_back({classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"});
        values.push_back({std::wstring(kOverlayIdentifiers) + L"\\" + c.identifierName, L"",
                          c.classId});
    }
    return values;
}

// The nine keys the DLL removes.
std::vector<std::wstring> RegisteredKeys()
{
    std::vector<std::wstring> keys;
    for (const OverlayClass& c : kOverlayClasses) {
        keys.push_back(std::wstring(kOverlayIdentifiers) + L"\\" + c.identifierName);
        keys.push_back(kClassesPrefix + std::wstring(c.classId) + L"\\InprocServer32");
        keys.push_back(kClassesPrefix + std::wstring(c.classId));
    }
    return keys;
}

void ExpectRegistered(const std::wstring& serverPath)
{
    for (const RegistryValue& value : ExpectedValues(serverPath)) {
        SCOPED_TRACE(testing::Message() << "key of " << value.key.size() << " characters, value '"
                                        << std::string(value.name.begin(), value.name.end())
                                        << "'");
        DWORD type = 0;
        std::string bytes;
        ASSERT_TRUE(ReadRegistryValue(HKEY_LOCAL_MACHINE, value.key, value.name, type, bytes));
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // The text with its terminating null.
        EXPECT_EQ(bytes, RegistryTextBytes(value.data));
    }
}

void ExpectNoneRegistered()
{
    for (const std::wstring& key : RegisteredKeys())
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key)) << key.size();
}

class OverlayRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyBuiltOverlayDll(dllPath));
        Uninstall();
        ExpectNoneRegistered();
    }
    void TearDown() override { Uninstall(); }

    // Removes any registration through a fresh load of the DLL.
    void Uninstall()
    {
        LoadedDll dll(dllPath);
        ASSERT_TRUE(dll.Loaded());
        EXPECT_EQ(dll.Install(FALSE, L"S"), S_OK);
    }

    TempFolder folder;
    const std::wstring dllPath = folder / L"QuendaShellIconOverlay.dll";
};

}  // namespace

TEST_F(OverlayRegistrationTest, WritesTheTwelveMachineValuesWhateverTheCommandLine)
{
    // Only "S" chooses the machine's root for the module; the overlays register there anyway.
    const wchar_t* const commandLines[] = {nullptr, L"", L"S", L"s", L"S ", L"user"};
    for (const wchar_t* commandLine : commandLines) {
        SCOPED_TRACE(commandLine ? std::string(commandLine, commandLine + wcslen(commandLine))
                                 : std::string("(null)"));
        {
            LoadedDll dll(dllPath);
            ASSERT_TRUE(dll.Loaded());
            EXPECT_EQ(dll.Install(TRUE, commandLine), S_OK);
            ExpectRegistered(dllPath);
            EXPECT_EQ(dll.CanUnloadNow(), S_OK);
        }
        {
            LoadedDll dll(dllPath);
            ASSERT_TRUE(dll.Loaded());
            EXPECT_EQ(dll.Install(FALSE, commandLine), S_OK);
            ExpectNoneRegistered();
            // Nothing left to remove is no failure.
            EXPECT_EQ(dll.Install(FALSE, commandLine), S_OK);
            ExpectNoneRegistered();
        }
    }
}

TEST_F(OverlayRegistrationTest, TheThreeIdentifiersAreListedUnderTheOverlayKey)
{
    LoadedDll dll(dllPath);
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.Install(TRUE, L""), S_OK);
    std::vector<std::wstring> ours;
    for (const std::wstring& name : RegistrySubkeyNames(HKEY_LOCAL_MACHINE, kOverlayIdentifiers)) {
        if (name.find(L"Marveth Quenda") != std::wstring::npos)
            ours.push_back(name);
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::wstring>{L" !Marveth Quenda 2.6.0Done",
                                               L" !Marveth Quenda 2.6.0RO",
                                               L" !Marveth Quenda 2.6.0RW"}));
}

TEST_F(OverlayRegistrationTest, ReinstallingStartsFromRemovedKeys)
{
    const std::wstring serverKey = kClassesPrefix + std::wstring(kOverlayClasses[0].classId) +
                                   L"\\InprocServer32";
    const std::wstring otherPath = folder / L"other\\QuendaShellIconOverlay.dll";
    ASSERT_TRUE(MakeFolders(folder / L"other"));
    ASSERT_TRUE(CopyBuiltOverlayDll(otherPath));
    {
        LoadedDll other(otherPath);
        ASSERT_TRUE(other.Loaded());
        ASSERT_EQ(other.Install(TRUE, L"S"), S_OK);
        ExpectRegistered(otherPath);
    }
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, serverKey, L"Stale", L"left over"));
    {
        LoadedDll dll(dllPath);
        ASSERT_TRUE(dll.Loaded());
        ASSERT_EQ(dll.Install(TRUE, L"S"), S_OK);
    }
    ExpectRegistered(dllPath);
    DWORD type = 0;
    std::string bytes;
    EXPECT_FALSE(ReadRegistryValue(HKEY_LOCAL_MACHINE, serverKey, L"Stale", type, bytes));
}

TEST_F(OverlayRegistrationTest, PendingUpdateRegistersTheFinalName)
{
    struct Case {
        const wchar_t* fileName;
        const wchar_t* registeredName;
    };
    const Case cases[] = {
        {L"QuendaShellIconOverlay_new.dll", L"QuendaShellIconOverlay.dll"},
        {L"QuendaShellIconOverlay_NEW.DLL", L"QuendaShellIconOverlay_NEW.DLL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "name of " << wcslen(c.fileName) << " characters");
        TempFolder own;  // one each: the file system may ignore the case of names
        const std::wstring path = own / c.fileName;
        ASSERT_TRUE(CopyBuiltOverlayDll(path));
        LoadedDll dll(path);
        ASSERT_TRUE(dll.Loaded());
        ASSERT_EQ(dll.Install(TRUE, L"S"), S_OK);
        ExpectRegistered(own / c.registeredName);
        EXPECT_EQ(dll.Install(FALSE, L"S"), S_OK);
        ExpectNoneRegistered();
    }
}

TEST_F(OverlayRegistrationTest, Regsvr32InstallsAndUninstallsThroughDllInstall)
{
    const std::wstring regsvr32 = SystemProgramPath(L"regsvr32.exe");
    const std::wstring quoted = L"\"" + dllPath + L"\"";
    for (const wchar_t* option : {L"/i:S", L"/i"}) {
        SCOPED_TRACE(std::string(option, option + wcslen(option)));
        ASSERT_EQ(RunProgram(regsvr32, L"/s /n " + std::wstring(option) + L" " + quoted), 0);
        ExpectRegistered(dllPath);
        ASSERT_EQ(RunProgram(regsvr32, L"/s /u /n " + std::wstring(option) + L" " + quoted), 0);
        ExpectNoneRegistered();
    }
}
