#pragma once
// A watchdog for runs with many threads: each watched thread beats its heart as it makes
// progress, and the main thread names each phase it waits in with a deadline. A heart that has not
// beaten for the stall time, or a phase past its deadline, is a deadlock: the watchdog prints what
// each thread was doing, lets the caller stop what would outlive the process, and ends the process
// with a failure, since a deadlocked test would otherwise hang until CTest's timeout.

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The progress of one watched thread.
struct Heartbeat {
    std::string name;
    std::atomic<uint64_t> beats{0};
    std::atomic<const char*> doing{"starting"};

    void Beat(const char* next)
    {
        doing = next;
        ++beats;
    }
};

class Watchdog {
public:
    Watchdog(std::vector<Heartbeat*> hearts, DWORD stallMilliseconds, std::function<void()> beforeExit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The main thread's phase and how long it may take from now.
    void Phase(const char* name, DWORD milliseconds);
    // Stops watching the hearts (their threads have ended); phases are still watched.
    void ForgetHearts();

private:
    void Watch();
    [[noreturn]] void Fire(const std::string& reason);

    std::vector<Heartbeat*> hearts_;
    const DWORD stallMilliseconds_;
    std::function<void()> beforeExit_;
    std::atomic<bool> heartsWatched_{true};
    std::atomic<const char*> phase_{"starting"};
    std::atomic<ULONGLONG> phaseDeadline_{ULLONG_MAX};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};
