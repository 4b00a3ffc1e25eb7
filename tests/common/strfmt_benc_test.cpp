/*
 * Checks how bencoded values become readable text, both through the formatter's %D conversion and
 * by calling FormatBencValue directly. Some tests parse a bencoded string with Parsed, others
 * build the value by hand, and the result is compared with an exact expected string. %D accepts
 * only a dictionary, while the direct call also writes numbers, booleans, strings and lists, with
 * a mode that picks how a string is shown. The generated-list test shares a global counter with
 * its callback and has to reset it before formatting.
 */
#include "common/benccodec.h"
#include "common/bencode.h"
#include "common/strfmt_ext.h"

#include "tests/support/strfmt_expect.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// A failed parse is reported without ending the test, so the caller still gets a value to go on
// with. The explicit length lets the input contain zero bytes.
BencEntity Parsed(const std::string& text)
{
    BencEntity value;
    EXPECT_TRUE(ParseBencodeExact(text.data(), text.size(), value)) << text;
    return value;
}

std::string BencText(const BencEntity& value, int32_t mode)
{
    ByteBuffer buffer;
    FormatBencValue(buffer, value, mode);
    // The length keeps zero bytes in the result. The empty literal stands in when the buffer holds
    // no bytes, because a std::string must not be built from a null pointer.
    return std::string(buffer.Bytes() ? buffer.Bytes() : "", buffer.length);
}

TEST(StrfmtBencValue, DictionaryConversion)
{
    struct Case {
        std::string bencoded;
        const char* expected;
    };
    // Literals holding a zero byte need the s suffix to keep their full length, and a literal is
    // split where the letter after a hex escape would be read as one more hex digit. In the first
    // case the bytes 01 AB show as 1AB, since 01 loses its leading zero.
    const Case cases[] = {
        {"d1:ai1e4:hash2:\x01\xAB" "e"s, R"({ "a": 1, "hash": "1AB" })"},
        {"d1:ai1e6:secret3:xyze", R"({ "a": 1, "secret": "***" })"},
        {"d6:secret0:e", R"({ "secret": "***" })"},
        {"de", "{  }"},
        {"d1:xlee", R"({ "x": [  ] })"},
        {"d1:bi-5e1:a3:abce", R"({ "a": "abc", "b": -5 })"},
        {"d1:xi9223372036854775807ee", R"({ "x": 9223372036854775807 })"},
        // Every key that shows its value in hexadecimal, without leading zeros per byte.
        {"d5:share1:\x01" "4:peer1:\x02" "9:tree_hash1:\x0F" "11:pieces_hash1:\x10" "2:pk1:\xFF"
         "1:p2:\x00\x01" "3:sig1:a" "5:owner2:bc" "16:have_pieces_hash0:e"s,
         R"({ "have_pieces_hash": "", "owner": "6263", "p": "01", "peer": "2", "pieces_hash": "10", )"
         R"("pk": "FF", "share": "1", "sig": "61", "tree_hash": "F" })"},
        // Nested values: list items and inner dictionaries show strings as JSON strings.
        {"d1:ld1:xi-5ee4:peerl2:\x0F\x10" "ee", R"({ "l": { "x": -5 }, "peer": [ "\u000f\u0010" ] })"},
        {"d4:hashd4:hash1:\x01" "ee", R"({ "hash": { "hash": "1" } })"},
        // JSON escapes in keys and values.
        {"d2:k\"4:a\\\nbe", R"({ "k\"": "a\\\nb" })"},
        // A key is matched up to its first zero byte.
        {"d6:hash\0x1:\x01" "e"s, R"({ "hash\u0000x": "1" })"},
        {"d5:hash21:\x01" "e", R"({ "hash2": "\u0001" })"},
    };
    for (const Case& c : cases) {
        const BencEntity value = Parsed(c.bencoded);
        ExpectEverywhere("%D", c.expected, &value);
        EXPECT_EQ(BencText(value, 0), c.expected);
    }
}

TEST(StrfmtBencValue, ConversionOfOtherValues)
{
    const BencEntity list = Parsed("li1ee");
    ExpectEverywhere("%D", "invalid", &list);
    BencEntity integer;
    integer.SetInt32(4);
    ExpectEverywhere("%D|", "invalid|", &integer);
    const BencEntity none;
    ExpectEverywhere("%D", "invalid", &none);
    // A null pointer writes nothing, not even "invalid", but still uses up its argument, so %d
    // reads 3.
    ExpectEverywhere("[%D]%d", "[]3", static_cast<const BencEntity*>(nullptr), 3);

    // The conversion's width never adds fill; the text is cut like any other.
    const BencEntity dict = Parsed("d1:ai1ee");
    ExpectEverywhere("%30D|", R"({ "a": 1 }|)", &dict);
    ExpectEverywhere("%-30D|", R"({ "a": 1 }|)", &dict);
    ExpectEveryCutIsPrefix("%D|%D", &dict, &list);
}

TEST(StrfmtBencValue, ValuesByTypeAndMode)
{
    BencEntity value;
    value.SetInt32(-7);
    EXPECT_EQ(BencText(value, 0), "-7");
    value.SetInt64(-6000000000LL);
    EXPECT_EQ(BencText(value, 1), "-6000000000");
    value.SetBoolean(true);
    EXPECT_EQ(BencText(value, 0), "true");
    value.SetBoolean(false);
    EXPECT_EQ(BencText(value, 0), "false");
    value.Clear();
    EXPECT_EQ(BencText(value, 0), "");

    // One string goes through all three modes: 0 writes a JSON string that escapes 01 but passes
    // FF through unchanged, 1 writes each byte in hexadecimal (61, 1, FF), and 2 hides the
    // content.
    const BencEntity string = Parsed("l3:a\x01\xFF" "e");
    const BencEntity& item = *string.ListItem(0);
    EXPECT_EQ(BencText(item, 0), "\"a\\u0001\xFF\"");
    EXPECT_EQ(BencText(item, 1), "\"611FF\"");
    EXPECT_EQ(BencText(item, 2), "\"***\"");
    BencEntity noData;
    noData.MakeString();
    EXPECT_EQ(BencText(noData, 0), "\"\"");
    EXPECT_EQ(BencText(noData, 1), "\"\"");

    EXPECT_EQ(BencText(Parsed("li1e1:xli2eee"), 0), R"([ 1, "x", [ 2 ] ])");
    EXPECT_EQ(BencText(Parsed("le"), 0), "[  ]");
}

int GeneratorCalls = 0;

void GenerateTens(void*, uint64_t index, BencEntity* item)
{
    ++GeneratorCalls;
    if (index == 1)
        item->MakeDict();
    else
        item->SetInt64(static_cast<int64_t>(index) * 10);
}

TEST(StrfmtBencValue, GeneratedListItemsAreProducedInTurn)
{
    BencEntity generated;
    generated.SetGeneratedList(GenerateTens, nullptr, 3);
    GeneratorCalls = 0;
    EXPECT_EQ(BencText(generated, 0), "[ 0, {  }, 20 ]");
    // Three items cost exactly three calls, so no item is produced twice.
    EXPECT_EQ(GeneratorCalls, 3);
}

TEST(StrfmtBencValue, DeepNestingNeedsNoDeepStack)
{
    // A formatter that called itself for each level would need 200,000 nested calls here. The
    // innermost list is empty, so the two halves of the expected text meet as "[  ]"; a depth of 2
    // would read "[ [  ] ]".
    constexpr size_t kDepth = 200000;
    const std::string bencoded = "d1:x" + std::string(kDepth, 'l') + std::string(kDepth, 'e') + "e";
    const BencEntity value = Parsed(bencoded);
    const std::string text = BencText(value, 0);
    std::string opening;
    std::string closing;
    for (size_t i = 0; i < kDepth; ++i) {
        opening += "[ ";
        closing += " ]";
    }
    EXPECT_EQ(text, "{ \"x\": " + opening + closing + " }");
}

}  // namespace
