#pragma once
// The COM class ids of both DLLs, drawn from one pattern with a small class number filled in:
// {3D7A1C0n-A9C6-0000-0602-C2F0178E64AB} for ClassIndex n.

#include <windows.h>

#include <strsafe.h>

#include <cstdint>
#include <string>

using ClassIndex = uint8_t;

constexpr ClassIndex kContextMenuUserClass = 0;
constexpr ClassIndex kFileIconUserClass = 1;
constexpr ClassIndex kRWFolderOverlayClass = 2;
constexpr ClassIndex kROFolderOverlayClass = 3;
constexpr ClassIndex kDoneOverlayClass = 4;
constexpr ClassIndex kContextMenuMachineClass = 5;
constexpr ClassIndex kFileIconMachineClass = 6;
constexpr ClassIndex kClassIndexCount = 7;

// The class id of a class as a GUID value, equal to its text.
constexpr GUID MakeClassId(ClassIndex n)
{
    return GUID{0x3D7A1C00u | n, 0xA9C6, 0x0000, {0x06, 0x02, 0xC2, 0xF0, 0x17, 0x8E, 0x64, 0xAB}};
}

// The class id of a class as text: 38 characters, braces included, upper-case digits.
inline std::wstring MakeClsidString(ClassIndex n)
{
    wchar_t buffer[130] = {};
    StringCbPrintfW(buffer, sizeof(buffer), L"{3D7A1C%02X-A9C6-%04X-%02X%02X-C2F0178E64AB}",
                    static_cast<unsigned>(n), 0u, 6u, 2u);
    return buffer;
}

// The texts of ClassIndex 0 to 6, built at load. Every unit that includes this header has its own
// identical set.
static const std::wstring ClassIdStrings[kClassIndexCount] = {
    MakeClsidString(0), MakeClsidString(1), MakeClsidString(2), MakeClsidString(3),
    MakeClsidString(4), MakeClsidString(5), MakeClsidString(6),
};
