#pragma once
// Helper child processes for tests that need a second process: a test program starts itself
// again with the name of a child routine and one argument; main() runs that routine instead of
// the tests and ends with its answer.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using ChildRoutine = int (*)(const std::wstring& argument);

// Registers a routine under a name, at static initialisation:
//   static const ChildRoutineRegistration hold("hold-mutex", HoldMutex);
struct ChildRoutineRegistration {
    ChildRoutineRegistration(const wchar_t* name, ChildRoutine routine);
};

// When this process was started as a child, runs its routine and answers its exit code.
std::optional<int> RunChildRoutineIfRequested();

// The parts of an argument that packs several, separated by '|'.
std::vector<std::wstring> SplitChildArgument(const std::wstring& argument);

// A running child routine; a child that is still running when the object goes is ended.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts this program as the named routine with the argument.
    bool Start(const std::wstring& routine, const std::wstring& argument);
    // Waits for the child to end; its exit code, or nothing when it did not end in time.
    std::optional<DWORD> Wait(DWORD milliseconds);

private:
    HANDLE process_ = nullptr;
};

// A named event, created by its first user and closed when the object goes.
class NamedEvent {
public:
    explicit NamedEvent(const std::wstring& name);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool Valid() const { return event_ != nullptr; }
    void Set() { SetEvent(event_); }
    bool WaitFor(DWORD milliseconds) { return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0; }

private:
    HANDLE event_ = nullptr;
};

// A name for kernel objects that no other test process uses: the prefix, this process's id and a
// counter.
std::wstring UniqueObjectName(const std::wstring& prefix);
