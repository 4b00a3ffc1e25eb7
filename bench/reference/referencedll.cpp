// The benchmark's reference for loading a shell-extension DLL: an in-process server that imports
// the same system DLLs as the DLL it stands for and whose DllGetClassObject makes, written
// plainly, the OS calls of the module's start-up (its own path, the log's folder, switch and
// file) and of a class factory's life (the log switch read at each change of the count of live
// objects), and nothing else. QUENDA_REFERENCE_CONTEXTMENU selects the context-menu DLL's
// imports and log name, else the overlay DLL's.

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#ifdef QUENDA_REFERENCE_CONTEXTMENU
#include <gdiplus.h>
#endif

#include <memory>
#include <string>

#include "bench/barelog.h"

namespace {

#ifdef QUENDA_REFERENCE_CONTEXTMENU
constexpr wchar_t kLogName[] = L"\\Marveth Quenda\\BareCM.log";
#else
constexpr wchar_t kLogName[] = L"\\Marveth Quenda\\BareIO.log";
#endif

HMODULE ModuleHandle = nullptr;
INIT_ONCE ModuleOnce = INIT_ONCE_STATIC_INIT;
wchar_t ModulePath[MAX_PATH] = {};
std::wstring LogPath;
std::unique_ptr<BareLog> Log;
CRITICAL_SECTION LogLock;

// The log opens when the switch is on and closes when it is off, read at every change.
void RefreshLog()
{
    EnterCriticalSection(&LogLock);
    const bool on = BareLogSwitchOn();
    if (on && !Log && !LogPath.empty())
        Log = std::make_unique<BareLog>(LogPath);
    else if (!on)
        Log.reset();
    LeaveCriticalSection(&LogLock);
}

BOOL CALLBACK StartModule(INIT_ONCE*, void*, void**)
{
    GetModuleFileNameW(ModuleHandle, ModulePath, MAX_PATH);
    wchar_t folder[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE))
        LogPath = std::wstring(folder) + kLogName;
    RefreshLog();
    return TRUE;
}

class Factory final : public IClassFactory {
public:
    Factory() { RefreshLog(); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG count = --references_;
        if (count == 0) {
            delete this;
            RefreshLog();
        }
        return count;
    }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    ULONG references_ = 0;
};

}  // namespace

// One function of each system DLL that the DLL stood for imports, so that the loader binds the
// same DLLs.
extern "C" __attribute__((used)) const void* const ReferenceImports[] = {
    reinterpret_cast<const void*>(&RegOpenKeyExW),    reinterpret_cast<const void*>(&GetModuleFileNameW),
    reinterpret_cast<const void*>(&SHGetSpecialFolderPathW), reinterpret_cast<const void*>(&PathFileExistsW),
    reinterpret_cast<const void*>(&htonl),
#ifdef QUENDA_REFERENCE_CONTEXTMENU
    reinterpret_cast<const void*>(&Gdiplus::GdiplusStartup), reinterpret_cast<const void*>(&CreateDIBSection),
    reinterpret_cast<const void*>(&InsertMenuW),       reinterpret_cast<const void*>(&ReleaseStgMedium),
#endif
};

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleHandle = instance;
        InitializeCriticalSection(&LogLock);
    } else if (reason == DLL_PROCESS_DETACH) {
        Log.reset();
        DeleteCriticalSection(&LogLock);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID riid, void** ppv)
{
    InitOnceExecuteOnce(&ModuleOnce, StartModule, nullptr, nullptr);
    *ppv = nullptr;
    Factory* factory = new Factory();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    if (FAILED(hr)) {
        delete factory;
        RefreshLog();
    }
    return hr;
}
