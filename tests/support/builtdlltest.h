#pragma once
// The fixture of tests that drive a built shell-extension DLL: the DLL loads with no object of it
// alive, and every test leaves none alive.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/support/loadeddll.h"

class BuiltDllTest : public ::testing::Test {
protected:
    explicit BuiltDllTest(const std::wstring& path) : dll(path) {}

    void SetUp() override
    {
        ASSERT_TRUE(dll.Loaded()) << "cannot load the built DLL (error " << GetLastError() << ")";
        ASSERT_EQ(dll.CanUnloadNow(), S_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "an object of the DLL was left alive";
    }

    LoadedDll dll;
};
