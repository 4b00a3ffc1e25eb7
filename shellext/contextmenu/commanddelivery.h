#pragma once
// Delivery of a chosen context-menu command to the desktop application: the installation scope
// that chooses the application's pipe, the application's presence mutexes and pipe names, its
// install location in the registry, the messages built from the selection and the detached
// sender thread that writes them (starting the application first in a per-user installation
// whose application is not running).
//
// Delivery goes one way: nothing is read back, nothing is logged, and a failure loses the
// command silently.

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bencode.h"

// How the application is installed, decided once per process by the first context-menu object
// that can tell (0 until then).
enum InstallScopeValue : int32_t {
    InstallScopeUndecided = 0,  // both pipes are probed, the user's first
    InstallScopeUser = 1,       // per-user application: the user's pipe, which may be started
    InstallScopeService = 2,    // machine-wide application running as a service: its pipe only
};
extern std::atomic<int32_t> InstallScope;

// The code sent under "action".
enum CommandAction : int32_t {
    CommandActionDownload = 3,
    CommandActionCancelDownload = 4,
    CommandActionRemoveFromThisDevice = 5,
    CommandActionRemoveFromAllDevices = 6,
    CommandActionShare = 7,
};

// The application's presence mutexes and command pipes.
struct ApplicationObjectNames {
    std::wstring userMutex;
    std::wstring userPipe;
    std::wstring serviceMutex;
    std::wstring servicePipe;
};
// The names the application uses.
const ApplicationObjectNames& ProductApplicationObjectNames();
// The names in use: the product's. Tests point them at names of their own while no sender
// thread runs, so that test processes running side by side do not meet.
extern ApplicationObjectNames ApplicationObjects;

inline constexpr wchar_t ApplicationExecutableName[] = L"Marveth Quenda.exe";
inline constexpr wchar_t UninstallKeyPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marveth Quenda";
inline constexpr wchar_t InstallLocationValueName[] = L"InstallLocation";

// One bencoded dictionary per pipe message, in the order they are written.
using CommandQueue = std::vector<BencodedDict>;

// The pipe for a scope: the user's while its presence mutex exists (scopes 0 and 1), else the
// service's while its mutex exists (scopes 0 and 2), else the empty text. The pipe itself is
// not probed.
std::wstring GetCommandPipeName(int32_t scope);

// The application's install folder under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (or any open
// key standing for one), from the 64-bit view and else the 32-bit view; empty when it is
// missing, not a REG_SZ or longer than 259 characters.
std::wstring ReadInstallLocation(HKEY root);

// The scope that two install locations give for this DLL: none, one or, when both are set, the
// one whose folder holds the DLL's own file (compared by file identity, not by name).
int32_t DecideInstallScope(const std::wstring& userLocation, const std::wstring& machineLocation,
                           const std::wstring& modulePath);

// Every path of a drop list, each read in full whatever its length.
std::vector<std::wstring> ReadDropPaths(HDROP drop, uint32_t count);

// The messages of one command: share packs every path into one message; every other action
// gives one message per path, the last one marked with "last".
CommandQueue BuildCommandQueue(int32_t action, const std::vector<std::wstring>& paths);

// The sender thread's work, run on the calling thread: starts the application when pipeName is
// empty (waiting up to 30 seconds for its presence mutex), then writes each dictionary of the
// queue as one message into the pipe.
void SendCommandsThread(std::wstring pipeName, CommandQueue queue) noexcept;

// Starts a detached thread that runs SendCommandsThread with the name and the queue. The thread is
// counted among the module's live objects and keeps the module loaded while it runs. False (the
// command lost) when the thread cannot be started.
bool StartCommandSender(std::wstring pipeName, CommandQueue queue) noexcept;
