#pragma once
// A built DLL loaded and unloaded over and over, as Explorer and file dialogs do with in-process
// servers (CoFreeUnusedLibraries unloads one once DllCanUnloadNow allows it, a later use loads it
// again), watching the process's TLS indexes across the cycles.

#include <windows.h>

#include <string>
#include <vector>

// The TLS index that the next TlsAlloc of the process gets: the lowest free one. An index that
// something takes and never frees shows as this index climbing.
DWORD NextFreeTlsIndex();

// The system DLLs that the DLL at the path imports, loaded once more and held while the object
// lives (the DLL itself is loaded and unloaded once to read them): the DLL's own loads and unloads
// then leave them, and the TLS indexes they take at their load, in place, and only the DLL's own
// indexes come and go with it.
class ImportsHeld {
public:
    explicit ImportsHeld(const std::wstring& dllPath);
    ~ImportsHeld();
    ImportsHeld(const ImportsHeld&) = delete;
    ImportsHeld& operator=(const ImportsHeld&) = delete;

private:
    std::vector<HMODULE> modules_;
};

// What a run of load cycles saw.
struct LoadCycleRun {
    int completeCycles = 0;   // cycles that loaded the DLL, made their object, released it and
                              // were then allowed to unload (DllCanUnloadNow answered S_OK)
    DWORD indexBefore = 0;    // NextFreeTlsIndex before the first cycle
    DWORD indexLoaded = 0;    // NextFreeTlsIndex in the first cycle, object released, DLL loaded
    DWORD indexAfter = 0;     // NextFreeTlsIndex after the last cycle
};

// Runs the cycles: each loads the DLL at the path, makes one object of the next class in turn
// through its class factory (asking for IUnknown), releases the object and the factory and
// unloads the DLL. The DLL's imports are held for the whole run, and a first cycle before the
// count warms the process up.
LoadCycleRun RunLoadCycles(const std::wstring& path, const std::vector<GUID>& classIds, int cycles);
