#include <windows.h>
#include <unknwn.h>

#include <memory>

#include "bench/cases.h"

// A DLL loaded by path to its first object, as Explorer meets a handler for the first time in a
// process: LoadLibraryW, DllGetClassObject for a class factory, its Release and FreeLibrary. The
// bare side loads the reference DLL, whose DllGetClassObject makes the OS calls of the module's
// start-up (its path, the log's folder and switch, the log file) and of a class factory's life.

namespace {

// A DLL built with the posix thread model of the mingw-w64 runtime takes a TLS index at its first
// thread-safe static initialisation and never gives it back when it is unloaded, so a process
// runs out of TLS indexes after about a thousand loads (Wine, as Windows, has 1,088). The shipped
// DLLs give it back through their own entry point (shellext/core/dllentry.cpp); the reference
// DLLs do not, so the load cases stay well below that: at most this many loads per batch.
constexpr int kLoadsPerBatch = 5;

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

bool LoadToFirstObject(const std::wstring& path, const GUID& classId)
{
    const HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return false;
    bool made = false;
    if (const auto getClassObject = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")))) {
        IClassFactory* factory = nullptr;
        made = getClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK && factory;
        if (factory)
            factory->Release();
    }
    FreeLibrary(module);
    return made;
}

}  // namespace

std::vector<BenchCase> MakeLoadCases(const std::vector<LoadCaseFiles>& files)
{
    std::vector<BenchCase> made;
    for (const LoadCaseFiles& file : files) {
        CheckThat(GetModuleHandleW(file.dll.c_str()) == nullptr, file.name + ": the DLL is not loaded yet");
        CheckThat(LoadToFirstObject(file.dll, file.classId), file.name + ": the DLL hands out its first object");
        CheckThat(LoadToFirstObject(file.reference, file.classId),
                  file.name + ": the reference DLL hands out its first object");
        BenchCase benchCase;
        benchCase.name = file.name;
        benchCase.handler.call = [file](int) { LoadToFirstObject(file.dll, file.classId); };
        benchCase.bare.call = [file](int) { LoadToFirstObject(file.reference, file.classId); };
        benchCase.maxBatch = kLoadsPerBatch;
        made.push_back(benchCase);
    }
    return made;
}
