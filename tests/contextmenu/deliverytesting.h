#pragma once
// What the command-delivery and menu tests share: names of the application's objects that no
// other test process uses, the install location, and waiting for sender threads to end.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "shellext/contextmenu/commanddelivery.h"
#include "tests/support/testregistry.h"

// Points ApplicationObjects at names of this process while it lives, and keeps InstallScope.
class ApplicationNamesScope {
public:
    ApplicationNamesScope();
    ~ApplicationNamesScope();
    ApplicationNamesScope(const ApplicationNamesScope&) = delete;
    ApplicationNamesScope& operator=(const ApplicationNamesScope&) = delete;

private:
    ApplicationObjectNames saved_;
    int32_t savedScope_;
};

// Writes InstallLocation of the application's uninstall key under a root (a test key).
bool WriteInstallLocation(HKEY root, const std::wstring& location);

// The bencoded bytes of each message of a queue.
std::vector<std::string> EncodeMessages(const CommandQueue& queue);

// Waits until ModuleObjectCount comes down to the count (the sender threads have ended).
bool WaitForModuleObjects(int32_t count, DWORD milliseconds);
