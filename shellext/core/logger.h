#pragma once
// The DLL's diagnostic log: one UTF-16 text file (little-endian, no byte-order mark) in the
// folder "Marveth Quenda" of the user's application-data folder, one time-stamped line per event,
// rotated when it grows past 100 MiB. Logging is on unless the DWORD "ShellExtLog" under the
// product key of RegistryRoot is 0; the switch is read again whenever the count of live objects
// changes. The folder is never created here: while it is missing, nothing is logged.
//
// Every process that loads the DLL writes the same file. Each line is appended whole in one write
// at the file's end as it is at that moment, and the loggers of all processes write and rotate
// under one named mutex. A logger whose open file is no longer the one at the log path (another
// process rotated it) goes on in the file at the path.
//
// LoggerLock guards LoggerInstance and every field of the Logger. It is recursive, and the
// operations below call each other while holding it.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/utilexternal.h"
#include "common/handle.h"

// Hook defined once by each DLL (and by the tests): the log file's name inside the folder
// "Marveth Quenda", for example "ShellExtCM.log".
const wchar_t* LogFileName();

class Logger {
public:
    // The log in the user's application-data folder; logging starts when the switch is on.
    Logger();
    // The log at the given path (empty: no log file).
    explicit Logger(std::wstring logPath);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::wstring& LogPath() const { return logPath; }
    const std::wstring& ProcessTag() const { return processTag; }
    bool IsEnabled() const { return enabled; }
    bool IsLogOpen() const { return logFile.IsValid(); }

private:
    friend bool RefreshLogSwitch() noexcept;
    friend void LogMessage(const wchar_t* format, ...) noexcept;

    // Open the log (writing its start line), close it (writing its end line), write one line
    // (ended by CR LF) and rotate the file past its size limit; each under LoggerLock.
    bool OpenLog() noexcept;
    void CloseLog() noexcept;
    void WriteLogLine(const std::wstring& line) noexcept;
    void RotateLog() noexcept;

    // What the log path holds now: the open log file, another file, or nothing that opens.
    enum class LogPathHolds { OpenFile, AnotherFile, Nothing };
    LogPathHolds FileAtLogPath() const noexcept;

    std::wstring logPath;
    std::wstring processTag;
    bool enabled = false;
    bool rotating = false;
    bool closing = false;
    // Opened for appending only; empty while the log is closed.
    ScopedFileHandle logFile;
    // The open file's index on its volume, to tell whether the log path still names it.
    uint64_t logFileIndex = 0;
    // Shared by the loggers of this log file in every process of the session; empty when it
    // could not be made or its holder did not let go in time.
    ScopedKernelHandle writersMutex;
};

// The module's logger, null while there is none; read and change it only under LoggerLock.
extern Logger* LoggerInstance;
extern CriticalSection LoggerLock;

// Writes one line when logging is on; formats nothing otherwise.
void LogMessage(const wchar_t* format, ...) noexcept;
// Reads the switch and opens or closes the log when it changed; answers whether logging is on.
bool RefreshLogSwitch() noexcept;
// The DWORD "ShellExtLog" when it is stored as a REG_DWORD, else 1. The result starts as 1 and a
// REG_DWORD of fewer than four bytes replaces only that many of its low-order bytes.
DWORD ReadLogSwitch() noexcept;
// Under LoggerLock: make the module's logger when there is none, or destroy it.
void CreateLogger() noexcept;
void DestroyLogger() noexcept;

// The log path for a given application-data folder: folder\Marveth Quenda\LogFileName().
std::wstring LogPathInFolder(const std::wstring& appDataFolder);
// The size past which the log is rotated.
constexpr unsigned long long kLogRotationSize = 104857600;
