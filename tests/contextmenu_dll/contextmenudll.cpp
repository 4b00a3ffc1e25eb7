#include "tests/contextmenu_dll/contextmenudll.h"

#include <windows.h>

#include "tests/support/loadeddll.h"

#define QUENDA_WIDEN(text) L##text
#define QUENDA_WIDE(text) QUENDA_WIDEN(text)

std::wstring BuiltContextMenuDllPath()
{
    return BuiltFilePath(QUENDA_WIDE(QUENDA_CONTEXTMENU_DLL));
}

bool CopyBuiltContextMenuDll(const std::wstring& path)
{
    return CopyFileW(BuiltContextMenuDllPath().c_str(), path.c_str(), FALSE) != FALSE;
}
