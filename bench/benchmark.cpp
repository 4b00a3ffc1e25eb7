/*
 * Times the two sides of a case against each other and prints the medians. Measure runs one call
 * per side to warm up and to choose a batch size, then gives both sides the same number of batches
 * of that size. TimeBatch runs a side's prepare and finish outside the clock, so their cost stays
 * out of the figures. The median keeps a few disturbed batches from shifting the result.
 */
#include "bench/benchmark.h"

#include <windows.h>

#include <algorithm>

namespace {

double Now()
{
    // Set once, as the counter's frequency is fixed while the system runs; 10 MHz gives 10 ticks
    // per microsecond.
    static const double ticksPerMicro = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1e6;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / ticksPerMicro;
}

// The time per call of one batch, in microseconds.
double TimeBatch(const BenchSide& side, int count)
{
    if (side.prepare)
        side.prepare(count);
    const double start = Now();
    for (int i = 0; i < count; ++i)
        side.call(i);
    const double elapsed = Now() - start;
    if (side.finish)
        side.finish();
    return elapsed / count;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Needs at least one value, so rounds must be positive. An even count averages the middle two:
    // 1, 2, 4, 9 gives 3.
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

BenchResult Measure(const BenchCase& benchCase, const std::string& logging,
                    const MeasureOptions& options)
{
    BenchResult result;
    result.name = benchCase.name;
    result.logging = logging;
    // One warm-up call of each side, which also sizes the batches by the slower side.
    const double slower =
        std::max(TimeBatch(benchCase.handler, 1), TimeBatch(benchCase.bare, 1));
    int batch = options.fixedBatch;
    // With 40 ms and a slower side of 25 us, 40000 / 25 gives 1600 calls. The floor of 0.01
    // prevents a division by zero.
    if (batch == 0)
        batch = std::clamp(static_cast<int>(options.batchMillis * 1000 / std::max(slower, 0.01)), 1, 100000);
    // The cap also limits a fixed batch.
    if (benchCase.maxBatch != 0)
        batch = std::min(batch, benchCase.maxBatch);
    result.batch = batch;

    std::vector<double> handler;
    std::vector<double> bare;
    for (int round = 0; round < options.rounds; ++round) {
        // The side that goes first alternates, so that a drift of the machine falls on both.
        if (round % 2 == 0) {
            handler.push_back(TimeBatch(benchCase.handler, batch));
            bare.push_back(TimeBatch(benchCase.bare, batch));
        } else {
            bare.push_back(TimeBatch(benchCase.bare, batch));
            handler.push_back(TimeBatch(benchCase.handler, batch));
        }
    }
    result.handlerMicros = Median(handler);
    result.bareMicros = Median(bare);
    return result;
}

void PrintResults(std::FILE* out, const std::string& title, const std::vector<BenchResult>& results)
{
    std::fprintf(out, "%s\n\n", title.c_str());
    std::fprintf(out, "| case | logging | handler (us/call) | bare calls (us/call) | ratio |\n");
    std::fprintf(out, "|---|---|---:|---:|---:|\n");
    for (const BenchResult& result : results) {
        const double ratio = result.bareMicros > 0 ? result.handlerMicros / result.bareMicros : 0;
        std::fprintf(out, "| %s | %s | %.1f | %.1f | %.2f |\n", result.name.c_str(),
                     result.logging.c_str(), result.handlerMicros, result.bareMicros, ratio);
    }
    std::fflush(out);
}
