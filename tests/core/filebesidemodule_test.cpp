/*
 * Table test that FileBesideModule replaces what follows a module path's last backslash with the
 * given file name.
 */
#include <gtest/gtest.h>

#include <string>

#include "shellext/core/module.h"

namespace {

TEST(FileBesideModule, TakesTheModuleFolderUpToItsLastBackslash)
{
    // Without a backslash the whole path counts as the folder: "x.dll" gives
    // "x.dll\menu_stop.ico".
    const struct {
        const wchar_t* modulePath;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Program Files\\Quenda\\QuendaShellContextMenu.dll", L"C:\\Program Files\\Quenda\\menu_stop.ico"},
        {L"C:\\x.dll", L"C:\\menu_stop.ico"},
        {L"\\\\?\\C:\\a.b\\c\\x.dll", L"\\\\?\\C:\\a.b\\c\\menu_stop.ico"},
        {L"C:\\dir\\", L"C:\\dir\\menu_stop.ico"},
        {L"x.dll", L"x.dll\\menu_stop.ico"},
        {L"", L"\\menu_stop.ico"},
    };
    // A mismatch does not stop the loop; the streamed path names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(FileBesideModule(c.modulePath, L"menu_stop.ico"), c.expected) << std::wstring(c.modulePath);
}

}  // namespace
