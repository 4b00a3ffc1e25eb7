#pragma once
// The fixture of the menu bitmap tests.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "shellext/contextmenu/gdiplussupport.h"

// Which file beside the DLL and which icon resource each menu picture comes from.
struct MenuPicture {
    size_t index;
    const wchar_t* fileName;
    WORD resourceId;
};
extern const MenuPicture MenuPictures[4];

// Runs with GDI+ started and the module path naming a DLL in a folder that does not exist, so
// that no icon file stands beside "the DLL" unless a test points the module path elsewhere.
class MenuBitmapsTest : public ::testing::Test {
protected:
    MenuBitmapsTest();
    ~MenuBitmapsTest() override;

    static int CheckWidth() { return GetSystemMetrics(SM_CXMENUCHECK); }
    static int CheckHeight() { return GetSystemMetrics(SM_CYMENUCHECK); }

    GdiplusUser gdiplus_;

private:
    std::wstring savedModulePath_;
};
