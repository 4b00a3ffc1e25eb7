#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>

#include "common/utilexternal.h"
#include "tests/support/childprocess.h"
#include "tests/support/wine.h"

// Two first uses in a fresh process, at the same time on two threads, written plainly (none of the
// project's code): the shell's first icon query (SHGetFileInfoW, which loads the common controls
// and runs their start-up under the loader's lock) and the first menu check-mark metrics
// (GetSystemMetrics(SM_CXMENUCHECK)). The placeholder icon and the menu pictures make these calls.
// Under Wine this deadlocks inside Wine whenever the common controls were not loaded before;
// with them loaded first, as in Explorer and in every program with a window, it does not. The
// stress run's session therefore loads them first (explorersession.h).

namespace {

constexpr DWORD kFinishMilliseconds = 5000;
constexpr DWORD kHung = 3;

HANDLE Start(LPTHREAD_START_ROUTINE routine, HANDLE go)
{
    return CreateThread(nullptr, 0, routine, go, 0, nullptr);
}

DWORD WINAPI FirstIconQuery(void* go)
{
    WaitForSingleObject(go, INFINITE);
    SHFILEINFOW info{};
    SHGetFileInfoW(L"C:\\Shared\\budget.xlsx", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                   SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
    return 0;
}

DWORD WINAPI FirstMenuMetrics(void* go)
{
    WaitForSingleObject(go, INFINITE);
    GetSystemMetrics(SM_CXMENUCHECK);
    return 0;
}

// The child: argument "loaded" loads the common controls first. Ends with 0 when both threads
// finished, kHung when they did not.
int RaceFirstUses(const std::wstring& argument)
{
    if (argument == L"loaded" && !LoadLibraryW(L"comctl32.dll"))
        return 2;
    const ScopedKernelHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!go)
        return 2;
    const ScopedKernelHandle first(Start(FirstIconQuery, go.get()));
    const ScopedKernelHandle second(Start(FirstMenuMetrics, go.get()));
    if (!first || !second) {
        SetEvent(go.get());  // the thread that started ends at once
        return 2;
    }
    Sleep(50);  // both threads wait for the event, so that their first uses meet
    SetEvent(go.get());
    HANDLE threads[] = {first.get(), second.get()};
    if (WaitForMultipleObjects(2, threads, TRUE, kFinishMilliseconds) != WAIT_OBJECT_0) {
        // The hung threads hold the loader's lock: end without detaching the DLLs.
        TerminateProcess(GetCurrentProcess(), kHung);
    }
    return 0;
}

const ChildRoutineRegistration registration(L"race-first-uses", RaceFirstUses);

std::optional<DWORD> RunRace(const wchar_t* argument)
{
    ChildProcess child;
    if (!child.Start(L"race-first-uses", argument))
        return std::nullopt;
    return child.Wait(kFinishMilliseconds * 3);
}

}  // namespace

TEST(FirstUsesAtOnce, FinishWithTheCommonControlsLoadedFirst)
{
    EXPECT_EQ(RunRace(L"loaded"), std::optional<DWORD>(0));
}

TEST(FirstUsesAtOnce, FinishInAFreshProcess)
{
    const std::optional<DWORD> exitCode = RunRace(L"fresh");
    ASSERT_TRUE(exitCode);
    if (*exitCode == kHung && RunningUnderWine())
        GTEST_SKIP() << "Wine deadlocks when a thread's first SHGetFileInfoW loads the common controls while "
                        "another thread makes its first GetSystemMetrics(SM_CXMENUCHECK)";
    EXPECT_EQ(*exitCode, 0u);
}
