#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/support/loadeddll.h"
#include "tests/support/peimage.h"

// What the built QuendaShellContextMenu.dll carries: its export and import tables, its
// resources, its version, and no debug information but the link to its debug file.

namespace {

class ContextMenuDllImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.Loaded()) << "cannot load the built DLL (error " << GetLastError() << ")";
    }

    LoadedDll dll{BuiltContextMenuDllPath()};
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); });
    return text;
}

}  // namespace

TEST_F(ContextMenuDllImage, ExportTableHoldsTheFiveServerFunctionsInAlphabeticalOrdinals)
{
    // Undecorated on both architectures (the x86 names would otherwise carry "@n").
    const std::vector<ExportedName> expected = {
        {"DllCanUnloadNow", 1},   {"DllGetClassObject", 2},   {"DllInstall", 3},
        {"DllRegisterServer", 4}, {"DllUnregisterServer", 5},
    };
    EXPECT_EQ(ExportedNames(dll.Module()), expected);
    EXPECT_EQ(ExportedFunctionCount(dll.Module()), 5u);
    for (const ExportedName& entry : expected) {
        SCOPED_TRACE(entry.name);
        const FARPROC byName = dll.Export(entry.name.c_str());
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(dll.Module(), MAKEINTRESOURCEA(entry.ordinal)), byName);
    }
    EXPECT_EQ(GetProcAddress(dll.Module(), MAKEINTRESOURCEA(6)), nullptr);
    EXPECT_EQ(dll.Export("GetExtVersion"), nullptr);
}

TEST_F(ContextMenuDllImage, ImportTableNamesOnlyWindowsSystemDlls)
{
    const std::vector<std::string> imports = ImportedDllNames(dll.Module());
    ASSERT_FALSE(imports.empty());
    std::set<std::string> lowered;
    for (const std::string& name : imports) {
        SCOPED_TRACE(name);
        lowered.insert(Lower(name));
        // The C and C++ runtimes are linked in, so no runtime DLL of the compiler is named.
        EXPECT_EQ(Lower(name).find("libstdc++"), std::string::npos);
        EXPECT_EQ(Lower(name).find("libgcc"), std::string::npos);
        EXPECT_EQ(Lower(name).find("pthread"), std::string::npos);
        EXPECT_TRUE(IsWindowsSystemDllName(name)) << "not a Windows system DLL";
    }
    // The handlers draw with GDI+; the core registers through the registry and notifies the
    // shell.
    for (const char* needed : {"kernel32.dll", "advapi32.dll", "shell32.dll", "gdiplus.dll"})
        EXPECT_EQ(lowered.count(needed), 1u) << needed;
}

TEST_F(ContextMenuDllImage, CarriesTheIconGroupsInOrderTheLanguageArchiveVersionAndManifest)
{
    // The overlay pictures first (103 to 106), then the menu pictures (107 to 110).
    EXPECT_EQ(ResourceIds(dll.Module(), RT_GROUP_ICON),
              (std::vector<ULONG_PTR>{103, 104, 105, 106, 107, 108, 109, 110}));
    EXPECT_EQ(ResourceIds(dll.Module(), L"BIN"), (std::vector<ULONG_PTR>{111}));
    EXPECT_EQ(ResourceIds(dll.Module(), RT_MANIFEST), (std::vector<ULONG_PTR>{2}));
    EXPECT_EQ(ResourceIds(dll.Module(), RT_VERSION), (std::vector<ULONG_PTR>{1}));

    const std::string archive = ResourceBytes(dll.Module(), L"BIN", MAKEINTRESOURCEW(111));
    ASSERT_GT(archive.size(), 4u);
    EXPECT_EQ(archive.substr(0, 4), std::string("PK\x03\x04", 4)) << "not a ZIP archive";
    for (const char* entry : {"english.txt", "French!fr.txt", "German!de.txt"})
        EXPECT_NE(archive.find(entry), std::string::npos) << entry;

    const std::string manifest = ResourceBytes(dll.Module(), RT_MANIFEST, MAKEINTRESOURCEW(2));
    EXPECT_NE(manifest.find("<assembly"), std::string::npos);
}

TEST_F(ContextMenuDllImage, VersionResourceSaysTwoSixZero)
{
    ExpectProductVersionResource(dll.Path(), L"QuendaShellContextMenu");
}

TEST_F(ContextMenuDllImage, IsTheStrippedDllLinkedToItsDebugFile)
{
    ExpectShippedDllWithLinkedDebugFile(dll.Path());
}
