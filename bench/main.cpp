// The benchmark of the Explorer-facing calls of both DLLs: each case drives a shipped DLL, loaded
// by path, through its class factories as Explorer does, beside the bare OS calls that the
// handler's behaviour asks for, with logging off and on. It prints one Markdown table per run;
// it asserts nothing about the times.
//
//   quenda_bench [--contextmenu PATH] [--overlay PATH] [--rounds N] [--batch-ms MS] [--smoke]
//
// Without paths it loads the DLLs of its own build. --smoke makes one batch of one call per side
// and case, to show that everything still runs.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "bench/barelog.h"
#include "bench/benchenvironment.h"
#include "bench/cases.h"
#include "shellext/core/classid.h"
#include "tests/support/loadeddll.h"

#define QUENDA_WIDEN(text) L##text
#define QUENDA_WIDE(text) QUENDA_WIDEN(text)

namespace {

bool checksPassed = true;

struct Arguments {
    std::wstring contextMenu = BuiltFilePath(QUENDA_WIDE(QUENDA_BENCH_CONTEXTMENU_DLL));
    std::wstring overlay = BuiltFilePath(QUENDA_WIDE(QUENDA_BENCH_OVERLAY_DLL));
    MeasureOptions options;
    bool valid = true;
};

Arguments ReadArguments()
{
    Arguments arguments;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; words && i < count; ++i) {
        const std::wstring word = words[i];
        const bool hasValue = i + 1 < count;
        if (word == L"--contextmenu" && hasValue)
            arguments.contextMenu = words[++i];
        else if (word == L"--overlay" && hasValue)
            arguments.overlay = words[++i];
        else if (word == L"--rounds" && hasValue)
            arguments.options.rounds = std::max(1, _wtoi(words[++i]));
        else if (word == L"--batch-ms" && hasValue)
            arguments.options.batchMillis = std::max(1.0, _wtof(words[++i]));
        else if (word == L"--smoke") {
            arguments.options.rounds = 1;
            arguments.options.fixedBatch = 1;
        } else {
            std::fwprintf(stderr, L"quenda_bench: unknown argument %ls\n", word.c_str());
            arguments.valid = false;
        }
    }
    LocalFree(words);
    return arguments;
}

// The reference DLLs are built beside the benchmark.
std::wstring BesideProgram(const wchar_t* name)
{
    return BuiltFilePath(name);
}

void RunCases(const std::vector<BenchCase>& cases, const char* logging, const MeasureOptions& options,
              std::vector<BenchResult>& results)
{
    for (const BenchCase& benchCase : cases) {
        std::fprintf(stderr, "quenda_bench: %s, logging %s\n", benchCase.name.c_str(), logging);
        results.push_back(Measure(benchCase, logging, options));
    }
}

}  // namespace

void CheckThat(bool ok, const std::string& what)
{
    if (ok)
        return;
    std::fprintf(stderr, "quenda_bench: check failed: %s\n", what.c_str());
    checksPassed = false;
}

bool AllChecksPassed()
{
    return checksPassed;
}

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const Arguments arguments = ReadArguments();
    if (!arguments.valid)
        return 2;
    // Explorer calls the handlers on its single-threaded apartments.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<BenchResult> results;
    {
        const BenchEnvironment environment;
        if (!environment.Ready()) {
            std::fprintf(stderr, "quenda_bench: %s\n", environment.Problem().c_str());
            return 1;
        }
        const std::vector<LoadCaseFiles> loads = {
            {"load of QuendaShellContextMenu.dll to its first object", arguments.contextMenu,
             BesideProgram(L"QuendaBenchReferenceMenu.dll"), MakeClassId(kContextMenuUserClass)},
            {"load of QuendaShellIconOverlay.dll to its first object", arguments.overlay,
             BesideProgram(L"QuendaBenchReferenceOverlay.dll"), MakeClassId(kDoneOverlayClass)},
        };
        for (const bool logging : {false, true}) {
            const char* label = logging ? "on" : "off";
            environment.SetLogging(logging);
            // The bare side writes its lines into a log of its own beside the DLLs' logs.
            std::unique_ptr<BareLog> bareLog;
            if (logging)
                bareLog = std::make_unique<BareLog>(environment.LogFolder() + L"\\BareCalls.log");
            // Loads first, while no case holds either DLL.
            RunCases(MakeLoadCases(loads), label, arguments.options, results);
            const LoadedDll overlay(arguments.overlay);
            const LoadedDll contextMenu(arguments.contextMenu);
            CheckThat(overlay.Loaded() && contextMenu.Loaded(), "both DLLs load");
            if (!overlay.Loaded() || !contextMenu.Loaded())
                break;
            RunCases(MakeOverlayCases(overlay, environment, bareLog.get()), label, arguments.options, results);
            RunCases(MakeMenuCases(contextMenu, environment, bareLog.get()), label, arguments.options, results);
            RunCases(MakeIconCases(contextMenu, environment, bareLog.get()), label, arguments.options, results);
        }
    }
    char title[160];
    std::snprintf(title, sizeof(title),
                  "QuendaShell benchmark, %s: medians of %d interleaved batches, time per call",
                  sizeof(void*) == 8 ? "x64" : "x86", arguments.options.rounds);
    PrintResults(stdout, title, results);
    CoUninitialize();
    return AllChecksPassed() ? 0 : 1;
}
