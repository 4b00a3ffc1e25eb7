#pragma once
// A stand-in for the desktop application as the context-menu handler meets it: a presence mutex
// and a message-mode command pipe whose server collects the bytes of every message that
// arrives. The stand-in executable (installed by a test as "Marveth Quenda.exe") runs one of
// these with the names of a configuration file beside it and writes what it received to a file.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/handle.h"

class ApplicationStandIn {
public:
    // Serves the pipe and then creates the mutex (no mutex when its name is empty), so that a
    // sender that sees the mutex finds the pipe.
    ApplicationStandIn(const std::wstring& mutexName, const std::wstring& pipeName);
    ~ApplicationStandIn();
    ApplicationStandIn(const ApplicationStandIn&) = delete;
    ApplicationStandIn& operator=(const ApplicationStandIn&) = delete;

    // Whether the pipe is served (and the mutex, when asked for, exists).
    bool Ready() const { return ready_; }
    // The messages so far, each one pipe message's bytes, in arrival order.
    std::vector<std::string> Messages() const;
    // Waits until at least count messages have arrived or the time is up; answers the messages.
    std::vector<std::string> WaitForMessages(size_t count, DWORD milliseconds) const;
    // The number of messages so far (without copying them).
    size_t MessageCount() const;
    // Connections the pipe accepted so far.
    size_t Connections() const;
    // While held, an accepted client is not read: a message larger than the pipe's buffer
    // keeps its writer waiting until the hold ends.
    void HoldReading(bool hold) { holdReading_ = hold; }

    // The size of each of the pipe's buffers.
    static constexpr DWORD PipeBufferBytes = 65536;

private:
    void Serve(HANDLE firstInstance);
    HANDLE NewInstance() const;
    void ReadMessages(HANDLE instance);

    std::wstring pipeName_;
    HANDLE mutex_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> holdReading_{false};
    bool ready_ = false;
    mutable CriticalSection lock_;
    std::vector<std::string> messages_;
    size_t connections_ = 0;
    std::thread server_;
};

// The stand-in executable's configuration, a UTF-8 file named after the executable with
// ".standin" appended: the mutex name, the pipe name and the file to write the messages to, one
// per line. Without the file the executable ends at once without creating anything.
std::wstring StandInConfigPath(const std::wstring& executable);
bool WriteStandInConfig(const std::wstring& executable, const std::wstring& mutexName,
                        const std::wstring& pipeName, const std::wstring& outputFile);
// The messages as the executable writes them: each as its decimal length, ':' and its bytes.
std::string JoinMessages(const std::vector<std::string>& messages);
std::vector<std::string> SplitMessages(const std::string& bytes);

// The built stand-in executable, beside the running test program.
std::wstring StandInExecutablePath();
