#include "tests/support/loadcycles.h"

#include <unknwn.h>
#include <wrl/client.h>

#include "tests/support/loadeddll.h"

namespace {

// One cycle; true when it was complete. The probe runs with the DLL still loaded, its object
// and factory released.
template <class Probe>
bool LoadCycle(const std::wstring& path, const GUID& classId, Probe&& whileLoaded)
{
    const LoadedDll dll(path);
    if (!dll.Loaded())
        return false;
    bool made = false;
    {
        Microsoft::WRL::ComPtr<IClassFactory> factory;
        Microsoft::WRL::ComPtr<IUnknown> object;
        made = dll.GetClassObject(classId, IID_IClassFactory,
                                  reinterpret_cast<void**>(factory.GetAddressOf())) == S_OK &&
               factory->CreateInstance(nullptr, IID_IUnknown,
                                       reinterpret_cast<void**>(object.GetAddressOf())) == S_OK &&
               object;
    }
    whileLoaded();
    return made && dll.CanUnloadNow() == S_OK;
}

}  // namespace

DWORD NextFreeTlsIndex()
{
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES)
        TlsFree(index);
    return index;
}

ImportsHeld::ImportsHeld(const std::wstring& dllPath)
{
    const LoadedDll dll(dllPath);
    if (!dll.Loaded())
        return;
    for (const std::string& name : ImportedDllNames(dll.Module())) {
        if (const HMODULE module = LoadLibraryA(name.c_str()))
            modules_.push_back(module);
    }
}

ImportsHeld::~ImportsHeld()
{
    for (const HMODULE module : modules_)
        FreeLibrary(module);
}

LoadCycleRun RunLoadCycles(const std::wstring& path, const std::vector<GUID>& classIds, int cycles)
{
    LoadCycleRun run;
    if (classIds.empty())
        return run;
    const ImportsHeld imports(path);
    LoadCycle(path, classIds[0], [] {});
    run.indexBefore = NextFreeTlsIndex();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const auto probe = [&run, cycle] {
            if (cycle == 0)
                run.indexLoaded = NextFreeTlsIndex();
        };
        if (LoadCycle(path, classIds[static_cast<size_t>(cycle) % classIds.size()], probe))
            ++run.completeCycles;
    }
    run.indexAfter = NextFreeTlsIndex();
    return run;
}
