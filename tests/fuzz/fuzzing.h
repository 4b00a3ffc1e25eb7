#pragma once
// The fuzz program's shared pieces: the pseudo-random generator, the seed corpus, the targets
// and the failure report that a check raises.
//
// Every input of every target is a byte string, so that any input can be written to a file and
// replayed. A target makes input number n of a run from the run's seed alone (Rng::ForInput), so
// a run can be resumed at any input and any input found again from its number.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// splitmix64: small, fast and the same on every architecture.
class Rng {
public:
    explicit Rng(uint64_t seed) : state(seed) {}
    // The generator of one input of one target.
    static Rng ForInput(uint64_t seed, std::string_view target, uint64_t index);

    uint64_t Next();
    // Uniform in [0, below); 0 when below is 0.
    uint64_t Below(uint64_t below);
    // True with probability 1 / n.
    bool OneIn(uint64_t n) { return Below(n) == 0; }
    // A size that is mostly small: each order of magnitude below limit about as likely.
    uint64_t SkewedBelow(uint64_t limit);
    template <typename T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[static_cast<size_t>(Below(items.size()))];
    }

private:
    uint64_t state;
};

// The committed seed inputs, compiled into the program (tests/fuzz/corpus/<target>/...).
struct CorpusFile {
    const char* target;  // the folder: the target that the file seeds
    const char* name;
    const unsigned char* bytes;
    size_t size;
};
// Every seed file of the target, as byte strings (in file-name order).
std::vector<std::string> SeedInputs(std::string_view target);
// The kept inputs of earlier failures (tests/fuzz/regressions/<target>/...), replayed by the
// normal test run.
const std::vector<CorpusFile>& RegressionFiles();

// A failed check: what was expected and what was found.
class FuzzFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises a FuzzFailure with the message unless the condition holds; the message is only made
// when it is needed.
#define FUZZ_CHECK(condition, message)      \
    do {                                    \
        if (!(condition))                   \
            throw FuzzFailure(message);     \
    } while (false)

// Bytes shown for a failure message: printable ASCII as it is, everything else as \xNN, cut to
// a readable length.
std::string Printable(std::string_view bytes, size_t limit = 200);
std::string Printable(std::wstring_view text, size_t limit = 200);

class FuzzTarget {
public:
    virtual ~FuzzTarget() = default;
    virtual const char* Name() const = 0;
    // What one input stands for, for the program's help text.
    virtual const char* Description() const = 0;
    // Once per process before the first input (temporary folders, fixed trees, hooks).
    virtual void Setup() {}
    virtual void Teardown() {}
    // Input number n of a run, from its generator.
    virtual std::string Generate(Rng& rng) = 0;
    // Runs one input and checks the answers; raises FuzzFailure on a wrong one.
    virtual void Run(const std::string& input) = 0;
    // Heap blocks that the target's process-wide state holds on purpose (tables of the library
    // that keep their storage); the heap check allows their count to change.
    virtual long HeldHeapBlocks() const { return 0; }
};

// The targets, in a fixed order.
const std::vector<FuzzTarget*>& AllTargets();
FuzzTarget* FindTarget(std::string_view name);

// Each target's translation unit defines its target and adds it here.
struct TargetRegistration {
    explicit TargetRegistration(FuzzTarget& target);
};
