#include "shellext/core/logger.h"

Logger* LoggerInstance = nullptr;
CriticalSection LoggerLock;

// The log file itself is written once the file handles and system utilities it uses are in
// place; until then the module has no logger and these answer as without one.
void LogMessage(const wchar_t*, ...) noexcept {}

bool RefreshLogSwitch() noexcept
{
    CriticalSectionGuard lock(LoggerLock);
    return LoggerInstance && LoggerInstance->IsEnabled();
}

void CreateLogger() noexcept {}

void DestroyLogger() noexcept {}
