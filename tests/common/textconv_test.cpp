#include "common/textconv.h"

#include "tests/support/benctext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <malloc.h>
#include <string>

TEST(FindFileName, AnswersTheTailAfterTheLastSeparator)
{
    struct Case { const wchar_t* path; const wchar_t* tail; };
    const Case cases[] = {
        {L"C:\\dir\\file.txt", L"file.txt"},
        {L"file.txt", L"file.txt"},
        {L"C:\\dir\\", L""},
        {L"a/b\\c", L"c"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        const wchar_t* tail = FindFileName(c.path);
        EXPECT_STREQ(tail, c.tail) << c.path;
        EXPECT_GE(tail, c.path);
        EXPECT_LE(tail, c.path + std::wcslen(c.path)) << "points into the same text";
    }
    const wchar_t* bare = L"name";
    EXPECT_EQ(FindFileName(bare), bare);
}

TEST(SplitAtBackslash, CutsAtTheFirstBackslash)
{
    wchar_t text[] = L"a\\b\\c";
    wchar_t* rest = SplitAtBackslash(text);
    EXPECT_STREQ(text, L"a");
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, L"b\\c");
    EXPECT_EQ(rest, text + 2);

    wchar_t plain[] = L"abc";
    EXPECT_EQ(SplitAtBackslash(plain), nullptr);
    EXPECT_STREQ(plain, L"abc");
    EXPECT_EQ(SplitAtBackslash(nullptr), nullptr);
}

TEST(DecodeText, Utf8WithMeasuredCount)
{
    const char grusse[] = "Gr\xC3\xBC\xC3\x9F" "e";
    size_t length = 99;
    wchar_t* text = DecodeText(0, grusse, kCountToTerminator, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"Gr\u00FC\u00DFe");
    EXPECT_EQ(length, 5u);
    std::free(text);
}

TEST(DecodeText, EmptyAndNullInput)
{
    size_t length = 99;
    wchar_t* empty = DecodeText(0, "", 0, &length);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], L'\0');
    EXPECT_EQ(length, 0u);
    std::free(empty);

    length = 99;
    EXPECT_EQ(DecodeText(0, nullptr, 4, &length), nullptr);
    EXPECT_EQ(length, 99u) << "nothing is stored for a null input";
}

TEST(DecodeText, ExactCountAndOtherCodePages)
{
    size_t length = 0;
    wchar_t* prefix = DecodeText(0, "abcdef", 3, &length);
    EXPECT_STREQ(prefix, L"abc");
    EXPECT_EQ(length, 3u);
    std::free(prefix);

    // 0xE9 is é in Windows-1252.
    wchar_t* latin = DecodeText(1252, "caf\xE9", kCountToTerminator, &length);
    EXPECT_STREQ(latin, L"caf\u00E9");
    std::free(latin);

    // Malformed UTF-8 is replaced, not refused.
    wchar_t* malformed = DecodeText(0, "a\xFF" "b", kCountToTerminator, &length);
    ASSERT_NE(malformed, nullptr);
    EXPECT_EQ(malformed[0], L'a');
    EXPECT_EQ(malformed[length - 1], L'b');
    std::free(malformed);
}

TEST(Utf8Conversions, RoundTripAndLengths)
{
    size_t length = 0;
    char* e = WideToUtf8Alloc(L"\u00E9", &length);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::strlen(e), 2u);
    EXPECT_STREQ(e, "\xC3\xA9");
    std::free(e);

    const std::wstring wide = L"Gr\u00FC\u00DFe \U0001F600";
    const std::string utf8 = WideToUtf8(wide);
    EXPECT_EQ(utf8, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToWide(utf8), wide);

    wchar_t* allocated = Utf8ToWideAlloc("x\xC3\xA9");
    EXPECT_STREQ(allocated, L"x\u00E9");
    std::free(allocated);

    EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab") << "stops at an embedded zero";
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(WideToUtf8(L""), "");
}

// A text that ends inside a multi-byte sequence converts to its characters and replacement
// characters, always terminated inside its own block (_msize tells the block's size): under Wine
// the lead byte of a three- or four-byte sequence as the last byte swallows the terminator.
TEST(Utf8Conversions, AnIncompleteSequenceAtTheEndStaysTerminatedInItsBlock)
{
    for (const char* text : {"ab\xF2", "ab\xED", "ab\xF0\x9F\x98", "ab\xE2\x82", "ab\xC3", "ab\x80"}) {
        SCOPED_TRACE(text);
        wchar_t* block = Utf8ToWideAlloc(text);
        ASSERT_NE(block, nullptr);
        const size_t blockUnits = _msize(block) / sizeof(wchar_t);
        const size_t length = wcsnlen(block, blockUnits);
        ASSERT_LT(length, blockUnits) << "no terminator inside the block";
        const std::wstring converted(block, length);
        std::free(block);
        ASSERT_GT(converted.size(), 2u);
        EXPECT_EQ(converted.substr(0, 2), L"ab");
        EXPECT_EQ(converted.find_first_not_of(L'\uFFFD', 2), std::wstring::npos) << "only replacements follow";
        EXPECT_EQ(Utf8ToWide(text), converted);
    }
}

TEST(HeapTexts, AdoptionFreesAndNullIsEmpty)
{
    EXPECT_EQ(TakeWideString(nullptr), L"");
    EXPECT_EQ(TakeNarrowString(nullptr), "");
    EXPECT_EQ(TakeWideString(WideStringDuplicate(L"abc")), L"abc");
    EXPECT_EQ(WideStringFromPtr(nullptr), L"");
    EXPECT_EQ(WideStringFromPtr(L"x"), L"x");
}

TEST(WideText, DuplicatesAndBoundedLengths)
{
    EXPECT_EQ(WideStringDuplicate(nullptr), nullptr);
    EXPECT_EQ(WideStringDuplicateN(nullptr, 3), nullptr);
    EXPECT_EQ(TakeWideString(WideStringDuplicateN(L"abcdef", 3)), L"abc");
    EXPECT_EQ(TakeWideString(WideStringDuplicateN(L"abcdef", 0)), L"");
    EXPECT_EQ(TakeWideString(WideStringDuplicateN(L"ab\0cd", 5)), L"ab") << "ends at the terminator";
    EXPECT_EQ(WideStringLengthN(L"abcdef", 4), 4u);
    EXPECT_EQ(WideStringLengthN(L"ab", 4), 2u);
    EXPECT_EQ(StringLengthN("abcdef", 2), 2u);
    EXPECT_EQ(StringLengthN("ab", 10), 2u);
    const wchar_t* text = L"abc";
    EXPECT_EQ(WideStringEnd(text), text + 3);
    EXPECT_EQ(WideStringFindChar(text, L'b'), text + 1);
    EXPECT_EQ(WideStringFindChar(text, L'z'), nullptr);
    wchar_t target[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(WideStringCopyN(target, L"ab", 3), target);
    EXPECT_STREQ(target, L"ab");
}

TEST(WideText, BoundedDuplicateNeverReadsPastTheText)
{
    // The text ends right before memory that cannot be read: a copy of more code units than the
    // text holds would fault there.
    const std::string terminated("a\0b\0\0\0", 6);  // L"ab" and its terminator
    const GuardedBytes guarded(terminated);
    const auto* text = reinterpret_cast<const wchar_t*>(guarded.begin());
    for (size_t count : {size_t{10}, size_t{3}, size_t{2}, SIZE_MAX})
        EXPECT_EQ(TakeWideString(WideStringDuplicateN(text, count)), L"ab") << count;
    EXPECT_EQ(TakeWideString(WideStringDuplicateN(text, 1)), L"a");
    EXPECT_EQ(TakeWideString(WideStringDuplicate(text)), L"ab");

    // Without a terminator, a count that ends with the readable units copies exactly those.
    const GuardedBytes unterminated(std::string("a\0b\0", 4));
    EXPECT_EQ(TakeWideString(WideStringDuplicateN(reinterpret_cast<const wchar_t*>(unterminated.begin()), 2)),
              L"ab");
}

TEST(SmallNumbers, SignsLimitsAndCounter)
{
    EXPECT_EQ(MinSize(3, 7), 3u);
    EXPECT_EQ(MaxSize(3, 7), 7u);
    EXPECT_TRUE(SignBit64(-1));
    EXPECT_FALSE(SignBit64(0));
    EXPECT_TRUE(SignBit32(INT32_MIN));
    EXPECT_FALSE(SignBit32(5));
    size_t counter = 10;
    EXPECT_EQ(AddToCounter(&counter, 5), 10u);
    EXPECT_EQ(counter, 15u);
}

TEST(FlaggedStringPair, ResetEmptiesBothStringsAndKeepsStorage)
{
    FlaggedStringPair pair;
    pair.flag = 1;
    pair.first = L"a rather long text that is certainly on the heap";
    pair.second = L"second";
    const size_t capacity = pair.first.capacity();
    EXPECT_EQ(pair.Reset(), 0);
    EXPECT_EQ(pair.flag, 0);
    EXPECT_TRUE(pair.first.empty());
    EXPECT_TRUE(pair.second.empty());
    EXPECT_EQ(pair.first.capacity(), capacity);
    EXPECT_EQ(pair.first.c_str()[0], L'\0');
}
