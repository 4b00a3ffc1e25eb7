#pragma once
// Free file functions over paths and raw Win32 handles, and FileInformation, the record of one
// path's attributes, times, size, identity and named data streams.
//
// Failures are answers (false, null, 0 or a Win32 error code), never exceptions; nothing here
// logs anything visible. ScopedFileHandle, CloseHandleIfValid and the NtQueryInformationFile
// binding come from utilexternal, on which these functions build.

#include "common/utilexternal.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The byte count that one ReadFile or WriteFile is given for a transfer of `count` bytes: the
// count itself, at most MAXDWORD.
inline DWORD TransferSize(size_t count)
{
    return count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
}

// One named data stream of a file or folder.
struct StreamEntry {
    std::wstring name;  // without the leading ':' and the ":$DATA" suffix
    int64_t size = 0;   // in bytes
};

// The attributes, times, size and identity of one path, filled by its queries.
class FileInformation {
public:
    // Stores the path and runs GetFileInformation; its answer is not kept.
    explicit FileInformation(const std::wstring& path);

    // Fills the attributes, times, size and identity; true when the path exists under exactly
    // its own last component (letter case included), else false with `error` set.
    bool GetFileInformation();
    // Refills `streams` with the named data streams that hold data; true when the OS listed them.
    bool EnumerateStreams();
    // The last-write time as seconds since 1970-01-01 UTC; 0 when it cannot be converted (a time
    // before 1970 or after 2106, the zero time of a path not found).
    uint32_t GetModifiedTime() const;

    std::wstring path;
    int32_t error = 0;  // Win32 code of the last failed query
    std::vector<StreamEntry> streams;
    uint32_t attributes = 0;
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
    uint32_t volumeSerialNumber = 0;
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = 0;
    uint32_t numberOfLinks = 0;
    uint32_t fileIndexHigh = 0;
    uint32_t fileIndexLow = 0;

private:
    bool QueryThroughHandle();
    template <typename SystemRecord>
    void CopyAttributesTimesAndSize(const SystemRecord& record);
};

// Appends the named data streams listed in a FILE_STREAM_INFORMATION buffer of `size` bytes:
// every entry whose name is longer than ":$DATA", contains ":$DATA" and whose size is not 0,
// named without its first character and its last seven. The walk stops at the buffer's end.
void ParseStreamInformation(const void* buffer, size_t size, std::vector<StreamEntry>& streams);

// Deletes the folder and everything under it; links to folders are removed, not followed.
// Answers whether the folder itself was removed.
bool DeleteFolderTree(const wchar_t* path);

// The whole file in a malloc'ed block with one NUL byte behind it (freed with free), its byte
// count (without the NUL) in sizeOut. On any failure, including a file of 4 GiB or more that one
// read cannot hold, null with sizeOut 0.
void* ReadWholeFile(const wchar_t* path, uint64_t* sizeOut);

// One blocking write or read of the count (TransferSize of it): 0 when all of it moved, the OS
// error code when the call failed, ERROR_DISK_FULL (write) or ERROR_NOT_FOUND (read) when fewer
// bytes moved.
uint32_t WriteExact(HANDLE handle, const void* buffer, size_t count);
uint32_t ReadExact(HANDLE handle, void* buffer, size_t count);

// The final, normalised DOS path of an open handle; empty on failure.
std::wstring GetFinalPathOfHandle(HANDLE handle);

// Whether something is found under the path; findData receives what was found.
bool PathExists(const std::wstring& path, WIN32_FIND_DATAW* findData);

// The file at the path opened with no access rights, shared for everything, for its identity;
// an empty holder when it cannot be opened.
ScopedFileHandle OpenForIdentity(const std::wstring& path);
// Whether two open handles are one file: the same volume serial number and file index. False
// when either cannot be queried.
bool IsSameFile(HANDLE first, HANDLE second);

// Clears the read-only attribute of the path; true when it was set and is cleared now.
bool ClearReadOnlyAttribute(const wchar_t* path);

// DeleteFileW, retried once with the read-only attribute cleared when access was denied.
bool DeleteFileClearingReadOnly(const wchar_t* path);

// The size of the file at the path; false, with sizeOut untouched, when it cannot be read.
bool GetFileSizeByPath(const wchar_t* path, uint64_t* sizeOut);

// Sets the end of the file; 0 or the OS error code.
uint32_t SetEndOfFileByHandle(HANDLE handle, uint64_t size);

// Positions the handle at the offset from the start; 0 or the OS error code.
uint32_t SeekFromStart(HANDLE handle, uint64_t offset);

// 0 when equal, else -1 or 1 by the first differing code unit (unsigned 16-bit comparison).
int CompareWideText(const wchar_t* a, const wchar_t* b);
// The C runtime's wcsncmp.
int CompareWideTextN(const wchar_t* a, const wchar_t* b, size_t count);
// Whether ":$DATA" occurs in the text.
bool IsDataStreamName(const wchar_t* text);

// The diagnostic hook of the file-information code; the messages it receives are dropped.
void LogFileInfoMessage(int category, const wchar_t* format, ...);
