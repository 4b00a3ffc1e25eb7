#include "tests/fuzz/importhooks.h"

#include "tests/fuzz/fuzzing.h"

#include <windows.h>

#include <cstring>

namespace {

bool watching = false;
const std::wstring* watchedHost = nullptr;  // the caller's
std::vector<std::wstring> written;

decltype(&CreateFileW) originalCreateFile = nullptr;
decltype(&CreateDirectoryW) originalCreateDirectory = nullptr;
decltype(&DeleteFileW) originalDeleteFile = nullptr;
decltype(&RemoveDirectoryW) originalRemoveDirectory = nullptr;
decltype(&MoveFileExW) originalMoveFile = nullptr;
decltype(&CopyFileW) originalCopyFile = nullptr;
decltype(&ReplaceFileW) originalReplaceFile = nullptr;
decltype(&SetFileAttributesW) originalSetFileAttributes = nullptr;
decltype(&GetModuleFileNameW) originalGetModuleFileName = nullptr;

void Note(const wchar_t* path)
{
    if (!watching || !path)
        return;
    wchar_t full[32768];
    const DWORD length = GetFullPathNameW(path, 32768, full, nullptr);
    written.push_back(length > 0 && length < 32768 ? std::wstring(full, length) : std::wstring(path));
}

constexpr DWORD kWritingAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE |
                                 FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | WRITE_DAC | WRITE_OWNER;

HANDLE WINAPI WatchedCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if ((access & kWritingAccess) || disposition != OPEN_EXISTING)
        Note(name);
    return originalCreateFile(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI WatchedCreateDirectory(LPCWSTR name, LPSECURITY_ATTRIBUTES security)
{
    Note(name);
    return originalCreateDirectory(name, security);
}

BOOL WINAPI WatchedDeleteFile(LPCWSTR name)
{
    Note(name);
    return originalDeleteFile(name);
}

BOOL WINAPI WatchedRemoveDirectory(LPCWSTR name)
{
    Note(name);
    return originalRemoveDirectory(name);
}

BOOL WINAPI WatchedMoveFile(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    Note(from);
    Note(to);
    return originalMoveFile(from, to, flags);
}

BOOL WINAPI WatchedCopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    Note(to);
    return originalCopyFile(from, to, failIfExists);
}

BOOL WINAPI WatchedReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                               LPVOID reserved)
{
    Note(replaced);
    Note(replacement);
    Note(backup);
    return originalReplaceFile(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI WatchedSetFileAttributes(LPCWSTR name, DWORD attributes)
{
    Note(name);
    return originalSetFileAttributes(name, attributes);
}

// As the system answers: the path cut to the buffer, always terminated; the buffer's size when
// the path did not fit.
DWORD WINAPI WatchedGetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size)
{
    if (!watching || module || !watchedHost)
        return originalGetModuleFileName(module, buffer, size);
    if (size == 0)
        return 0;
    const size_t copied = watchedHost->size() < size ? watchedHost->size() : size - 1;
    std::memcpy(buffer, watchedHost->data(), copied * sizeof(wchar_t));
    buffer[copied] = L'\0';
    if (copied < watchedHost->size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}

// Replaces the program's import of a function of KERNEL32 and answers the one it held.
template <typename Function>
void Replace(const char* name, Function replacement, Function& original)
{
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name;
         ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), "KERNEL32.dll") != 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (import->OriginalFirstThunk ? import->OriginalFirstThunk
                                                                                              : import->FirstThunk));
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0)
                continue;
            DWORD old = 0;
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &old);
            original = reinterpret_cast<Function>(addresses->u1.Function);
            addresses->u1.Function = reinterpret_cast<decltype(addresses->u1.Function)>(replacement);
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, old, &old);
            return;
        }
    }
    FUZZ_CHECK(false, std::string("the program does not import ") + name);
}

}  // namespace

void FileWriteWatch::Install()
{
    if (originalCreateFile)
        return;
    Replace("CreateFileW", &WatchedCreateFile, originalCreateFile);
    Replace("CreateDirectoryW", &WatchedCreateDirectory, originalCreateDirectory);
    Replace("DeleteFileW", &WatchedDeleteFile, originalDeleteFile);
    Replace("RemoveDirectoryW", &WatchedRemoveDirectory, originalRemoveDirectory);
    Replace("MoveFileExW", &WatchedMoveFile, originalMoveFile);
    Replace("CopyFileW", &WatchedCopyFile, originalCopyFile);
    Replace("ReplaceFileW", &WatchedReplaceFile, originalReplaceFile);
    Replace("SetFileAttributesW", &WatchedSetFileAttributes, originalSetFileAttributes);
    Replace("GetModuleFileNameW", &WatchedGetModuleFileName, originalGetModuleFileName);
}

void FileWriteWatch::Start(const std::wstring& hostPath)
{
    written.clear();
    watchedHost = &hostPath;
    watching = true;
}

std::vector<std::wstring> FileWriteWatch::Stop()
{
    watching = false;
    watchedHost = nullptr;
    std::vector<std::wstring> paths;
    paths.swap(written);
    return paths;
}
