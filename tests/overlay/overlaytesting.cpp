#include "tests/overlay/overlaytesting.h"

#include "shellext/core/module.h"

#define QUENDA_WIDEN(text) L##text
#define QUENDA_WIDE(text) QUENDA_WIDEN(text)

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

std::wstring BuiltOverlayDllPath()
{
    return BuiltFilePath(QUENDA_WIDE(QUENDA_OVERLAY_DLL));
}

bool CopyBuiltOverlayDll(const std::wstring& path)
{
    return CopyFileW(BuiltOverlayDllPath().c_str(), path.c_str(), FALSE) != FALSE;
}

Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> CreateOverlay(const LoadedDll& dll,
                                                                  const GUID& classId)
{
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> overlay;
    if (SUCCEEDED(dll.GetClassObject(classId, IID_IClassFactory,
                                     reinterpret_cast<void**>(factory.GetAddressOf()))))
        factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier,
                                reinterpret_cast<void**>(overlay.GetAddressOf()));
    return overlay;
}
