#pragma once
// The bare OS calls of the diagnostic log, written plainly: opening the log for appending with
// its start line, and each line as the DLLs write it (the time stamp's conversions and
// formatting, the writers' mutex between processes, the identity of the file at the log path,
// the pending-deletion query, the write, the flush and the size query of the rotation). Used by
// the benchmark's bare side and by its reference DLLs.

#include <windows.h>

#include <string>

class BareLog {
public:
    // Opens the file for appending and writes "=== start ==="; not open when it cannot be.
    explicit BareLog(const std::wstring& path);
    // Writes "==== end ====" and closes.
    ~BareLog();
    BareLog(const BareLog&) = delete;
    BareLog& operator=(const BareLog&) = delete;

    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    // One line with the message; nothing when the log is not open.
    void Line(const std::wstring& message);

private:
    void Write(const wchar_t* message);

    std::wstring path_;
    std::wstring tag_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE writers_ = nullptr;
    LARGE_INTEGER fileIndex_{};
};

// The log switch as the DLLs read it: "ShellExtLog" under the current user's product key in the
// 64-bit view; on unless it is the REG_DWORD 0.
bool BareLogSwitchOn();
