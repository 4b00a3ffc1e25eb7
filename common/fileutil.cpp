#include "common/fileutil.h"

#include "common/textconv.h"
#include "common/utilexternal.h"

#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr size_t kStreamBufferStep = 1024;
constexpr int kFileInfoCategory = 2;
constexpr size_t kFinalPathBufferLength = 260;

// The stream list's suffix, and the listed name of the unnamed main stream ("::$DATA").
constexpr wchar_t kDataSuffix[] = L":$DATA";
constexpr size_t kDataSuffixLength = 6;
constexpr size_t kMainStreamNameLength = 7;

// Fixed part of a FILE_STREAM_INFORMATION entry: NextEntryOffset, StreamNameLength, StreamSize,
// StreamAllocationSize; the UTF-16 name follows.
constexpr size_t kStreamEntryHeader = 24;
constexpr size_t kStreamSizeOffset = 8;

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

// Owns a search handle of FindFirstFileW / FindFirstFileExW.
class ScopedFindHandle {
public:
    explicit ScopedFindHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedFindHandle()
    {
        if (IsValid())
            FindClose(handle_);
    }
    ScopedFindHandle(const ScopedFindHandle&) = delete;
    ScopedFindHandle& operator=(const ScopedFindHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

HANDLE FindExact(const wchar_t* path, WIN32_FIND_DATAW* found)
{
    return FindFirstFileExW(path, FindExInfoStandard, found, FindExSearchNameMatch, nullptr, 0);
}

bool IsDotEntry(const wchar_t* name)
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

bool SameLastComponent(const wchar_t* a, const wchar_t* b)
{
    return CompareWideText(FindFileName(a), FindFileName(b)) == 0;
}

}  // namespace

FileInformation::FileInformation(const std::wstring& path) : path(path)
{
    GetFileInformation();
}

// WIN32_FIND_DATAW and BY_HANDLE_FILE_INFORMATION name these fields alike.
template <typename SystemRecord>
void FileInformation::CopyAttributesTimesAndSize(const SystemRecord& record)
{
    attributes = record.dwFileAttributes;
    creationTime = record.ftCreationTime;
    lastAccessTime = record.ftLastAccessTime;
    lastWriteTime = record.ftLastWriteTime;
    sizeHigh = record.nFileSizeHigh;
    sizeLow = record.nFileSizeLow;
}

bool FileInformation::GetFileInformation()
{
    WIN32_FIND_DATAW found{};
    ScopedFindHandle search(FindExact(path.c_str(), &found));
    if (!search.IsValid()) {
        const DWORD findError = GetLastError();
        if (findError == ERROR_ACCESS_DENIED)
            return QueryThroughHandle();
        error = static_cast<int32_t>(findError);
        return false;
    }
    CopyAttributesTimesAndSize(found);
    volumeSerialNumber = 0;
    numberOfLinks = 0;
    fileIndexHigh = 0;
    fileIndexLow = 0;
    if (SameLastComponent(found.cFileName, path.c_str()))
        return true;
    error = ERROR_FILE_NOT_FOUND;
    return false;
}

// The folder above the path may not be listed while the object itself can be opened: the
// information then comes from a handle without data access, and the exact-name check from the
// handle's final path.
bool FileInformation::QueryThroughHandle()
{
    ScopedFileHandle file(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.IsValid()) {
        error = static_cast<int32_t>(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) {
        const DWORD code = GetLastError();
        LogFileInfoMessage(kFileInfoCategory,
                           L"FILE_INFO[%s]: GetFileInformationByHandle failed, error - %u",
                           path.c_str(), code);
        error = static_cast<int32_t>(code);
        return false;
    }
    CopyAttributesTimesAndSize(info);
    volumeSerialNumber = info.dwVolumeSerialNumber;
    numberOfLinks = info.nNumberOfLinks;
    fileIndexHigh = info.nFileIndexHigh;
    fileIndexLow = info.nFileIndexLow;

    const std::wstring finalPath = GetFinalPathOfHandle(file.Get());
    if (finalPath.empty()) {
        const DWORD code = GetLastError();
        LogFileInfoMessage(kFileInfoCategory, L"FILE_INFO[%s]: GetPathOnDiskByHandle failed, error - %u",
                           path.c_str(), code);
        error = static_cast<int32_t>(code);
        return false;
    }
    if (SameLastComponent(finalPath.c_str(), path.c_str()))
        return true;
    error = ERROR_FILE_NOT_FOUND;
    return false;
}

bool FileInformation::EnumerateStreams()
{
    streams.clear();
    static const NtQueryInformationFileFunction query = ResolveNtQueryInformationFile();
    if (!query)
        return false;
    // Without FILE_SHARE_DELETE, as a listing of streams should not race a deletion.
    ScopedFileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.IsValid())
        return false;
    try {
        std::vector<uint8_t> buffer;
        NTSTATUS status = kStatusBufferOverflow;
        for (size_t size = kStreamBufferStep; status == kStatusBufferOverflow; size += kStreamBufferStep) {
            buffer.assign(size, 0);
            IO_STATUS_BLOCK ioStatus{};
            status = query(file.Get(), &ioStatus, buffer.data(), static_cast<ULONG>(buffer.size()),
                           FileStreamInformation);
        }
        if (status != kStatusSuccess) {
            error = static_cast<int32_t>(GetLastError());
            return false;
        }
        file.Reset();
        ParseStreamInformation(buffer.data(), buffer.size(), streams);
        return true;
    } catch (const std::bad_alloc&) {
        error = static_cast<int32_t>(GetLastError());
        streams.clear();
        return false;
    }
}

uint32_t FileInformation::GetModifiedTime() const
{
    return FileTimeToUnixTime(lastWriteTime);
}

void ParseStreamInformation(const void* buffer, size_t size, std::vector<StreamEntry>& streams)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t offset = 0;
    while (offset < size && size - offset >= kStreamEntryHeader) {
        const uint8_t* entry = bytes + offset;
        uint32_t nextEntryOffset = 0;
        uint32_t nameBytes = 0;
        int64_t streamSize = 0;
        std::memcpy(&nextEntryOffset, entry, sizeof nextEntryOffset);
        std::memcpy(&nameBytes, entry + sizeof nextEntryOffset, sizeof nameBytes);
        std::memcpy(&streamSize, entry + kStreamSizeOffset, sizeof streamSize);
        if (nameBytes > size - offset - kStreamEntryHeader)
            break;
        const size_t nameLength = nameBytes / sizeof(wchar_t);
        if (nameLength > kMainStreamNameLength && streamSize != 0) {
            std::wstring name(nameLength, L'\0');
            std::memcpy(&name[0], entry + kStreamEntryHeader, nameLength * sizeof(wchar_t));
            if (name.find(kDataSuffix) != std::wstring::npos)
                streams.push_back({name.substr(1, nameLength - 1 - kDataSuffixLength), streamSize});
        }
        if (nextEntryOffset == 0)
            break;
        offset += nextEntryOffset;
    }
}

bool DeleteFolderTree(const wchar_t* path)
{
    if (!path)
        return false;
    const std::wstring folder(path);
    {
        // The search holds the folder open: it is closed before the folder is removed, which
        // otherwise fails or (without POSIX delete semantics) only marks it for deletion.
        WIN32_FIND_DATAW found{};
        ScopedFindHandle search(FindFirstFileW((folder + L"\\*.*").c_str(), &found));
        if (search.IsValid()) {
            do {
                const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (isFolder && IsDotEntry(found.cFileName))
                    continue;
                const std::wstring full = folder + L"\\" + found.cFileName;
                if (!isFolder)
                    DeleteFileClearingReadOnly(full.c_str());
                else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    RemoveDirectoryW(full.c_str());  // a junction or folder link: never followed
                else
                    DeleteFolderTree(full.c_str());
            } while (FindNextFileW(search.Get(), &found));
        }
    }
    return RemoveDirectoryW(path) != FALSE;
}

void* ReadWholeFile(const wchar_t* path, uint64_t* sizeOut)
{
    uint64_t ignored = 0;
    uint64_t& size = sizeOut ? *sizeOut : ignored;
    size = 0;
    ScopedFileHandle file(CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return nullptr;
    // One read of at most MAXDWORD - 1 bytes: a larger file would come back truncated.
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(file.Get(), &fileSize) || fileSize.QuadPart < 0 || fileSize.QuadPart >= MAXDWORD)
        return nullptr;
    const DWORD length = static_cast<DWORD>(fileSize.QuadPart);
    std::unique_ptr<char, FreeDeleter> block(static_cast<char*>(std::malloc(size_t{length} + 1)));
    if (!block)
        return nullptr;
    block.get()[length] = 0;
    DWORD read = 0;
    const BOOL ok = ReadFile(file.Get(), block.get(), length, &read, nullptr);
    if (read != length || (!ok && GetLastError() != ERROR_SUCCESS))
        return nullptr;
    size = length;
    return block.release();
}

uint32_t WriteExact(HANDLE handle, const void* buffer, size_t count)
{
    DWORD written = 0;
    if (!WriteFile(handle, buffer, TransferSize(count), &written, nullptr))
        return GetLastError();
    return written == count ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

uint32_t ReadExact(HANDLE handle, void* buffer, size_t count)
{
    DWORD read = 0;
    if (!ReadFile(handle, buffer, TransferSize(count), &read, nullptr))
        return GetLastError();
    return read == count ? ERROR_SUCCESS : ERROR_NOT_FOUND;
}

std::wstring GetFinalPathOfHandle(HANDLE handle)
{
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    wchar_t buffer[kFinalPathBufferLength] = {};
    const DWORD needed = GetFinalPathNameByHandleW(handle, buffer, kFinalPathBufferLength, kFlags);
    if (needed == 0)
        return std::wstring();
    if (needed <= kFinalPathBufferLength)
        return std::wstring(buffer, WideStringLengthN(buffer, kFinalPathBufferLength));
    // Too long for the first buffer: `needed` counts the characters with the terminator.
    std::unique_ptr<wchar_t[]> longBuffer(new (std::nothrow) wchar_t[needed]());
    if (!longBuffer)
        return std::wstring();
    const DWORD length = GetFinalPathNameByHandleW(handle, longBuffer.get(), needed, kFlags);
    if (length == 0 || length >= needed)
        return std::wstring();
    return std::wstring(longBuffer.get(), length);
}

bool PathExists(const std::wstring& path, WIN32_FIND_DATAW* findData)
{
    WIN32_FIND_DATAW local{};
    ScopedFindHandle search(FindExact(path.c_str(), findData ? findData : &local));
    return search.IsValid();
}

ScopedFileHandle OpenForIdentity(const std::wstring& path)
{
    return ScopedFileHandle(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
}

bool IsSameFile(HANDLE first, HANDLE second)
{
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!GetFileInformationByHandle(first, &a) || !GetFileInformationByHandle(second, &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexLow == b.nFileIndexLow &&
           a.nFileIndexHigh == b.nFileIndexHigh;
}

bool ClearReadOnlyAttribute(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

bool DeleteFileClearingReadOnly(const wchar_t* path)
{
    if (DeleteFileW(path))
        return true;
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(path) != FALSE;
}

bool GetFileSizeByPath(const wchar_t* path, uint64_t* sizeOut)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return false;
    if (sizeOut)
        *sizeOut = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return true;
}

uint32_t SetEndOfFileByHandle(HANDLE handle, uint64_t size)
{
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &info, sizeof info))
        return GetLastError();
    return ERROR_SUCCESS;
}

uint32_t SeekFromStart(HANDLE handle, uint64_t offset)
{
    LONG high = static_cast<LONG>(offset >> 32);
    // INVALID_SET_FILE_POINTER is also a real low half: only the thread's error tells.
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER)
        return GetLastError();
    return ERROR_SUCCESS;
}

int CompareWideText(const wchar_t* a, const wchar_t* b)
{
    for (;; ++a, ++b) {
        const auto left = static_cast<uint16_t>(*a);
        const auto right = static_cast<uint16_t>(*b);
        if (left != right)
            return left < right ? -1 : 1;
        if (left == 0)
            return 0;
    }
}

int CompareWideTextN(const wchar_t* a, const wchar_t* b, size_t count)
{
    return std::wcsncmp(a, b, count);
}

bool IsDataStreamName(const wchar_t* text)
{
    return text && std::wcsstr(text, kDataSuffix) != nullptr;
}

void LogFileInfoMessage(int, const wchar_t*, ...)
{
}
