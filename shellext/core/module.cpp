#include "shellext/core/module.h"

#include <shlobj.h>

#include <new>
#include <vector>

#include "common/strfmt.h"
#include "common/utilexternal.h"
#include "shellext/core/logger.h"

std::wstring ModulePath;
std::atomic<bool> ModuleInitialized{false};
std::atomic<int32_t> ModuleObjectCount{0};
HKEY RegistryRoot = HKEY_CURRENT_USER;

namespace {

INIT_ONCE moduleInitOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK InitializeModule(INIT_ONCE*, void*, void**)
{
    ModuleInitialized = true;
    try {
        if (ModulePath.empty())
            ModulePath = GetModuleFilePath(ModuleHandle);
    } catch (...) {
        // Out of memory: the path stays empty, and the files beside the DLL are not found.
    }
    CreateLogger();
    return TRUE;
}

bool WriteRegistrationRow(const RegistrationEntry& row)
{
    std::wstring key = row.keyFormat;
    if (!row.keyArgument.empty()) {
        FormatToWString(key, row.keyFormat.c_str(), row.keyArgument.c_str());
        // The formatter answers the empty text when it runs out of memory; an empty subkey
        // would open the root itself and write the value there.
        if (key.empty())
            return false;
    }
    RegKeyHolder created;
    if (RegCreateKeyExW(row.root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &created.Handle(), nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD bytes = static_cast<DWORD>((row.data.size() + 1) * sizeof(wchar_t));
    // A value that cannot be set is not reported: the key exists, which is what Explorer looks for.
    RegSetValueExW(created.Get(), row.valueName.c_str(), 0, row.valueType,
                   reinterpret_cast<const BYTE*>(row.data.c_str()), bytes);
    return true;
}

}  // namespace

ModuleObjectRef::ModuleObjectRef() noexcept
{
    AddModuleObject();
}

ModuleObjectRef::~ModuleObjectRef()
{
    ReleaseModuleObject();
}

void InitModuleOnce() noexcept
{
    InitOnceExecuteOnce(&moduleInitOnce, InitializeModule, nullptr, nullptr);
}

void AddModuleObject() noexcept
{
    ++ModuleObjectCount;
    RefreshLogSwitch();
}

void ReleaseModuleObject() noexcept
{
    --ModuleObjectCount;
    RefreshLogSwitch();
}

bool RegisterExtension()
{
    const RegistrationEntry* table = BuildRegistrationTable();
    UnregisterExtension();
    // A DLL that could not build its table has nothing to register: that is a failure.
    if (!table)
        return false;
    for (const RegistrationEntry* row = table; row->root; ++row) {
        if (!WriteRegistrationRow(*row))
            return false;
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return true;
}

std::wstring FinalModulePath(const std::wstring& path)
{
    static const std::wstring pendingSuffix = L"_new.dll";
    if (path.size() > pendingSuffix.size() &&
        path.compare(path.size() - pendingSuffix.size(), pendingSuffix.size(), pendingSuffix) == 0)
        return path.substr(0, path.size() - pendingSuffix.size()) + L".dll";
    return path;
}

std::wstring RegisteredModulePath()
{
    return FinalModulePath(GetModuleFilePath(ModuleHandle));
}

std::wstring FileBesideModule(const std::wstring& modulePath, const wchar_t* name)
{
    const size_t slash = modulePath.rfind(L'\\');
    std::wstring path = slash == std::wstring::npos ? modulePath : modulePath.substr(0, slash);
    path += L'\\';
    path += name;
    return path;
}

std::wstring GetModuleFilePath(HMODULE module)
{
    // Paths may exceed MAX_PATH; the buffer grows until the whole path fits (the answer is
    // shorter than the buffer), up to the longest path Windows can hand out.
    constexpr DWORD kLongestPath = 32768;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
        if (length == 0)
            return std::wstring();
        if (length < size)
            return std::wstring(buffer.data(), length);
        if (size >= kLongestPath)
            return std::wstring();
        buffer.resize(size * 2);
    }
}

std::wstring MakeVersionString()
{
    std::wstring version;
    FormatToWString(version, L"%d.%d.%d", (QUENDA_VERSION_NUMBER >> 24) & 0xFF,
                    (QUENDA_VERSION_NUMBER >> 16) & 0xFF, (QUENDA_VERSION_NUMBER >> 8) & 0xFF);
    return version;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        ModuleHandle = instance;
    else if (reason == DLL_PROCESS_DETACH)
        DestroyLogger();
    return TRUE;
}

STDAPI DllCanUnloadNow()
{
    return ModuleObjectCount.load() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer()
{
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    return S_OK;
}

STDAPI DllInstall(BOOL install, const wchar_t* commandLine)
{
    try {
        const std::wstring command = commandLine ? commandLine : L"";
        if (command == L"S")
            RegistryRoot = HKEY_LOCAL_MACHINE;
        const bool done = install ? RegisterExtension() : UnregisterExtension();
        return done ? S_OK : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
