/*
 * Pins the class ids to literal texts and checks that the string form and the binary GUID agree.
 * The table of expected ids drives the first two tests; the others check that ids differ and how
 * an index is written into them.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include "shellext/core/classid.h"

namespace {

struct ClassIdCase {
    ClassIndex index;
    const wchar_t* text;
};

// The ids differ only in the last two digits of the first group, which hold the class index in
// hex.
const ClassIdCase kClassIds[] = {
    {kContextMenuUserClass, L"{3D7A1C00-A9C6-0000-0602-C2F0178E64AB}"},
    {kFileIconUserClass, L"{3D7A1C01-A9C6-0000-0602-C2F0178E64AB}"},
    {kRWFolderOverlayClass, L"{3D7A1C02-A9C6-0000-0602-C2F0178E64AB}"},
    {kROFolderOverlayClass, L"{3D7A1C03-A9C6-0000-0602-C2F0178E64AB}"},
    {kDoneOverlayClass, L"{3D7A1C04-A9C6-0000-0602-C2F0178E64AB}"},
    {kContextMenuMachineClass, L"{3D7A1C05-A9C6-0000-0602-C2F0178E64AB}"},
    {kFileIconMachineClass, L"{3D7A1C06-A9C6-0000-0602-C2F0178E64AB}"},
};

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[64] = {};
    // StringFromGUID2 returns 0 when the buffer is too small; 64 is ample for 38 characters and
    // the terminator.
    return StringFromGUID2(guid, text, 64) > 0 ? text : L"";
}

}  // namespace

TEST(ClassId, StringsOfEveryClassIndex)
{
    for (const ClassIdCase& c : kClassIds) {
        SCOPED_TRACE(static_cast<int>(c.index));
        EXPECT_EQ(ClassIdStrings[c.index], c.text);
        EXPECT_EQ(MakeClsidString(c.index), c.text);
        // 32 hex digits, 4 hyphens and 2 braces.
        EXPECT_EQ(ClassIdStrings[c.index].size(), 38u);
    }
}

TEST(ClassId, GuidValuesEqualTheirTexts)
{
    for (const ClassIdCase& c : kClassIds) {
        SCOPED_TRACE(static_cast<int>(c.index));
        const GUID value = MakeClassId(c.index);
        EXPECT_EQ(GuidText(value), c.text);
        GUID parsed = {};
        ASSERT_EQ(CLSIDFromString(c.text, &parsed), S_OK);
        EXPECT_TRUE(IsEqualGUID(parsed, value));
    }
}

TEST(ClassId, EveryClassHasItsOwnId)
{
    // Starting b after a compares each pair once and no id with itself.
    for (ClassIndex a = 0; a < kClassIndexCount; ++a) {
        for (ClassIndex b = a + 1; b < kClassIndexCount; ++b)
            EXPECT_FALSE(IsEqualGUID(MakeClassId(a), MakeClassId(b))) << int(a) << " " << int(b);
    }
}

TEST(ClassId, IndexFillsTwoUpperCaseHexDigits)
{
    // Indexes beyond the real classes, chosen to show letters in either digit position.
    EXPECT_EQ(MakeClsidString(0x1F), L"{3D7A1C1F-A9C6-0000-0602-C2F0178E64AB}");
    EXPECT_EQ(MakeClsidString(0xAB), L"{3D7A1CAB-A9C6-0000-0602-C2F0178E64AB}");
    EXPECT_EQ(GuidText(MakeClassId(0xAB)), L"{3D7A1CAB-A9C6-0000-0602-C2F0178E64AB}");
}
