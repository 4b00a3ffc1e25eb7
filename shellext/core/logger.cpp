#include "shellext/core/logger.h"

namespace {

// Initialised when the DLL is loaded, deleted when it is unloaded.
class LoggerLockOwner {
public:
    LoggerLockOwner() { InitializeCriticalSection(&LoggerLock); }
    ~LoggerLockOwner() { DeleteCriticalSection(&LoggerLock); }
};

}  // namespace

Logger* LoggerInstance = nullptr;
CRITICAL_SECTION LoggerLock;

namespace {
const LoggerLockOwner loggerLockOwner;
}  // namespace

// The log file itself is written once the file handles and system utilities it uses are in
// place; until then the module has no logger and these answer as without one.
void LogMessage(const wchar_t*, ...) noexcept {}

bool RefreshLogSwitch() noexcept
{
    EnterCriticalSection(&LoggerLock);
    const bool on = LoggerInstance && LoggerInstance->IsEnabled();
    LeaveCriticalSection(&LoggerLock);
    return on;
}

void CreateLogger() noexcept {}

void DestroyLogger() noexcept {}
