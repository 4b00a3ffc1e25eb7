#include "tests/support/childprocess.h"

#include <shellapi.h>

#include <atomic>
#include <map>
#include <memory>

namespace {

constexpr wchar_t kChildSwitch[] = L"--quenda-child";

std::map<std::wstring, ChildRoutine>& ChildRoutines()
{
    static std::map<std::wstring, ChildRoutine> routines;
    return routines;
}

struct LocalFreeDeleter {
    void operator()(wchar_t** block) const { LocalFree(block); }
};

std::wstring QuoteArgument(const std::wstring& argument)
{
    // Enough for the names and paths that tests pass: no quotes or trailing backslashes inside.
    return L"\"" + argument + L"\"";
}

std::wstring ThisProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

ChildRoutineRegistration::ChildRoutineRegistration(const wchar_t* name, ChildRoutine routine)
{
    ChildRoutines()[name] = routine;
}

std::optional<int> RunChildRoutineIfRequested()
{
    int count = 0;
    std::unique_ptr<wchar_t*, LocalFreeDeleter> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!arguments || count < 3 || std::wstring(arguments.get()[1]) != kChildSwitch)
        return std::nullopt;
    const auto found = ChildRoutines().find(arguments.get()[2]);
    if (found == ChildRoutines().end())
        return 120;
    return found->second(count > 3 ? arguments.get()[3] : L"");
}

std::vector<std::wstring> SplitChildArgument(const std::wstring& argument)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (size_t end; (end = argument.find(L'|', start)) != std::wstring::npos; start = end + 1)
        parts.push_back(argument.substr(start, end - start));
    parts.push_back(argument.substr(start));
    return parts;
}

ChildProcess::~ChildProcess()
{
    if (!process_)
        return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 121);
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
}

bool ChildProcess::Start(const std::wstring& routine, const std::wstring& argument)
{
    if (process_)
        return false;
    const std::wstring program = ThisProgramPath();
    std::wstring commandLine = QuoteArgument(program) + L" " + kChildSwitch + L" " +
                               QuoteArgument(routine) + L" " + QuoteArgument(argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                        0, nullptr, nullptr, &startup, &information))
        return false;
    CloseHandle(information.hThread);
    process_ = information.hProcess;
    return true;
}

std::optional<DWORD> ChildProcess::Wait(DWORD milliseconds)
{
    if (!process_ || WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code))
        return std::nullopt;
    return code;
}

NamedEvent::NamedEvent(const std::wstring& name)
    : event_(CreateEventW(nullptr, TRUE, FALSE, name.c_str()))
{
}

NamedEvent::~NamedEvent()
{
    if (event_)
        CloseHandle(event_);
}

std::wstring UniqueObjectName(const std::wstring& prefix)
{
    static std::atomic<unsigned> counter{0};
    return prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) +
           L"-" + std::to_wstring(GetTickCount());
}
