#include "tests/soak/watchdog.h"

#include <cstdio>

namespace {

constexpr DWORD kLookEveryMilliseconds = 100;

}  // namespace

Watchdog::Watchdog(std::vector<Heartbeat*> hearts, DWORD stallMilliseconds, std::function<void()> beforeExit)
    : hearts_(std::move(hearts)), stallMilliseconds_(stallMilliseconds), beforeExit_(std::move(beforeExit))
{
    watcher_ = std::thread([this] { Watch(); });
}

Watchdog::~Watchdog()
{
    stopping_ = true;
    watcher_.join();
}

void Watchdog::Phase(const char* name, DWORD milliseconds)
{
    phaseDeadline_ = GetTickCount64() + milliseconds;
    phase_ = name;
}

void Watchdog::ForgetHearts()
{
    heartsWatched_ = false;
}

void Watchdog::Watch()
{
    std::vector<uint64_t> lastBeats(hearts_.size(), 0);
    std::vector<ULONGLONG> lastChange(hearts_.size(), GetTickCount64());
    while (!stopping_) {
        Sleep(kLookEveryMilliseconds);
        const ULONGLONG now = GetTickCount64();
        if (now > phaseDeadline_)
            Fire(std::string("the main thread is still in its phase \"") + phase_.load() + "\" past its deadline");
        if (!heartsWatched_)
            continue;
        for (size_t i = 0; i < hearts_.size(); ++i) {
            const uint64_t beats = hearts_[i]->beats;
            if (beats != lastBeats[i]) {
                lastBeats[i] = beats;
                lastChange[i] = now;
            } else if (now - lastChange[i] > stallMilliseconds_) {
                Fire(hearts_[i]->name + " has made no progress for " + std::to_string(stallMilliseconds_ / 1000) +
                     " s");
            }
        }
    }
}

void Watchdog::Fire(const std::string& reason)
{
    std::fprintf(stderr, "\nDEADLOCK: %s\n", reason.c_str());
    for (const Heartbeat* heart : hearts_) {
        std::fprintf(stderr, "  %s: %llu steps, last: %s\n", heart->name.c_str(),
                     static_cast<unsigned long long>(heart->beats.load()), heart->doing.load());
    }
    std::fprintf(stderr, "  main thread: %s\n", phase_.load());
    std::fflush(stderr);
    std::fflush(stdout);
    if (beforeExit_)
        beforeExit_();
    // The deadlocked threads may hold the loader's lock: end the process without detaching DLLs.
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;)
        Sleep(INFINITE);
}
