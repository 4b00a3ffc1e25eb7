#pragma once
// The benchmark's cases, each the handler's call as Explorer makes it beside the bare OS calls
// that the handler's behaviour asks for. Every maker first checks that both sides give the
// answer the case is about (a case that measured an early failure would mean nothing).

#include <windows.h>

#include <string>
#include <vector>

#include "bench/barelog.h"
#include "bench/benchenvironment.h"
#include "bench/benchmark.h"
#include "tests/support/loadeddll.h"

// Records a failed check; the benchmark then ends with a non-zero exit code.
void CheckThat(bool ok, const std::string& what);
bool AllChecksPassed();

// The done overlay on a file eight levels below a root and on one outside every shared folder;
// the read-write folder overlay on a root and on a folder inside a shared folder.
std::vector<BenchCase> MakeOverlayCases(const LoadedDll& overlayDll, const BenchEnvironment& environment,
                                        BareLog* bareLog);
// QueryContextMenu on one file and on 1,000 files of the shared folder.
std::vector<BenchCase> MakeMenuCases(const LoadedDll& contextMenuDll, const BenchEnvironment& environment,
                                     BareLog* bareLog);
// The placeholder icon as Explorer gets it: a new object, Load, GetIconLocation, Extract of the
// large and the small icon, Release.
std::vector<BenchCase> MakeIconCases(const LoadedDll& contextMenuDll, const BenchEnvironment& environment,
                                     BareLog* bareLog);

// The DLL files a load case loads: the shipped DLL and the reference DLL that stands for the bare
// calls (the same imports, the module's start-up, log and class-factory calls written plainly).
struct LoadCaseFiles {
    std::string name;
    std::wstring dll;
    std::wstring reference;
    GUID classId;
};
// Each DLL loaded by path to its first object (the class factory), released and unloaded. Run
// while no other case holds the DLL.
std::vector<BenchCase> MakeLoadCases(const std::vector<LoadCaseFiles>& files);
