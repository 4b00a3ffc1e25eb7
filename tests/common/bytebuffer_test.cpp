#include "common/bytebuffer.h"
#include "tests/support/heapcount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(ByteBuffer, GrowthRule)
{
    ByteBuffer buffer;
    const char byte = 'x';
    buffer.Append(&byte, 1, 1);
    EXPECT_EQ(buffer.capacity, 16u);
    EXPECT_EQ(buffer.length, 1u);
    for (int i = 0; i < 15; ++i)
        buffer.Append(&byte, 1, 1);
    EXPECT_EQ(buffer.capacity, 16u);
    buffer.Append(&byte, 1, 1);
    EXPECT_EQ(buffer.capacity, 32u) << "the 17th byte doubles";

    ByteBuffer large;
    const std::string ten(10, 'a');
    large.Append(ten.data(), 10, 1);
    ASSERT_EQ(large.capacity, 16u);
    const std::string forty(40, 'b');
    large.Append(forty.data(), 40, 1);
    EXPECT_EQ(large.capacity, 50u) << "the needed count wins over doubling";
    EXPECT_EQ(large.length, 50u);
    EXPECT_EQ(std::string(large.Bytes(), 50), ten + forty);
}

TEST(ByteBuffer, WideElementsCountInElements)
{
    ByteBuffer buffer;
    auto* slot = static_cast<wchar_t*>(buffer.GrowBy(3, sizeof(wchar_t)));
    slot[0] = L'a';
    slot[1] = L'b';
    slot[2] = L'c';
    EXPECT_EQ(buffer.length, 3u);
    EXPECT_EQ(buffer.capacity, 16u);
    buffer.Append(L"def", 3, sizeof(wchar_t));
    EXPECT_EQ(std::wstring(static_cast<wchar_t*>(buffer.data), buffer.length), L"abcdef");
    buffer.PopBack();
    EXPECT_EQ(buffer.length, 5u);
}

TEST(ByteBuffer, AssignTerminatesWithoutCounting)
{
    ByteBuffer empty;
    empty.Assign("", 0);
    EXPECT_EQ(empty.capacity, 16u);
    EXPECT_EQ(empty.length, 0u);
    ASSERT_NE(empty.data, nullptr);
    EXPECT_EQ(empty.Bytes()[0], 0);

    ByteBuffer text;
    const std::string long_text(20, 'q');
    text.Assign(long_text.data(), long_text.size());
    EXPECT_EQ(text.capacity, 21u);
    EXPECT_EQ(text.length, 20u);
    EXPECT_STREQ(text.Bytes(), long_text.c_str());
}

TEST(ByteBuffer, ReserveAndSetCapacity)
{
    ByteBuffer buffer;
    buffer.Reserve(4);
    EXPECT_EQ(buffer.capacity, 16u);
    buffer.Reserve(100);
    EXPECT_EQ(buffer.capacity, 100u);
    buffer.Reserve(50);
    EXPECT_EQ(buffer.capacity, 100u) << "never shrinks";

    EXPECT_NE(buffer.SetCapacity(3, 1), nullptr);
    EXPECT_EQ(buffer.capacity, 16u);
    EXPECT_EQ(buffer.SetCapacity(0, 1), nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.length, 0u);
}

TEST(ByteBuffer, ReleaseOfBorrowedBlockLeavesItUntouched)
{
    char block[8] = "keepme";
    {
        ByteBuffer buffer;
        buffer.data = block;
        buffer.capacity = buffer.length = 6;
        buffer.borrowed = true;
        buffer.Release();
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_EQ(buffer.capacity, 0u);
        EXPECT_EQ(buffer.length, 0u);
    }
    EXPECT_STREQ(block, "keepme");

    // Growing a borrowed buffer copies it into a block of its own.
    ByteBuffer grown;
    grown.data = block;
    grown.capacity = grown.length = 6;
    grown.borrowed = true;
    grown.Append("!", 1, 1);
    EXPECT_FALSE(grown.borrowed);
    EXPECT_NE(grown.data, static_cast<void*>(block));
    EXPECT_EQ(std::string(grown.Bytes(), grown.length), "keepme!");
    EXPECT_STREQ(block, "keepme");
}

TEST(ByteBuffer, DetachAndShrinkAndDetach)
{
    ByteBuffer empty;
    uint64_t length = 7;
    EXPECT_EQ(empty.ShrinkAndDetach(&length), nullptr);
    EXPECT_EQ(length, 0u);

    ByteBuffer big;
    big.Reserve(4096);
    big.Append("abc", 3, 1);
    ASSERT_EQ(big.capacity, 4096u);
    void* block = big.ShrinkAndDetach(&length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(block, "abc", 3), 0);
    EXPECT_EQ(big.data, nullptr);
    EXPECT_EQ(big.capacity, 0u);
    EXPECT_EQ(big.length, 0u);
    std::free(block);

    ByteBuffer plain;
    plain.Append("xy", 2, 1);
    block = plain.Detach(&length);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(plain.data, nullptr);
    std::free(block);
}

TEST(ByteBuffer, AttachAndDeleteOwned)
{
    auto* block = static_cast<char*>(std::malloc(5));
    std::memcpy(block, "hello", 5);
    ByteBuffer* owned = new ByteBuffer;
    owned->Attach(block, 5);
    EXPECT_EQ(owned->length, 5u);
    EXPECT_EQ(owned->capacity, 5u);
    ByteBuffer::DeleteOwned(owned);
    EXPECT_EQ(owned, nullptr);
    ByteBuffer::DeleteOwned(owned);  // a null owner is left alone
    EXPECT_EQ(owned, nullptr);

    ByteBuffer items;
    items.Append("abc", 3, 1);
    items.FreeData();
    EXPECT_EQ(items.data, nullptr);
    EXPECT_EQ(items.length, 0u);
}

TEST(ByteBuffer, AssignAfterHeldBytesKeepsThemAndStaysInsideTheBlock)
{
    ByteBuffer buffer;
    buffer.Append("0123456789", 10, 1);
    ASSERT_EQ(buffer.capacity, 16u);
    buffer.Assign("abcdefghij", 10);
    EXPECT_EQ(buffer.length, 20u);
    EXPECT_GE(buffer.capacity, 21u) << "the bytes and their terminator fit the block";
    EXPECT_STREQ(buffer.Bytes(), "0123456789abcdefghij");
}

// A borrowed block is somebody else's: every operation that needs a block of another size
// copies it into one of its own and leaves the borrowed one as it was.
TEST(ByteBuffer, ResizingABorrowedBlockCopiesIt)
{
    struct Case {
        const char* name;
        void (*resize)(ByteBuffer& buffer);
        uint64_t capacity;
    };
    const Case cases[] = {
        {"Reserve", [](ByteBuffer& b) { b.Reserve(100); }, 100},
        {"SetCapacity", [](ByteBuffer& b) { b.SetCapacity(40, 1); }, 40},
        {"Assign", [](ByteBuffer& b) { b.Assign("!", 1); }, 16},
    };
    for (const Case& c : cases) {
        char block[8] = "keepme";
        ByteBuffer buffer;
        buffer.data = block;
        buffer.capacity = 8;
        buffer.length = 6;
        buffer.borrowed = true;
        c.resize(buffer);
        EXPECT_FALSE(buffer.borrowed) << c.name;
        EXPECT_NE(buffer.data, static_cast<void*>(block)) << c.name;
        EXPECT_EQ(buffer.capacity, c.capacity) << c.name;
        EXPECT_EQ(std::string(buffer.Bytes(), 6), "keepme") << c.name;
        EXPECT_STREQ(block, "keepme") << c.name;
    }
}

TEST(ByteBuffer, AttachReleasesTheBlockHeldBefore)
{
    const long before = LiveHeapBlocks();
    {
        ByteBuffer buffer;
        buffer.Append("old", 3, 1);
        auto* block = static_cast<char*>(std::malloc(4));
        std::memcpy(block, "new", 4);
        buffer.Attach(block, 3);
        EXPECT_EQ(buffer.data, static_cast<void*>(block));
        EXPECT_EQ(buffer.length, 3u);
    }
    EXPECT_EQ(LiveHeapBlocks(), before) << "the old block is freed, the attached one with the buffer";

    char borrowedBlock[4] = "brw";
    ByteBuffer buffer;
    buffer.data = borrowedBlock;
    buffer.capacity = buffer.length = 3;
    buffer.borrowed = true;
    auto* block = static_cast<char*>(std::malloc(4));
    buffer.Attach(block, 3);
    EXPECT_FALSE(buffer.borrowed) << "the attached block is owned and freed with the buffer";
    EXPECT_STREQ(borrowedBlock, "brw");
}
