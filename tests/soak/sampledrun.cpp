/*
 * Drives a repeated call in ten portions, records the process's resources between them and judges
 * the later samples against the one taken after the first portion. RunSampled fills the record
 * that GrowthFaults and PrintRunTable read; both take sample 1 as the reference and can subtract a
 * second run's growth tenth by tenth. The waiting helpers poll, and let a caller's settle step
 * hold a sample back until extra threads have ended.
 */
#include "tests/soak/sampledrun.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cinttypes>
#include <cstdio>

#include "tests/support/wine.h"

// The fields start at 0, so privateBytes stays 0 when the memory query fails.
ProcessResources SampleProcessResources()
{
    ProcessResources sample;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof(memory))) {
        // Both are the process's committed private memory; Wine fills only the second.
        sample.privateBytes = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
    }
    GetProcessHandleCount(GetCurrentProcess(), &sample.handles);
    sample.gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    sample.userObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    return sample;
}

namespace {

double SecondsSince(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

// Multiplying before dividing spreads a remainder over the tenths and makes the last one end
// exactly at calls: 25 calls end at 2, 5, 7, 10 and so on up to 25. With fewer than 10 calls some
// tenths make none.
uint64_t CallsAfterTenth(uint64_t calls, size_t tenth)
{
    return calls * tenth / kTenths;
}

// Growth of the private bytes from the warm-up's last sample to a tenth; negative when they fell.
int64_t PrivateGrowth(const SampledRun& run, size_t tenth)
{
    // Both values are converted before the subtraction, since an unsigned difference would wrap
    // when memory fell.
    return int64_t(run.samples[tenth].privateBytes) - int64_t(run.samples[1].privateBytes);
}

// With sign set, a rise carries a plus: 1536 bytes become "+1.5", otherwise "1.5".
std::string Kilobytes(int64_t bytes, bool sign)
{
    char text[32];
    std::snprintf(text, sizeof(text), sign ? "%+.1f" : "%.1f", double(bytes) / 1024.0);
    return text;
}

}  // namespace

SampledRun RunSampled(const std::string& name, uint64_t calls, const std::function<bool(uint64_t)>& call,
                      const std::function<void()>& settle)
{
    SampledRun run;
    run.name = name;
    run.calls = calls;
    LARGE_INTEGER start{};
    // The clock starts before the first settle, so the recorded seconds include settling and
    // sampling as well as the calls.
    QueryPerformanceCounter(&start);
    if (settle)
        settle();
    run.samples[0] = SampleProcessResources();
    uint64_t next = 0;
    for (size_t tenth = 1; tenth <= kTenths; ++tenth) {
        // next is declared outside both loops and carries on from tenth to tenth, so no index is
        // repeated or skipped.
        for (const uint64_t end = CallsAfterTenth(calls, tenth); next < end; ++next) {
            // An early return leaves the samples and seconds not yet reached at zero, and
            // completed false.
            if (!call(next))
                return run;
        }
        if (settle)
            settle();
        run.samples[tenth] = SampleProcessResources();
        run.seconds[tenth] = SecondsSince(start);
    }
    run.completed = true;
    return run;
}

size_t ThreadCountOfThisProcess()
{
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // test in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    size_t count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// The condition is tested before the clock, so it is looked at once even with a limit of 0
// milliseconds. It runs on the calling thread, and a slow condition can overrun the limit.
bool WaitUntil(const std::function<bool()>& condition, DWORD milliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(0);
    }
    return true;
}

bool WaitForThreadCount(size_t count, DWORD milliseconds)
{
    // At most, not exactly: unrelated threads that end meanwhile must not make the wait fail.
    return WaitUntil([count] { return ThreadCountOfThisProcess() <= count; }, milliseconds);
}

uint64_t AllowedPrivateGrowth(const SampledRun& run)
{
    // Integer division rounds down: a warm-up sample of 10485760 bytes allows 104857, printed as
    // 102.4 KB.
    return run.samples[1].privateBytes / 100;
}

// Compares tenths 2 to 10 with the warm-up's sample, not with their predecessor, so a slow creep
// adds up until it shows. Growth that persists is reported again at every later tenth. Without a
// baseline, the zero samples of a run that stopped early yield no fault, so callers have to check
// completed themselves.
std::vector<std::string> GrowthFaults(const SampledRun& run, const SampledRun* platformBaseline)
{
    std::vector<std::string> faults;
    const ProcessResources& warm = run.samples[1];
    for (size_t tenth = 2; tenth <= kTenths; ++tenth) {
        const ProcessResources& sample = run.samples[tenth];
        const std::string where = run.name + ", tenth " + std::to_string(tenth) + ": ";
        // The counts are unsigned; comparing first keeps the subtraction in the message from
        // wrapping.
        if (sample.handles > warm.handles)
            faults.push_back(where + std::to_string(sample.handles - warm.handles) + " handles more");
        if (sample.gdiObjects > warm.gdiObjects)
            faults.push_back(where + std::to_string(sample.gdiObjects - warm.gdiObjects) + " GDI objects more");
        if (sample.userObjects > warm.userObjects)
            faults.push_back(where + std::to_string(sample.userObjects - warm.userObjects) + " USER objects more");
        int64_t growth = PrivateGrowth(run, tenth);
        // The baseline is measured from its own warm-up, so the two runs' absolute sizes do not
        // matter. If the run grew by 300 KB and the baseline by 250 KB, 50 KB is left, which
        // passes when 102.4 KB is allowed.
        if (platformBaseline)
            growth -= PrivateGrowth(*platformBaseline, tenth);
        if (growth > int64_t(AllowedPrivateGrowth(run)))
            faults.push_back(where + "private bytes " + Kilobytes(growth, true) + " KB" +
                             (platformBaseline ? " beyond the platform's own" : "") + ", more than 1 % (" +
                             Kilobytes(int64_t(AllowedPrivateGrowth(run)), false) + " KB)");
    }
    return faults;
}

void PrintRunTable(std::ostream& out, const SampledRun& run, const SampledRun* platformBaseline)
{
    char line[256];
    const double seconds = run.seconds[kTenths];
    // Zero calls would divide by zero, so the time per call is then given as 0. A run that stopped
    // early shows 0.0 s, as its last tenth was never timed.
    std::snprintf(line, sizeof(line), "%s: %" PRIu64 " calls in %.1f s (%.1f us per call)%s\n", run.name.c_str(),
                  run.calls, seconds, run.calls ? seconds * 1e6 / double(run.calls) : 0.0,
                  run.completed ? "" : ", STOPPED EARLY");
    out << line;
    // The headings are spaced by hand to fit the field widths in the row formats below; change
    // both together.
    out << (platformBaseline ? "  tenth    calls   private KB  growth KB  platform KB     net KB  handles   GDI  USER\n"
                             : "  tenth    calls   private KB  growth KB  handles   GDI  USER\n");
    for (size_t tenth = 0; tenth <= kTenths; ++tenth) {
        const ProcessResources& sample = run.samples[tenth];
        const std::string label = tenth == 0 ? "start" : tenth == 1 ? "warm-up" : std::to_string(tenth);
        // Growth is left blank for the start and the warm-up, which are not judged.
        const bool after = tenth >= 2;
        const int64_t growth = PrivateGrowth(run, tenth);
        const std::string growthText = after ? Kilobytes(growth, true) : "";
        // The returned length is where the next piece of the row is appended, with or without the
        // baseline columns between.
        int written = std::snprintf(line, sizeof(line), "  %-7s %8" PRIu64 " %12s %10s", label.c_str(),
                                    CallsAfterTenth(run.calls, tenth),
                                    Kilobytes(int64_t(sample.privateBytes), false).c_str(), growthText.c_str());
        if (platformBaseline) {
            // The net column uses the same subtraction as GrowthFaults, so the table shows the
            // figure that was judged.
            const int64_t platform = PrivateGrowth(*platformBaseline, tenth);
            written += std::snprintf(line + written, sizeof(line) - size_t(written), " %12s %10s",
                                     after ? Kilobytes(platform, true).c_str() : "",
                                     after ? Kilobytes(growth - platform, true).c_str() : "");
        }
        std::snprintf(line + written, sizeof(line) - size_t(written), " %8lu %5lu %5lu\n",
                      static_cast<unsigned long>(sample.handles), static_cast<unsigned long>(sample.gdiObjects),
                      static_cast<unsigned long>(sample.userObjects));
        out << line;
    }
    std::snprintf(line, sizeof(line), "  allowed private growth after the warm-up: %s KB (1 %%)%s\n",
                  Kilobytes(int64_t(AllowedPrivateGrowth(run)), false).c_str(),
                  RunningUnderWine() ? "; handle, GDI and USER counts answer 0 under Wine" : "");
    out << line;
}
