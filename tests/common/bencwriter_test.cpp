/*
 * Checks the bytes the bencode writer produces, the escaping of JSON strings, and that writing and
 * parsing agree. Written and Encoded turn a value into a std::string through the two entry points,
 * one appending to a buffer, the other returning a heap block. Table tests pin the exact text of
 * each form; the round-trip tests then send random trees from TreeMaker and damaged texts from
 * Mutate through writer and parser. Those compare written bytes rather than trees, and their
 * generators use fixed seeds, so a failing case comes back on the next run.
 */
#include "common/benccodec.h"

#include "tests/support/benctext.h"
#include "tests/support/heapcount.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Written(const BencEntity& value)
{
    ByteBuffer output;
    WriteBencode(output, value);
    return std::string(output.Bytes() ? output.Bytes() : "", static_cast<size_t>(output.length));
}

// The caller owns the block and releases it with free. A value that writes no bytes gives a null
// block and length 0, and the two must go together.
std::string Encoded(const BencEntity& value)
{
    uint64_t length = 99;
    char* block = EncodeBencode(value, &length);
    std::string bytes = block ? std::string(block, static_cast<size_t>(length)) : std::string();
    EXPECT_EQ(block == nullptr, length == 0);
    std::free(block);
    return bytes;
}

BencEntity StringValue(const std::string& bytes)
{
    BencEntity value;
    value.MakeString();
    value.AsString()->Assign(bytes.data(), bytes.size());
    return value;
}

std::string Json(const std::string& bytes)
{
    ByteBuffer output;
    AppendJsonString(output, bytes.data(), bytes.size());
    return std::string(output.Bytes(), static_cast<size_t>(output.length));
}

void GenerateName(void*, uint64_t index, BencEntity* item)
{
    AssignUtf8FromWide(*item, (L"item" + std::to_wstring(index)).c_str());
}

}  // namespace

TEST(BencWriter, ScalarForms)
{
    struct Case {
        const char* what;
        BencEntity value;
        std::string bytes;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* what, BencEntity value, std::string bytes) {
        cases.push_back({what, std::move(value), std::move(bytes)});
    };
    BencEntity value;
    value.SetInt32(-5);
    add("int32", std::move(value), "i-5e");
    value.SetInt64(INT64_MIN);
    add("int64 minimum", std::move(value), "i-9223372036854775808e");
    value.SetInt64(0);
    add("zero", std::move(value), "i0e");
    value.SetBoolean(true);
    add("true", std::move(value), "i1e");
    value.SetBoolean(false);
    add("false", std::move(value), "i0e");
    value.type = BencEntity::Boolean;
    value.payload = 7;  // any non-zero payload is true, and written as it is
    add("boolean payload 7", std::move(value), "i7e");
    add("empty string", StringValue(""), "0:");
    // Made but not assigned, unlike the empty string above it; both must come out as a zero count.
    value.MakeString();
    add("string without data", std::move(value), "0:");
    add("binary string", StringValue(std::string("a\0b\xFF", 4)), std::string("4:a\0b\xFF", 6));
    add("none", BencEntity(), "");
    value.type = 9;
    value.payload = 0;
    add("unknown type", std::move(value), "");
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.value), c.bytes) << c.what;
}

TEST(BencWriter, ContainersInKeyOrder)
{
    BencEntity parsed;
    const std::string unsorted = "d1:bi1e1:ai2ee";
    ASSERT_TRUE(ParseBencodeExact(unsorted.data(), unsorted.size(), parsed));
    EXPECT_EQ(Written(parsed), "d1:ai2e1:bi1ee");

    BencodedDict dict;
    SetIntField(dict, "b", 1);
    SetIntField(dict, "ab", 2);
    SetIntField(dict, "a", 3);
    // The fields went in as b, ab, a. A key that is a prefix of another sorts first, hence a
    // before ab.
    EXPECT_EQ(Written(dict), "d1:ai3e2:abi2e1:bi1ee");

    // A key is written up to its first zero byte.
    BencodedDict zeroKey;
    BencEntity one;
    one.SetInt32(1);
    // The count is taken after the cut: five key bytes go in and "2:ab" comes out, so the prefix
    // still matches the bytes that follow it.
    zeroKey.AsDict()->EmplaceMove({"ab\0cd", 5, false}, one);
    EXPECT_EQ(Written(zeroKey), "d2:abi1ee");

    // Values without bytes leave no trace: a list item disappears, a dictionary entry goes
    // with its key.
    BencEntity list;
    list.MakeList();
    AppendListString(list, L"x");
    list.AsList()->AppendSlot();
    AppendListString(list, L"y");
    EXPECT_EQ(Written(list), "l1:x1:ye");
    BencodedDict withNone;
    BencEntity none;
    SetField(withNone, "gone", none);
    SetIntField(withNone, "kept", 1);
    EXPECT_EQ(Written(withNone), "d4:kepti1ee");

    BencEntity generated;
    generated.SetGeneratedList(GenerateName, nullptr, 3);
    EXPECT_EQ(Written(generated), "l5:item05:item15:item2e");

    BencEntity nested;
    // Five containers nested in turn, list, dictionary, list, dictionary and an empty list, so the
    // text needs exactly five closing bytes.
    const std::string deep = "ld1:ald1:bleeeee";
    ASSERT_TRUE(ParseBencodeExact(deep.data(), deep.size(), nested));
    EXPECT_EQ(Written(nested), deep);

    ByteBuffer appended;
    appended.Append("xy", 2, 1);
    WriteBencode(appended, dict);
    EXPECT_EQ(std::string(appended.Bytes(), static_cast<size_t>(appended.length)), "xyd1:ai3e2:abi2e1:bi1ee")
        << "the writer appends";
}

TEST(BencWriter, EncodeBencode)
{
    uint64_t length = 99;
    BencEntity none;
    EXPECT_EQ(EncodeBencode(none, &length), nullptr);
    EXPECT_EQ(length, 0u);

    BencodedDict empty;
    char* block = EncodeBencode(empty, &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::string(block, 2), "de");
    // _msize, from the Microsoft C runtime, reports the block's size and so makes the trim
    // visible: two bytes written, sixteen kept.
    EXPECT_EQ(_msize(block), 16u) << "trimmed to the larger of 16 and the length";
    std::free(block);

    BencEntity list;
    list.MakeList();
    for (int i = 0; i < 10; ++i)
        AppendListString(list, L"twenty characters...");
    block = EncodeBencode(list, nullptr);
    ASSERT_NE(block, nullptr);
    // Ten items of 23 bytes, "20:" plus twenty characters, with the l and e around them make 232.
    // The call also shows that the length pointer may be null.
    EXPECT_EQ(_msize(block), 232u);
    EXPECT_EQ(std::string(block, 5), "l20:t");
    std::free(block);
}

TEST(BencWriter, PipeMessages)
{
    const wchar_t* selection[] = {L"C:\\S\\a.txt", L"C:\\S\\b"};

    BencodedDict share;
    SetIntField(share, "action", 7);
    SetIntField(share, "last", 1);
    // The returned pointer refers to the list inside the message, so paths appended through it
    // land in `share` without being set again.
    BencEntity* files = AddFilesList(share);
    for (const wchar_t* path : selection)
        AppendListString(*files, path);
    const std::string shareBytes = Encoded(share);
    EXPECT_EQ(shareBytes, "d6:actioni7e5:filesl10:C:\\S\\a.txt6:C:\\S\\be4:lasti1ee");
    BencEntity received;
    ASSERT_TRUE(ParseBencodeExact(shareBytes.data(), shareBytes.size(), received))
        << "the whole message is one dictionary, so a reader sees every key";
    EXPECT_EQ(GetIntField(received, "last"), 1);
    EXPECT_EQ(FindDictEntry(received, "files")->ListCount(), 2u);

    // Here each path gets a message of its own, and only the final one carries "last", which key
    // order puts between action and path.
    std::vector<std::string> removals;
    for (size_t i = 0; i < 2; ++i) {
        BencodedDict message;
        SetIntField(message, "action", 5);
        SetPathField(message, selection[i]);
        if (i == 1)
            SetIntField(message, "last", 1);
        removals.push_back(Encoded(message));
    }
    EXPECT_EQ(removals, (std::vector<std::string>{"d6:actioni5e4:path10:C:\\S\\a.txte",
                                                  "d6:actioni5e4:lasti1e4:path6:C:\\S\\be"}));

    BencodedDict emptyShare;
    SetIntField(emptyShare, "action", 7);
    SetIntField(emptyShare, "last", 1);
    // A list that stays empty is still written, as "le", unlike a none value, which drops out with
    // its key.
    AddFilesList(emptyShare);
    EXPECT_EQ(Encoded(emptyShare), "d6:actioni7e5:filesle4:lasti1ee");

    BencodedDict accented;
    SetIntField(accented, "action", 3);
    SetIntField(accented, "last", 1);
    SetPathField(accented, L"C:\\S\\\u00E9\u4E2D");
    // Five bytes for C:\S\, two for the accented letter and three for the last character make 10,
    // though there are only 7 characters. The final e is a separate literal because \xAD would
    // otherwise take it in as another hex digit.
    EXPECT_EQ(Encoded(accented), "d6:actioni3e4:lasti1e4:path10:C:\\S\\\xC3\xA9\xE4\xB8\xAD" "e")
        << "the length counts UTF-8 bytes";
}

TEST(AppendJsonString, EscapesQuotesBackslashesAndControlBytes)
{
    struct Case {
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"a\"b\n", "\"a\\\"b\\n\""},
        {"\x01", "\"\\u0001\""},
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0\x1F\x7F", 3), "\"\\u0000\\u001f\x7F\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},  // UTF-8 passes unchanged
        {"\"\"", "\"\\\"\\\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Json(c.bytes), c.json) << c.bytes;

    ByteBuffer output;
    // A null pointer counts as an empty string whatever the count says. The next call adds to the
    // same buffer, so its result follows the first pair of quotes.
    AppendJsonString(output, nullptr, 5);
    EXPECT_EQ(std::string(output.Bytes(), static_cast<size_t>(output.length)), "\"\"");
    AppendJsonString(output, "ab", 1);
    EXPECT_EQ(std::string(output.Bytes(), static_cast<size_t>(output.length)), "\"\"\"a\"") << "the count counts";
}

namespace {

// Random value trees with every writable kind.
class TreeMaker {
public:
    explicit TreeMaker(uint64_t seed) : random(seed) {}

    void Container(BencEntity& value, int depth)
    {
        if (Pick(2))
            value.MakeList();
        else
            value.MakeDict();
        // Fan-out shrinks with depth: zero to six children down to depth 4, then at most one. As
        // Value makes no containers beyond depth 5, each tree is finite, with at most six levels
        // of them.
        const int count = static_cast<int>(Pick(depth > 4 ? 2 : 7));
        for (int i = 0; i < count; ++i) {
            BencEntity child;
            Value(child, depth + 1);
            if (value.type == BencEntity::List) {
                value.AsList()->AppendMove(std::move(child));
            } else {
                // The alphabet has no zero byte, because the writer cuts keys there and the round
                // trip would not hold.
                const std::string key = Bytes(1 + Pick(6), "abcxyz\x01\xFF");
                // `key` dies at the end of this iteration but the tree is written later, so the
                // test depends on the dictionary holding its own copy of the bytes.
                value.AsDict()->EmplaceMove({key.data(), key.size(), false}, child);
            }
        }
    }

private:
    // Returns 0 to below - 1. `below` must be at least 1, since for 0 the subtraction wraps to the
    // largest uint64_t.
    uint64_t Pick(uint64_t below) { return std::uniform_int_distribution<uint64_t>(0, below - 1)(random); }

    std::string Bytes(uint64_t count, const std::string& alphabet)
    {
        std::string bytes;
        for (uint64_t i = 0; i < count; ++i)
            bytes += alphabet[Pick(alphabet.size())];
        return bytes;
    }

    void Value(BencEntity& value, int depth)
    {
        // Deep down the choice is 0 to 4, which leaves out containers. Otherwise 5 and 6 both
        // reach default, so about two values in seven are containers.
        switch (Pick(depth > 5 ? 5 : 7)) {
        case 0:
            value.SetInt32(static_cast<int32_t>(random()));
            break;
        case 1: {
            const int64_t extremes[] = {0, -1, INT64_MIN, INT64_MAX, static_cast<int64_t>(random())};
            value.SetInt64(extremes[Pick(5)]);
            break;
        }
        case 2:
            value.SetBoolean(Pick(2));
            break;
        case 3:
        case 4: {
            std::string bytes;
            for (uint64_t i = Pick(20); i > 0; --i)
                bytes += static_cast<char>(Pick(256));
            value.MakeString();
            // An empty string is left without data half of the time and assigned zero bytes
            // otherwise; both are written as "0:".
            if (!bytes.empty() || Pick(2))
                value.AsString()->Assign(bytes.data(), bytes.size());
            break;
        }
        default:
            Container(value, depth);
            break;
        }
    }

    // The engine's sequence is set by the C++ standard, but uniform_int_distribution may map it
    // differently in another library, so a seed names the same tree only within one.
    std::mt19937_64 random;
};

std::string Mutate(std::string text, std::mt19937_64& random)
{
    static constexpr char interesting[] = "ilde:-0123456789x";
    constexpr uint64_t interestingCount = sizeof interesting - 1;
    auto pick = [&random](uint64_t below) { return std::uniform_int_distribution<uint64_t>(0, below - 1)(random); };
    for (uint64_t edits = 1 + pick(3); edits > 0; --edits) {
        // Position 0 for an empty text, since pick(0) would wrap. A single byte can still be
        // inserted there, while the other edits leave an empty text as it is.
        const size_t at = text.empty() ? 0 : static_cast<size_t>(pick(text.size()));
        switch (pick(6)) {
        case 0:
            if (!text.empty())
                text[at] = static_cast<char>(pick(256));
            break;
        case 1:
            if (!text.empty())
                text[at] = interesting[pick(interestingCount)];
            break;
        case 2:
            text.insert(at, 1, interesting[pick(interestingCount)]);
            break;
        case 3:
            if (!text.empty())
                text.erase(at, 1 + pick(3));
            break;
        case 4:
            text.resize(at);
            break;
        default:
            // Repeats up to seven bytes in place, which can yield repeated keys and surplus starts
            // or ends; substr shortens the piece when the text ends sooner.
            text.insert(at, text.substr(at, static_cast<size_t>(pick(8))));
            break;
        }
    }
    return text;
}

// Keys are written up to their first zero byte, so a tree with such a key has no text that
// reads back to itself.
bool HasKeyWithZeroByte(const BencEntity& value)
{
    for (uint64_t i = 0; i < value.ListCount(); ++i)
        if (HasKeyWithZeroByte(*value.ListItem(i)))
            return true;
    if (const BencDict* dict = value.AsDict()) {
        for (const BencDictEntry& entry : *dict) {
            const std::string key(entry.key->Bytes(), static_cast<size_t>(entry.key->length));
            if (key.find('\0') != std::string::npos || HasKeyWithZeroByte(entry.value))
                return true;
        }
    }
    return false;
}

}  // namespace

TEST(BencRoundTrip, RandomValuesWriteParseAndWriteTheSameBytes)
{
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        TreeMaker maker(seed);
        BencEntity tree;
        // The top is made by Container rather than Value because the parser refuses a scalar as
        // the top element.
        maker.Container(tree, 0);
        const std::string first = Encoded(tree);
        BencEntity parsed;
        ASSERT_TRUE(ParseBencodeExact(first.data(), first.size(), parsed)) << "seed " << seed << ": " << first;
        // Bytes are compared because the trees differ in type: a 32-bit integer or a boolean comes
        // back as a 64-bit integer, true as 1.
        EXPECT_EQ(Encoded(parsed), first) << "seed " << seed;
    }
}

TEST(BencRoundTrip, MutatedTextsAreReadSafelyAndRefusedConsistently)
{
    std::vector<std::string> seeds = {
        "d1:ai1ee", "li12:i3ee", "d6:actioni7e5:filesl10:C:\\S\\a.txt6:C:\\S\\be4:lasti1ee",
        "d4:type" "i2e4:mode" "i1e5:owner5:alicee", "d10:lqa_statusi55e8:lqa_typei1ee", "lld1:ali-5eeee",
    };
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        TreeMaker maker(1000 + seed);
        BencEntity tree;
        maker.Container(tree, 0);
        seeds.push_back(Encoded(tree));
    }

    std::mt19937_64 random(20240611);
    // Counted once the seeds exist, because they stay allocated; what a round creates is gone when
    // that round ends.
    const long before = LiveHeapBlocks();
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        // Takes the 46 seeds in turn, 6 written out and 40 generated, so each one is mutated at
        // least 434 times.
        const std::string text = Mutate(seeds[round % seeds.size()], random);
        // The text ends at an inaccessible page: reading past it faults.
        GuardedBytes bytes(text);
        BencEntity value;
        const char* after = ParseBencode(bytes.begin(), value, bytes.end());
        if (!after) {
            ++refused;
            ASSERT_EQ(value.type, BencEntity::None) << text;
            ASSERT_FALSE(IsBencodedDict(bytes.begin(), bytes.size())) << text;
            continue;
        }
        ++accepted;
        ASSERT_TRUE(value.type == BencEntity::List || value.type == BencEntity::Dict) << text;
        ASSERT_GE(after, bytes.begin());
        ASSERT_LE(after, bytes.end());
        // IsBencodedDict must agree with the parser in both directions: true for an accepted
        // dictionary, false for an accepted list and, above, for a refused text.
        ASSERT_EQ(IsBencodedDict(bytes.begin(), bytes.size()), value.type == BencEntity::Dict) << text;
        // What was accepted has a canonical form that reads back to itself.
        if (HasKeyWithZeroByte(value))
            continue;
        // This may differ from `text`: keys get sorted, "i007e" becomes "i7e" and trailing bytes
        // are gone. Only a second pass has to give back the same bytes.
        const std::string canonical = Encoded(value);
        BencEntity again;
        ASSERT_TRUE(ParseBencodeExact(canonical.data(), canonical.size(), again)) << text;
        ASSERT_EQ(Encoded(again), canonical) << text;
    }
    EXPECT_GT(accepted, 1000) << "the mutations keep enough texts readable to test both paths";
    EXPECT_GT(refused, 1000);
    EXPECT_EQ(LiveHeapBlocks(), before) << "nothing leaks, accepted or refused";
}
