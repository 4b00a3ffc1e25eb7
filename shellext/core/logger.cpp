#include "shellext/core/logger.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>

#include "common/fileutil.h"
#include "common/handle.h"
#include "common/strfmt.h"
#include "common/textconv.h"
#include "common/utilexternal.h"
#include "shellext/core/module.h"

Logger* LoggerInstance = nullptr;
CriticalSection LoggerLock;

namespace {

constexpr wchar_t kStartMessage[] = L"=== start ===";
constexpr wchar_t kEndMessage[] = L"==== end ====";

// Append access without FILE_WRITE_DATA: every write lands at the end of the file as it is at that
// moment, whatever other processes have appended since this one opened it.
constexpr DWORD kLogFileAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// How long a logger waits for another process to finish its line or its rotation.
constexpr DWORD kWritersWaitMilliseconds = 1000;

// Opens or creates the log file for appending, shared for reading, writing and deleting. A
// read-only file refuses that: its attribute is cleared for good and the open is tried again.
ScopedFileHandle OpenForAppending(const std::wstring& path)
{
    const auto open = [&path] {
        return ScopedFileHandle(CreateFileW(path.c_str(), kLogFileAccess,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    ScopedFileHandle file = open();
    if (!file.IsValid() && GetLastError() == ERROR_ACCESS_DENIED && ClearReadOnlyAttribute(path.c_str()))
        file = open();
    return file;
}

// The mutex of the loggers of the file at the path, in every process of the session: named after
// the path, whose backslashes an object name cannot hold. Empty for an empty path or on failure.
ScopedKernelHandle MakeWritersMutex(const std::wstring& path)
{
    if (path.empty())
        return ScopedKernelHandle();
    const std::wstring prefix = L"Local\\QuendaShellLog:";
    std::wstring name = prefix + path;
    std::replace(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), L'\\', L'/');
    return ScopedKernelHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
}

// Holds the writers' mutex, when there is one, while it lives; the mutex is recursive, so the
// lines that a close or a rotation writes take it again. A holder that does not let go in time
// (a process stopped in a debugger) is not waited for again: the mutex is given up and this
// logger's lines are appended without it.
class LogWritersGuard {
public:
    explicit LogWritersGuard(ScopedKernelHandle& mutex) noexcept : mutex_(mutex)
    {
        if (!mutex_)
            return;
        const DWORD wait = WaitForSingleObject(mutex_.get(), kWritersWaitMilliseconds);
        // An abandoned mutex is owned as well: its holder ended, the file is as it left it.
        owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        if (!owned_)
            mutex_.reset();
    }
    ~LogWritersGuard()
    {
        if (owned_)
            ReleaseMutex(mutex_.get());
    }
    LogWritersGuard(const LogWritersGuard&) = delete;
    LogWritersGuard& operator=(const LogWritersGuard&) = delete;

private:
    ScopedKernelHandle& mutex_;
    bool owned_ = false;
};

uint64_t OpenFileSize(HANDLE file)
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

// Discards the log at the path so that its name comes free at once, whoever holds the file open:
// the file is moved to a name of its own beside it ("<log>.<n>.discarded") and deleted under that
// name, so that it goes at its last close. A file merely deleted in place keeps its name while
// another process holds it (Wine: the path opens the doomed file again; older Windows: the path
// stays delete-pending and opens no more). Only when the move fails is the path deleted as it is.
void DiscardLogFile(const std::wstring& path) noexcept
{
    const HeapWideText discarded(UniqueTempName(path.c_str(), L"discarded"));
    if (discarded && MoveFileExW(path.c_str(), discarded.get(), 0)) {
        DeleteFileW(discarded.get());
        return;
    }
    DeleteFileW(path.c_str());
}

// The host program's file name and the process id, as "explorer.exe:1234".
std::wstring MakeProcessTag()
{
    const std::wstring program = GetModuleFilePath(nullptr);
    std::wstring tag;
    FormatToWString(tag, L"%s:%d", FindFileName(program.c_str()),
                    static_cast<int>(GetCurrentProcessId()));
    return tag;
}

// The log path in the user's roaming application-data folder; empty when it cannot be found.
std::wstring DefaultLogPath()
{
    wchar_t folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE))
        return std::wstring();
    return LogPathInFolder(folder);
}

// The local date and time of now, to the second, as "2026-01-02 03:04:05.000".
std::string MakeTimeStamp()
{
    LocalTimeParts time;
    UnixTimeToLocalTime(time, GetUnixTime());
    std::string stamp;
    FormatDateTime(time.local, stamp);
    return stamp;
}

}  // namespace

std::wstring LogPathInFolder(const std::wstring& appDataFolder)
{
    return appDataFolder + L"\\Marveth Quenda\\" + LogFileName();
}

Logger::Logger() : Logger(DefaultLogPath()) {}

Logger::Logger(std::wstring path)
    : logPath(std::move(path)), processTag(MakeProcessTag()), writersMutex(MakeWritersMutex(logPath))
{
    CriticalSectionGuard lock(LoggerLock);
    // The logger is the module's from here on, so that its start line reaches it.
    if (!LoggerInstance)
        LoggerInstance = this;
    RefreshLogSwitch();
}

Logger::~Logger()
{
    CriticalSectionGuard lock(LoggerLock);
    CloseLog();
    if (LoggerInstance == this)
        LoggerInstance = nullptr;
}

bool Logger::OpenLog() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    if (logFile.IsValid())
        return true;
    if (logPath.empty())
        return false;
    ScopedFileHandle file = OpenForAppending(logPath);
    if (!file.IsValid())
        return false;
    logFileIndex = FileIndexByHandle(file.Get());
    logFile = std::move(file);
    LogMessage(kStartMessage);
    return true;
}

void Logger::CloseLog() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    if (!logFile.IsValid() || closing)
        return;
    closing = true;
    LogMessage(kEndMessage);
    logFile.Reset();
    closing = false;
}

Logger::LogPathHolds Logger::FileAtLogPath() const noexcept
{
    const ScopedFileHandle atPath = OpenForIdentity(logPath);
    if (!atPath.IsValid())
        return LogPathHolds::Nothing;
    // Asked before every line: the index alone, without the volume query, which costs far more than
    // the line's write. When either index cannot be read, the file at the path counts as the open
    // one (nothing to follow).
    const uint64_t index = FileIndexByHandle(atPath.Get());
    if (index == 0 || logFileIndex == 0 || index == logFileIndex)
        return LogPathHolds::OpenFile;
    return LogPathHolds::AnotherFile;
}

void Logger::WriteLogLine(const std::wstring& line) noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    if (!enabled || !logFile.IsValid())
        return;
    LogWritersGuard writers(writersMutex);
    // Another process rotated the log: this line and the next go into the file now at the path.
    // The end line of a close and the lines of a rotation stay in the file they belong to. Asked
    // before the pending-delete check: a file that a rotation discarded is delete-pending on
    // Windows, and its writers follow the new log instead of closing for good.
    if (!closing && !rotating && FileAtLogPath() == LogPathHolds::AnotherFile) {
        CloseLog();
        if (!OpenLog())
            return;
    }
    // Another program deleted the file: it stays closed until the switch is turned off and on.
    if (IsDeletePendingByHandle(logFile.Get())) {
        CloseLog();
        return;
    }
    // The whole line in one write; a failed write loses the line.
    DWORD written = 0;
    WriteFile(logFile.Get(), line.data(), TransferSize(line.size() * sizeof(wchar_t)), &written, nullptr);
    FlushFileBuffers(logFile.Get());
    RotateLog();
}

void Logger::RotateLog() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    if (!logFile.IsValid() || rotating)
        return;
    rotating = true;
    LogWritersGuard writers(writersMutex);
    // Only the file at the log path is rotated: one that another process has rotated already is
    // left alone, and the next line follows the path.
    if (OpenFileSize(logFile.Get()) > kLogRotationSize && FileAtLogPath() == LogPathHolds::OpenFile) {
        try {
            const std::wstring old = logPath + L".old";
            CloseLog();
            // An existing ".old" file is kept; the current log is then discarded. Either way the
            // path names a new file, which the other processes follow at their next line.
            if (!MoveFileExW(logPath.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH))
                DiscardLogFile(logPath);
            OpenLog();
        } catch (...) {
            // No memory for the name: the log is not rotated this time.
        }
    }
    rotating = false;
}

void LogMessage(const wchar_t* format, ...) noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    Logger* logger = LoggerInstance;
    if (!logger || !logger->enabled)
        return;
    va_list args;
    va_start(args, format);
    wchar_t* message = FormatString(format, args);
    va_end(args);
    if (!message)
        return;  // no storage for the text: the line is lost
    try {
        std::wstring line;
        FormatToWString(line, L"%S (%s) %s", MakeTimeStamp().c_str(), logger->processTag.c_str(),
                        message);
        line += L"\r\n";
        logger->WriteLogLine(line);
    } catch (...) {
        // Out of memory: the line is lost, as a failed write would lose it.
    }
    std::free(message);
}

DWORD ReadLogSwitch() noexcept
{
    uint32_t value = 1;
    RegKeyHolder key;
    if (OpenProductKey(key.Handle(), RegistryRoot))
        QueryLogSwitchValue(key.Get(), value);
    return value;
}

bool RefreshLogSwitch() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    Logger* logger = LoggerInstance;
    if (!logger)
        return false;
    const bool on = ReadLogSwitch() != 0;
    if (on != logger->enabled) {
        if (on) {
            // Enabled first, so that the start line is written; a log that does not open leaves
            // logging off, to be tried again at the next refresh.
            logger->enabled = true;
            logger->enabled = logger->OpenLog();
        } else {
            logger->CloseLog();
            logger->enabled = false;
        }
    }
    return logger->enabled;
}

void CreateLogger() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    if (LoggerInstance)
        return;
    try {
        // The constructor makes the new logger the module's own.
        std::unique_ptr<Logger> logger(new Logger());
        if (LoggerInstance == logger.get())
            logger.release();
    } catch (...) {
        // No logger: nothing is logged.
    }
}

void DestroyLogger() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    delete LoggerInstance;
    LoggerInstance = nullptr;
}
