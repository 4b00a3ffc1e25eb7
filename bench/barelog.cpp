/*
 * Appends stamped UTF-16 lines to a log file, with a fixed chain of system calls around the write.
 * The constructor builds the tag, creates the mutex and opens the file before it writes the start
 * line, because Write needs all three. Line and the destructor go through the same Write, so the
 * end line has to precede closing the handle. BareLogSwitchOn stands apart: it reads the registry
 * and leaves acting on the answer to its caller.
 */
#include "bench/barelog.h"

#include <winternl.h>

#include <string>

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Marveth\\Quenda";
constexpr ULONGLONG kSecondsFrom1601To1970 = 11644473600ULL;
constexpr int kFileStandardInformationClass = 5;
constexpr int kFileInternalInformationClass = 6;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// NtQueryInformationFile fills this as raw bytes, so field order and sizes must keep matching the
// system's layout.
struct StandardInformation {
    LARGE_INTEGER allocationSize;
    LARGE_INTEGER endOfFile;
    ULONG numberOfLinks;
    BOOLEAN deletePending;
    BOOLEAN directory;
};

using QueryInformationFile = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
using TimeToSeconds = BOOLEAN(NTAPI*)(const LARGE_INTEGER*, ULONG*);

template <class Function>
Function NtdllFunction(const char* name)
{
    // ntdll.dll is mapped into every Windows process, so its handle can be looked up without
    // loading it.
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// The local time of now, to the second, as "2026-01-02 03:04:05.000", made by the same calls as
// the DLLs' time stamps.
std::wstring TimeStamp()
{
    static const TimeToSeconds toSeconds = NtdllFunction<TimeToSeconds>("RtlTimeToSecondsSince1970");
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME fileTime;
    SystemTimeToFileTime(&now, &fileTime);
    LARGE_INTEGER time;
    time.LowPart = fileTime.dwLowDateTime;
    time.HighPart = static_cast<LONG>(fileTime.dwHighDateTime);
    ULONG seconds = 0;
    toSeconds(&time, &seconds);
    // Back to 100-nanosecond units since 1601; the fraction of the second is already gone, hence
    // the fixed .000 at the end of the stamp. The 64-bit constant keeps the sum from wrapping at
    // 32 bits.
    const ULONGLONG units = (seconds + kSecondsFrom1601To1970) * 10000000ULL;
    fileTime.dwLowDateTime = static_cast<DWORD>(units);
    fileTime.dwHighDateTime = static_cast<DWORD>(units >> 32);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    FileTimeToSystemTime(&fileTime, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    char text[96] = {};
    const int dateLength = GetDateFormatA(LOCALE_USER_DEFAULT, 0, &local, "yyyy'-'MM'-'dd", text, 48);
    // The returned length counts the terminator: 2026-01-02 gives 11, so text[10] becomes the
    // space and the time starts at text + 11.
    if (dateLength > 0)
        text[dateLength - 1] = ' ';
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &local, "HH':'mm':'ss'",
                   text + (dateLength > 0 ? dateLength : 0), 48);
    std::wstring stamp(text, text + lstrlenA(text));
    return stamp + L".000";
}

// The status is not passed on, so callers hand in zeroed buffers.
void QueryFile(HANDLE file, void* information, ULONG size, int informationClass)
{
    static const QueryInformationFile query = NtdllFunction<QueryInformationFile>("NtQueryInformationFile");
    IO_STATUS_BLOCK status{};
    query(file, &status, information, size, informationClass);
}

}  // namespace

BareLog::BareLog(const std::wstring& path) : path_(path)
{
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::wstring programPath = program;
    // For C:\bench\run.exe in process 42 the tag is run.exe:42; without a separator, npos + 1 is 0
    // and the whole name stays.
    tag_ = programPath.substr(programPath.find_last_of(L"\\/") + 1) + L":" +
           std::to_wstring(GetCurrentProcessId());
    // A mutex of its own, not the DLLs' one, so that the two sides never wait for each other.
    const std::wstring mutexName = L"Local\\QuendaBenchLog:" + std::to_wstring(GetCurrentProcessId());
    writers_ = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    // Append access without FILE_WRITE_DATA makes writes land at the end of the file. Sharing
    // everything, deletion included, lets others write to or rename the file meanwhile.
    file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsOpen())
        return;
    QueryFile(file_, &fileIndex_, sizeof(fileIndex_), kFileInternalInformationClass);
    Write(L"=== start ===");
}

BareLog::~BareLog()
{
    if (!IsOpen())
        return;
    Write(L"==== end ====");
    CloseHandle(file_);
    if (writers_)
        CloseHandle(writers_);
}

void BareLog::Line(const std::wstring& message)
{
    if (IsOpen())
        Write(message.c_str());
}

void BareLog::Write(const wchar_t* message)
{
    const std::wstring line = TimeStamp() + L" (" + tag_ + L") " + message + L"\r\n";
    // The writers' mutex between processes; the rotation check below takes it once more.
    WaitForSingleObject(writers_, INFINITE);
    // Whether the log path still names the open file (another process may have rotated it).
    HANDLE atPath = CreateFileW(path_.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (atPath != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER index{};
        QueryFile(atPath, &index, sizeof(index), kFileInternalInformationClass);
        CloseHandle(atPath);
    }
    StandardInformation information{};
    QueryFile(file_, &information, sizeof(information), kFileStandardInformationClass);
    if (!information.deletePending) {
        DWORD written = 0;
        WriteFile(file_, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
        FlushFileBuffers(file_);
        // A Windows mutex can be taken again by the thread that owns it, so this does not block,
        // but it needs a release of its own besides the outer one.
        WaitForSingleObject(writers_, INFINITE);
        LARGE_INTEGER size{};
        GetFileSizeEx(file_, &size);
        ReleaseMutex(writers_);
    }
    ReleaseMutex(writers_);
}

bool BareLogSwitchOn()
{
    HKEY key = nullptr;
    // Starts as on, so any failed read leaves logging on, including a value of more than four
    // bytes, which ends in ERROR_MORE_DATA.
    DWORD value = 1;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        DWORD data = 0;
        DWORD type = 0;
        DWORD size = sizeof(data);
        if (RegQueryValueExW(key, L"ShellExtLog", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD)
            value = data;
        RegCloseKey(key);
    }
    return value != 0;
}
