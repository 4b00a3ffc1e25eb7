#include "shellext/contextmenu/byteunitnames.h"

#include "common/strfmt.h"
#include "common/uistrings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Installs the context-menu DLL's unit names for one test; afterwards the fixed names stand
// again and the UI strings the test changed are back to their English texts.
class UiUnitNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareBuiltInStrings();
        SetByteSizeUnitNameSource(UiByteSizeUnitName);
    }
    void TearDown() override
    {
        SetByteSizeUnitNameSource(nullptr);
        LoadBuiltInStrings();
    }
};

TEST_F(UiUnitNames, EnglishNamesMatchTheFixedOnes)
{
    struct Case {
        int64_t count;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {5, L"5 B"},
        {2048, L"2.0 kB"},
        {3LL << 20, L"3.0 MB"},
        {3LL << 30, L"3.0 GB"},
        {3LL << 40, L"3.0 TB"},
        {3LL << 50, L"3.0 PB"},
        {3LL << 60, L"3.0 EB"},
    };
    std::wstring text;
    for (const Case& c : cases)
        EXPECT_EQ(FormatToWString(text, L"%Z", c.count), c.expected) << c.count;
    for (int i = 0; i < kByteSizeUnitCount; ++i) {
        const auto unit = static_cast<ByteSizeUnit>(i);
        EXPECT_STREQ(UiByteSizeUnitName(unit), FixedByteSizeUnitName(unit));
    }
}

TEST_F(UiUnitNames, EachUnitReadsItsOwnStringWhenFormatted)
{
    // Give every unit string a text of its own id, then see which id each unit shows.
    for (uint32_t id = 0; id < 7; ++id)
        UiStringTable[id] = L"id" + std::to_wstring(id);
    const wchar_t* const expected[kByteSizeUnitCount] = {L"id0", L"id3", L"id4", L"id2",
                                                         L"id6", L"id5", L"id1"};
    for (int i = 0; i < kByteSizeUnitCount; ++i)
        EXPECT_STREQ(UiByteSizeUnitName(static_cast<ByteSizeUnit>(i)), expected[i]) << i;

    std::wstring text;
    EXPECT_EQ(FormatToWString(text, L"%Z", static_cast<int64_t>(2048)), L"2.0 id3");
    UiStringTable[UiStringUnitKilobytes] = L"Ko";
    EXPECT_EQ(FormatToWString(text, L"%Z", static_cast<int64_t>(2048)), L"2.0 Ko")
        << "the name is read when the size is written";
}

}  // namespace
