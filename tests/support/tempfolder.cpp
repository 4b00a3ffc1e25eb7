#include "tests/support/tempfolder.h"

#include "common/fileutil.h"
#include "common/utilexternal.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<unsigned> folderCounter{0};

}  // namespace

TempFolder::TempFolder()
{
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    std::wstring root(base, length);
    if (!root.empty() && root.back() == L'\\')
        root.pop_back();
    for (;;) {
        path_ = root + L"\\quenda-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(folderCounter++);
        if (CreateDirectoryW(path_.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
}

TempFolder::~TempFolder()
{
    RemoveTree(path_);
}

std::wstring TempFolder::operator/(const std::wstring& relative) const
{
    return path_ + L"\\" + relative;
}

bool MakeFolders(const std::wstring& path)
{
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    const size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator == 0)
        return false;
    return MakeFolders(path.substr(0, separator)) && CreateDirectoryW(path.c_str(), nullptr);
}

void RemoveTree(const std::wstring& path)
{
    DeleteFolderTree(path.c_str());
}

bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return false;
    return bytes.empty() || WriteExact(file.Get(), bytes.data(), bytes.size()) == ERROR_SUCCESS;
}

std::string ReadBytes(const std::wstring& path)
{
    uint64_t size = 0;
    char* block = static_cast<char*>(ReadWholeFile(path.c_str(), &size));
    if (!block)
        return std::string();
    std::string bytes(block, static_cast<size_t>(size));
    std::free(block);
    return bytes;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::set<std::wstring> NamesIn(const std::wstring& folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.insert(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& folder)
{
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    previous_.resize(needed);
    const DWORD length = needed ? GetCurrentDirectoryW(needed, &previous_[0]) : 0;
    previous_.resize(length < needed ? length : 0);
    changed_ = !previous_.empty() && SetCurrentDirectoryW(folder.c_str());
}

ScopedCurrentDirectory::~ScopedCurrentDirectory()
{
    if (changed_)
        SetCurrentDirectoryW(previous_.c_str());
}
