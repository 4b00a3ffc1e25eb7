#include "tests/support/childprocess.h"

#include <gtest/gtest.h>

#include <windows.h>

int main(int argc, char** argv)
{
    // A crashing test must end the process, not wait for a debugger dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // Started by a test as its helper process: run that routine instead of the tests.
    if (const std::optional<int> childExit = RunChildRoutineIfRequested())
        return *childExit;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
