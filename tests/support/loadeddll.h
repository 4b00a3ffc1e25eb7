#pragma once
// A built shell-extension DLL loaded as Explorer and installers load it (LoadLibraryW and
// GetProcAddress), with readers of what its image carries: export and import tables and
// resources. And a program run to its end, as installers run regsvr32.

#include <windows.h>

#include <string>
#include <vector>

// A loaded DLL, unloaded when the object goes. Its module state starts afresh with every load
// of a copy that no one else holds.
class LoadedDll {
public:
    explicit LoadedDll(const std::wstring& path);
    ~LoadedDll();
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    HMODULE Module() const { return module_; }
    const std::wstring& Path() const { return path_; }

    // An export by name; null when missing.
    FARPROC Export(const char* name) const;
    template <class Function>
    Function ExportAs(const char* name) const
    {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(Export(name)));
    }
    // The COM server exports; E_NOTIMPL when the DLL lacks one.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    HRESULT Install(BOOL install, const wchar_t* commandLine) const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;

private:
    std::wstring path_;
    HMODULE module_ = nullptr;
};

// A file built beside the test program: its relative path (with / or \) from the program's
// folder, made absolute.
std::wstring BuiltFilePath(const wchar_t* relativePath);

// One named export of a module's export table.
struct ExportedName {
    std::string name;
    WORD ordinal;  // the biased ordinal, as GetProcAddress takes it
    bool operator==(const ExportedName& other) const
    {
        return name == other.name && ordinal == other.ordinal;
    }
};
// The named exports of a loaded module in the table's (alphabetical) order, and the number of
// entries of its export address table.
std::vector<ExportedName> ExportedNames(HMODULE module);
DWORD ExportedFunctionCount(HMODULE module);
// The names of the DLLs a loaded module imports, as its import table writes them.
std::vector<std::string> ImportedDllNames(HMODULE module);
// Whether a DLL name (any letter case) is one that every Windows installation carries, so that a
// DLL importing only such names runs without anything installed beside it. Wine's system folder
// holds more (zlib1.dll among them), so the folder alone proves nothing.
bool IsWindowsSystemDllName(const std::string& name);

// The integer ids of a module's resources of one type, in the module's order (0 for a named one).
std::vector<ULONG_PTR> ResourceIds(HMODULE module, LPCWSTR type);
// The bytes of one resource; empty when it is missing.
std::string ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name);

// One entry of an icon group's directory (RT_GROUP_ICON): the image's width and height (256
// where the directory writes 0), its bits per pixel and the id of its RT_ICON resource.
struct IconGroupImage {
    int width;
    int height;
    int bitCount;
    WORD iconId;
};
// The entries of an icon group in the directory's order; empty when the group is missing or its
// directory is cut short.
std::vector<IconGroupImage> IconGroupImages(HMODULE module, WORD groupId);

// Checks the version resource of a DLL file of the product: 2.6.0 in its fixed part and in its
// US-English texts, the product's name, and the DLL's internal name and file name.
void ExpectProductVersionResource(const std::wstring& path, const std::wstring& internalName);

// The path of a program in the system folder of this process's architecture.
std::wstring SystemProgramPath(const wchar_t* name);
// Runs a program with its arguments and waits up to a minute for it; its exit code, or -1 when it
// could not be started or did not end.
long RunProgram(const std::wstring& program, const std::wstring& arguments);
