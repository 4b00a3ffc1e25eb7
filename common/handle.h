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
