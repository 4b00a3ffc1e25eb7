#pragma once
// The measuring harness of the benchmark: a case runs the handler's call and the bare OS calls
// that its behaviour asks for, in interleaved batches of one run, and is reported as the median
// time per call of each side and their ratio. Nothing here judges the times.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// How long and how often each side is measured.
struct MeasureOptions {
    int rounds = 15;          // batches of each side, alternating which side goes first
    double batchMillis = 40;  // the time one batch should take; its call count follows from it
    int fixedBatch = 0;       // when not 0, every batch makes this many calls (smoke runs)
};

// One side of a case: `prepare` (untimed, before each batch of `count` calls), the timed `call`
// of index i, and `finish` (untimed, after the batch).
struct BenchSide {
    std::function<void(int count)> prepare;
    std::function<void(int index)> call;
    std::function<void()> finish;
};

struct BenchCase {
    std::string name;
    BenchSide handler;
    BenchSide bare;
    int maxBatch = 0;  // when not 0, no batch makes more calls than this
};

struct BenchResult {
    std::string name;
    std::string logging;
    double handlerMicros = 0;  // median time per call
    double bareMicros = 0;
    int batch = 0;  // calls per batch
};

// Warms both sides up, sizes the batches and measures them interleaved.
BenchResult Measure(const BenchCase& benchCase, const std::string& logging,
                    const MeasureOptions& options);

// Prints the results as a Markdown table under a title line.
void PrintResults(std::FILE* out, const std::string& title, const std::vector<BenchResult>& results);
