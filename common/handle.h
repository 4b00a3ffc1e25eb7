#pragma once
// The handle family: one polymorphic interface, QuendaHandle, over the file-system objects the
// system touches (files, folders, symbolic links, alternate data streams), the table-driven
// opener behind it, per-thread I/O statistics, and the scoped critical-section lock that every
// subsystem uses.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class PathVector;

// A Win32 critical section owned by the object: initialised on construction, deleted on
// destruction. Critical sections are recursive: the owning thread may enter again.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Locking does not change what the section guards, so a const owner may lock it.
    CRITICAL_SECTION* Get() const { return &section_; }

private:
    mutable CRITICAL_SECTION section_;
};

// Holds a critical section from construction until Release or destruction.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION* section) : section_(section), held_(true)
    {
        EnterCriticalSection(section_);
    }
    explicit CriticalSectionGuard(const CriticalSection& section) : CriticalSectionGuard(section.Get()) {}
    ~CriticalSectionGuard() { Release(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

    // Leaves the section early; does nothing when it is no longer held.
    void Release();

private:
    CRITICAL_SECTION* section_;
    bool held_;
};

// DeleteCriticalSection of the section passed.
void DestroyCriticalSection(CRITICAL_SECTION* section);

// The I/O record of one thread: the bytes its counted transfers moved.
struct IoStats {
    // Counts one transfer; nothing happens when both counts are 0. When `useLock` is set, the
    // count first waits for any holder of `lock`.
    void AddTransfer(uint64_t written, uint64_t read);

    CriticalSection lock;
    std::atomic<uint64_t> bytesWritten{0};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<uint64_t> firstActivityTick{0};  // GetTickCount of the first counted transfer
    bool useLock = false;
};

// The I/O records of the threads that made counted transfers, by Win32 thread id. A record is
// made on its thread's first counted transfer and stays until the module unloads.
struct IoStatsRegistry {
    // The thread's record, made when there is none (may throw std::bad_alloc).
    IoStats& RecordFor(uint32_t threadId);

    CriticalSection lock;
    std::map<uint32_t, IoStats> records;
};

extern IoStatsRegistry IoStatsByThread;

// Open modes: rows of the table that OpenFileByMode reads. Every row shares read, write and
// delete access with others.
constexpr int32_t kOpenModeClosed = -1;           // the open mode of a handle that is closed
constexpr int32_t kOpenModeRead = 0;              // read an existing object
constexpr int32_t kOpenModeReadWrite = 1;         // read and write, open or create
constexpr int32_t kOpenModeCreateReadWrite = 2;   // read and write, create or truncate
constexpr int32_t kOpenModeMetadata = 3;          // no data access, for metadata; folders too
constexpr int32_t kOpenModeAppend = 4;            // write, open or create, positioned at the end
constexpr int32_t kOpenModeExistingReadWrite = 5; // read and write an existing object, folders too
constexpr int32_t kOpenModeCreateNew = 6;         // read and write a new object only

// Whether the mode writes: 1, 2, 4 and 5 (not 6).
bool IsWritingMode(int32_t mode);

// CreateFileW by the mode's row, with FILE_FLAG_NO_BUFFERING when asked; the append mode is
// positioned at the end. INVALID_HANDLE_VALUE on failure (and for a mode outside the table), with
// the thread's last error telling the cause.
HANDLE OpenFileByMode(const wchar_t* path, int32_t mode, bool noBuffering);

// Handle kinds: the number passed to the factory and answered by GetKind.
constexpr int32_t kHandleKindFile = 1;
constexpr int32_t kHandleKindFolder = 2;
constexpr int32_t kHandleKindSymlink = 3;
constexpr int32_t kHandleKindFileAlias = 4;  // made as a file handle, whose kind is 1
constexpr int32_t kHandleKindStream = 5;

// The abstract handle of one file-system object. It owns at most one OS handle, remembers the
// mode of its last Open and the Win32 error of its last failed operation, and holds its own
// (recursive) lock for the whole of each operation, so that an operation is atomic with respect
// to the others on the same handle. Handles are made by CreateHandle / CreateHandleForPath and
// held by std::shared_ptr<QuendaHandle>. Failures are answers (false, 0, -1), never exceptions.
class QuendaHandle {
public:
    explicit QuendaHandle(const std::wstring& path);
    virtual ~QuendaHandle();
    QuendaHandle(const QuendaHandle&) = delete;
    QuendaHandle& operator=(const QuendaHandle&) = delete;

    // Positions the open handle at the offset from the start.
    virtual bool Seek(uint64_t offset) = 0;
    // Sets the end of the open object.
    virtual bool SetSize(uint64_t size) = 0;
    // The last component of the path (empty when it ends with a separator).
    virtual std::wstring GetName() const;
    // Seconds since 1970 of the last write; -1 for the kinds that do not know it.
    virtual int64_t GetModifiedTime() const;
    // Size in bytes, also while closed.
    virtual uint64_t GetSize() const;
    // Closes, then opens in the mode (0 to 6); true when the object is open afterwards.
    virtual bool Open(int32_t mode, bool noBuffering) = 0;
    // Ends closed: open mode -1, no OS handle, last error 0.
    virtual void Close();
    virtual bool IsOpen() const = 0;
    // One OS call moving at most MAXDWORD bytes; answers the count moved.
    virtual uint32_t Read(void* buffer, size_t count) = 0;
    virtual uint32_t ReadAt(void* buffer, size_t count, uint64_t offset) = 0;
    virtual uint32_t Write(const void* buffer, size_t count) = 0;
    virtual uint32_t WriteAt(const void* buffer, size_t count, uint64_t offset) = 0;
    virtual bool Flush();
    // Copies a file (kind 1) or another object of the given kind into this object.
    virtual bool CopyFrom(const std::wstring& source, int32_t kind) = 0;
    virtual bool Delete(bool recursive) = 0;
    // Deletes the object's named data streams.
    virtual bool DeleteStreams();
    // Creates the object on disk.
    virtual bool Create();
    // Whether the open object is marked for deletion.
    virtual bool IsDeletePending() const;
    // Sets the size and the valid data length of the open object.
    virtual bool SetValidData(uint64_t length);
    virtual int32_t GetKind() const = 0;

    // Last error := the thread's last error while no OS handle is open, else 0.
    void SaveLastError();
    // Whether the open mode is one of the writing modes.
    bool IsWriteMode() const;

    const std::wstring& GetPath() const { return path_; }
    int32_t GetOpenMode() const;
    uint32_t GetLastErrorCode() const;
    // Every handle starts excluded from IoStatsByThread; while it is not, Read and Write count
    // their transfers into the calling thread's record.
    void SetExcludedFromStatistics(bool excluded);

protected:
    HANDLE OsHandle() const { return osHandle_.load(std::memory_order_relaxed); }

    // The operations that FileHandle and StreamHandle share, on the OS handle and the fields;
    // each takes the lock.
    void OpenOsHandle(const std::wstring& name, int32_t mode, bool noBuffering);
    void CloseOsHandle();
    bool SeekOsHandle(uint64_t offset);
    bool SetSizeOsHandle(uint64_t size);
    uint32_t ReadOsHandle(void* buffer, size_t count);
    uint32_t WriteOsHandle(const void* buffer, size_t count);
    bool FlushOsHandle();
    bool IsDeletePendingOsHandle() const;
    // Seek, then Read or Write, through the virtual operations.
    uint32_t SeekThenRead(void* buffer, size_t count, uint64_t offset);
    uint32_t SeekThenWrite(const void* buffer, size_t count, uint64_t offset);
    // CopyFileW of the source onto the name, overwriting; SaveLastError.
    bool CopyFileOnto(const std::wstring& source, const std::wstring& name);
    // Creates or truncates this object and fills it with one read of the whole source, opened
    // as a handle of the given kind. The target stays created when the copy fails.
    bool CopyWholeSource(const std::wstring& source, int32_t sourceKind);
    // DeleteFileW of the name; SaveLastError.
    bool DeleteByName(const std::wstring& name);

    const std::wstring path_;
    CriticalSection lock_;
    int32_t openMode_ = kOpenModeClosed;
    uint32_t lastError_ = 0;
    bool noBuffering_ = false;

private:
    void CountTransfer(uint64_t written, uint64_t read) const;

    // Read without the lock by FileHandle::IsOpen.
    std::atomic<HANDLE> osHandle_{INVALID_HANDLE_VALUE};
    bool excludedFromStatistics_ = true;
};

// A regular file. Its Open clears a read-only attribute that refuses a writing mode and tries
// once more; the attribute is not put back.
class FileHandle : public QuendaHandle {
public:
    explicit FileHandle(const std::wstring& path);
    ~FileHandle() override;

    bool Seek(uint64_t offset) override;
    bool SetSize(uint64_t size) override;
    int64_t GetModifiedTime() const override;
    uint64_t GetSize() const override;
    bool Open(int32_t mode, bool noBuffering) override;
    void Close() override;
    bool IsOpen() const override;
    uint32_t Read(void* buffer, size_t count) override;
    uint32_t ReadAt(void* buffer, size_t count, uint64_t offset) override;
    uint32_t Write(const void* buffer, size_t count) override;
    uint32_t WriteAt(const void* buffer, size_t count, uint64_t offset) override;
    bool Flush() override;
    // Kind 1: CopyFileW; kind 5: the whole stream (its file's path, a backslash and its name).
    bool CopyFrom(const std::wstring& source, int32_t kind) override;
    // DeleteFileW of the path; the flag is ignored.
    bool Delete(bool recursive) override;
    bool DeleteStreams() override;
    // Creates or truncates the file and closes it; the handle must be closed.
    bool Create() override;
    bool IsDeletePending() const override;
    bool SetValidData(uint64_t length) override;
    int32_t GetKind() const override;
};

// The file kinds that move no data: seeking, resizing, transfers, flushing and copying refuse,
// and the size is 0.
class DatalessFileHandle : public FileHandle {
public:
    using FileHandle::FileHandle;

    bool Seek(uint64_t offset) override;
    bool SetSize(uint64_t size) override;
    uint64_t GetSize() const override;
    uint32_t Read(void* buffer, size_t count) override;
    uint32_t ReadAt(void* buffer, size_t count, uint64_t offset) override;
    uint32_t Write(const void* buffer, size_t count) override;
    uint32_t WriteAt(const void* buffer, size_t count, uint64_t offset) override;
    bool Flush() override;
    bool CopyFrom(const std::wstring& source, int32_t kind) override;
};

// A folder: Create makes it with every missing parent, Delete removes it (with its contents when
// recursive).
class FolderHandle : public DatalessFileHandle {
public:
    using DatalessFileHandle::DatalessFileHandle;

    bool Delete(bool recursive) override;
    bool Create() override;
    int32_t GetKind() const override;
};

// A symbolic link. Write stores the link's target text; Create makes nothing on disk.
class SymlinkHandle : public DatalessFileHandle {
public:
    using DatalessFileHandle::DatalessFileHandle;

    // Takes the buffer as a wide text, read up to its NUL and at most `count` bytes; answers the
    // target's length in characters.
    uint32_t Write(const void* buffer, size_t count) override;
    bool Create() override;
    int32_t GetKind() const override;

    std::wstring GetTarget() const;

private:
    std::wstring target_;
};

// An alternate data stream, addressed as its host's path, a backslash and the stream's name, and
// opened by the OS name: the host path, a colon and the stream's name.
class StreamHandle : public QuendaHandle {
public:
    // The last component of the vector is the stream's name, the others its host's path.
    explicit StreamHandle(const PathVector& path);
    ~StreamHandle() override;

    bool Seek(uint64_t offset) override;
    // Only while open in a writing mode.
    bool SetSize(uint64_t size) override;
    // The stream's name.
    std::wstring GetName() const override;
    // While open for reading, read from that OS handle; otherwise through an OS handle of its
    // own, also while closed: 0 when the stream cannot be opened, 4294967295 when the OS cannot
    // tell its size.
    uint64_t GetSize() const override;
    // Opens the OS name; no read-only retry.
    bool Open(int32_t mode, bool noBuffering) override;
    void Close() override;
    bool IsOpen() const override;
    uint32_t Read(void* buffer, size_t count) override;
    uint32_t ReadAt(void* buffer, size_t count, uint64_t offset) override;
    // Only while open in a writing mode, and never for 0 bytes.
    uint32_t Write(const void* buffer, size_t count) override;
    uint32_t WriteAt(const void* buffer, size_t count, uint64_t offset) override;
    bool Flush() override;
    // Kind 1: CopyFileW of the file into the stream; other kinds: the whole object of that kind.
    bool CopyFrom(const std::wstring& source, int32_t kind) override;
    // DeleteFileW of the OS name.
    bool Delete(bool recursive) override;
    bool IsDeletePending() const override;
    int32_t GetKind() const override;

    // The name under which the OS opens the stream: host path, ':' and stream name.
    std::wstring GetFullName() const;

private:
    std::wstring streamName_;
    std::wstring hostPath_;
};

// A handle of the kind for the path's components joined: 1 and 4 file, 2 folder, 3 symbolic
// link, 5 stream. Any other kind writes the consistency-check message and answers a file handle.
std::shared_ptr<QuendaHandle> CreateHandle(const PathVector& path, int32_t kind);
// CreateHandle of the path's PathVector.
std::shared_ptr<QuendaHandle> CreateHandleForPath(const std::wstring& path, int32_t kind);

// Copies a wide text, terminator included, into a buffer of `capacity` characters, cut to fit
// and always terminated (nothing is written when the capacity is 0); answers the buffer.
wchar_t* CopyWideText(wchar_t* destination, size_t capacity, const wchar_t* source);
// Answers false.
bool AnswerFalse();
