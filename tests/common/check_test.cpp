#include "common/check.h"

#include <gtest/gtest.h>

// The death tests run the check in a child process, as gtest does on Windows.
TEST(ConsistencyCheckDeathTest, WritesTheMessageAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(FailConsistencyCheck("handle", 410), "\nassert failed handle:410 \\(33947648\\)\n");
    EXPECT_DEATH(ConsistencyCheck(false, "bencode", 12), "assert failed bencode:12 \\(33947648\\)");
}

TEST(ConsistencyCheck, PassingCheckAndReportGoOn)
{
    ConsistencyCheck(true, "handle", 1);
    testing::internal::CaptureStderr();
    ReportConsistencyFailure("handle", 77);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nassert failed handle:77 (33947648)\n");
}
