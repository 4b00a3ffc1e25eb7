#include "tests/overlay/overlaytesting.h"

#include <algorithm>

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
    const std::wstring program = GetModuleFilePath(nullptr);
    std::wstring relative = QUENDA_WIDE(QUENDA_OVERLAY_DLL);
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    const std::wstring joined = FileBesideModule(program, relative.c_str());
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD length = GetFullPathNameW(joined.c_str(), MAX_PATH * 4, full, nullptr);
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : joined;
}

bool CopyBuiltOverlayDll(const std::wstring& path)
{
    return CopyFileW(BuiltOverlayDllPath().c_str(), path.c_str(), FALSE) != FALSE;
}

OverlayDll::OverlayDll(const std::wstring& path) : path_(path)
{
    module_ = LoadLibraryW(path.c_str());
}

OverlayDll::~OverlayDll()
{
    if (module_)
        FreeLibrary(module_);
}

FARPROC OverlayDll::Export(const char* name) const
{
    return module_ ? GetProcAddress(module_, name) : nullptr;
}

HRESULT OverlayDll::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const
{
    using Function = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto function = ExportAs<Function>("DllGetClassObject");
    return function ? function(rclsid, riid, ppv) : E_NOTIMPL;
}

HRESULT OverlayDll::CanUnloadNow() const
{
    using Function = HRESULT(STDAPICALLTYPE*)();
    const auto function = ExportAs<Function>("DllCanUnloadNow");
    return function ? function() : E_NOTIMPL;
}

HRESULT OverlayDll::Install(BOOL install, const wchar_t* commandLine) const
{
    using Function = HRESULT(STDAPICALLTYPE*)(BOOL, const wchar_t*);
    const auto function = ExportAs<Function>("DllInstall");
    return function ? function(install, commandLine) : E_NOTIMPL;
}

Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> OverlayDll::CreateOverlay(
    const GUID& classId) const
{
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> overlay;
    if (SUCCEEDED(GetClassObject(classId, IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.GetAddressOf()))))
        factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier,
                                reinterpret_cast<void**>(overlay.GetAddressOf()));
    return overlay;
}
