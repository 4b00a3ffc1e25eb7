#include "common/handle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace {

// Whether another thread could enter the section right now.
bool FreeForOtherThreads(const CriticalSection& section)
{
    bool entered = false;
    std::thread probe([&] {
        entered = TryEnterCriticalSection(section.Get()) != FALSE;
        if (entered)
            LeaveCriticalSection(section.Get());
    });
    probe.join();
    return entered;
}

}  // namespace

TEST(CriticalSectionGuard, HoldsTheSectionUntilReleaseOrDestruction)
{
    CriticalSection section;
    EXPECT_TRUE(FreeForOtherThreads(section));
    {
        CriticalSectionGuard guard(section);
        EXPECT_FALSE(FreeForOtherThreads(section));
        guard.Release();
        EXPECT_TRUE(FreeForOtherThreads(section));
        guard.Release();  // a second release leaves the section alone
        EXPECT_TRUE(FreeForOtherThreads(section));
    }
    {
        CriticalSectionGuard guard(section.Get());
        EXPECT_FALSE(FreeForOtherThreads(section));
    }
    EXPECT_TRUE(FreeForOtherThreads(section)) << "the destructor releases";
}

TEST(CriticalSectionGuard, TheOwningThreadMayEnterAgain)
{
    CriticalSection section;
    CriticalSectionGuard outer(section);
    {
        CriticalSectionGuard inner(section);
        EXPECT_FALSE(FreeForOtherThreads(section));
    }
    EXPECT_FALSE(FreeForOtherThreads(section)) << "the outer guard still holds it";
    outer.Release();
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TEST(CriticalSectionGuard, SerialisesThreads)
{
    CriticalSection section;
    long long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            CriticalSectionGuard guard(section);
            counter = counter + 1;
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 200000);
}

TEST(IoStats, AddTransferCountsBothDirectionsAndTheFirstActivity)
{
    IoStats record;
    record.AddTransfer(0, 0);
    EXPECT_EQ(record.bytesWritten.load(), 0u);
    EXPECT_EQ(record.bytesRead.load(), 0u);
    EXPECT_EQ(record.firstActivityTick.load(), 0u) << "nothing counted, no activity";

    const DWORD before = GetTickCount();
    record.AddTransfer(10, 0);
    record.AddTransfer(0, 7);
    record.AddTransfer(5, 3);
    EXPECT_EQ(record.bytesWritten.load(), 15u);
    EXPECT_EQ(record.bytesRead.load(), 10u);
    const uint64_t first = record.firstActivityTick.load();
    EXPECT_GE(first, before);
    EXPECT_LE(first, GetTickCount());
    Sleep(20);
    record.AddTransfer(1, 1);
    EXPECT_EQ(record.firstActivityTick.load(), first) << "only the first transfer sets it";
}

TEST(IoStats, CountsFromManyThreadsAreNotLost)
{
    IoStats record;
    auto work = [&] {
        for (int i = 0; i < 50000; ++i)
            record.AddTransfer(1, 2);
    };
    std::thread a(work);
    std::thread b(work);
    std::thread c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(record.bytesWritten.load(), 150000u);
    EXPECT_EQ(record.bytesRead.load(), 300000u);
}

TEST(IoStats, WithTheUseLockFlagACountWaitsForTheLockHolder)
{
    IoStats record;
    record.useLock = true;
    CriticalSectionGuard holder(record.lock);
    std::thread counter([&] { record.AddTransfer(4, 0); });
    Sleep(100);
    EXPECT_EQ(record.bytesWritten.load(), 0u) << "the count waits while the lock is held";
    holder.Release();
    counter.join();
    EXPECT_EQ(record.bytesWritten.load(), 4u);
}

TEST(IoStatsByThread, KeepsOneLastingRecordPerThread)
{
    IoStatsRegistry registry;
    IoStats& first = registry.RecordFor(1001);
    first.AddTransfer(3, 0);
    for (uint32_t id = 2000; id < 2100; ++id)
        registry.RecordFor(id);
    IoStats& again = registry.RecordFor(1001);
    EXPECT_EQ(&again, &first) << "records stay where they are as others are added";
    EXPECT_EQ(again.bytesWritten.load(), 3u);
    EXPECT_NE(&registry.RecordFor(1002), &first);
    EXPECT_EQ(registry.records.size(), 102u);
}
