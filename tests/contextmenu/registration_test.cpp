#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "shellext/contextmenu/registration.h"

// The names and rows of the context-menu DLL's registration, for both registry roots.

namespace {

// Sets RegistryRoot while it lives.
class ScopedRegistryRoot {
public:
    explicit ScopedRegistryRoot(HKEY root) : saved_(RegistryRoot) { RegistryRoot = root; }
    ~ScopedRegistryRoot() { RegistryRoot = saved_; }
    ScopedRegistryRoot(const ScopedRegistryRoot&) = delete;
    ScopedRegistryRoot& operator=(const ScopedRegistryRoot&) = delete;

private:
    HKEY saved_;
};

struct NamesCase {
    const char* label;
    HKEY root;
    RegistrationNames expected;
};

const NamesCase kNamesCases[] = {
    {"per user",
     HKEY_CURRENT_USER,
     {L"Marveth Quenda 2.6.0",
      L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Marveth Quenda 2.6.0",
      L"Software\\Classes\\lnkfile\\shellex\\ContextMenuHandlers\\Marveth Quenda 2.6.0",
      L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\Marveth Quenda 2.6.0",
      L"Software\\Classes\\Marveth Quenda\\shellex\\IconHandler",
      L"{3D7A1C00-A9C6-0000-0602-C2F0178E64AB}", L"{3D7A1C01-A9C6-0000-0602-C2F0178E64AB}"}},
    {"machine-wide",
     HKEY_LOCAL_MACHINE,
     {L"Marveth Quenda Service 2.6.0",
      L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Marveth Quenda Service 2.6.0",
      L"Software\\Classes\\lnkfile\\shellex\\ContextMenuHandlers\\Marveth Quenda Service 2.6.0",
      L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\Marveth Quenda Service 2.6.0",
      L"Software\\Classes\\Marveth Quenda\\shellex\\IconHandler",
      L"{3D7A1C05-A9C6-0000-0602-C2F0178E64AB}", L"{3D7A1C06-A9C6-0000-0602-C2F0178E64AB}"}},
};

void ExpectSameNames(const RegistrationNames& actual, const RegistrationNames& expected)
{
    EXPECT_EQ(actual.handlerName, expected.handlerName);
    EXPECT_EQ(actual.allFilesMenuKey, expected.allFilesMenuKey);
    EXPECT_EQ(actual.shortcutMenuKey, expected.shortcutMenuKey);
    EXPECT_EQ(actual.folderMenuKey, expected.folderMenuKey);
    EXPECT_EQ(actual.iconHandlerKey, expected.iconHandlerKey);
    EXPECT_EQ(actual.menuClassId, expected.menuClassId);
    EXPECT_EQ(actual.iconClassId, expected.iconClassId);
}

}  // namespace

TEST(ContextMenuRegistrationNames, FollowTheRegistryRoot)
{
    for (const NamesCase& c : kNamesCases) {
        SCOPED_TRACE(c.label);
        ScopedRegistryRoot root(c.root);
        ExpectSameNames(BuildRegistrationNames(), c.expected);
        ExpectSameNames(BuildRegistrationNamesFor(c.root), c.expected);
    }
    // Any root but the machine's gives the per-user names.
    ExpectSameNames(BuildRegistrationNamesFor(HKEY_USERS), kNamesCases[0].expected);
}

TEST(ContextMenuRegistrationRows, TenRowsInOrderAndTheEndRow)
{
    struct Row {
        const wchar_t* keyFormat;
        const wchar_t* keyArgument;
        const wchar_t* valueName;
        const wchar_t* data;
    };
    const std::wstring menu = L"{3D7A1C05-A9C6-0000-0602-C2F0178E64AB}";
    const std::wstring icon = L"{3D7A1C06-A9C6-0000-0602-C2F0178E64AB}";
    const std::wstring name = L"Marveth Quenda Service 2.6.0";
    const std::wstring server = L"C:\\Program Files\\Marveth Quenda\\QuendaShellContextMenu.dll";
    const Row expected[] = {
        {L"Software\\Classes\\CLSID\\%s", menu.c_str(), L"", name.c_str()},
        {L"Software\\Classes\\CLSID\\%s\\InprocServer32", menu.c_str(), L"", server.c_str()},
        {L"Software\\Classes\\CLSID\\%s\\InprocServer32", menu.c_str(), L"ThreadingModel",
         L"Apartment"},
        {L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Marveth Quenda Service 2.6.0", L"",
         L"", menu.c_str()},
        {L"Software\\Classes\\lnkfile\\shellex\\ContextMenuHandlers\\Marveth Quenda Service 2.6.0",
         L"", L"", menu.c_str()},
        {L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\Marveth Quenda Service 2.6.0",
         L"", L"", menu.c_str()},
        {L"Software\\Classes\\CLSID\\%s", icon.c_str(), L"", name.c_str()},
        {L"Software\\Classes\\CLSID\\%s\\InprocServer32", icon.c_str(), L"", server.c_str()},
        {L"Software\\Classes\\CLSID\\%s\\InprocServer32", icon.c_str(), L"ThreadingModel",
         L"Apartment"},
        {L"Software\\Classes\\Marveth Quenda\\shellex\\IconHandler", L"", L"", icon.c_str()},
    };
    const std::vector<RegistrationEntry> rows = MakeRegistrationRows(
        HKEY_LOCAL_MACHINE, server, BuildRegistrationNamesFor(HKEY_LOCAL_MACHINE));
    ASSERT_EQ(rows.size(), 11u);
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i + 1);
        EXPECT_EQ(rows[i].root, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(rows[i].keyFormat, expected[i].keyFormat);
        EXPECT_EQ(rows[i].keyArgument, expected[i].keyArgument);
        EXPECT_EQ(rows[i].valueName, expected[i].valueName);
        EXPECT_EQ(rows[i].valueType, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(rows[i].data, expected[i].data);
    }
    const RegistrationEntry& end = rows[10];
    EXPECT_EQ(end.root, nullptr);
    EXPECT_TRUE(end.keyFormat.empty() && end.valueName.empty() && end.keyArgument.empty() &&
                end.data.empty());
    EXPECT_EQ(end.valueType, static_cast<DWORD>(REG_SZ));
}

TEST(ContextMenuRegistrationRows, TakeTheirRootFromTheCaller)
{
    const std::vector<RegistrationEntry> rows = MakeRegistrationRows(
        HKEY_CURRENT_USER, L"x.dll", BuildRegistrationNamesFor(HKEY_CURRENT_USER));
    ASSERT_EQ(rows.size(), 11u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(rows[i].root, HKEY_CURRENT_USER) << "row " << i + 1;
    EXPECT_EQ(rows[1].data, L"x.dll");
    EXPECT_EQ(rows[0].keyArgument, L"{3D7A1C00-A9C6-0000-0602-C2F0178E64AB}");
    EXPECT_EQ(rows[6].keyArgument, L"{3D7A1C01-A9C6-0000-0602-C2F0178E64AB}");
}

TEST(ContextMenuRegistrationKeys, DeletedSubkeysFirstInTheirOrder)
{
    const std::vector<std::wstring> expected = {
        L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Marveth Quenda 2.6.0",
        L"Software\\Classes\\lnkfile\\shellex\\ContextMenuHandlers\\Marveth Quenda 2.6.0",
        L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\Marveth Quenda 2.6.0",
        L"Software\\Classes\\CLSID\\{3D7A1C00-A9C6-0000-0602-C2F0178E64AB}\\InprocServer32",
        L"Software\\Classes\\CLSID\\{3D7A1C00-A9C6-0000-0602-C2F0178E64AB}\\Settings",
        L"Software\\Classes\\CLSID\\{3D7A1C00-A9C6-0000-0602-C2F0178E64AB}",
        L"Software\\Classes\\Marveth Quenda\\shellex\\IconHandler",
        L"Software\\Classes\\CLSID\\{3D7A1C01-A9C6-0000-0602-C2F0178E64AB}\\InprocServer32",
        L"Software\\Classes\\CLSID\\{3D7A1C01-A9C6-0000-0602-C2F0178E64AB}",
    };
    EXPECT_EQ(RegistrationKeysToDelete(BuildRegistrationNamesFor(HKEY_CURRENT_USER)), expected);
}
