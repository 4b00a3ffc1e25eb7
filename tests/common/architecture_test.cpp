#include <gtest/gtest.h>

#include <windows.h>

// Architecture-specific: shows that each build really runs as its own architecture.
TEST(Architecture, TestProgramRunsAsItsOwnArchitecture)
{
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
#if defined(QUENDA_TEST_ARCH_x86)
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_TRUE(wow64) << "a 32-bit program on 64-bit Wine runs under WOW64";
#else
    EXPECT_EQ(sizeof(void*), 8u);
    EXPECT_FALSE(wow64);
#endif
}
