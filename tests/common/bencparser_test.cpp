/*
 * Pins down how bencode text becomes tokens and then value trees, and which texts are refused.
 * Tokens drives the tokenizer until its first error or end of input, while Parsed runs the whole
 * parser and returns the tree as text, so expectations fit in tables of input and result. Later
 * tests cover where parsing stops, ownership of parsed bytes, list capacity, very deep nesting,
 * heap use after refusals and single tokens stored into values. The last test drives a tokenizer
 * that notes where the value after a matching string begins and ends.
 */
#include "common/benccodec.h"

#include "tests/support/benctext.h"
#include "tests/support/heapcount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Token {
    int kind;
    std::string text;  // the bytes from the token's pointer: number bytes for strings and integers
    uint64_t number;
    bool operator==(const Token& other) const
    {
        return kind == other.kind && text == other.text && number == other.number;
    }
};

std::ostream& operator<<(std::ostream& out, const Token& token)
{
    return out << "{" << token.kind << ",\"" << token.text << "\"," << token.number << "}";
}

// Every token up to and including the first error or end of input.
std::vector<Token> Tokens(const std::string& input)
{
    // The copy ends against an inaccessible page, so a tokenizer that reads even one byte too far
    // faults here instead of passing by luck.
    GuardedBytes bytes(input);
    BencParser parser(bytes.begin(), bytes.end());
    std::vector<Token> tokens;
    for (;;) {
        const char* pointer = nullptr;
        // Starts at 99 so that a token which leaves the number unwritten shows up: the tables
        // expect 0 for starts, ends and errors.
        uint64_t number = 99;
        const int kind = parser.NextToken(&pointer, &number);
        std::string text;
        if (kind == kBencTokenInteger || kind == kBencTokenString)
            text.assign(pointer, static_cast<size_t>(number));
        tokens.push_back({kind, text, number});
        if (kind == kBencTokenError || kind == kBencTokenEndOfInput)
            return tokens;
    }
}

// The tree as DescribeBenc shows it, or "refused"; the value must be none after a refusal.
std::string Parsed(const std::string& input, std::string* rest = nullptr)
{
    GuardedBytes bytes(input);
    BencEntity value;
    value.SetInt32(123);  // whatever the value held before is replaced
    const char* after = ParseBencode(bytes.begin(), value, bytes.end());
    if (!after) {
        EXPECT_EQ(value.type, BencEntity::None) << input;
        return "refused";
    }
    EXPECT_GE(after, bytes.begin());
    EXPECT_LE(after, bytes.end());
    // Assigned only after a successful parse; after a refusal `rest` keeps its old content.
    if (rest)
        rest->assign(after, bytes.end());
    return DescribeBenc(value);
}

constexpr int E = kBencTokenError;
constexpr int I = kBencTokenInteger;
constexpr int S = kBencTokenString;
constexpr int L = kBencTokenListStart;
constexpr int D = kBencTokenDictStart;
constexpr int X = kBencTokenEnd;
constexpr int Z = kBencTokenEndOfInput;

}  // namespace

TEST(BencParser, Tokens)
{
    struct Case {
        std::string input;
        std::vector<Token> tokens;
    };
    // Structure is not checked at this level: "lde" gives two starts and one end without
    // complaint. An integer token is handed over as soon as its digits stop, so "i5xe" yields 5
    // first and the error for x on the next call. A string needs its count, colon and bytes
    // complete before a token comes out, which is why "5:abc" is a lone error.
    const std::vector<Case> cases = {
        {"", {{Z, "", 0}}},
        {"lde", {{L, "", 0}, {D, "", 0}, {X, "", 0}, {Z, "", 0}}},
        {"i42e", {{I, "42", 2}, {Z, "", 0}}},
        {"i-7e", {{I, "-7", 2}, {Z, "", 0}}},
        {"ie", {{I, "", 0}, {Z, "", 0}}},
        {"i-e", {{I, "-", 1}, {Z, "", 0}}},
        {"i12:i3e", {{I, "12", 2}, {I, "3", 1}, {Z, "", 0}}},    // ':' closes an integer
        {"i12i3e", {{I, "12", 2}, {I, "3", 1}, {Z, "", 0}}},     // so does the next 'i'
        {"i5le", {{I, "5", 1}, {L, "", 0}, {X, "", 0}, {Z, "", 0}}},
        {"i5de", {{I, "5", 1}, {D, "", 0}, {X, "", 0}, {Z, "", 0}}},
        {"i5xe", {{I, "5", 1}, {E, "", 0}}},                     // any other byte is an error token
        {"i5", {{I, "5", 1}, {Z, "", 0}}},
        {"i", {{I, "", 0}, {Z, "", 0}}},
        {"i--1e", {{I, "-", 1}, {E, "", 0}}},
        {"4:spam", {{S, "spam", 4}, {Z, "", 0}}},
        {"0:", {{S, "", 0}, {Z, "", 0}}},
        {"03:abc", {{S, "abc", 3}, {Z, "", 0}}},
        {"3:a:c2:xy", {{S, "a:c", 3}, {S, "xy", 2}, {Z, "", 0}}},
        {"5:abc", {{E, "", 0}}},        // runs past the end
        {"3", {{E, "", 0}}},            // no ':'
        {"3x:abc", {{E, "", 0}}},       // a non-digit in the count
        {"99999999999999999999999:a", {{E, "", 0}}},  // too large even for 64 bits
        {"x", {{E, "", 0}}},
        {":", {{E, "", 0}}},
        {"-1:a", {{E, "", 0}}},
        {std::string("\0", 1), {{E, "", 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.input), c.tokens) << c.input;
}

TEST(BencParser, ScannersAndAnEndBeforeTheStart)
{
    // The scanners are called directly here and share one cursor: the integer takes i, -, 1, 2 and
    // the closing e, five bytes, so the string scan starts at the 7.
    const std::string text = "i-12e7:bencode";
    BencParser parser(text.data(), text.data() + text.size());
    const char* pointer = nullptr;
    uint64_t number = 0;
    EXPECT_EQ(parser.ScanInteger(&pointer, &number), kBencTokenInteger);
    EXPECT_EQ(std::string(pointer, number), "-12");
    EXPECT_EQ(parser.cursor, text.data() + 5);
    EXPECT_EQ(parser.ScanString(&pointer, &number), kBencTokenString);
    EXPECT_EQ(std::string(pointer, number), "bencode");
    EXPECT_EQ(parser.cursor, parser.end);

    // The end lies four bytes before the start, so a test for cursor == end alone would miss it
    // and read on. Both entry points must report failure instead.
    BencParser backwards(text.data() + 4, text.data());
    EXPECT_EQ(backwards.NextToken(&pointer, &number), kBencTokenError);
    BencEntity value;
    EXPECT_EQ(ParseBencode(text.data() + 4, value, text.data()), nullptr);
    EXPECT_EQ(value.type, BencEntity::None);
}

TEST(BencParser, AcceptsAndRefuses)
{
    struct Case {
        std::string input;
        std::string tree;
    };
    // Trees show keys in sorted order, whatever order the text had. "a\0x" and "a\0y" have equal
    // length and differ only after the zero byte, and count as duplicates; "a\0" and "a\0y" differ
    // in length and are both kept. Integers beyond 64 bits are clamped to the nearest limit and
    // one without digits reads as 0, but a string count beyond 64 bits refuses the text.
    const std::vector<Case> cases = {
        {"d1:ai1ee", "{\"a\":1}"},
        {"de", "{}"},
        {"le", "[]"},
        // The top element must be a list or a dictionary.
        {"i5e", "refused"},
        {"4:spam", "refused"},
        {"", "refused"},
        {"e", "refused"},
        {"x", "refused"},
        // Keys: byte strings only, each once, sorted on reading.
        {"d1:ai1e1:ai2ee", "refused"},
        {"d1:bi1e1:ai2ee", "{\"a\":2,\"b\":1}"},
        {"d2:zz0:1:y0:e", "{\"y\":\"\",\"zz\":\"\"}"},
        {"di1ei2ee", "refused"},
        {"dlei1ee", "refused"},
        {"ddei1ee", "refused"},
        {"d1:ae", "refused"},
        {"d1:a", "refused"},
        {"d1:ai1e", "refused"},
        {"d1:ale", "refused"},
        {"d1:alee", "{\"a\":[]}"},
        {std::string("d3:a\0xi1e3:a\0yi2ee", 18), "refused"},  // equal keys by the key order
        {std::string("d2:a\0i1e3:a\0yi2ee", 17), "{\"a\\x00\":1,\"a\\x00y\":2}"},
        // Lists.
        {"l1:a", "refused"},
        {"l", "refused"},
        {"li1exe", "refused"},
        {"li1e", "refused"},
        {"l1:", "refused"},
        {"l:e", "refused"},
        {"lli1eei2ee", "[[1],2]"},
        {"l03:abce", "[\"abc\"]"},
        {"l5:abc", "refused"},
        {"l0:0:e", "[\"\",\"\"]"},
        // Integers.
        {"li007ee", "[7]"},
        {"li-0ee", "[0]"},
        {"liee", "[0]"},
        {"li-ee", "[0]"},
        {"li99999999999999999999ee", "[9223372036854775807]"},
        {"li-99999999999999999999ee", "[-9223372036854775808]"},
        {"li-9223372036854775808ee", "[-9223372036854775808]"},
        {"li12:i3ee", "[12,3]"},
        {"li12i3ee", "[12,3]"},
        {"li12xe", "refused"},
        {"li5li6eee", "[5,[6]]"},
        {"li5d1:ai1eee", "[5,{\"a\":1}]"},
        {"li5", "refused"},
        {"d1:ai5:e", "{\"a\":5}"},
        {"l99999999999999999999999:ae", "refused"},
        // Nesting.
        {"d1:ad1:bl1:cee1:zi0ee", "{\"a\":{\"b\":[\"c\"]},\"z\":0}"},
        {"ld1:ai1eed1:ai2eee", "[{\"a\":1},{\"a\":2}]"},
        {"lld", "refused"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parsed(c.input), c.tree) << c.input;
}

TEST(BencParser, BytesAfterTheTopElementAreNotRead)
{
    std::string rest;
    EXPECT_EQ(Parsed("li1eeXYZ", &rest), "[1]");
    EXPECT_EQ(rest, "XYZ");
    EXPECT_EQ(Parsed("dei", &rest), "{}");
    EXPECT_EQ(rest, "i");

    BencEntity value;
    const std::string extra = "li1eeXYZ";
    // The exact form also demands that the element ends at the last byte, so a text ParseBencode
    // accepts is refused here for its three extra bytes.
    EXPECT_FALSE(ParseBencodeExact(extra.data(), extra.size(), value));
    const std::string exact = "li1ee";
    EXPECT_TRUE(ParseBencodeExact(exact.data(), exact.size(), value));
    EXPECT_EQ(DescribeBenc(value), "[1]");
    // The only e closes the integer, so the list stays open. The value still holds [1] from the
    // parse before, and the refusal must empty it.
    const std::string broken = "li1e";
    EXPECT_FALSE(ParseBencodeExact(broken.data(), broken.size(), value));
    EXPECT_EQ(value.type, BencEntity::None);
}

TEST(BencParser, IsBencodedDict)
{
    struct Case {
        std::string input;
        bool dict;
    };
    // The answer rests on parsing the whole first element, not on a leading d: an unclosed
    // dictionary and one with a repeated key are both false.
    const Case cases[] = {
        {"de", true},
        {"de and anything after", true},
        {"d1:ai1ee", true},
        {"le", false},
        {"d", false},
        {"d1:ai1e1:ai2ee", false},
        {"i1e", false},
        {"", false},
    };
    for (const Case& c : cases) {
        GuardedBytes bytes(c.input);
        EXPECT_EQ(IsBencodedDict(bytes.begin(), bytes.size()), c.dict) << c.input;
    }
}

TEST(BencParser, ValuesAreOwnedCopies)
{
    std::string input = "d4:name5:alice3:agei30e4:listli12:i3eee";
    const std::string original = input;
    BencEntity value;
    ASSERT_TRUE(ParseBencodeExact(input.data(), input.size(), value));
    EXPECT_EQ(input, original) << "the input is never written";

    const ByteBuffer* name = FindDictEntry(value, "name")->AsString();
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(name->borrowed);
    EXPECT_EQ(name->Bytes()[name->length], 0) << "a zero byte follows the copy";
    EXPECT_EQ(FindDictEntry(value, "age")->type, BencEntity::Int64) << "every parsed integer is 64-bit";

    // Overwriting before freeing makes a value that still pointed into the text show '#'.
    // shrink_to_fit is only a request, so the overwrite is what the check can depend on.
    input.assign(input.size(), '#');
    input.clear();
    input.shrink_to_fit();
    EXPECT_EQ(DescribeBenc(value), "{\"age\":30,\"list\":[12,3],\"name\":\"alice\"}");
}

TEST(BencParser, ListsReserveSixteenAndAreTrimmed)
{
    struct Case {
        int items;
        uint64_t capacity;
    };
    // Expected capacity is the larger of 16 and the item count: one item keeps the reserve of 16,
    // while 17 items end at exactly 17, with no surplus left from growing.
    const Case cases[] = {{1, 16}, {16, 16}, {17, 17}, {33, 33}, {100, 100}};
    for (const Case& c : cases) {
        std::string input = "l";
        for (int i = 0; i < c.items; ++i)
            input += "i" + std::to_string(i) + "e";
        input += "e";
        BencEntity value;
        ASSERT_TRUE(ParseBencodeExact(input.data(), input.size(), value));
        EXPECT_EQ(value.ListCount(), static_cast<uint64_t>(c.items));
        EXPECT_EQ(value.AsList()->capacity, c.capacity) << c.items;
        EXPECT_EQ(value.ListItem(c.items - 1)->GetInt64(), c.items - 1);
    }
    BencEntity empty;
    const std::string emptyList = "le";
    ASSERT_NE(ParseBencode(emptyList.data(), empty, emptyList.data() + emptyList.size()), nullptr);
    EXPECT_EQ(empty.AsList()->items, nullptr) << "an empty list has no array";
}

TEST(BencParser, DeepNestingNeedsNoRecursion)
{
    // 100,000 levels parsed, refused and freed on a 256 KB stack.
    const int depth = 100000;
    std::string lists = std::string(depth, 'l') + std::string(depth, 'e');
    std::string dicts;
    // Each k holds the next dictionary and the last one an empty list; a depth of 2 would give
    // "d1:kd1:kleee".
    for (int i = 0; i < depth; ++i)
        dicts += "d1:k";
    dicts += "le" + std::string(depth, 'e');
    // One closing byte short: only the outermost list stays open, so the refusal comes at the very
    // end, when the full depth has been read.
    const std::string unclosed = std::string(depth, 'l') + std::string(depth - 1, 'e');
    // Taken after the three texts are built, since they stay allocated until the test ends and
    // would otherwise count as leaks.
    const long before = LiveHeapBlocks();
    // The thread only records what it saw: assertions made on it would allocate per thread.
    bool listsParsed = false, dictsParsed = false, unclosedRefused = false, unclosedNone = false;
    int listLevels = 0, dictLevels = 0;
    uint8_t innermost = BencEntity::None;
    // One value takes all three parses, so the list tree and then the dictionary tree are also
    // freed on this small stack. 256 KB for 100,000 levels is under three bytes per level, which
    // no recursive parse or free could live with.
    ASSERT_TRUE(RunOnThreadWithStack(256 * 1024, [&] {
        BencEntity value;
        listsParsed = ParseBencodeExact(lists.data(), lists.size(), value);
        // The count rises before the check, so the innermost, empty list is included and the total
        // equals depth; the break then avoids asking that list for item 0.
        for (const BencEntity* level = &value; level->type == BencEntity::List; level = level->ListItem(0)) {
            ++listLevels;
            if (level->ListCount() != 1)
                break;
        }
        dictsParsed = ParseBencodeExact(dicts.data(), dicts.size(), value);
        const BencEntity* level = &value;
        for (; level->type == BencEntity::Dict; level = FindDictEntry(*level, "k"))
            ++dictLevels;
        innermost = level->type;
        unclosedRefused = !ParseBencodeExact(unclosed.data(), unclosed.size(), value);
        unclosedNone = value.type == BencEntity::None;
    }));
    EXPECT_TRUE(listsParsed);
    EXPECT_EQ(listLevels, depth);
    EXPECT_TRUE(dictsParsed);
    EXPECT_EQ(dictLevels, depth);
    EXPECT_EQ(innermost, BencEntity::List);
    EXPECT_TRUE(unclosedRefused);
    EXPECT_TRUE(unclosedNone);
    EXPECT_EQ(LiveHeapBlocks(), before);
}

TEST(BencParser, TenThousandDeep)
{
    const std::string input = std::string(10000, 'l') + std::string(10000, 'e');
    BencEntity value;
    EXPECT_TRUE(ParseBencodeExact(input.data(), input.size(), value));
}

TEST(BencParser, RefusedTextsLeaveNothingBehind)
{
    // Each text fails with at least its outer container open: a stray x after a finished list, a
    // second "name", 501 lists never closed, a count of forty zeros without a colon, and a
    // repeated key after a complete nested tree.
    const std::string inputs[] = {
        "d4:name5:alice3:agei30e4:listli12:i3eex",
        "d4:name5:alice4:name3:bob",
        "ld1:a3:xyze" + std::string(500, 'l'),
        "l" + std::string(40, '0') + "e",
        "d1:ad1:bl1:cee1:zi0e1:ai1ee",
    };
    const long before = LiveHeapBlocks();
    for (const std::string& input : inputs) {
        BencEntity value;
        EXPECT_EQ(ParseBencode(input.data(), value, input.data() + input.size()), nullptr) << input;
        EXPECT_EQ(value.type, BencEntity::None);
        // Counted while `value` is still alive, so the refusal itself must have released
        // everything, not the destructor.
        EXPECT_EQ(LiveHeapBlocks(), before) << input;
    }
}

namespace {

// A policy that keeps integer tokens as their digit text.
class NumberTextRegime : public BencEntity::AllocateMemRegime {
public:
    bool KeepsNumberText() const override { return true; }
};

}  // namespace

TEST(BencParser, SetFromToken)
{
    BencEntity::AllocateMemRegime copies;
    BencEntity value;
    value.SetInt32(5);
    // The int{...} wrappers give the initializer list one element type with the plain 7 and -1.
    // The "i32:" in the expected text also catches a value that kept its number but changed its
    // type.
    for (const int kind : {int{kBencTokenError}, int{kBencTokenEnd}, int{kBencTokenEndOfInput}, 7, -1}) {
        EXPECT_FALSE(value.SetFromToken(kind, "x", 1, copies));
        EXPECT_EQ(DescribeBenc(value), "i32:5") << "unchanged after kind " << kind;
    }
    // From here each call replaces the previous value outright, integer to string to list to
    // dictionary, with no Clear in between.
    EXPECT_TRUE(value.SetFromToken(kBencTokenInteger, "-0042", 5, copies));
    EXPECT_EQ(DescribeBenc(value), "-42");
    EXPECT_TRUE(value.SetFromToken(kBencTokenInteger, "123456", 3, copies));
    EXPECT_EQ(DescribeBenc(value), "123") << "only the token's characters count";
    EXPECT_TRUE(value.SetFromToken(kBencTokenString, "abcdef", 3, copies));
    EXPECT_EQ(DescribeBenc(value), "\"abc\"");
    EXPECT_TRUE(value.SetFromToken(kBencTokenListStart, nullptr, 0, copies));
    EXPECT_EQ(DescribeBenc(value), "[]");
    EXPECT_TRUE(value.SetFromToken(kBencTokenDictStart, nullptr, 0, copies));
    EXPECT_EQ(DescribeBenc(value), "{}");

    // Emptied before the baseline, so memory held by the last dictionary is not counted and the
    // two totals can match exactly.
    value.Clear();
    const long before = LiveHeapBlocks();
    NumberTextRegime digits;
    const std::string text = "d1:ai-12ee";
    BencParser parser(text.data(), text.data() + text.size());
    // With this regime the tree keeps -12 as its text, shown with a leading #, instead of a 64-bit
    // number.
    ASSERT_TRUE(ParseBencodeTree(value, parser, digits));
    EXPECT_EQ(DescribeBenc(value), "{\"a\":#-12}");
    EXPECT_EQ(GetIntField(value, "a"), 0) << "digit text is not an integer to readers";
    EXPECT_EQ(parser.cursor, parser.end);
    value.Clear();
    EXPECT_EQ(LiveHeapBlocks(), before);
}

TEST(BencValueSpanParser, FindsTheValueAfterAMatchingString)
{
    struct Case {
        std::string input;
        std::string key;
        std::string span;  // "none" when nothing was found
    };
    // A span covers the whole value, type letter and closing byte included, and a container runs
    // to its own end: li1ei2ee, not the first e. Only as many bytes as the key has are compared,
    // so "na" finds "name", while "ages" is longer than "age" and finds nothing. An integer closed
    // by ':' keeps that byte.
    const Case cases[] = {
        {"d3:agei30e4:name5:alicee", "age", "i30e"},
        {"d3:agei30e4:name5:alicee", "name", "5:alice"},
        {"d3:lstli1ei2ee1:xi1ee", "lst", "li1ei2ee"},
        {"d3:lstd1:ali1eee1:xi1ee", "lst", "d1:ali1eee"},
        {"d4:name5:alicee", "na", "5:alice"},          // a longer string that begins with the key
        {"d1:a3:key1:zi9ee", "key", "1:z"},             // a string value matches too
        {"d3:agei30ee", "ages", "none"},
        {"d1:xd3:agei7eee", "age", "i7e"},               // at any depth
        {"d3:agei5:e", "age", "i5:"},
        {"d3:agei5le", "age", "i5"},                      // no closing byte: the span ends at the digits
    };
    for (const Case& c : cases) {
        BencValueSpanParser parser(c.input.data(), c.input.data() + c.input.size(), c.key.data(), c.key.size());
        const char* pointer = nullptr;
        uint64_t number = 0;
        int kind;
        // The span is recorded as a side effect of tokenizing, so the parser is simply run to the
        // end and the tokens themselves are ignored.
        do
            kind = parser.NextToken(&pointer, &number);
        while (kind != kBencTokenError && kind != kBencTokenEndOfInput);
        std::string span = "none";
        if (parser.spanStart && parser.spanEnd)
            span.assign(parser.spanStart, parser.spanEnd);
        EXPECT_EQ(span, c.span) << c.input << " / " << c.key;
    }
}
