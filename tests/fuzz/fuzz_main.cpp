// The fuzz program: generates inputs for each target from its seed corpus, runs them and checks
// the answers. A run is supervised: the inputs run in a child process that copies every input
// into memory shared with its parent before running it, so that whatever ends the child (a
// failed check, an exception, an access violation, a trap of the undefined-behaviour checks, an
// abort, a hang) the parent writes the input that did it to a file.
//
//   quenda_fuzz [--target NAME,...|all] [--seed N] [--inputs N | --seconds S] [--first N]
//               [--out FOLDER] [--timeout S]
//   quenda_fuzz [--target NAME] --replay FILE...   (the target from the file name by default)
//   quenda_fuzz --replay-regressions               (the kept inputs compiled into the program)
//   quenda_fuzz --write-input N --target NAME --seed N --out FILE
//   quenda_fuzz --list

#include "common/utilexternal.h"
#include "tests/fuzz/fuzzing.h"
#include "tests/fuzz/guardedheap.h"
#include "tests/support/heapcount.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef _WIN64
// Part of the result lines and of the names of kept inputs, so that failures of the two builds do
// not overwrite each other.
constexpr char kArchitecture[] = "x64";
#else
constexpr char kArchitecture[] = "x86";
#endif

// The largest input that the shared memory holds; the generators stay well below it.
constexpr size_t kMaxInputBytes = size_t{8} << 20;
constexpr size_t kMessageBytes = 8192;

// The worker's exit codes that come with a message in the shared memory.
constexpr int kInputFailedCode = 2;
// Kept apart from 2 so that the parent can tell a failed setup from a failed input; it also uses 3
// for a worker that it ends itself.
constexpr int kSetupFailedCode = 4;

// The block that parent and worker both map. The worker writes the progress, the message and the
// input, and the parent polls inputsDone and reads the rest once the worker has ended. The
// parent's own view keeps the contents alive after the worker is gone.
struct SharedState {
    volatile LONG64 inputsDone;
    // The parent decides by this whether there is an input to keep, so it may be 0 or more only
    // while input and currentSize hold that input.
    volatile LONG64 currentInput;  // -1 between inputs
    volatile LONG currentSize;
    // Set by a worker that ran all its inputs: under Wine a process that overflows its stack
    // badly enough can end with exit code 0.
    volatile LONG finished;
    volatile LONG64 refusedRequests;
    volatile LONG64 partlyUnguardedInputs;  // inputs that had live blocks beyond what can be guarded
    char message[kMessageBytes];
    unsigned char input[kMaxInputBytes];
};

struct Options {
    std::vector<std::string> targets;
    uint64_t seed = 1;
    // When given, it decides the length of a run and seconds is ignored.
    std::optional<uint64_t> inputs;
    double seconds = 0;
    uint64_t first = 0;
    // A folder for a supervised run, but the file itself for --write-input.
    std::string out = "fuzz-failures";
    double timeout = 60;
    std::vector<std::string> replay;
    bool replayRegressions = false;
    bool list = false;
    std::optional<uint64_t> writeInput;
    std::string worker;  // the shared memory's name, in a child
};

// Must be destroyed before the mapping handle it came from, which the order of declaration in
// Worker and Supervise gives. A null view is allowed and left alone.
struct ScopedView {
    void* view = nullptr;
    explicit ScopedView(void* view) : view(view) {}
    ~ScopedView()
    {
        if (view)
            UnmapViewOfFile(view);
    }
    ScopedView(const ScopedView&) = delete;
    ScopedView& operator=(const ScopedView&) = delete;
};

// Does not return, so callers go on without handling the bad argument themselves.
[[noreturn]] void Usage(const char* problem)
{
    std::fprintf(stderr, "quenda_fuzz: %s\n", problem);
    std::fprintf(stderr,
                 "usage: quenda_fuzz [--target NAME,...|all] [--seed N] [--inputs N | --seconds S]\n"
                 "                   [--first N] [--out FOLDER] [--timeout S]\n"
                 "       quenda_fuzz [--target NAME] --replay FILE...\n"
                 "       quenda_fuzz --replay-regressions\n"
                 "       quenda_fuzz --write-input N --target NAME [--seed N] --out FILE\n"
                 "       quenda_fuzz --list\n");
    std::exit(64);
}

uint64_t ParseCount(const char* text)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Anything behind the digits is refused: "12x" stops at the x and ends in Usage.
    if (!end || *end)
        Usage("a count must be a decimal number");
    return value;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    // Empty pieces are dropped, so "a,,b" gives two names.
    while (std::getline(stream, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the next argument and moves i past it, so that the loop does not read the value as
        // an option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage(("missing value after " + argument).c_str());
            return argv[++i];
        };
        if (argument == "--target")
            options.targets = SplitList(value());
        else if (argument == "--seed")
            options.seed = ParseCount(value());
        else if (argument == "--inputs")
            options.inputs = ParseCount(value());
        else if (argument == "--seconds")
            options.seconds = std::atof(value());
        else if (argument == "--first")
            options.first = ParseCount(value());
        else if (argument == "--out")
            options.out = value();
        else if (argument == "--timeout")
            options.timeout = std::atof(value());
        else if (argument == "--replay-regressions")
            options.replayRegressions = true;
        else if (argument == "--list")
            options.list = true;
        else if (argument == "--write-input")
            options.writeInput = ParseCount(value());
        else if (argument == "--worker")
            options.worker = value();
        else if (argument == "--replay") {
            // Takes file names up to the next argument that begins with "--", so options may still
            // follow the list.
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                options.replay.push_back(argv[++i]);
        } else
            Usage(("unknown argument " + argument).c_str());
    }
    return options;
}

std::vector<FuzzTarget*> ChosenTargets(const Options& options)
{
    // "all" has this meaning only when it stands alone; in a longer list it is looked up like any
    // other name.
    if (options.targets.empty() || (options.targets.size() == 1 && options.targets[0] == "all"))
        return AllTargets();
    std::vector<FuzzTarget*> chosen;
    for (const std::string& name : options.targets) {
        FuzzTarget* target = FindTarget(name);
        // An unknown name ends the program here, so the answered list holds no null pointers.
        if (!target)
            Usage(("no target " + name).c_str());
        chosen.push_back(target);
    }
    return chosen;
}

// Prepares a target for its inputs; answers the failure's message, empty when it worked.
std::string SetupChecked(FuzzTarget& target)
{
    try {
        target.Setup();
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception of an unknown type escaped";
    }
    return std::string();
}

// Runs one input with every check; answers the failure's message, empty when it passed.
std::string RunChecked(FuzzTarget& target, const std::string& input)
{
    // Blocks of the target's own tables are taken out on both sides, so tables that grow during an
    // input are not a leak. With 100 live and 10 held before, 103 live and 13 held afterwards give
    // 90 both times and pass.
    const long heldBefore = target.HeldHeapBlocks();
    const long before = LiveHeapBlocks() - heldBefore;
    try {
        target.Run(input);
    } catch (const FuzzFailure& failure) {
        return failure.what();
    } catch (const std::exception& exception) {
        return std::string("an exception escaped: ") + exception.what();
    } catch (...) {
        return "an exception of an unknown type escaped";
    }
    // Reached only when the input ran without an exception; a failed input is reported for its
    // exception, not for blocks left behind.
    const long after = LiveHeapBlocks() - target.HeldHeapBlocks();
    // A lower count fails too: the input then released something that was live before it.
    if (after != before)
        return "the count of live heap blocks went from " + std::to_string(before) + " to " +
               std::to_string(after) + " (blocks of the target's own tables not counted)";
    return std::string();
}

std::string ReadInputFile(const std::string& path, bool& ok)
{
    std::ifstream stream(path, std::ios::binary);
    // Tells whether the file could be opened; an empty file is a valid input of no bytes.
    ok = static_cast<bool>(stream);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

bool WriteInputFile(const std::string& path, const void* bytes, size_t size)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(stream);
}

// The target of a failure file: the part of its file name before the first '-'.
FuzzTarget* TargetOfFile(const std::string& path)
{
    // Both kinds of slash end the folder part. The name then follows the pattern that Supervise
    // builds, target first; a name without '-' is looked up whole.
    const size_t slash = path.find_last_of("\\/");
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    return FindTarget(name.substr(0, name.find('-')));
}

// Runs the inputs in this process without a supervising parent, so an input that crashes ends the
// whole replay. Failures are counted instead of stopping, and one or more of them give exit code
// 1.
int Replay(const Options& options)
{
    int failed = 0;
    // Targets whose setup worked. They stay set up for all their inputs and are torn down once, at
    // the end.
    std::vector<FuzzTarget*> setUp;
    // Answers whether the target is set up; a target whose setup fails fails each of its inputs.
    auto prepare = [&setUp](FuzzTarget* target, const std::string& label) {
        for (FuzzTarget* done : setUp)
            if (done == target)
                return true;
        // A failed setup is not remembered, so the next input of the same target tries it again.
        const std::string message = SetupChecked(*target);
        if (!message.empty()) {
            std::printf("FAILED   %s (%s): the setup failed: %s\n", label.c_str(), target->Name(), message.c_str());
            return false;
        }
        setUp.push_back(target);
        return true;
    };
    auto run = [&](FuzzTarget* target, const std::string& label, const std::string& input) {
        if (!prepare(target, label)) {
            ++failed;
            return;
        }
        const std::string message = RunChecked(*target, input);
        if (message.empty()) {
            std::printf("passed   %s (%s, %zu bytes)\n", label.c_str(), target->Name(), input.size());
        } else {
            std::printf("FAILED   %s (%s): %s\n", label.c_str(), target->Name(), message.c_str());
            ++failed;
        }
    };
    if (options.replayRegressions) {
        for (const CorpusFile& file : RegressionFiles()) {
            // A kept input that names no known target counts as a failure, so that renaming a
            // target cannot silently drop its regressions.
            FuzzTarget* target = FindTarget(file.target);
            if (!target) {
                std::printf("FAILED   %s/%s: no such target\n", file.target, file.name);
                ++failed;
                continue;
            }
            run(target, std::string(file.target) + "/" + file.name,
                std::string(reinterpret_cast<const char*>(file.bytes), file.size));
        }
    }
    for (const std::string& path : options.replay) {
        // Only the first name given with --target is used, and it then applies to every file.
        FuzzTarget* target = options.targets.empty() ? TargetOfFile(path) : FindTarget(options.targets[0]);
        bool ok = false;
        const std::string input = ReadInputFile(path, ok);
        if (!target || !ok) {
            std::printf("FAILED   %s: %s\n", path.c_str(), target ? "cannot be read" : "no target (use --target)");
            ++failed;
            continue;
        }
        run(target, path, input);
    }
    for (FuzzTarget* target : setUp)
        target->Teardown();
    std::printf("%d failed\n", failed);
    return failed ? 1 : 0;
}

// The child's side of a supervised run: one target, inputs from first on.
int Worker(const Options& options)
{
    // The parent creates the mapping before it starts this process and passes its name. If it
    // cannot be opened there is nowhere to leave a message, so only exit code 70 tells of it.
    const ScopedKernelHandle mapping(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, options.worker.c_str()));
    if (!mapping)
        return 70;
    ScopedView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedState)));
    if (!view.view)
        return 70;
    auto* shared = static_cast<SharedState*>(view.view);
    // Supervise passes a single target name, so the front one is the target to run.
    FuzzTarget* target = ChosenTargets(options).front();
    const std::string setupFailure = SetupChecked(*target);
    if (!setupFailure.empty()) {
        // snprintf cuts a long message to the buffer and still ends it with a zero byte.
        std::snprintf(shared->message, kMessageBytes, "%s", setupFailure.c_str());
        return kSetupFailedCode;
    }

    // The clock starts after the setup, so a slow setup does not shorten a run limited by seconds.
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t index = options.first;; ++index) {
        const uint64_t done = index - options.first;
        // The limits are checked between inputs only, so a run by time ends after the input that
        // passes the limit.
        if (options.inputs ? done >= *options.inputs
                           : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
                                 options.seconds)
            break;
        // The generator is seeded from the seed, the target's name and the index, not from earlier
        // inputs. That lets --first start in the middle and --write-input make one input again.
        Rng rng = Rng::ForInput(options.seed, target->Name(), index);
        const std::string input = target->Generate(rng);
        // A cut input would not replay its failure; the generator has to stay below the limit.
        if (input.size() > kMaxInputBytes) {
            // currentInput is still -1 at this point, so the parent reports the message without
            // writing a file. The message therefore carries the arguments that make the input
            // again.
            std::snprintf(shared->message, kMessageBytes,
                          "input %llu has %zu bytes, more than the %zu that can be kept (write it with "
                          "--write-input %llu --target %s --seed %llu --out FILE)",
                          static_cast<unsigned long long>(index), input.size(), kMaxInputBytes,
                          static_cast<unsigned long long>(index), target->Name(),
                          static_cast<unsigned long long>(options.seed));
            return kInputFailedCode;
        }
        // The bytes and their size go in before the index is published. If the process ends during
        // Generate or this copy, the parent still sees -1 and does not save half an input.
        std::memcpy(shared->input, input.data(), input.size());
        shared->currentSize = static_cast<LONG>(input.size());
        InterlockedExchange64(&shared->currentInput, static_cast<LONG64>(index));
        const uint64_t unguardedBefore = UnguardedHeapBlocks();
        const std::string message = RunChecked(*target, input);
        if (!message.empty()) {
            std::snprintf(shared->message, kMessageBytes, "%s", message.c_str());
            // currentInput keeps its index here, which is how the parent learns which input to
            // write out.
            return kInputFailedCode;
        }
        InterlockedExchange64(&shared->currentInput, -1);
        // Also the sign of life that the parent watches; when it stands still for longer than the
        // timeout, the worker is ended.
        InterlockedIncrement64(&shared->inputsDone);
        // The heap's running total is copied over after each passed input, so it is stored here,
        // not added up.
        shared->refusedRequests = static_cast<LONG64>(RefusedHeapRequests());
        // An input counts once, however many of its blocks went unguarded.
        if (UnguardedHeapBlocks() != unguardedBefore)
            ++shared->partlyUnguardedInputs;
    }
    target->Teardown();
    // Set after Teardown, so a process that ends during the teardown is not taken for a finished
    // one.
    InterlockedExchange(&shared->finished, 1);
    return 0;
}

std::string QuotedArgument(const std::string& argument)
{
    // The quotes keep a program path with spaces together as one argument.
    return "\"" + argument + "\"";
}

// Runs one target in a child process and watches it; answers whether it passed.
bool Supervise(const Options& options, FuzzTarget& target)
{
    // The counter separates the targets of one run, and the process id separates runs going on at
    // the same time.
    static unsigned runCounter = 0;
    const std::string name = "Local\\quenda-fuzz-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(runCounter++);
    // Backed by the paging file rather than a real file, the memory starts out zeroed, so the
    // counters and finished need no setting.
    const ScopedKernelHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                        sizeof(SharedState), name.c_str()));
    if (!mapping) {
        std::printf("%s %s: cannot make the shared memory\n", target.Name(), kArchitecture);
        return false;
    }
    ScopedView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedState)));
    auto* shared = static_cast<SharedState*>(view.view);
    if (!shared)
        return false;
    // Zero would mean input 0, so "between inputs" has to be set before the worker starts.
    shared->currentInput = -1;

    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = QuotedArgument(self) + " --worker " + name + " --target " + target.Name() +
                          " --seed " + std::to_string(options.seed) + " --first " + std::to_string(options.first);
    if (options.inputs)
        command += " --inputs " + std::to_string(*options.inputs);
    else
        command += " --seconds " + std::to_string(options.seconds);
    // The worker writes to this program's own output.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessA takes a pointer to writable characters, hence a buffer of its own with the
    // ending zero added.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // Handle inheritance is switched on for the sake of the standard handles set above.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("%s %s: cannot start the worker (error %lu)\n", target.Name(), kArchitecture, GetLastError());
        return false;
    }
    const ScopedKernelHandle child(process.hProcess);
    const ScopedKernelHandle thread(process.hThread);

    const auto start = std::chrono::steady_clock::now();
    // Differs from any real count, so the first poll counts as progress.
    LONG64 lastDone = -1;
    auto lastProgress = start;
    bool hung = false;
    // Wakes every 200 ms to look at the count. The timeout runs from the last change seen, not
    // from the start, so it limits a single input, and also the setup and the teardown.
    while (WaitForSingleObject(child.get(), 200) == WAIT_TIMEOUT) {
        const LONG64 done = shared->inputsDone;
        const auto now = std::chrono::steady_clock::now();
        if (done != lastDone) {
            lastDone = done;
            lastProgress = now;
        } else if (std::chrono::duration<double>(now - lastProgress).count() > options.timeout) {
            hung = true;
            TerminateProcess(child.get(), 3);
            // TerminateProcess only requests the end; the wait makes sure that the worker no
            // longer writes to the shared memory when it is read below.
            WaitForSingleObject(child.get(), INFINITE);
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(child.get(), &code);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const LONG64 done = shared->inputsDone;
    // Exit code 0 alone proves nothing; finished shows that the worker got through its inputs and
    // the teardown.
    if (code == 0 && !hung && shared->finished) {
        std::printf("%-8s %s: %lld inputs in %.1f s (seed %llu from input %llu), no failure; heap: %lld "
                    "requests refused as too large, %lld inputs with more live blocks than can be guarded\n",
                    target.Name(), kArchitecture, static_cast<long long>(done), seconds,
                    static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(options.first),
                    static_cast<long long>(shared->refusedRequests),
                    static_cast<long long>(shared->partlyUnguardedInputs));
        // The next worker prints to the same output, so buffered text has to go out first to keep
        // the order.
        std::fflush(stdout);
        return true;
    }

    const LONG64 index = shared->currentInput;
    std::string what;
    // Checked before the exit code, because a worker that was ended here has the code given to
    // TerminateProcess, which says nothing about the cause.
    if (hung)
        what = "no progress for " + std::to_string(static_cast<int>(options.timeout)) + " s";
    else if (code == kInputFailedCode)
        what = std::string(shared->message, strnlen(shared->message, kMessageBytes));
    else if (code == kSetupFailedCode)
        what = "the setup failed: " + std::string(shared->message, strnlen(shared->message, kMessageBytes));
    else if (code == 0)
        what = "the worker ended early without an error code (a stack overflow, for example)";
    else {
        char hex[16];
        // Written in hexadecimal because Windows exception codes are known in that form: an access
        // violation shows as 0xC0000005.
        std::snprintf(hex, sizeof hex, "0x%08lX", code);
        what = std::string("the worker ended with code ") + hex;
    }
    std::printf("%-8s %s: FAILED after %lld inputs (%.1f s): %s\n", target.Name(), kArchitecture,
                static_cast<long long>(done), seconds, what.c_str());
    // The worker ended outside an input, for example in the setup, a generator or the teardown.
    if (index < 0) {
        std::printf("         (no input to keep)\n");
        return false;
    }
    // The result is ignored because the folder may exist already; if it could not be made, the
    // write below fails and says so. Only the last folder of the path is created.
    CreateDirectoryA(options.out.c_str(), nullptr);
    // The name starts with the target and a '-', which lets TargetOfFile find the target on
    // replay. Seed 1 and input 42 on x64 end in "-x64-seed1-input42.bin".
    const std::string file = options.out + "\\" + target.Name() + "-" + kArchitecture + "-seed" +
                             std::to_string(options.seed) + "-input" + std::to_string(index) + ".bin";
    // The bytes come from the shared memory, so they can be saved although the process that made
    // them is gone.
    if (WriteInputFile(file, shared->input, static_cast<size_t>(shared->currentSize)))
        std::printf("         input %lld kept in %s; replay: quenda_fuzz --replay %s\n",
                    static_cast<long long>(index), file.c_str(), file.c_str());
    else
        std::printf("         input %lld could not be written to %s\n", static_cast<long long>(index), file.c_str());
    std::fflush(stdout);
    return false;
}

// The first exception a thread throws makes the runtime allocate its per-thread state for good;
// thrown once here, it does not count against the first input that throws.
void PrepareExceptionState()
{
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before everything else because a worker and a replay both count heap blocks around
    // their inputs.
    PrepareExceptionState();
    const Options options = ParseOptions(argc, argv);
    // A worker also gets --inputs or --seconds, so it must branch off before those lead to another
    // supervised run.
    if (!options.worker.empty())
        return Worker(options);
    if (options.list) {
        for (const FuzzTarget* target : AllTargets())
            std::printf("%-10s %s\n", target->Name(), target->Description());
        return 0;
    }
    if (options.replayRegressions || !options.replay.empty())
        return Replay(options);
    if (options.writeInput) {
        FuzzTarget* target = ChosenTargets(options).front();
        // The worker also sets the target up before it generates, so the same order is kept here
        // to get the same input.
        const std::string setupFailure = SetupChecked(*target);
        if (!setupFailure.empty()) {
            std::fprintf(stderr, "quenda_fuzz: %s: the setup failed: %s\n", target->Name(), setupFailure.c_str());
            return 1;
        }
        Rng rng = Rng::ForInput(options.seed, target->Name(), *options.writeInput);
        const std::string input = target->Generate(rng);
        return WriteInputFile(options.out, input.data(), input.size()) ? 0 : 1;
    }
    if (!options.inputs && options.seconds <= 0)
        Usage("give --inputs or --seconds");
    bool passed = true;
    // Supervise stands on the left of the && so that the remaining targets still run after one has
    // failed.
    for (FuzzTarget* target : ChosenTargets(options))
        passed = Supervise(options, *target) && passed;
    return passed ? 0 : 1;
}
