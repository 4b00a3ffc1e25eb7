#include "common/handle.h"

#include "common/check.h"
#include "common/fileutil.h"
#include "common/paths.h"
#include "common/textconv.h"
#include "common/utilexternal.h"

#include <cstring>
#include <new>

static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "the byte counters are changed by interlocked operations on both architectures");

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct OpenModeRow {
    DWORD access;
    DWORD disposition;
    DWORD flags;
};

constexpr OpenModeRow kOpenModeTable[] = {
    {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
    {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
    {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL},
    {0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS},
    {GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
    {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS},
    {GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL},
};
constexpr int32_t kOpenModeCount = static_cast<int32_t>(sizeof kOpenModeTable / sizeof kOpenModeTable[0]);

// What StreamHandle::GetSize answers when the OS cannot tell the size of an opened stream.
constexpr uint64_t kUnknownStreamSize = 4294967295u;

// The size of an open stream; kUnknownStreamSize when the OS cannot tell it.
uint64_t OpenStreamSize(HANDLE stream)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(stream, &size) || size.QuadPart < 0)
        return kUnknownStreamSize;
    return static_cast<uint64_t>(size.QuadPart);
}

// Where the consistency checks of this unit report from.
constexpr char kCheckSource[] = "handle";
constexpr int kCreateOnOpenHandleLine = 410;
constexpr int kUnknownKindLine = 39;

}  // namespace

IoStatsRegistry IoStatsByThread;

CriticalSection::~CriticalSection()
{
    DestroyCriticalSection(&section_);
}

void CriticalSectionGuard::Release()
{
    if (held_) {
        LeaveCriticalSection(section_);
        held_ = false;
    }
}

void DestroyCriticalSection(CRITICAL_SECTION* section)
{
    DeleteCriticalSection(section);
}

void IoStats::AddTransfer(uint64_t written, uint64_t read)
{
    if (written == 0 && read == 0)
        return;
    if (useLock) {
        // Waits for any holder of the record's lock, then goes on at once.
        CriticalSectionGuard wait(lock);
    }
    bytesWritten.fetch_add(written);
    bytesRead.fetch_add(read);
    uint64_t unset = 0;
    firstActivityTick.compare_exchange_strong(unset, GetTickCount());
}

IoStats& IoStatsRegistry::RecordFor(uint32_t threadId)
{
    CriticalSectionGuard guard(lock);
    return records.try_emplace(threadId).first->second;
}

bool IsWritingMode(int32_t mode)
{
    return mode == kOpenModeReadWrite || mode == kOpenModeCreateReadWrite || mode == kOpenModeAppend ||
           mode == kOpenModeExistingReadWrite;
}

HANDLE OpenFileByMode(const wchar_t* path, int32_t mode, bool noBuffering)
{
    if (mode < 0 || mode >= kOpenModeCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const OpenModeRow& row = kOpenModeTable[mode];
    const DWORD flags = row.flags | (noBuffering ? FILE_FLAG_NO_BUFFERING : 0);
    const HANDLE handle = CreateFileW(path, row.access, kShareAll, nullptr, row.disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE || mode != kOpenModeAppend)
        return handle;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

QuendaHandle::QuendaHandle(const std::wstring& path) : path_(path)
{
}

QuendaHandle::~QuendaHandle() = default;

std::wstring QuendaHandle::GetName() const
{
    CriticalSectionGuard guard(lock_);
    return FindFileName(path_.c_str());
}

int64_t QuendaHandle::GetModifiedTime() const
{
    return -1;
}

uint64_t QuendaHandle::GetSize() const
{
    return 0;
}

void QuendaHandle::Close()
{
    CriticalSectionGuard guard(lock_);
    openMode_ = kOpenModeClosed;
    osHandle_.store(INVALID_HANDLE_VALUE, std::memory_order_relaxed);
    lastError_ = 0;
}

bool QuendaHandle::Flush()
{
    return false;
}

bool QuendaHandle::DeleteStreams()
{
    return false;
}

bool QuendaHandle::Create()
{
    return false;
}

bool QuendaHandle::IsDeletePending() const
{
    return false;
}

bool QuendaHandle::SetValidData(uint64_t)
{
    return true;
}

void QuendaHandle::SaveLastError()
{
    const DWORD error = GetLastError();
    CriticalSectionGuard guard(lock_);
    lastError_ = OsHandle() == INVALID_HANDLE_VALUE ? error : 0;
}

bool QuendaHandle::IsWriteMode() const
{
    CriticalSectionGuard guard(lock_);
    return IsWritingMode(openMode_);
}

int32_t QuendaHandle::GetOpenMode() const
{
    CriticalSectionGuard guard(lock_);
    return openMode_;
}

uint32_t QuendaHandle::GetLastErrorCode() const
{
    CriticalSectionGuard guard(lock_);
    return lastError_;
}

void QuendaHandle::SetExcludedFromStatistics(bool excluded)
{
    CriticalSectionGuard guard(lock_);
    excludedFromStatistics_ = excluded;
}

void QuendaHandle::OpenOsHandle(const std::wstring& name, int32_t mode, bool noBuffering)
{
    CriticalSectionGuard guard(lock_);
    osHandle_.store(OpenFileByMode(name.c_str(), mode, noBuffering), std::memory_order_relaxed);
    SaveLastError();
}

void QuendaHandle::CloseOsHandle()
{
    CriticalSectionGuard guard(lock_);
    const HANDLE handle = OsHandle();
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    QuendaHandle::Close();
}

bool QuendaHandle::SeekOsHandle(uint64_t offset)
{
    CriticalSectionGuard guard(lock_);
    const HANDLE handle = OsHandle();
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    lastError_ = SeekFromStart(handle, offset);
    return lastError_ == 0;
}

bool QuendaHandle::SetSizeOsHandle(uint64_t size)
{
    CriticalSectionGuard guard(lock_);
    const HANDLE handle = OsHandle();
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    lastError_ = SetEndOfFileByHandle(handle, size);
    return lastError_ == 0;
}

uint32_t QuendaHandle::ReadOsHandle(void* buffer, size_t count)
{
    CriticalSectionGuard guard(lock_);
    const HANDLE handle = OsHandle();
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    lastError_ = 0;
    DWORD read = 0;
    if (!ReadFile(handle, buffer, TransferSize(count), &read, nullptr))
        lastError_ = GetLastError();
    CountTransfer(0, read);
    return read;
}

uint32_t QuendaHandle::WriteOsHandle(const void* buffer, size_t count)
{
    CriticalSectionGuard guard(lock_);
    const HANDLE handle = OsHandle();
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    lastError_ = 0;
    DWORD written = 0;
    if (!WriteFile(handle, buffer, TransferSize(count), &written, nullptr))
        lastError_ = GetLastError();
    CountTransfer(written, 0);
    return written;
}

bool QuendaHandle::FlushOsHandle()
{
    CriticalSectionGuard guard(lock_);
    const HANDLE handle = OsHandle();
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

bool QuendaHandle::IsDeletePendingOsHandle() const
{
    CriticalSectionGuard guard(lock_);
    const HANDLE handle = OsHandle();
    return handle != INVALID_HANDLE_VALUE && IsDeletePendingByHandle(handle);
}

uint32_t QuendaHandle::SeekThenRead(void* buffer, size_t count, uint64_t offset)
{
    CriticalSectionGuard guard(lock_);
    return Seek(offset) ? Read(buffer, count) : 0;
}

uint32_t QuendaHandle::SeekThenWrite(const void* buffer, size_t count, uint64_t offset)
{
    CriticalSectionGuard guard(lock_);
    return Seek(offset) ? Write(buffer, count) : 0;
}

bool QuendaHandle::CopyFileOnto(const std::wstring& source, const std::wstring& name)
{
    CriticalSectionGuard guard(lock_);
    const BOOL copied = CopyFileW(source.c_str(), name.c_str(), FALSE);
    SaveLastError();
    return copied != FALSE;
}

bool QuendaHandle::CopyWholeSource(const std::wstring& source, int32_t sourceKind)
{
    CriticalSectionGuard guard(lock_);
    Open(kOpenModeCreateReadWrite, false);
    if (!IsOpen())
        return false;
    bool copied = false;
    try {
        const std::shared_ptr<QuendaHandle> sourceHandle = CreateHandleForPath(source, sourceKind);
        sourceHandle->Open(kOpenModeRead, false);
        // One read carries the whole source: an empty source, a size that the OS could not tell
        // and one of 4 GiB or more cannot be copied.
        const uint64_t size = sourceHandle->GetSize();
        if (size != 0 && size < kUnknownStreamSize) {
            const auto length = static_cast<size_t>(size);
            std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
            copied = buffer && sourceHandle->Read(buffer.get(), length) == length &&
                     Write(buffer.get(), length) == length && Flush();
        }
    } catch (const std::bad_alloc&) {
        copied = false;
    }
    Close();
    return copied;
}

bool QuendaHandle::DeleteByName(const std::wstring& name)
{
    CriticalSectionGuard guard(lock_);
    const BOOL deleted = DeleteFileW(name.c_str());
    SaveLastError();
    return deleted != FALSE;
}

void QuendaHandle::CountTransfer(uint64_t written, uint64_t read) const
{
    if (excludedFromStatistics_)
        return;
    try {
        IoStatsByThread.RecordFor(GetCurrentThreadId()).AddTransfer(written, read);
    } catch (const std::bad_alloc&) {
        // A thread without a record goes uncounted.
    }
}

FileHandle::FileHandle(const std::wstring& path) : QuendaHandle(path)
{
}

FileHandle::~FileHandle()
{
    FileHandle::Close();
}

bool FileHandle::Seek(uint64_t offset)
{
    return SeekOsHandle(offset);
}

bool FileHandle::SetSize(uint64_t size)
{
    return SetSizeOsHandle(size);
}

int64_t FileHandle::GetModifiedTime() const
{
    CriticalSectionGuard guard(lock_);
    return FileInformation(path_).GetModifiedTime();
}

uint64_t FileHandle::GetSize() const
{
    CriticalSectionGuard guard(lock_);
    uint64_t size = 0;
    GetFileSizeByPath(path_.c_str(), &size);
    return size;
}

bool FileHandle::Open(int32_t mode, bool noBuffering)
{
    CriticalSectionGuard guard(lock_);
    Close();
    openMode_ = mode;
    noBuffering_ = noBuffering;
    OpenOsHandle(path_, mode, noBuffering);
    // A read-only file refuses writing modes: clear the attribute for good and try again.
    if (IsWritingMode(mode) && lastError_ == ERROR_ACCESS_DENIED && ClearReadOnlyAttribute(path_.c_str()))
        OpenOsHandle(path_, mode, noBuffering);
    return lastError_ == 0;
}

void FileHandle::Close()
{
    CloseOsHandle();
}

bool FileHandle::IsOpen() const
{
    return OsHandle() != INVALID_HANDLE_VALUE;
}

uint32_t FileHandle::Read(void* buffer, size_t count)
{
    return ReadOsHandle(buffer, count);
}

uint32_t FileHandle::ReadAt(void* buffer, size_t count, uint64_t offset)
{
    return SeekThenRead(buffer, count, offset);
}

uint32_t FileHandle::Write(const void* buffer, size_t count)
{
    return WriteOsHandle(buffer, count);
}

uint32_t FileHandle::WriteAt(const void* buffer, size_t count, uint64_t offset)
{
    return SeekThenWrite(buffer, count, offset);
}

bool FileHandle::Flush()
{
    return FlushOsHandle();
}

bool FileHandle::CopyFrom(const std::wstring& source, int32_t kind)
{
    CriticalSectionGuard guard(lock_);
    if (kind == kHandleKindFile)
        return CopyFileOnto(source, path_);
    if (kind == kHandleKindStream)
        return CopyWholeSource(source, kHandleKindStream);
    return false;
}

bool FileHandle::Delete(bool)
{
    return DeleteByName(path_);
}

bool FileHandle::DeleteStreams()
{
    CriticalSectionGuard guard(lock_);
    FileInformation information(path_);
    if (!information.EnumerateStreams())
        return true;
    bool allDeleted = true;
    for (const StreamEntry& stream : information.streams) {
        PathVector streamPath;
        streamPath.Assign((path_ + L"\\" + stream.name).c_str());
        if (!CreateHandle(streamPath, kHandleKindStream)->Delete(false))
            allDeleted = false;
    }
    return allDeleted;
}

bool FileHandle::Create()
{
    CriticalSectionGuard guard(lock_);
    ConsistencyCheck(!IsOpen(), kCheckSource, kCreateOnOpenHandleLine);
    if (!Open(kOpenModeCreateReadWrite, false))
        return false;
    Close();
    return true;
}

bool FileHandle::IsDeletePending() const
{
    return IsDeletePendingOsHandle();
}

bool FileHandle::SetValidData(uint64_t length)
{
    CriticalSectionGuard guard(lock_);
    if (!IsOpen() || !SetSize(length))
        return false;
    if (!SetFileValidData(OsHandle(), static_cast<LONGLONG>(length))) {
        lastError_ = GetLastError();
        return false;
    }
    return true;
}

int32_t FileHandle::GetKind() const
{
    return kHandleKindFile;
}

bool DatalessFileHandle::Seek(uint64_t)
{
    return false;
}

bool DatalessFileHandle::SetSize(uint64_t)
{
    return false;
}

uint64_t DatalessFileHandle::GetSize() const
{
    return 0;
}

uint32_t DatalessFileHandle::Read(void*, size_t)
{
    return 0;
}

uint32_t DatalessFileHandle::ReadAt(void*, size_t, uint64_t)
{
    return 0;
}

uint32_t DatalessFileHandle::Write(const void*, size_t)
{
    return 0;
}

uint32_t DatalessFileHandle::WriteAt(const void*, size_t, uint64_t)
{
    return 0;
}

bool DatalessFileHandle::Flush()
{
    return false;
}

bool DatalessFileHandle::CopyFrom(const std::wstring&, int32_t)
{
    return false;
}

bool FolderHandle::Delete(bool recursive)
{
    CriticalSectionGuard guard(lock_);
    const bool deleted = recursive ? DeleteFolderTree(path_.c_str()) : RemoveDirectoryW(path_.c_str()) != FALSE;
    SaveLastError();
    return deleted;
}

bool FolderHandle::Create()
{
    CriticalSectionGuard guard(lock_);
    // The trailing backslash makes the walk create the last folder too.
    const bool created = CreateDirectoryTree((path_ + L"\\").c_str());
    if (!created)
        SaveLastError();
    return created;
}

int32_t FolderHandle::GetKind() const
{
    return kHandleKindFolder;
}

uint32_t SymlinkHandle::Write(const void* buffer, size_t count)
{
    CriticalSectionGuard guard(lock_);
    target_.clear();
    if (buffer) {
        const auto* text = static_cast<const wchar_t*>(buffer);
        target_.assign(text, WideStringLengthN(text, count / sizeof(wchar_t)));
    }
    return static_cast<uint32_t>(target_.size());
}

bool SymlinkHandle::Create()
{
    return true;
}

int32_t SymlinkHandle::GetKind() const
{
    return kHandleKindSymlink;
}

std::wstring SymlinkHandle::GetTarget() const
{
    CriticalSectionGuard guard(lock_);
    return target_;
}

StreamHandle::StreamHandle(const PathVector& path) : QuendaHandle(path.Join(path.separator))
{
    CriticalSectionGuard guard(lock_);
    if (path.empty())
        return;
    streamName_ = path.back();
    PathVector host(path);
    host.pop_back();
    hostPath_ = host.Join(path.separator);
}

StreamHandle::~StreamHandle()
{
    StreamHandle::Close();
}

bool StreamHandle::Seek(uint64_t offset)
{
    return SeekOsHandle(offset);
}

bool StreamHandle::SetSize(uint64_t size)
{
    CriticalSectionGuard guard(lock_);
    return IsWritingMode(openMode_) && SetSizeOsHandle(size);
}

std::wstring StreamHandle::GetName() const
{
    return streamName_;
}

uint64_t StreamHandle::GetSize() const
{
    CriticalSectionGuard guard(lock_);
    // Open for reading, the handle is what the query would open: the same stream with the same
    // access and sharing. The readers of the records ask right after their open.
    if (openMode_ == kOpenModeRead && OsHandle() != INVALID_HANDLE_VALUE)
        return OpenStreamSize(OsHandle());
    ScopedFileHandle stream(CreateFileW(GetFullName().c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stream.IsValid())
        return 0;
    return OpenStreamSize(stream.Get());
}

bool StreamHandle::Open(int32_t mode, bool noBuffering)
{
    CriticalSectionGuard guard(lock_);
    Close();
    openMode_ = mode;
    OpenOsHandle(GetFullName(), mode, noBuffering);
    return lastError_ == 0;
}

void StreamHandle::Close()
{
    CloseOsHandle();
}

bool StreamHandle::IsOpen() const
{
    CriticalSectionGuard guard(lock_);
    return OsHandle() != INVALID_HANDLE_VALUE;
}

uint32_t StreamHandle::Read(void* buffer, size_t count)
{
    return ReadOsHandle(buffer, count);
}

uint32_t StreamHandle::ReadAt(void* buffer, size_t count, uint64_t offset)
{
    return SeekThenRead(buffer, count, offset);
}

uint32_t StreamHandle::Write(const void* buffer, size_t count)
{
    CriticalSectionGuard guard(lock_);
    if (!IsWritingMode(openMode_) || count == 0)
        return 0;
    return WriteOsHandle(buffer, count);
}

uint32_t StreamHandle::WriteAt(const void* buffer, size_t count, uint64_t offset)
{
    return SeekThenWrite(buffer, count, offset);
}

bool StreamHandle::Flush()
{
    return FlushOsHandle();
}

bool StreamHandle::CopyFrom(const std::wstring& source, int32_t kind)
{
    CriticalSectionGuard guard(lock_);
    if (kind == kHandleKindFile)
        return CopyFileOnto(source, GetFullName());
    return CopyWholeSource(source, kind);
}

bool StreamHandle::Delete(bool)
{
    return DeleteByName(GetFullName());
}

bool StreamHandle::IsDeletePending() const
{
    return IsDeletePendingOsHandle();
}

int32_t StreamHandle::GetKind() const
{
    return kHandleKindStream;
}

std::wstring StreamHandle::GetFullName() const
{
    return hostPath_ + L":" + streamName_;
}

std::shared_ptr<QuendaHandle> CreateHandle(const PathVector& path, int32_t kind)
{
    const std::wstring joined = path.Join(path.separator);
    switch (kind) {
    case kHandleKindFile:
    case kHandleKindFileAlias:
        return std::make_shared<FileHandle>(joined);
    case kHandleKindFolder:
        return std::make_shared<FolderHandle>(joined);
    case kHandleKindSymlink:
        return std::make_shared<SymlinkHandle>(joined);
    case kHandleKindStream:
        // Joined and split again: the stream's components are those of the joined text.
        return std::make_shared<StreamHandle>(PathVector(joined.c_str()));
    default:
        // An unknown kind is a caller's fault; report it and go on with a file handle.
        ReportConsistencyFailure(kCheckSource, kUnknownKindLine);
        return std::make_shared<FileHandle>(joined);
    }
}

std::shared_ptr<QuendaHandle> CreateHandleForPath(const std::wstring& path, int32_t kind)
{
    return CreateHandle(PathVector(path.c_str()), kind);
}

wchar_t* CopyWideText(wchar_t* destination, size_t capacity, const wchar_t* source)
{
    if (capacity == 0)
        return destination;
    const size_t length = source ? WideStringLengthN(source, capacity - 1) : 0;
    if (length != 0)
        std::memcpy(destination, source, length * sizeof(wchar_t));
    destination[length] = L'\0';
    return destination;
}

bool AnswerFalse()
{
    return false;
}
