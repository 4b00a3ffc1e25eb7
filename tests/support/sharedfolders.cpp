#include "tests/support/sharedfolders.h"

#include "common/utilexternal.h"
#include "tests/support/tempfolder.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

namespace {

std::string EncodeText(const std::string& text)
{
    return std::to_string(text.size()) + ":" + text;
}

std::wstring ParentOf(const std::wstring& path)
{
    const size_t separator = path.find_last_of(L'\\');
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

bool MakeParent(const std::wstring& path)
{
    const std::wstring parent = ParentOf(path);
    return parent.empty() || MakeFolders(parent);
}

}  // namespace

BencodedRecord& BencodedRecord::Int(const std::string& key, int64_t value)
{
    entries_.emplace_back(key, "i" + std::to_string(value) + "e");
    return *this;
}

BencodedRecord& BencodedRecord::Text(const std::string& key, const std::string& utf8)
{
    entries_.emplace_back(key, EncodeText(utf8));
    return *this;
}

std::string BencodedRecord::Bytes() const
{
    auto sorted = entries_;
    std::sort(sorted.begin(), sorted.end());
    std::string bytes = "d";
    for (const auto& [key, value] : sorted)
        bytes += EncodeText(key) + value;
    return bytes + "e";
}

std::string IdentityRecord::Bytes() const
{
    BencodedRecord record;
    if (type)
        record.Int("type", *type);
    if (mode)
        record.Int("mode", *mode);
    if (owner)
        record.Text("owner", *owner);
    if (disableRemoveFromAllDevices)
        record.Int("disable_remove_from_all_devices", *disableRemoveFromAllDevices);
    return record.Bytes();
}

std::string StatusRecord::Bytes() const
{
    BencodedRecord record;
    if (status)
        record.Int("lqa_status", *status);
    if (type)
        record.Int("lqa_type", *type);
    return record.Bytes();
}

std::string DownloadNumberBytes(uint64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

bool WriteStream(const std::wstring& file, const wchar_t* stream, const std::string& bytes)
{
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES && !WriteBytes(file, ""))
        return false;
    return WriteBytes(file + L":" + stream, bytes);
}

SparseStream::SparseStream(const std::wstring& file, const wchar_t* stream, const std::string& head,
                           uint64_t size)
    : path_(file + L":" + stream)
{
    if (!WriteStream(file, stream, head))
        return;
    ScopedFileHandle handle(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.IsValid())
        return;
    // Windows would reserve the whole size of a file that is not sparse; Wine keeps the hole
    // sparse on its own and may refuse the request.
    DWORD returned = 0;
    DeviceIoControl(handle.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    LARGE_INTEGER actual{};
    made_ = SetFilePointerEx(handle.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(handle.Get()) &&
            GetFileSizeEx(handle.Get(), &actual) && actual.QuadPart == end.QuadPart;
}

SparseStream::~SparseStream()
{
    DeleteFileW(path_.c_str());
}

std::wstring MarkerFilePath(const std::wstring& root)
{
    return root + L"\\.quenda\\ID";
}

bool MakeSharedFolderMarker(const std::wstring& root)
{
    return MakeFolders(root + L"\\.quenda") && WriteBytes(MarkerFilePath(root), "");
}

bool MakeSharedFolder(const std::wstring& root, const std::string& identityBytes, const wchar_t* stream)
{
    return MakeSharedFolderMarker(root) && WriteStream(MarkerFilePath(root), stream, identityBytes);
}

bool MakeSharedFolder(const std::wstring& root, const IdentityRecord& identity, const wchar_t* stream)
{
    return MakeSharedFolder(root, identity.Bytes(), stream);
}

bool MakePlaceholder(const std::wstring& path)
{
    return MakeParent(path) && WriteBytes(path, "");
}

bool MakePlaceholder(const std::wstring& path, const wchar_t* stream, const std::string& bytes)
{
    return MakePlaceholder(path) && WriteStream(path, stream, bytes);
}

bool MakeFile(const std::wstring& path, const std::string& content)
{
    return MakeParent(path) && WriteBytes(path, content);
}
