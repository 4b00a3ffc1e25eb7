#pragma once
// Shared pieces of the overlay tests: the module path the handlers read, the answer of
// GetOverlayInfo, and the built overlay DLL loaded as Explorer loads it.

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

// While it lives, ModulePath is the given path (as the DLL's own path would be).
class ScopedModulePath {
public:
    explicit ScopedModulePath(const std::wstring& path);
    ~ScopedModulePath();
    ScopedModulePath(const ScopedModulePath&) = delete;
    ScopedModulePath& operator=(const ScopedModulePath&) = delete;

private:
    std::wstring saved_;
};

// What GetOverlayInfo answered, with a buffer of MAX_PATH characters as the shell passes.
struct OverlayInfo {
    HRESULT hr = E_FAIL;
    std::wstring iconFile;
    int index = 0;
    DWORD flags = 0;
};
// The index GetOverlayInfo starts from: it stays when no index is answered.
constexpr int kUntouchedIndex = -77;
OverlayInfo GetInfo(IShellIconOverlayIdentifier* overlay);

// The user's name as the system gives it (GetUserNameW), independently of the code under test.
std::wstring UserName();
// The bytes of a REG_SZ value: the text and its terminating null.
std::string RegistryTextBytes(const std::wstring& text);

// The overlay DLL that the build made, beside the test program's build folder.
std::wstring BuiltOverlayDllPath();

// A loaded overlay DLL (LoadLibraryW), unloaded when the object goes. Its module state starts
// afresh with every load.
class OverlayDll {
public:
    explicit OverlayDll(const std::wstring& path);
    ~OverlayDll();
    OverlayDll(const OverlayDll&) = delete;
    OverlayDll& operator=(const OverlayDll&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    HMODULE Module() const { return module_; }
    const std::wstring& Path() const { return path_; }

    // The DLL's exports, null when missing.
    FARPROC Export(const char* name) const;
    template <class Function>
    Function ExportAs(const char* name) const
    {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(Export(name)));
    }
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    HRESULT Install(BOOL install, const wchar_t* commandLine) const;
    // A new overlay object of the class through the DLL's class factory; null on failure.
    Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> CreateOverlay(const GUID& classId) const;

private:
    std::wstring path_;
    HMODULE module_ = nullptr;
};

// Copies the built DLL to the path (its folder must exist); false when it cannot.
bool CopyBuiltOverlayDll(const std::wstring& path);
