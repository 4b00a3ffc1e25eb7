#pragma once
// Helpers of the placeholder icon tests: handler objects held by a reference, and the shell's own
// icons of a type read through the shell's calls, independently of the code under test.

#include <windows.h>

#include <memory>
#include <string>

#include "gditesting.h"
#include "shellext/contextmenu/shellfileicon.h"

struct FileIconReleaser {
    void operator()(ShellFileIcon* object) const { object->Release(); }
};
using FileIconRef = std::unique_ptr<ShellFileIcon, FileIconReleaser>;

// A new object holding one reference.
FileIconRef NewFileIcon();

// The shell's icon of a type name with the given attributes: the small icon, or the icon of
// the extra-large image list. Empty when the shell gives none.
Pixels ShellIconPixels(const std::wstring& typeName, bool large, DWORD attributes);
