#include "common/handle.h"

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
