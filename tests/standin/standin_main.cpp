// The desktop application's stand-in executable, installed by tests as "Marveth Quenda.exe" in a
// temporary install location. It reads the names and the output file from the configuration
// beside it, serves the pipe, creates the presence mutex, collects messages until one carries
// "last" (or 20 seconds pass) and writes them to the output file (first under a temporary name,
// so that a reader never sees half of it). Without a configuration it ends at once.

#include <windows.h>

#include <sstream>
#include <string>

#include "common/textconv.h"
#include "tests/support/appstandin.h"
#include "tests/support/tempfolder.h"

namespace {

constexpr DWORD kServeMilliseconds = 20000;

std::wstring OwnPath()
{
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return std::wstring(path, length);
}

bool AnyMessageIsLast(const std::vector<std::string>& messages)
{
    for (const std::string& message : messages)
        if (message.find("4:lasti1e") != std::string::npos)
            return true;
    return false;
}

}  // namespace

int main()
{
    std::istringstream config(ReadBytes(StandInConfigPath(OwnPath())));
    std::string mutexName, pipeName, outputFile;
    if (!std::getline(config, mutexName) || !std::getline(config, pipeName) || !std::getline(config, outputFile))
        return 1;
    ApplicationStandIn application(Utf8ToWide(mutexName), Utf8ToWide(pipeName));
    if (!application.Ready())
        return 2;
    const ULONGLONG deadline = GetTickCount64() + kServeMilliseconds;
    std::vector<std::string> messages;
    while (GetTickCount64() < deadline) {
        messages = application.WaitForMessages(messages.size() + 1, 100);
        if (AnyMessageIsLast(messages))
            break;
    }
    const std::wstring output = Utf8ToWide(outputFile);
    const std::wstring partial = output + L".partial";
    if (!WriteBytes(partial, JoinMessages(messages)) || !MoveFileW(partial.c_str(), output.c_str()))
        return 3;
    return 0;
}
