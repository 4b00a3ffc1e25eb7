#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/support/loadeddll.h"
#include "tests/support/tempfolder.h"

// DllInstall of the built DLL (loaded from copies in the test's own folder), per user and for
// the whole machine: the ten values of each installation key by key and value by value, the
// final name of a pending update, the removal of its keys, and regsvr32 as installers run it.
// Every test removes what it registered.

namespace {

// The registry view of this test program's architecture, where a DLL of the same architecture
// registers; the other view is where it must not.
#if defined(QUENDA_TEST_ARCH_x64)
constexpr REGSAM kOwnView = KEY_WOW64_64KEY;
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOwnView = KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

struct Installation {
    const char* label;
    HKEY root;
    const wchar_t* commandLine;  // of DllInstall
    const wchar_t* handlerName;
    const wchar_t* menuClassId;
    const wchar_t* iconClassId;
};

const Installation kPerUser = {"per user", HKEY_CURRENT_USER, L"", L"Marveth Quenda 2.6.0",
                               L"{3D7A1C00-A9C6-0000-0602-C2F0178E64AB}",
                               L"{3D7A1C01-A9C6-0000-0602-C2F0178E64AB}"};
const Installation kMachineWide = {"machine-wide", HKEY_LOCAL_MACHINE, L"S",
                                   L"Marveth Quenda Service 2.6.0",
                                   L"{3D7A1C05-A9C6-0000-0602-C2F0178E64AB}",
                                   L"{3D7A1C06-A9C6-0000-0602-C2F0178E64AB}"};

struct RegistryValue {
    std::wstring key;
    std::wstring name;
    std::wstring data;
};

const wchar_t kClsid[] = L"Software\\Classes\\CLSID\\";

// The ten values of an installation, for a server path.
std::vector<RegistryValue> ExpectedValues(const Installation& in, const std::wstring& serverPath)
{
    const std::wstring menuClass = kClsid + std::wstring(in.menuClassId);
    const std::wstring iconClass = kClsid + std::wstring(in.iconClassId);
    const std::wstring handlers = std::wstring(L"\\shellex\\ContextMenuHandlers\\") + in.handlerName;
    return {
        {menuClass, L"", in.handlerName},
        {menuClass + L"\\InprocServer32", L"", serverPath},
        {menuClass + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {L"Software\\Classes\\*" + handlers, L"", in.menuClassId},
        {L"Software\\Classes\\lnkfile" + handlers, L"", in.menuClassId},
        {L"Software\\Classes\\Directory" + handlers, L"", in.menuClassId},
        {iconClass, L"", in.handlerName},
        {iconClass + L"\\InprocServer32", L"", serverPath},
        {iconClass + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {L"Software\\Classes\\Marveth Quenda\\shellex\\IconHandler", L"", in.iconClassId},
    };
}

// The keys an installation writes, subkeys first.
std::vector<std::wstring> InstalledKeys(const Installation& in)
{
    const std::wstring handlers = std::wstring(L"\\shellex\\ContextMenuHandlers\\") + in.handlerName;
    return {
        L"Software\\Classes\\*" + handlers,
        L"Software\\Classes\\lnkfile" + handlers,
        L"Software\\Classes\\Directory" + handlers,
        kClsid + std::wstring(in.menuClassId) + L"\\InprocServer32",
        kClsid + std::wstring(in.menuClassId),
        L"Software\\Classes\\Marveth Quenda\\shellex\\IconHandler",
        kClsid + std::wstring(in.iconClassId) + L"\\InprocServer32",
        kClsid + std::wstring(in.iconClassId),
    };
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// A key of one registry view, closed when the object goes.
class ViewKey {
public:
    ViewKey(HKEY root, const std::wstring& subkey, REGSAM view)
    {
        if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~ViewKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    ViewKey(const ViewKey&) = delete;
    ViewKey& operator=(const ViewKey&) = delete;
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

bool KeyExists(HKEY root, const std::wstring& subkey, REGSAM view = kOwnView)
{
    return ViewKey(root, subkey, view).Get() != nullptr;
}

// Every value of the installation is stored as REG_SZ with its terminating null, in this
// architecture's view.
void ExpectInstalled(const Installation& in, const std::wstring& serverPath)
{
    for (const RegistryValue& value : ExpectedValues(in, serverPath)) {
        SCOPED_TRACE(Narrow(value.key) + " value '" + Narrow(value.name) + "'");
        ViewKey key(in.root, value.key, kOwnView);
        ASSERT_NE(key.Get(), nullptr);
        DWORD type = 0;
        std::vector<BYTE> bytes(4096);
        DWORD size = static_cast<DWORD>(bytes.size());
        ASSERT_EQ(RegQueryValueExW(key.Get(), value.name.c_str(), nullptr, &type, bytes.data(),
                                   &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        const std::wstring expected = value.data + L'\0';
        ASSERT_EQ(size, expected.size() * sizeof(wchar_t));
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), expected.size()),
                  expected);
    }
}

void ExpectNoneInstalled(const Installation& in)
{
    for (const std::wstring& key : InstalledKeys(in))
        EXPECT_FALSE(KeyExists(in.root, key)) << Narrow(key);
}

// Removes a key and everything below it in this architecture's view.
void RemoveKeyTree(HKEY root, const std::wstring& subkey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_ALL_ACCESS | kOwnView, &key) != ERROR_SUCCESS)
        return;
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(root, subkey.c_str(), kOwnView, 0);
}

bool WriteString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                 const std::wstring& data)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE | kOwnView, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG status = RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(data.c_str()),
                                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

class ContextMenuRegistration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyBuiltContextMenuDll(dllPath));
        RemoveAll();
        ExpectNoneInstalled(kPerUser);
        ExpectNoneInstalled(kMachineWide);
    }
    void TearDown() override { RemoveAll(); }

    // Removes both installations (and whatever a test added below their keys).
    static void RemoveAll()
    {
        for (const Installation* in : {&kPerUser, &kMachineWide}) {
            for (const std::wstring& key : InstalledKeys(*in))
                RemoveKeyTree(in->root, key);
        }
    }

    TempFolder folder;
    const std::wstring dllPath = folder / L"QuendaShellContextMenu.dll";
};

std::string Label(const wchar_t* commandLine)
{
    return commandLine ? "\"" + Narrow(commandLine) + "\"" : "(null)";
}

}  // namespace

TEST_F(ContextMenuRegistration, CommandLineChoosesTheInstallationAndItsTenValues)
{
    struct Case {
        const wchar_t* commandLine;
        const Installation* installed;
        const Installation* untouched;
    };
    // Only a lone capital S chooses the machine.
    const Case cases[] = {
        {L"S", &kMachineWide, &kPerUser}, {nullptr, &kPerUser, &kMachineWide},
        {L"", &kPerUser, &kMachineWide},  {L"s", &kPerUser, &kMachineWide},
        {L"S ", &kPerUser, &kMachineWide}, {L"user", &kPerUser, &kMachineWide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Label(c.commandLine));
        {
            LoadedDll dll(dllPath);
            ASSERT_TRUE(dll.Loaded());
            ASSERT_EQ(dll.Install(TRUE, c.commandLine), S_OK);
            ExpectInstalled(*c.installed, dllPath);
            ExpectNoneInstalled(*c.untouched);
            // Installing creates no object that would keep the DLL loaded.
            EXPECT_EQ(dll.CanUnloadNow(), S_OK);
        }
        {
            LoadedDll dll(dllPath);
            ASSERT_TRUE(dll.Loaded());
            EXPECT_EQ(dll.Install(FALSE, c.commandLine), S_OK);
            ExpectNoneInstalled(*c.installed);
            // Nothing left to remove is no failure.
            EXPECT_EQ(dll.Install(FALSE, c.commandLine), S_OK);
            ExpectNoneInstalled(*c.installed);
        }
    }
}

TEST_F(ContextMenuRegistration, MachineWideValuesStayInTheViewOfTheDllsArchitecture)
{
    LoadedDll dll(dllPath);
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.Install(TRUE, L"S"), S_OK);
    ExpectInstalled(kMachineWide, dllPath);
    // The class keys of HKEY_LOCAL_MACHINE\Software\Classes differ between the two views.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClsid + std::wstring(kMachineWide.menuClassId),
                           kOtherView));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClsid + std::wstring(kMachineWide.iconClassId),
                           kOtherView));
}

TEST_F(ContextMenuRegistration, MachineRootHoldsForTheRestOfTheProcess)
{
    LoadedDll dll(dllPath);
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.Install(TRUE, L"S"), S_OK);
    // A later empty command line keeps the machine's root, for removal and installation alike.
    EXPECT_EQ(dll.Install(FALSE, L""), S_OK);
    ExpectNoneInstalled(kMachineWide);
    EXPECT_EQ(dll.Install(TRUE, nullptr), S_OK);
    ExpectInstalled(kMachineWide, dllPath);
    ExpectNoneInstalled(kPerUser);
}

TEST_F(ContextMenuRegistration, InstallationAfterTheRootMovedWritesUnderTheNewRoot)
{
    LoadedDll dll(dllPath);
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.Install(TRUE, L""), S_OK);
    ExpectInstalled(kPerUser, dllPath);
    ASSERT_EQ(dll.Install(TRUE, L"S"), S_OK);
    ExpectInstalled(kMachineWide, dllPath);
    // The per-user installation is another one and stays.
    ExpectInstalled(kPerUser, dllPath);
    EXPECT_EQ(dll.Install(FALSE, L"S"), S_OK);
    ExpectNoneInstalled(kMachineWide);
    ExpectInstalled(kPerUser, dllPath);
}

TEST_F(ContextMenuRegistration, ReinstallingStartsFromRemovedKeys)
{
    for (const Installation* in : {&kPerUser, &kMachineWide}) {
        SCOPED_TRACE(in->label);
        const std::wstring serverKey = kClsid + std::wstring(in->menuClassId) + L"\\InprocServer32";
        ASSERT_TRUE(WriteString(in->root, serverKey, L"Stale", L"left over"));
        LoadedDll dll(dllPath);
        ASSERT_TRUE(dll.Loaded());
        ASSERT_EQ(dll.Install(TRUE, in->commandLine), S_OK);
        ExpectInstalled(*in, dllPath);
        ViewKey key(in->root, serverKey, kOwnView);
        ASSERT_NE(key.Get(), nullptr);
        EXPECT_EQ(RegQueryValueExW(key.Get(), L"Stale", nullptr, nullptr, nullptr, nullptr),
                  ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(ContextMenuRegistration, RemovalTakesTheSettingsKeyAndLeavesForeignKeys)
{
    for (const Installation* in : {&kPerUser, &kMachineWide}) {
        SCOPED_TRACE(in->label);
        const std::wstring menuClass = kClsid + std::wstring(in->menuClassId);
        const std::wstring iconClass = kClsid + std::wstring(in->iconClassId);
        // Another version's handler and a subkey that something else added to the icon class.
        const std::wstring otherVersion =
            L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Marveth Quenda 2.5.9";
        {
            LoadedDll dll(dllPath);
            ASSERT_TRUE(dll.Loaded());
            ASSERT_EQ(dll.Install(TRUE, in->commandLine), S_OK);
        }
        ASSERT_TRUE(WriteString(in->root, menuClass + L"\\Settings", L"Kept", L"until removal"));
        ASSERT_TRUE(WriteString(in->root, iconClass + L"\\DefaultIcon", L"", L"foreign"));
        ASSERT_TRUE(WriteString(in->root, otherVersion, L"", in->menuClassId));
        {
            LoadedDll dll(dllPath);
            ASSERT_TRUE(dll.Loaded());
            EXPECT_EQ(dll.Install(FALSE, in->commandLine), S_OK);
        }
        EXPECT_FALSE(KeyExists(in->root, menuClass));
        EXPECT_FALSE(KeyExists(in->root, iconClass + L"\\InprocServer32"));
        EXPECT_TRUE(KeyExists(in->root, iconClass + L"\\DefaultIcon"));
        EXPECT_TRUE(KeyExists(in->root, otherVersion));
        for (const std::wstring& key : InstalledKeys(*in)) {
            if (key != iconClass) {
                EXPECT_FALSE(KeyExists(in->root, key)) << Narrow(key);
            }
        }
        RemoveKeyTree(in->root, iconClass);
        RemoveKeyTree(in->root, otherVersion);
    }
}

TEST_F(ContextMenuRegistration, PendingUpdateRegistersTheFinalName)
{
    struct Case {
        const wchar_t* fileName;
        const wchar_t* registeredName;
    };
    const Case cases[] = {
        {L"QuendaShellContextMenu_new.dll", L"QuendaShellContextMenu.dll"},
        {L"QuendaShellContextMenu_NEW.DLL", L"QuendaShellContextMenu_NEW.DLL"},
        {L"QuendaShellContextMenu_new.dll.bak", L"QuendaShellContextMenu_new.dll.bak"},
    };
    for (const Installation* in : {&kPerUser, &kMachineWide}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(in->label) + " " + Narrow(c.fileName));
            TempFolder own;  // one each: the file system may ignore the case of names
            const std::wstring path = own / c.fileName;
            ASSERT_TRUE(CopyBuiltContextMenuDll(path));
            LoadedDll dll(path);
            ASSERT_TRUE(dll.Loaded());
            ASSERT_EQ(dll.Install(TRUE, in->commandLine), S_OK);
            ExpectInstalled(*in, own / c.registeredName);
            EXPECT_EQ(dll.Install(FALSE, in->commandLine), S_OK);
            ExpectNoneInstalled(*in);
        }
    }
}

TEST_F(ContextMenuRegistration, RegisterAndUnregisterServerLeaveTheRegistryAlone)
{
    LoadedDll dll(dllPath);
    ASSERT_TRUE(dll.Loaded());
    EXPECT_EQ(dll.RegisterServer(), S_OK);
    ExpectNoneInstalled(kPerUser);
    ExpectNoneInstalled(kMachineWide);
    ASSERT_EQ(dll.Install(TRUE, L""), S_OK);
    EXPECT_EQ(dll.UnregisterServer(), S_OK);
    ExpectInstalled(kPerUser, dllPath);
}

TEST_F(ContextMenuRegistration, Regsvr32InstallsAndUninstallsThroughDllInstall)
{
    // The system folder of this architecture holds the regsvr32 of the same architecture.
    const std::wstring regsvr32 = SystemProgramPath(L"regsvr32.exe");
    const std::wstring quoted = L"\"" + dllPath + L"\"";
    struct Case {
        const wchar_t* option;
        const Installation* installed;
        const Installation* untouched;
    };
    const Case cases[] = {{L"/i:S", &kMachineWide, &kPerUser}, {L"/i", &kPerUser, &kMachineWide}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.option));
        ASSERT_EQ(RunProgram(regsvr32, L"/s /n " + std::wstring(c.option) + L" " + quoted), 0);
        ExpectInstalled(*c.installed, dllPath);
        ExpectNoneInstalled(*c.untouched);
        ASSERT_EQ(RunProgram(regsvr32, L"/s /u /n " + std::wstring(c.option) + L" " + quoted), 0);
        ExpectNoneInstalled(*c.installed);
    }
}

namespace {

// The DLL's log file in the user's application-data folder, made possible while the object
// lives: the folder "Marveth Quenda" is made when missing (and removed again when this made it
// and nothing else has put a file there), and the log file is removed before and after.
class ScopedDllLog {
public:
    ScopedDllLog()
    {
        wchar_t appData[MAX_PATH] = {};
        if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE))
            return;
        folder_ = std::wstring(appData) + L"\\Marveth Quenda";
        madeFolder_ = !IsFolder(folder_);
        if (madeFolder_ && !MakeFolders(folder_))
            return;
        path_ = folder_ + L"\\ShellExtCM.log";
        DeleteFileW(path_.c_str());
    }
    ~ScopedDllLog()
    {
        if (path_.empty())
            return;
        DeleteFileW(path_.c_str());
        if (madeFolder_)
            RemoveDirectoryW(folder_.c_str());
    }
    ScopedDllLog(const ScopedDllLog&) = delete;
    ScopedDllLog& operator=(const ScopedDllLog&) = delete;

    bool Ready() const { return !path_.empty(); }
    std::wstring Text() const
    {
        const std::string bytes = ReadBytes(path_);
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                            bytes.size() / sizeof(wchar_t));
    }

private:
    std::wstring folder_;
    std::wstring path_;
    bool madeFolder_ = false;
};

size_t Occurrences(const std::wstring& text, const std::wstring& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST_F(ContextMenuRegistration, EveryInstallationIsLoggedOnceTheLoggerExists)
{
    ScopedDllLog log;
    ASSERT_TRUE(log.Ready());
    {
        // An installer that never asks for a class object makes no logger: nothing is logged.
        LoadedDll dll(dllPath);
        ASSERT_TRUE(dll.Loaded());
        ASSERT_EQ(dll.Install(TRUE, L""), S_OK);
    }
    EXPECT_EQ(log.Text(), L"");
    {
        LoadedDll dll(dllPath);
        ASSERT_TRUE(dll.Loaded());
        void* answer = nullptr;
        EXPECT_EQ(dll.GetClassObject(GUID_NULL, IID_IClassFactory, &answer),
                  CLASS_E_CLASSNOTAVAILABLE);
        ASSERT_EQ(dll.Install(TRUE, L""), S_OK);
        ASSERT_EQ(dll.Install(TRUE, L""), S_OK);
        ASSERT_EQ(dll.Install(FALSE, L""), S_OK);
    }
    const std::wstring text = log.Text();
    EXPECT_EQ(Occurrences(text, L"=== start ==="), 1u);
    EXPECT_EQ(Occurrences(text, L"RegisterServer"), 2u);
    EXPECT_EQ(Occurrences(text, L"==== end ===="), 1u);
    EXPECT_LT(text.find(L"=== start ==="), text.find(L"RegisterServer"));
}
