#include "tests/support/loadeddll.h"

#include "common/utilexternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

LoadedDll::LoadedDll(const std::wstring& path) : path_(path)
{
    module_ = LoadLibraryW(path.c_str());
}

LoadedDll::~LoadedDll()
{
    if (module_)
        FreeLibrary(module_);
}

FARPROC LoadedDll::Export(const char* name) const
{
    return module_ ? GetProcAddress(module_, name) : nullptr;
}

HRESULT LoadedDll::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const
{
    using Function = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto function = ExportAs<Function>("DllGetClassObject");
    return function ? function(rclsid, riid, ppv) : E_NOTIMPL;
}

HRESULT LoadedDll::CanUnloadNow() const
{
    using Function = HRESULT(STDAPICALLTYPE*)();
    const auto function = ExportAs<Function>("DllCanUnloadNow");
    return function ? function() : E_NOTIMPL;
}

HRESULT LoadedDll::Install(BOOL install, const wchar_t* commandLine) const
{
    using Function = HRESULT(STDAPICALLTYPE*)(BOOL, const wchar_t*);
    const auto function = ExportAs<Function>("DllInstall");
    return function ? function(install, commandLine) : E_NOTIMPL;
}

HRESULT LoadedDll::RegisterServer() const
{
    using Function = HRESULT(STDAPICALLTYPE*)();
    const auto function = ExportAs<Function>("DllRegisterServer");
    return function ? function() : E_NOTIMPL;
}

HRESULT LoadedDll::UnregisterServer() const
{
    using Function = HRESULT(STDAPICALLTYPE*)();
    const auto function = ExportAs<Function>("DllUnregisterServer");
    return function ? function() : E_NOTIMPL;
}

std::wstring BuiltFilePath(const wchar_t* relativePath)
{
    wchar_t program[MAX_PATH * 4] = {};
    const DWORD programLength = GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
    std::wstring folder(program, programLength);
    folder.erase(folder.rfind(L'\\') + 1);
    std::wstring relative = relativePath;
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    const std::wstring joined = folder + relative;
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD length = GetFullPathNameW(joined.c_str(), MAX_PATH * 4, full, nullptr);
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(full, length) : joined;
}

namespace {

const BYTE* ImageBase(HMODULE module)
{
    return reinterpret_cast<const BYTE*>(module);
}

const IMAGE_DATA_DIRECTORY& ImageDirectory(HMODULE module, int entry)
{
    const BYTE* base = ImageBase(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[entry];
}

const IMAGE_EXPORT_DIRECTORY* ExportDirectory(HMODULE module)
{
    const IMAGE_DATA_DIRECTORY& directory = ImageDirectory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!directory.VirtualAddress)
        return nullptr;
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(ImageBase(module) +
                                                           directory.VirtualAddress);
}

}  // namespace

std::vector<ExportedName> ExportedNames(HMODULE module)
{
    std::vector<ExportedName> names;
    const IMAGE_EXPORT_DIRECTORY* exports = ExportDirectory(module);
    if (!exports)
        return names;
    const BYTE* base = ImageBase(module);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.push_back({reinterpret_cast<const char*>(base + nameOffsets[i]),
                         static_cast<WORD>(ordinals[i] + exports->Base)});
    return names;
}

DWORD ExportedFunctionCount(HMODULE module)
{
    const IMAGE_EXPORT_DIRECTORY* exports = ExportDirectory(module);
    return exports ? exports->NumberOfFunctions : 0;
}

bool IsWindowsSystemDllName(const std::string& name)
{
    static const char* const kSystemDlls[] = {
        "advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "gdi32.dll", "gdiplus.dll",
        "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "shell32.dll",
        "shlwapi.dll", "user32.dll", "version.dll", "ws2_32.dll",
    };
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return std::find(std::begin(kSystemDlls), std::end(kSystemDlls), lower) != std::end(kSystemDlls);
}

std::vector<std::string> ImportedDllNames(HMODULE module)
{
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& directory = ImageDirectory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!directory.VirtualAddress)
        return names;
    const BYTE* base = ImageBase(module);
    for (const auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name; ++entry)
        names.emplace_back(reinterpret_cast<const char*>(base + entry->Name));
    return names;
}

namespace {

BOOL CALLBACK CollectResourceId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list)
{
    reinterpret_cast<std::vector<ULONG_PTR>*>(list)->push_back(
        IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
    return TRUE;
}

}  // namespace

std::vector<ULONG_PTR> ResourceIds(HMODULE module, LPCWSTR type)
{
    std::vector<ULONG_PTR> ids;
    EnumResourceNamesW(module, type, CollectResourceId, reinterpret_cast<LONG_PTR>(&ids));
    return ids;
}

std::string ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    HRSRC resource = FindResourceW(module, name, type);
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return {};
    return std::string(static_cast<const char*>(data), SizeofResource(module, resource));
}

std::vector<IconGroupImage> IconGroupImages(HMODULE module, WORD groupId)
{
#pragma pack(push, 2)
    struct Header {
        WORD reserved;
        WORD type;
        WORD count;
    };
    struct Entry {
        BYTE width;
        BYTE height;
        BYTE colourCount;
        BYTE reserved;
        WORD planes;
        WORD bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::string directory = ResourceBytes(module, RT_GROUP_ICON, MAKEINTRESOURCEW(groupId));
    Header header{};
    if (directory.size() < sizeof(header))
        return {};
    std::memcpy(&header, directory.data(), sizeof(header));
    if (directory.size() < sizeof(header) + header.count * sizeof(Entry))
        return {};
    std::vector<IconGroupImage> images;
    for (WORD i = 0; i < header.count; ++i) {
        Entry entry{};
        std::memcpy(&entry, directory.data() + sizeof(header) + i * sizeof(Entry), sizeof(entry));
        images.push_back({entry.width == 0 ? 256 : entry.width, entry.height == 0 ? 256 : entry.height,
                          entry.bitCount, entry.id});
    }
    return images;
}

void ExpectProductVersionResource(const std::wstring& path, const std::wstring& internalName)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020006u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    struct Case {
        const wchar_t* name;
        std::wstring text;
    };
    const Case cases[] = {
        {L"FileVersion", L"2.6.0"},
        {L"ProductVersion", L"2.6.0"},
        {L"ProductName", L"Marveth Quenda"},
        {L"InternalName", internalName},
        {L"OriginalFilename", internalName + L".dll"},
    };
    for (const Case& c : cases) {
        wchar_t* text = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(),
                                   (std::wstring(L"\\StringFileInfo\\040904B0\\") + c.name).c_str(),
                                   reinterpret_cast<void**>(&text), &length));
        EXPECT_EQ(std::wstring(text), c.text);
    }
}

std::wstring SystemProgramPath(const wchar_t* name)
{
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system, length) + L"\\" + name;
}

long RunProgram(const std::wstring& program, const std::wstring& arguments)
{
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started))
        return -1;
    const ScopedKernelHandle process(started.hProcess);
    const ScopedKernelHandle thread(started.hThread);
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0)
        return -1;
    DWORD exitCode = 0;
    return GetExitCodeProcess(process.get(), &exitCode) ? static_cast<long>(exitCode) : -1;
}
