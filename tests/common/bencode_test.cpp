/*
 * Exercises the bencode value tree: typed values, ordered dictionaries, growing lists, generated
 * lists and the field helpers that shell records are read and written with. Most tests build a
 * small tree by hand, then compare its parts or its text form from DescribeBenc. Ownership is
 * checked by reading LiveHeapBlocks before the work and again after the values are cleared or gone
 * out of scope, so a value that must be freed has to die before the second reading. Moves are
 * checked from both ends: the target holds the payload and the source is left as None.
 */
#include "common/bencode.h"

#include "tests/support/benctext.h"
#include "tests/support/heapcount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lets a lookup result be passed straight in: a null value answers null, and so does a value that
// is not a string.
ByteBuffer* StringOf(const BencEntity* value)
{
    return value ? value->AsString() : nullptr;
}

// Three cases share the marker "<nodata>": no value, a value that is not a string, and a string
// whose data pointer is null. Otherwise the stored length decides, so zero bytes inside the string
// are kept.
std::string BytesOf(const BencEntity* value)
{
    const ByteBuffer* bytes = StringOf(value);
    if (!bytes || !bytes->data)
        return "<nodata>";
    return std::string(bytes->Bytes(), static_cast<size_t>(bytes->length));
}

// The view only points into the given string. The last member, false, marks the bytes as not
// borrowed, so an entry made from it takes its own copy; that is why calls such as Key("x") may
// pass a temporary.
BencKeyView Key(const std::string& bytes)
{
    return {bytes.data(), bytes.size(), false};
}

// A dictionary with one entry per key, each holding the 32-bit integer of its position.
void FillDict(BencEntity& dict, const std::vector<std::string>& keys)
{
    // Counts every key given, also one the dictionary rejects as a repeat, so the stored number
    // tells which insertion won.
    int32_t position = 0;
    for (const std::string& key : keys) {
        BencEntity value;
        value.SetInt32(position++);
        dict.AsDict()->EmplaceMove(Key(key), value);
    }
}

std::vector<std::string> KeysInOrder(const BencEntity& dict)
{
    std::vector<std::string> keys;
    // Built from pointer and length, because keys may hold zero bytes that would cut a plain C
    // string short.
    for (const BencDictEntry& entry : *dict.AsDict())
        keys.emplace_back(entry.key->Bytes(), static_cast<size_t>(entry.key->length));
    return keys;
}

}  // namespace

TEST(BencEntity, IntegersKeepTheirTypeAndSign)
{
    BencEntity value;
    EXPECT_EQ(value.type, BencEntity::None);
    EXPECT_EQ(value.payload, 0u);

    value.SetInt32(-7);
    EXPECT_EQ(value.type, BencEntity::Int32);
    EXPECT_EQ(value.payload, 0xFFFFFFFFFFFFFFF9u) << "sign-extended to 64 bits";
    EXPECT_EQ(value.GetInt64(), -7);
    EXPECT_EQ(value.GetInt32(), -7);

    // Needs more than 32 bits: 6000000000 - 4294967296 = 1705032704, which is what the 32-bit
    // reader is left with.
    value.SetInt64(6000000000);
    EXPECT_EQ(value.type, BencEntity::Int64);
    EXPECT_EQ(value.GetInt64(), 6000000000);
    EXPECT_EQ(value.GetInt32(), 1705032704) << "the low 32 bits";

    value.SetBoolean(true);
    EXPECT_EQ(value.type, BencEntity::Boolean);
    EXPECT_EQ(value.GetInt64(), 0) << "a boolean is not an integer to readers";
    // From here on the same value changes kind without a Clear in between; each reader must answer
    // 0 rather than read the new payload as a number.
    value.MakeString();
    EXPECT_EQ(value.GetInt64(), 0);
    value.MakeList();
    EXPECT_EQ(value.GetInt32(), 0);
    value.Clear();
    EXPECT_EQ(value.type, BencEntity::None);
    EXPECT_EQ(value.GetInt64(), 0);
}

TEST(BencEntity, SetInt64FromText)
{
    struct Case {
        const char* text;
        int64_t value;
    };
    // The rule the rows pin down: leading white space is skipped, one sign is accepted, digits are
    // read up to the first other character, and text without digits there gives 0. Numbers out of
    // range stop at the nearest limit instead of wrapping; the last row is 2 to the power of 64,
    // which would wrap to 0.
    const Case cases[] = {
        {"42", 42},
        {"  \t\n-12abc", -12},
        {"+7", 7},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"--5", 0},
        {"- 5", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"99999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", INT64_MIN},
        {"-99999999999999999999", INT64_MIN},
        {"18446744073709551616", INT64_MAX},
    };
    for (const Case& c : cases) {
        BencEntity value;
        value.SetInt64FromText(c.text);
        EXPECT_EQ(value.type, BencEntity::Int64) << c.text;
        EXPECT_EQ(value.GetInt64(), c.value) << c.text;
    }
}

TEST(BencEntity, MovesLeaveTheSourceNone)
{
    BencEntity source;
    AssignUtf8FromWide(source, L"text");
    // Remembered before the move, because the source's payload is reset to 0 by it.
    const uint64_t payload = source.payload;

    BencEntity moved(std::move(source));
    EXPECT_EQ(source.type, BencEntity::None);
    EXPECT_EQ(source.payload, 0u);
    EXPECT_EQ(moved.type, BencEntity::String);
    EXPECT_EQ(moved.payload, payload) << "the payload itself moves, nothing is copied";

    // The string held by "moved" is already in this count. The assignment only hands it to the
    // target, so the count can match again only if the target's dictionary, its entry and its key
    // are all freed.
    const long before = LiveHeapBlocks();
    BencEntity target;
    target.MakeDict();
    SetIntField(target, "a", 1);
    target = std::move(moved);
    EXPECT_EQ(moved.type, BencEntity::None);
    EXPECT_EQ(BytesOf(&target), "text");
    EXPECT_EQ(LiveHeapBlocks(), before) << "move assignment frees the old dictionary";
}

TEST(BencEntity, ClearFreesByType)
{
    BencEntity nullString;
    // Setting the type by hand skips MakeString, so no buffer exists and Clear meets a null
    // payload.
    nullString.type = BencEntity::String;  // a string whose payload is null
    nullString.Clear();
    EXPECT_EQ(nullString.type, BencEntity::None);

    // Unknown type codes behave like none: nothing is freed, only the type is reset.
    for (const uint8_t code : {uint8_t{7}, uint8_t{9}, uint8_t{100}, uint8_t{253}, uint8_t{255}}) {
        BencEntity odd;
        odd.type = code;
        // Not a pointer to anything: a Clear that treated an unknown code as an owning type would
        // try to free this address.
        odd.payload = 0x1234;
        odd.Clear();
        EXPECT_EQ(odd.type, BencEntity::None) << int(code);
    }

    const long before = LiveHeapBlocks();
    {
        BencEntity tree;
        tree.MakeDict();
        SetPathField(tree, L"C:\\x");
        AppendListString(*AddFilesList(tree), L"one");
        BencEntity inner;
        inner.MakeList();
        AppendListString(inner, L"two");
        // Moves the inner list into the tree, so "inner" owns nothing afterwards and the later
        // count depends on the tree alone.
        SetField(tree, "inner", inner);
        EXPECT_GT(LiveHeapBlocks(), before);
        tree.Clear();
        EXPECT_EQ(tree.type, BencEntity::None);
        EXPECT_EQ(LiveHeapBlocks(), before) << "clearing frees everything below the value";
        // Gives the cleared value something to own again; otherwise the destructor would have
        // nothing to free and the check after the block would prove nothing.
        tree.MakeList();
    }
    EXPECT_EQ(LiveHeapBlocks(), before) << "the destructor frees it too";
}

TEST(BencEntity, DeepTreesAreFreedOnASmallStack)
{
    // Records may nest as deep as their author likes; destroying one must not use a frame per
    // level. 100,000 levels on a 256 KB stack would need several megabytes if it did.
    const long before = LiveHeapBlocks();
    // Set from inside the thread as its last step, so it stays false if the work never reaches its
    // end.
    bool ran = false;
    ASSERT_TRUE(RunOnThreadWithStack(256 * 1024, [&] {
        BencEntity root;
        root.MakeList();
        BencEntity* level = &root;
        // Even depths add a dictionary and odd ones a list, so freeing has to cross both kinds of
        // container in turn.
        for (int depth = 0; depth < 100000; ++depth) {
            BencEntity child;
            if (depth % 2)
                child.MakeList();
            else
                child.MakeDict();
            // Puts a leaf beside the nested child at each level; a dictionary carries it in its
            // "files" list. Freeing therefore has to deal with siblings as well as follow a single
            // chain.
            AppendListString(child.type == BencEntity::List ? child : *AddFilesList(child), L"leaf");
            // The next level must be added to the stored value, whose address the call answers,
            // since "child" is None after the move. The address stays good because a list here
            // receives just two items, the leaf and the next level, and never outgrows its first
            // array.
            BencEntity* placed = level->type == BencEntity::List ? level->AsList()->AppendMove(std::move(child))
                                                                 : SetField(*level, "next", child);
            level = placed;
        }
        // Cleared here explicitly, on the small stack, so that the result can be looked at before
        // the thread ends.
        root.Clear();
        ran = root.type == BencEntity::None;
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(LiveHeapBlocks(), before);
}

TEST(BencKeyOrder, CompareBencKeys)
{
    struct Case {
        std::string a;
        std::string b;
        int sign;
    };
    // Keys with a zero inside are built with an explicit length, as a bare literal would end at
    // that zero. Bytes behind a zero at the same place in both keys are not compared; only the
    // lengths still count, so "a\0x" equals "a\0y" but follows "a\0".
    const Case cases[] = {
        {"a", "b", -1},
        {"b", "a", 1},
        {"a", "ab", -1},
        {"ab", "b", -1},
        {"", "a", -1},
        {"", "", 0},
        {"abc", "abc", 0},
        {"\xFF", "a", 1},  // bytes compare unsigned
        {std::string("a\0x", 3), std::string("a\0y", 3), 0},  // the same key: equal up to a shared zero
        {std::string("a\0", 2), std::string("a\0x", 3), -1},  // then the shorter first
        {std::string("a\0zz", 4), "ab", -1},                  // zero sorts before any other byte
        {"a", std::string("a\0", 2), -1},
    };
    for (const Case& c : cases) {
        const int result = CompareBencKeys(c.a.data(), c.a.size(), c.b.data(), c.b.size());
        // Reduces the result to -1, 0 or 1, so the test relies on the sign and not on the size of
        // the answer.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the keys must flip the sign. An order that fails this would let a sorted
        // dictionary lose or repeat keys.
        const int reverse = CompareBencKeys(c.b.data(), c.b.size(), c.a.data(), c.a.size());
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.a << " vs " << c.b;
    }
}

TEST(BencDict, WalksKeysInKeyOrderWhateverTheInsertionOrder)
{
    std::vector<std::string> keys = {"b", "a", "ab"};
    // next_permutation answers false after the last order, so only a sorted start visits all six
    // orders of the three keys.
    std::sort(keys.begin(), keys.end());
    do {
        BencodedDict dict;
        FillDict(dict, keys);
        EXPECT_EQ(KeysInOrder(dict), (std::vector<std::string>{"a", "ab", "b"}));
    } while (std::next_permutation(keys.begin(), keys.end()));

    BencodedDict zeros;
    // The positions become the values: "a\0x" gets 0 and the rejected "a\0y" would have been 3.
    // Looking up "a\0y" below therefore finds 0, the value of the entry that came first.
    FillDict(zeros, {std::string("a\0x", 3), "a", std::string("a\0", 2), std::string("a\0y", 3), "\x01"});
    EXPECT_EQ(KeysInOrder(zeros),
              (std::vector<std::string>{"\x01", "a", std::string("a\0", 2), std::string("a\0x", 3)}))
        << "a\\0y is the same key as a\\0x and is not inserted";
    EXPECT_EQ(DescribeBenc(*FindDictEntryByKey(zeros, "a\0y", 3)), "i32:0");
}

TEST(BencDict, EmplaceInsertsOnlyAbsentKeys)
{
    BencodedDict dict;
    ByteBuffer key;
    key.Assign("k", 1);
    BencEntity first;
    first.SetInt32(1);
    // Emplace takes the value only when it inserts. Here the key is new, so "first" is emptied;
    // with the repeated key further down the value stays with the caller.
    const BencDict::Inserted added = dict.AsDict()->Emplace(key, std::move(first));
    EXPECT_TRUE(added.inserted);
    EXPECT_EQ(first.type, BencEntity::None);
    EXPECT_NE(added.entry->key->data, key.data) << "the key's bytes are copied";
    EXPECT_FALSE(added.entry->key->borrowed);

    BencEntity second;
    AssignUtf8FromWide(second, L"kept by the caller");
    const BencDict::Inserted again = dict.AsDict()->Emplace(key, std::move(second));
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.entry, added.entry);
    EXPECT_EQ(BytesOf(&second), "kept by the caller") << "the given value stays with the caller";
    EXPECT_EQ(DescribeBenc(dict), "{\"k\":i32:1}");

    // A borrowed key is borrowed by the entry too.
    static const char borrowedBytes[] = "zz";
    ByteBuffer borrowed;
    // The cast only satisfies the type of the data member; the bytes are a constant and must not
    // be written or freed. They are static, so they outlive the dictionary entry that points at
    // them.
    borrowed.data = const_cast<char*>(borrowedBytes);
    borrowed.length = borrowed.capacity = 2;
    borrowed.borrowed = true;
    BencEntity third;
    third.SetInt32(3);
    const BencDict::Inserted lent = dict.AsDict()->Emplace(borrowed, std::move(third));
    EXPECT_TRUE(lent.inserted);
    EXPECT_EQ(lent.entry->key->data, borrowedBytes);
    EXPECT_TRUE(lent.entry->key->borrowed);
    // On a borrowed buffer this may only drop the pointer, since the bytes did not come from the
    // heap.
    borrowed.Release();
}

TEST(BencDict, EmplaceMoveAndInsertNodeDropTheNewcomerOnARepeatedKey)
{
    const long before = LiveHeapBlocks();
    {
        BencodedDict dict;
        BencEntity value;
        value.SetInt32(1);
        EXPECT_TRUE(dict.AsDict()->EmplaceMove(Key("x"), value).inserted);

        BencEntity loser;
        AssignUtf8FromWide(loser, L"dropped");
        // Unlike Emplace, this consumes the value either way: on a repeated key it is destroyed
        // and the stored integer 1 stays.
        const BencDict::Inserted result = dict.AsDict()->EmplaceMove(Key("x"), loser);
        EXPECT_FALSE(result.inserted);
        EXPECT_EQ(loser.type, BencEntity::None) << "the moved value is destroyed";
        EXPECT_EQ(DescribeBenc(result.entry->value), "i32:1");

        BencEntity nodeValue;
        AssignUtf8FromWide(nodeValue, L"node");
        BencDict::EntryPointer node = BencDict::MakeEntry(Key("x"), std::move(nodeValue));
        EXPECT_EQ(nodeValue.type, BencEntity::None);
        // Ownership of the node passes to the call even when its key is already present. The
        // result points at the old entry, and the final heap count shows that the rejected node
        // was freed.
        const BencDict::Inserted linked = dict.AsDict()->InsertNode(std::move(node));
        EXPECT_FALSE(linked.inserted);
        EXPECT_EQ(linked.entry, result.entry);

        BencDict::EntryPointer fresh = BencDict::MakeEntry(Key("y"), BencEntity());
        EXPECT_TRUE(dict.AsDict()->InsertNode(std::move(fresh)).inserted);
        EXPECT_EQ(dict.AsDict()->Count(), 2u);
    }
    EXPECT_EQ(LiveHeapBlocks(), before) << "the dropped entry and values are freed";
}

TEST(BencDict, DestroyEntryAndFreeEntryReleaseKeyAndValue)
{
    char borrowedKey[] = "borrowed";
    const long before = LiveHeapBlocks();
    {
        BencEntity list;
        list.MakeList();
        AppendListString(list, L"item");
        BencDict::EntryPointer owned = BencDict::MakeEntry(Key("owned"), std::move(list));
        // Empties key and value but leaves the entry itself allocated, which is why its fields can
        // still be read below. The entry's own memory goes when "owned" leaves the scope.
        BencDict::DestroyEntry(*owned);
        EXPECT_EQ(owned->value.type, BencEntity::None);
        EXPECT_EQ(owned->key->data, nullptr);
        EXPECT_EQ(owned->key->length, 0u);

        BencEntity text;
        AssignUtf8FromWide(text, L"value");
        BencDict::EntryPointer borrowed =
            BencDict::MakeEntry({borrowedKey, sizeof(borrowedKey) - 1, true}, std::move(text));
        // Goes further than DestroyEntry: the entry is freed too and the caller's pointer is set
        // to null, which makes the second call harmless.
        BencDict::FreeEntry(borrowed);
        EXPECT_EQ(borrowed, nullptr);
        BencDict::FreeEntry(borrowed);  // a null entry is left alone
    }
    EXPECT_EQ(LiveHeapBlocks(), before) << "keys, values and entries are freed";
    EXPECT_STREQ(borrowedKey, "borrowed") << "a borrowed key's bytes are only forgotten";
}

TEST(BencFields, SettersInsertOnlyWhenTheKeyIsAbsent)
{
    BencodedDict dict;
    BencEntity* action = SetIntField(dict, "action", 3);
    // A setter on a present key changes nothing and answers the existing value, so callers cannot
    // use it to update a field.
    EXPECT_EQ(SetIntField(dict, "action", 4), action);
    EXPECT_EQ(GetIntField(dict, "action"), 3);

    SetIntField(dict, "neg", -5);
    EXPECT_EQ(FindDictEntry(dict, "neg")->GetInt64(), -5);
    EXPECT_EQ(FindDictEntry(dict, "neg")->type, BencEntity::Int32);

    BencEntity* path = SetPathField(dict, L"C:\\S\\a.txt");
    EXPECT_EQ(SetPathField(dict, L"C:\\other"), path);
    EXPECT_EQ(BytesOf(path), "C:\\S\\a.txt");

    BencEntity* files = AddFilesList(dict);
    ASSERT_EQ(files->type, BencEntity::List);
    AppendListString(*files, L"one");
    EXPECT_EQ(AddFilesList(dict), files) << "the existing list is answered";
    EXPECT_EQ(files->ListCount(), 1u);

    BencEntity replacement;
    replacement.SetInt64(9);
    EXPECT_EQ(SetField(dict, "action", replacement), action);
    EXPECT_EQ(replacement.type, BencEntity::None) << "the moved value is destroyed and the source left none";
    // The text follows key order, not the order of insertion: "files" was added last but stands
    // second. Each backslash of the path is written as \x5C.
    EXPECT_EQ(DescribeBenc(dict), "{\"action\":i32:3,\"files\":[\"one\"],\"neg\":i32:-5,\"path\":\"C:\\x5CS\\x5Ca.txt\"}");
}

TEST(BencFields, Utf8StringsFromWideText)
{
    BencodedDict dict;
    BencEntity* path = SetPathField(dict, L"C:\\S\\\u00E9t\u00E9");
    ByteBuffer* bytes = StringOf(path);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(BytesOf(path), "C:\\S\\\xC3\xA9t\xC3\xA9");
    // Eight wide characters become ten bytes, because each of the two accented letters takes two
    // in UTF-8.
    EXPECT_EQ(bytes->length, 10u) << "the length counts bytes";
    // The zero byte checked next is counted in neither the length nor the capacity.
    EXPECT_EQ(bytes->capacity, bytes->length);
    EXPECT_EQ(bytes->Bytes()[bytes->length], 0) << "a zero byte follows";

    BencodedDict empty;
    BencEntity* none = SetPathField(empty, nullptr);
    ASSERT_EQ(none->type, BencEntity::String);
    EXPECT_EQ(StringOf(none)->data, nullptr) << "a null path gives a string without data";
    EXPECT_EQ(StringOf(none)->length, 0u);

    // Reassigning releases the old bytes.
    const long before = LiveHeapBlocks();
    BencEntity text;
    AssignUtf8FromWide(text, L"first");
    AssignUtf8FromWide(text, L"second, longer");
    EXPECT_EQ(BytesOf(&text), "second, longer");
    // Null text drops the bytes but keeps the value a string, so it still has to be cleared before
    // the heap is counted.
    AssignUtf8FromWide(text, nullptr);
    EXPECT_EQ(StringOf(&text)->data, nullptr);
    text.Clear();
    EXPECT_EQ(LiveHeapBlocks(), before);

    // A value of another kind becomes a string.
    BencEntity number;
    number.SetInt32(5);
    AssignUtf8FromWide(number, L"x");
    EXPECT_EQ(DescribeBenc(number), "\"x\"");
}

TEST(BencFields, AppendListStringGrowsByTheGrowthRule)
{
    BencEntity list;
    list.MakeList();
    EXPECT_EQ(list.AsList()->items, nullptr) << "no array while empty";
    // Seventeen items are one more than the first array of 16 holds, so the last append forces the
    // growth to 32.
    for (int i = 0; i < 17; ++i) {
        BencEntity* item = AppendListString(list, std::to_wstring(i).c_str());
        // Compared at once, because growing the array may move the items and leave earlier
        // addresses stale.
        EXPECT_EQ(item, &list.AsList()->items[i]);
        if (i == 0) {
            EXPECT_EQ(list.AsList()->capacity, 16u);
        }
    }
    EXPECT_EQ(list.AsList()->capacity, 32u);
    EXPECT_EQ(list.ListCount(), 17u);
    EXPECT_EQ(BytesOf(list.ListItem(16)), "16");
    EXPECT_EQ(BytesOf(list.ListItem(3)), "3");
}

TEST(BencList, AppendAndRemove)
{
    BencEntity list;
    list.MakeList();
    BencList& items = *list.AsList();
    for (int32_t i = 0; i < 5; ++i) {
        BencEntity value;
        value.SetInt32(i);
        items.AppendMove(std::move(value));
        EXPECT_EQ(value.type, BencEntity::None);
    }
    // The new slot is already counted although it is still None; it is filled in place afterwards.
    BencEntity* slot = items.AppendSlot();
    EXPECT_EQ(slot->type, BencEntity::None);
    EXPECT_EQ(items.count, 6u);
    slot->SetInt32(5);

    // The item is released before its slot is removed; RemoveAt then moves the later items down by
    // one.
    items.items[1].Clear();
    items.RemoveAt(1);
    EXPECT_EQ(DescribeBenc(list), "[i32:0,i32:2,i32:3,i32:4,i32:5]");
    // Five items are left, so index 4 is the last one: the case with nothing behind it to move.
    items.items[4].Clear();
    items.RemoveAt(4);
    EXPECT_EQ(DescribeBenc(list), "[i32:0,i32:2,i32:3,i32:4]");
    EXPECT_EQ(items.capacity, 16u);
}

TEST(BencLookups, NonDictionariesHaveNoEntries)
{
    BencEntity none;
    BencEntity list;
    list.MakeList();
    // Holds the very text that is looked up below, to show that a string's content is never taken
    // for a key.
    BencEntity text;
    AssignUtf8FromWide(text, L"owner");
    for (const BencEntity* value : {&none, &list, &text}) {
        EXPECT_EQ(FindDictEntry(*value, "owner"), nullptr);
        EXPECT_EQ(GetIntField(*value, "owner"), 0);
        EXPECT_EQ(GetStatusField(*value), 0);
        EXPECT_EQ(GetOwnerField(*value), L"");
    }
    BencodedDict dict;
    SetIntField(dict, "a", 1);
    EXPECT_EQ(FindDictEntry(dict, "b"), nullptr);
    EXPECT_EQ(FindDictEntry(dict, "ab"), nullptr);
    // With length 1 only the "a" of "ab" is the key.
    EXPECT_EQ(FindDictEntryByKey(dict, "ab", 1), FindDictEntry(dict, "a")) << "the explicit length counts";
}

TEST(BencLookups, StatusAndIntegerFields)
{
    BencodedDict big;
    BencEntity status;
    status.SetInt64(6000000000);
    SetField(big, "lqa_status", status);
    // The status is read at its full 64 bits, while GetIntField on the same value keeps just the
    // low 32.
    EXPECT_EQ(GetStatusField(big), 6000000000);
    EXPECT_EQ(GetIntField(big, "lqa_status"), 1705032704);

    BencodedDict text;
    BencEntity value;
    AssignUtf8FromWide(value, L"50");
    SetField(text, "lqa_status", value);
    EXPECT_EQ(GetStatusField(text), 0) << "a string is not an integer";
    EXPECT_EQ(GetIntField(text, "lqa_status"), 0);

    BencodedDict flag;
    BencEntity boolean;
    boolean.SetBoolean(true);
    SetField(flag, "mode", boolean);
    EXPECT_EQ(GetIntField(flag, "mode"), 0) << "only types 1 and 2 are integers to readers";
    SetIntField(flag, "type", 2);
    EXPECT_EQ(GetIntField(flag, "type"), 2);
    EXPECT_EQ(GetIntField(flag, "missing"), 0);
}

TEST(BencLookups, OwnerField)
{
    struct Case {
        std::string bytes;
        std::wstring owner;
    };
    const Case cases[] = {
        {"alice", L"alice"},
        {"J\xC3\xBCrgen", L"J\u00FCrgen"},
        {std::string("ab\0cd", 5), L"ab"},  // the name ends at its first zero
        {"", L""},
    };
    for (const Case& c : cases) {
        BencodedDict dict;
        BencEntity owner;
        owner.MakeString();
        // The explicit size keeps the zero inside "ab\0cd" in the stored bytes, so the cut to "ab"
        // is made by GetOwnerField and not by the test's own setup.
        owner.AsString()->Assign(c.bytes.data(), c.bytes.size());
        SetField(dict, "owner", owner);
        EXPECT_EQ(GetOwnerField(dict), c.owner) << c.bytes;
    }

    BencodedDict number;
    SetIntField(number, "owner", 5);
    EXPECT_EQ(GetOwnerField(number), L"");

    BencodedDict noData;
    BencEntity empty;
    // A string that was never assigned has no data pointer at all, unlike the empty row above,
    // which goes through Assign with size 0.
    empty.MakeString();
    SetField(noData, "owner", empty);
    EXPECT_EQ(GetOwnerField(noData), L"");
}

namespace {

struct GeneratorLog {
    std::vector<uint64_t> calls;
};

// The list hands back the context it was given, here the log, so each call leaves its index behind
// and the test can tell a generated item from a cached one.
void GenerateSquare(void* context, uint64_t index, BencEntity* item)
{
    static_cast<GeneratorLog*>(context)->calls.push_back(index);
    item->SetInt64(static_cast<int64_t>(index * index));
}

}  // namespace

TEST(BencGeneratedList, HoldsOneCachedItem)
{
    GeneratorLog log;
    BencEntity list;
    // The list keeps the pointer to the log and calls back later; the log is declared first and so
    // outlives the list.
    list.SetGeneratedList(GenerateSquare, &log, 5);
    EXPECT_EQ(list.ListCount(), 5u);

    EXPECT_EQ(list.ListItem(2)->GetInt64(), 4);
    EXPECT_EQ(list.ListItem(2)->GetInt64(), 4);
    EXPECT_EQ(log.calls, (std::vector<uint64_t>{2})) << "asked twice, generated once";

    EXPECT_EQ(list.ListItem(3)->GetInt64(), 9);
    // The first call generates item 2 again, since item 3 had replaced it; the second finds it
    // cached. Both answer the same address, so asking for another index overwrites what an earlier
    // pointer shows.
    EXPECT_EQ(list.ListItem(2), list.ListItem(2)) << "always the one cached item";
    EXPECT_EQ(log.calls, (std::vector<uint64_t>{2, 3, 2}));

    EXPECT_EQ(list.ListItem(0)->GetInt64(), 0) << "index 0 is generated too";
    EXPECT_EQ(log.calls.size(), 4u);
    // Valid indexes run from 0 to 4; the count itself is already outside.
    EXPECT_EQ(list.ListItem(5), nullptr) << "no item past the count";
    EXPECT_EQ(DescribeBenc(list), "gen[0,1,4,9,16]");
}

TEST(BencodedDict, IsADictionaryFromBirth)
{
    const long before = LiveHeapBlocks();
    {
        BencodedDict dict;
        EXPECT_EQ(dict.type, BencEntity::Dict);
        ASSERT_NE(dict.AsDict(), nullptr);
        EXPECT_EQ(dict.AsDict()->Count(), 0u);
        EXPECT_EQ(dict.AsList(), nullptr);
        EXPECT_EQ(dict.AsString(), nullptr);
        // Gives the destructor an entry and a key to free, so the heap count after the block
        // covers more than an empty dictionary.
        SetIntField(dict, "last", 1);
    }
    EXPECT_EQ(LiveHeapBlocks(), before);
}
