/*
 * Support for the tests that deliver commands. It swaps the shared object names and the install
 * scope for the length of a scope, writes the install location to the registry, turns queued
 * messages into strings of bytes and polls until module objects are gone.
 */
#include "tests/contextmenu/deliverytesting.h"

#include "common/benccodec.h"
#include "shellext/core/module.h"
#include "tests/support/childprocess.h"

ApplicationNamesScope::ApplicationNamesScope()
    : saved_(ApplicationObjects), savedScope_(InstallScope.load())
{
    ApplicationObjects.userMutex = UniqueObjectName(L"Local\\quendatest-user-");
    ApplicationObjects.userPipe = L"\\\\.\\pipe\\" + UniqueObjectName(L"quendatest-user-");
    ApplicationObjects.serviceMutex = UniqueObjectName(L"Global\\quendatest-service-");
    ApplicationObjects.servicePipe = L"\\\\.\\pipe\\" + UniqueObjectName(L"quendatest-service-");
}

ApplicationNamesScope::~ApplicationNamesScope()
{
    ApplicationObjects = saved_;
    InstallScope = savedScope_;
}

bool WriteInstallLocation(HKEY root, const std::wstring& location)
{
    return WriteRegistryString(root, UninstallKeyPath, InstallLocationValueName, location);
}

std::vector<std::string> EncodeMessages(const CommandQueue& queue)
{
    std::vector<std::string> messages;
    for (const BencodedDict& message : queue) {
        ByteBuffer bytes;
        WriteBencode(bytes, message);
        // A std::string must not be built from a null pointer, so an empty buffer falls back to
        // the literal.
        messages.emplace_back(bytes.Bytes() ? bytes.Bytes() : "", bytes.length);
    }
    return messages;
}

bool WaitForModuleObjects(int32_t count, DWORD milliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    // The count is read before the clock, so a wait of 0 milliseconds still succeeds when the
    // count is already low enough.
    while (ModuleObjectCount.load() > count) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(10);
    }
    return true;
}
