#pragma once
// The desktop application's stand-in (its presence mutex and command pipe, under the product's
// own names, which the built context-menu DLL uses) served by a child process of the test
// program, so that the messages it collects take no memory of the process being measured. The
// child counts each arrival on a semaphore that the test waits on, and hands every message over
// when it ends. It also ends when the test program does, however that ends.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/support/childprocess.h"

class ApplicationProcess {
public:
    // Starts the child and waits until its pipe is served and its mutex exists.
    ApplicationProcess();
    ~ApplicationProcess();
    ApplicationProcess(const ApplicationProcess&) = delete;
    ApplicationProcess& operator=(const ApplicationProcess&) = delete;

    bool Ready() const { return ready_; }
    // Waits until one more message has arrived than the waits before have taken.
    bool WaitForNextMessage(DWORD milliseconds);
    // Waits until no message has arrived for the quiet time (at most the limit); answers how
    // many arrived meanwhile.
    size_t WaitUntilQuiet(DWORD quietMilliseconds, DWORD limitMilliseconds);
    // Ends the child's service and answers every message that arrived, in arrival order; none
    // when the child could not hand them over.
    std::optional<std::vector<std::string>> Finish();
    // Asks the child to end without waiting (for a run that has to stop at once).
    void Stop();

private:
    std::wstring name_;
    NamedEvent readyEvent_;
    NamedEvent stopEvent_;
    HANDLE arrived_ = nullptr;
    ChildProcess child_;
    bool ready_ = false;
    bool finished_ = false;
};
