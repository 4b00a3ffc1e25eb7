#pragma once
// Process-wide state of a shell-extension DLL: its path, the count of live COM objects that
// decides when Explorer may unload it, the registry root it registers under, the exports that
// both DLLs share and the engine that writes a DLL's registration table.
//
// Each DLL links its own copy of this state. Two hooks, BuildRegistrationTable and
// UnregisterExtension, are defined once by every DLL (and by the tests) and called from here.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/modulehandle.h"

// One row of a registration table. A table is an array of rows ended by a row whose root is null.
struct RegistrationEntry {
    HKEY root = nullptr;
    std::wstring keyFormat;    // subkey under root; a format with one "%s" when keyArgument is set
    std::wstring valueName;    // empty: the key's default value
    DWORD valueType = REG_SZ;
    std::wstring keyArgument;  // fills the "%s" of keyFormat when not empty
    std::wstring data;         // the value's text
};

// Full path of this DLL, filled by InitModuleOnce; read it only after that call.
extern std::wstring ModulePath;
// Set once InitModuleOnce has begun its work.
extern std::atomic<bool> ModuleInitialized;
// Live class factories, handler objects and sender threads.
extern std::atomic<int32_t> ModuleObjectCount;
// Root of the registration keys and of the product key the DLL reads its switches from: the
// current user's until DllInstall is called with "S", the machine's from then on.
extern HKEY RegistryRoot;

// Counts one live object for as long as it exists.
class ModuleObjectRef {
public:
    ModuleObjectRef() noexcept;
    ~ModuleObjectRef();
    ModuleObjectRef(const ModuleObjectRef&) = delete;
    ModuleObjectRef& operator=(const ModuleObjectRef&) = delete;
};

// First-use initialisation (module path, logger); every DllGetClassObject calls it first.
// Concurrent first callers wait until it is complete.
void InitModuleOnce() noexcept;
// Raise or lower ModuleObjectCount; each is followed by a refresh of the log switch.
void AddModuleObject() noexcept;
void ReleaseModuleObject() noexcept;

// Writes the DLL's registration table after removing its previous registration. Stops with
// false at the first key that cannot be made (formatted or created); notifies the shell when
// all rows are written.
bool RegisterExtension();
// The path to register as the DLL's server: its own path, or for a DLL placed as "x_new.dll"
// (an update waiting to replace x.dll) the final name "x.dll".
std::wstring RegisteredModulePath();
// The "_new.dll" rule on a given path.
std::wstring FinalModulePath(const std::wstring& path);
// The full path of a loaded module (null: the program), read whole however long it is; empty
// when it cannot be read.
std::wstring GetModuleFilePath(HMODULE module);
// A file in the folder of a module: the module path up to its last backslash (the whole text
// when it has none), a backslash and the name. The icon files that may stand beside a DLL.
std::wstring FileBesideModule(const std::wstring& modulePath, const wchar_t* name);
// The module's version as "2.6.0".
std::wstring MakeVersionString();

// Hooks that each DLL defines. The table must stay valid until the DLL is unloaded.
const RegistrationEntry* BuildRegistrationTable();
// Removes the DLL's registration keys (absent ones are fine) and notifies the shell.
bool UnregisterExtension();

// Exports shared by both DLLs.
extern "C" {
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
STDAPI DllInstall(BOOL install, const wchar_t* commandLine);
}
