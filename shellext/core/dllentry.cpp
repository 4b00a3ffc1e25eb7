#include "shellext/core/dllentry.h"

// The DLL is linked with --wrap on the import slots of TlsAlloc and TlsFree: every call that code
// linked into the DLL makes through them (the runtime's among them) reads the slots defined below,
// which point at the bookkeeping; the system's functions stay reachable through the "__real_"
// names. The names are the assembler's: on x86 a C name has a leading underscore (which --wrap
// looks past) and a stdcall name its argument bytes.
#ifdef _WIN64
#define QUENDA_IMPORT_SLOT(wrapPrefix, name, argumentBytes) wrapPrefix "__imp_" name
#else
#define QUENDA_IMPORT_SLOT(wrapPrefix, name, argumentBytes) \
    "_" wrapPrefix "_imp__" name "@" argumentBytes
#endif

using TlsAllocFunction = DWORD(WINAPI*)();
using TlsFreeFunction = BOOL(WINAPI*)(DWORD);

extern "C" const TlsAllocFunction SystemTlsAlloc __asm__(QUENDA_IMPORT_SLOT("__real_", "TlsAlloc", "0"));
extern "C" const TlsFreeFunction SystemTlsFree __asm__(QUENDA_IMPORT_SLOT("__real_", "TlsFree", "4"));
// The C runtime's entry point, which the linker would otherwise make the DLL's.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, void* reserved);

namespace {

constexpr LONG kNoIndex = static_cast<LONG>(TLS_OUT_OF_INDEXES);

// The indexes that the DLL's code holds: the runtime takes one, the room is for a few more. An
// index beyond the room is not given back at unload (as none was before). Constant-initialised,
// so that it is ready for a TlsAlloc made by any static constructor.
volatile LONG heldIndexes[4] = {kNoIndex, kNoIndex, kNoIndex, kNoIndex};

DWORD WINAPI HeldTlsAlloc()
{
    const DWORD index = SystemTlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) {
        for (volatile LONG& held : heldIndexes) {
            if (InterlockedCompareExchange(&held, static_cast<LONG>(index), kNoIndex) == kNoIndex)
                break;
        }
    }
    return index;
}

// An index that the DLL's code frees itself is no longer held: never freed twice.
BOOL WINAPI HeldTlsFree(DWORD index)
{
    for (volatile LONG& held : heldIndexes)
        InterlockedCompareExchange(&held, kNoIndex, static_cast<LONG>(index));
    return SystemTlsFree(index);
}

void ReleaseHeldTlsIndexes()
{
    for (volatile LONG& held : heldIndexes) {
        const LONG index = InterlockedExchange(&held, kNoIndex);
        if (index != kNoIndex)
            SystemTlsFree(static_cast<DWORD>(index));
    }
}

}  // namespace

extern "C" const TlsAllocFunction WrappedTlsAlloc __asm__(QUENDA_IMPORT_SLOT("__wrap_", "TlsAlloc", "0"));
extern "C" const TlsFreeFunction WrappedTlsFree __asm__(QUENDA_IMPORT_SLOT("__wrap_", "TlsFree", "4"));
const TlsAllocFunction WrappedTlsAlloc = HeldTlsAlloc;
const TlsFreeFunction WrappedTlsFree = HeldTlsFree;

BOOL WINAPI QuendaDllEntryPoint(HINSTANCE instance, DWORD reason, void* reserved)
{
    const BOOL result = DllMainCRTStartup(instance, reason, reserved);
    // After the runtime's detach, nothing of the DLL runs any more, so no code can use the
    // indexes. At process exit (reserved set) nothing is freed: the process is ending.
    if (reason == DLL_PROCESS_DETACH && !reserved)
        ReleaseHeldTlsIndexes();
    return result;
}
