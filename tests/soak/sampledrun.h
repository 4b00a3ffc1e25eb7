#pragma once
// Long runs of one kind of call, sampled as a leak shows: this process's private bytes
// (GetProcessMemoryInfo) and its handle, GDI and USER object counts, before the first call and
// after every tenth of the calls. The first tenth is the warm-up; after it nothing may grow.

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct ProcessResources {
    uint64_t privateBytes = 0;
    DWORD handles = 0;      // GetProcessHandleCount; 0 under Wine
    DWORD gdiObjects = 0;   // GetGuiResources; 0 under Wine
    DWORD userObjects = 0;  // GetGuiResources; 0 under Wine
};
ProcessResources SampleProcessResources();

constexpr size_t kTenths = 10;

struct SampledRun {
    std::string name;
    uint64_t calls = 0;
    bool completed = false;  // every call answered true
    // [0] before the first call, [k] after k tenths of the calls.
    std::array<ProcessResources, kTenths + 1> samples{};
    std::array<double, kTenths + 1> seconds{};
};

// Makes the calls call(0) to call(calls - 1), sampling as above; a call that answers false ends
// the run there (completed stays false). settle, when given, runs before each sample, to let
// work that outlives a call end first (a thread that delivers a command).
SampledRun RunSampled(const std::string& name, uint64_t calls, const std::function<bool(uint64_t)>& call,
                      const std::function<void()>& settle = {});

// Waits until the condition holds, looking again after each Sleep(0); false when the time ran out.
bool WaitUntil(const std::function<bool()>& condition, DWORD milliseconds);

// The number of this process's threads.
size_t ThreadCountOfThisProcess();
// Waits until the process has at most that many threads; false when the time ran out.
bool WaitForThreadCount(size_t count, DWORD milliseconds);

// The private-byte growth allowed after the warm-up: 1 % of the warm-up's last sample.
uint64_t AllowedPrivateGrowth(const SampledRun& run);

// What grew after the warm-up: any sample holding more handles, GDI or USER objects than the
// warm-up's last sample, or private bytes more than 1 % above it. With a platform baseline (a
// run of the same system calls alone, written plainly, whose growth belongs to the platform),
// that run's growth at each tenth is taken off the private bytes first; both are printed. One
// text per fault; none when nothing grew.
std::vector<std::string> GrowthFaults(const SampledRun& run, const SampledRun* platformBaseline = nullptr);

// Prints the run's samples as a table, with the baseline's growth and the growth left over
// when a baseline is given.
void PrintRunTable(std::ostream& out, const SampledRun& run, const SampledRun* platformBaseline = nullptr);
