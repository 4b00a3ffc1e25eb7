#include "tests/soak/applicationprocess.h"

#include "common/utilexternal.h"

#include <climits>
#include <cwchar>
#include <memory>

#include "tests/support/appstandin.h"
#include "tests/support/tempfolder.h"

namespace {

constexpr wchar_t kRoutine[] = L"soak-application";
constexpr DWORD kStartMilliseconds = 30000;

std::wstring ReadyEventName(const std::wstring& name)
{
    return name + L"-ready";
}
std::wstring StopEventName(const std::wstring& name)
{
    return name + L"-stop";
}
std::wstring ArrivalSemaphoreName(const std::wstring& name)
{
    return name + L"-arrived";
}
// Where the child writes the messages it received (JoinMessages form).
std::wstring MessagesFilePath(const std::wstring& name)
{
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, length) + name + L".messages";
}

// The child's argument: the test program's process id, a blank and the name of the objects.
int ServeApplication(const std::wstring& argument)
{
    const size_t blank = argument.find(L' ');
    if (blank == std::wstring::npos)
        return 2;
    const DWORD parentId = static_cast<DWORD>(std::wcstoul(argument.c_str(), nullptr, 10));
    const std::wstring name = argument.substr(blank + 1);
    const ScopedKernelHandle parent(OpenProcess(SYNCHRONIZE, FALSE, parentId));
    const ScopedKernelHandle arrived(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, ArrivalSemaphoreName(name).c_str()));
    NamedEvent ready(ReadyEventName(name));
    NamedEvent stop(StopEventName(name));
    if (!parent || !arrived || !ready.Valid() || !stop.Valid())
        return 3;
    std::vector<std::string> messages;
    {
        ApplicationStandIn application(kApplicationMutex, kApplicationPipe);
        if (!application.Ready())
            return 4;
        ready.Set();
        size_t counted = 0;
        // Until the test asks, or is gone.
        while (!stop.WaitFor(1) && WaitForSingleObject(parent.get(), 0) == WAIT_TIMEOUT) {
            const size_t count = application.MessageCount();
            if (count > counted) {
                ReleaseSemaphore(arrived.get(), static_cast<LONG>(count - counted), nullptr);
                counted = count;
            }
        }
        messages = application.Messages();
    }
    return WriteBytes(MessagesFilePath(name), JoinMessages(messages)) ? 0 : 5;
}

const ChildRoutineRegistration registration(kRoutine, ServeApplication);

}  // namespace

ApplicationProcess::ApplicationProcess()
    : name_(UniqueObjectName(L"QuendaSoakApplication")),
      readyEvent_(ReadyEventName(name_)),
      stopEvent_(StopEventName(name_)),
      arrived_(CreateSemaphoreW(nullptr, 0, LONG_MAX, ArrivalSemaphoreName(name_).c_str()))
{
    if (!arrived_ || !readyEvent_.Valid() || !stopEvent_.Valid())
        return;
    if (!child_.Start(kRoutine, std::to_wstring(GetCurrentProcessId()) + L" " + name_))
        return;
    ready_ = readyEvent_.WaitFor(kStartMilliseconds);
}

ApplicationProcess::~ApplicationProcess()
{
    if (!finished_)
        Finish();
    if (arrived_)
        CloseHandle(arrived_);
}

bool ApplicationProcess::WaitForNextMessage(DWORD milliseconds)
{
    return WaitForSingleObject(arrived_, milliseconds) == WAIT_OBJECT_0;
}

size_t ApplicationProcess::WaitUntilQuiet(DWORD quietMilliseconds, DWORD limitMilliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + limitMilliseconds;
    size_t arrived = 0;
    while (GetTickCount64() < deadline && WaitForNextMessage(quietMilliseconds))
        ++arrived;
    return arrived;
}

void ApplicationProcess::Stop()
{
    stopEvent_.Set();
}

std::optional<std::vector<std::string>> ApplicationProcess::Finish()
{
    finished_ = true;
    Stop();
    const std::optional<DWORD> exitCode = child_.Wait(kStartMilliseconds);
    const std::wstring file = MessagesFilePath(name_);
    const std::string bytes = ReadBytes(file);
    DeleteFileW(file.c_str());
    if (!exitCode || *exitCode != 0)
        return std::nullopt;
    return SplitMessages(bytes);
}
