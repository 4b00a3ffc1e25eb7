#include "tests/support/appstandin.h"

#include <cstdlib>

#include "common/textconv.h"
#include "tests/support/tempfolder.h"

ApplicationStandIn::ApplicationStandIn(const std::wstring& mutexName, const std::wstring& pipeName)
    : pipeName_(pipeName)
{
    HANDLE first = NewInstance();
    if (first == INVALID_HANDLE_VALUE)
        return;
    server_ = std::thread([this, first] { Serve(first); });
    if (!mutexName.empty()) {
        mutex_ = CreateMutexW(nullptr, FALSE, mutexName.c_str());
        if (!mutex_)
            return;
    }
    ready_ = true;
}

ApplicationStandIn::~ApplicationStandIn()
{
    if (mutex_)
        CloseHandle(mutex_);
    if (server_.joinable()) {
        // A connection of our own wakes the server from its wait for the next client.
        stopping_ = true;
        HANDLE wake = CreateFileW(pipeName_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (wake != INVALID_HANDLE_VALUE)
            CloseHandle(wake);
        server_.join();
    }
}

HANDLE ApplicationStandIn::NewInstance() const
{
    return CreateNamedPipeW(pipeName_.c_str(), PIPE_ACCESS_INBOUND,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                            PipeBufferBytes, PipeBufferBytes, 0, nullptr);
}

void ApplicationStandIn::Serve(HANDLE firstInstance)
{
    HANDLE listening = firstInstance;
    while (listening != INVALID_HANDLE_VALUE) {
        // A client may connect, write and close before the wait begins: ERROR_PIPE_CONNECTED and
        // ERROR_NO_DATA both mean its messages are in the pipe, waiting to be read.
        const bool connected = ConnectNamedPipe(listening, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED ||
                               GetLastError() == ERROR_NO_DATA;
        if (stopping_)
            break;
        if (!connected) {
            DisconnectNamedPipe(listening);
            continue;
        }
        {
            CriticalSectionGuard guard(lock_);
            ++connections_;
        }
        // The next client finds an instance while this one is read.
        HANDLE client = listening;
        listening = NewInstance();
        while (holdReading_ && !stopping_)
            Sleep(10);
        ReadMessages(client);
        CloseHandle(client);
    }
    if (listening != INVALID_HANDLE_VALUE)
        CloseHandle(listening);
}

void ApplicationStandIn::ReadMessages(HANDLE instance)
{
    std::string message;
    std::string chunk(PipeBufferBytes, '\0');
    for (;;) {
        DWORD transferred = 0;
        const bool whole = ReadFile(instance, &chunk[0], PipeBufferBytes, &transferred, nullptr);
        if (!whole && GetLastError() != ERROR_MORE_DATA)
            return;  // the client closed its end
        message.append(chunk.data(), transferred);
        if (!whole)
            continue;
        CriticalSectionGuard guard(lock_);
        messages_.push_back(std::move(message));
        message.clear();
    }
}

std::vector<std::string> ApplicationStandIn::Messages() const
{
    CriticalSectionGuard guard(lock_);
    return messages_;
}

std::vector<std::string> ApplicationStandIn::WaitForMessages(size_t count, DWORD milliseconds) const
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        std::vector<std::string> messages = Messages();
        if (messages.size() >= count || GetTickCount64() >= deadline)
            return messages;
        Sleep(10);
    }
}

size_t ApplicationStandIn::MessageCount() const
{
    CriticalSectionGuard guard(lock_);
    return messages_.size();
}

size_t ApplicationStandIn::Connections() const
{
    CriticalSectionGuard guard(lock_);
    return connections_;
}

std::wstring StandInConfigPath(const std::wstring& executable)
{
    return executable + L".standin";
}

bool WriteStandInConfig(const std::wstring& executable, const std::wstring& mutexName,
                        const std::wstring& pipeName, const std::wstring& outputFile)
{
    return WriteBytes(StandInConfigPath(executable),
                      WideToUtf8(mutexName) + "\n" + WideToUtf8(pipeName) + "\n" + WideToUtf8(outputFile) + "\n");
}

std::string JoinMessages(const std::vector<std::string>& messages)
{
    std::string bytes;
    for (const std::string& message : messages)
        bytes += std::to_string(message.size()) + ":" + message;
    return bytes;
}

std::vector<std::string> SplitMessages(const std::string& bytes)
{
    std::vector<std::string> messages;
    size_t position = 0;
    while (position < bytes.size()) {
        const size_t colon = bytes.find(':', position);
        if (colon == std::string::npos)
            break;
        const size_t length = std::strtoull(bytes.substr(position, colon - position).c_str(), nullptr, 10);
        messages.push_back(bytes.substr(colon + 1, length));
        position = colon + 1 + length;
    }
    return messages;
}

std::wstring StandInExecutablePath()
{
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring program(path, length);
    const size_t slash = program.find_last_of(L'\\');
    return program.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"quenda_application_standin.exe";
}
