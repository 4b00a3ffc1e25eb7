#include "menubitmapstest.h"

#include "shellext/core/module.h"

const MenuPicture MenuPictures[4] = {
    {0, L"menu_quenda.ico", 110},
    {1, L"menu_remove.ico", 108},
    {2, L"menu_destroy.ico", 109},
    {3, L"menu_stop.ico", 107},
};

MenuBitmapsTest::MenuBitmapsTest() : savedModulePath_(ModulePath)
{
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    const std::wstring nowhere = std::wstring(temp, length) + L"QuendaShellTests-no-such-folder-" +
                                 std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(GetFileAttributesW(nowhere.c_str()), INVALID_FILE_ATTRIBUTES);
    ModulePath = nowhere + L"\\QuendaShellContextMenu.dll";
}

MenuBitmapsTest::~MenuBitmapsTest()
{
    ModulePath = savedModulePath_;
}
