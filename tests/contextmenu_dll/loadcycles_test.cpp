#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "shellext/core/classid.h"
#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/support/loadcycles.h"
#include "tests/support/tempfolder.h"

// The built DLL loaded to its first object and unloaded again, hundreds of times, as a long
// Explorer session does. The runtime linked into the DLL takes a TLS index at its first thread-safe
// static initialisation, which this DLL's static constructors make; each unload must give it back,
// or the process runs out of indexes after about a thousand cycles.

TEST(ContextMenuLoadCycles, GiveBackTheTlsIndexOfTheDllsRuntime)
{
    constexpr int kCycles = 200;
    TempFolder folder;
    // A copy of the DLL that nothing else in the process holds: every cycle loads it afresh.
    const std::wstring path = folder / L"QuendaShellContextMenu.dll";
    ASSERT_TRUE(CopyBuiltContextMenuDll(path));
    const std::vector<GUID> classes = {MakeClassId(kContextMenuUserClass), MakeClassId(kFileIconUserClass),
                                       MakeClassId(kContextMenuMachineClass), MakeClassId(kFileIconMachineClass)};

    const LoadCycleRun run = RunLoadCycles(path, classes, kCycles);
    EXPECT_EQ(run.completeCycles, kCycles);
    // The loaded DLL holds an index: the cycles exercise what they are meant to.
    EXPECT_GT(run.indexLoaded, run.indexBefore);
    EXPECT_EQ(run.indexAfter, run.indexBefore) << "the unloads kept TLS indexes";
}
