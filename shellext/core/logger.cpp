#include "shellext/core/logger.h"

#include <shlobj.h>

#include <cstdarg>
#include <cstdlib>

#include "common/handle.h"
#include "common/paths.h"
#include "common/strfmt.h"
#include "common/textconv.h"
#include "common/utilexternal.h"
#include "shellext/core/module.h"

Logger* LoggerInstance = nullptr;
CriticalSection LoggerLock;

namespace {

constexpr wchar_t kStartMessage[] = L"=== start ===";
constexpr wchar_t kEndMessage[] = L"==== end ====";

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

Logger::Logger(std::wstring path) : logPath(std::move(path)), processTag(MakeProcessTag())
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
    if (logFile)
        return true;
    if (logPath.empty())
        return false;
    std::shared_ptr<QuendaHandle> file;
    try {
        file = CreateHandle(PathVector(logPath.c_str()), kHandleKindFile);
    } catch (...) {
        return false;  // out of memory: the log stays closed, to be tried again
    }
    if (!file || !file->Open(kOpenModeAppend, false))
        return false;
    logFile = std::move(file);
    LogMessage(kStartMessage);
    return true;
}

void Logger::CloseLog() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    if (!logFile || closing)
        return;
    closing = true;
    LogMessage(kEndMessage);
    logFile->Close();
    logFile.reset();
    closing = false;
}

void Logger::WriteLogLine(const std::wstring& line) noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    if (!enabled || !logFile)
        return;
    // Another program deleted the file: it stays closed until the switch is turned off and on.
    if (logFile->IsDeletePending()) {
        CloseLog();
        return;
    }
    logFile->Write(line.data(), line.size() * sizeof(wchar_t));
    logFile->Flush();
    RotateLog();
}

void Logger::RotateLog() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    if (!logFile || rotating)
        return;
    rotating = true;
    if (logFile->GetSize() > kLogRotationSize) {
        try {
            const std::wstring path = logFile->GetPath();
            const std::wstring old = path + L".old";
            CloseLog();
            // An existing ".old" file is kept; the current log is then discarded.
            if (!MoveFileExW(path.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH))
                DeleteFileW(path.c_str());
            OpenLog();
        } catch (...) {
            // No memory for the names: the log is not rotated this time.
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
