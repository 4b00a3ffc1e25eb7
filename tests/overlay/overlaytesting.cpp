#include "tests/overlay/overlaytesting.h"

#include "shellext/core/module.h"

ScopedModulePath::ScopedModulePath(const std::wstring& path) : saved_(ModulePath)
{
    ModulePath = path;
}

ScopedModulePath::~ScopedModulePath()
{
    ModulePath = saved_;
}

OverlayInfo GetInfo(IShellIconOverlayIdentifier* overlay)
{
    OverlayInfo info;
    wchar_t buffer[MAX_PATH] = {};
    info.index = kUntouchedIndex;
    info.hr = overlay->GetOverlayInfo(buffer, MAX_PATH, &info.index, &info.flags);
    info.iconFile = buffer;
    return info;
}

std::wstring UserName()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

std::string RegistryTextBytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + 1) * sizeof(wchar_t));
}
