#include "shellext/core/sharedfolder.h"

#include "tests/support/heapcount.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SharedFolderTest : public ::testing::Test {
protected:
    TempFolder temp;
};

}  // namespace

TEST_F(SharedFolderTest, RootNeedsAMarkerFileNotAFolder)
{
    const std::wstring root = temp / L"shared";
    ASSERT_TRUE(MakeSharedFolderMarker(root));
    EXPECT_TRUE(IsSharedFolderRoot(root));

    const std::wstring folderMarker = temp / L"folder-id";
    ASSERT_TRUE(MakeFolders(folderMarker + L"\\.quenda\\ID"));
    EXPECT_FALSE(IsSharedFolderRoot(folderMarker)) << "a folder named ID is no marker";

    EXPECT_FALSE(IsSharedFolderRoot(temp / L"missing"));
}

TEST_F(SharedFolderTest, FindTestsOnlyAncestorsAndTheNearestWins)
{
    const std::wstring outer = temp / L"outer";
    const std::wstring inner = outer + L"\\a\\inner";
    ASSERT_TRUE(MakeSharedFolderMarker(outer));
    ASSERT_TRUE(MakeSharedFolderMarker(inner));
    ASSERT_TRUE(MakeFile(inner + L"\\b\\file.txt"));

    EXPECT_EQ(FindSharedFolderRoot(inner + L"\\b\\file.txt"), inner);
    EXPECT_EQ(FindSharedFolderRoot(inner), outer) << "the path itself is not tested";
    EXPECT_EQ(FindSharedFolderRoot(outer + L"\\a\\x.txt"), outer);
    EXPECT_EQ(FindSharedFolderRoot(inner + L"\\"), inner) << "a trailing backslash tests the path without it";
    EXPECT_EQ(FindSharedFolderRoot(outer), L"") << "a root in no other shared folder";
    EXPECT_EQ(FindSharedFolderRoot(L"no-separator"), L"");
    EXPECT_EQ(FindSharedFolderRoot(L""), L"");
}

TEST_F(SharedFolderTest, IdentityFromEitherStream)
{
    struct Case {
        const char* name;
        IdentityRecord record;
        const wchar_t* stream;
        FolderIdentity expected;
    };
    const Case cases[] = {
        {"read-write owned", {2, 1, std::string("alice"), std::nullopt}, kIdentityStream, {2, true, false, L"alice"}},
        {"mode 7 is selective", {1, 7, std::nullopt, std::nullopt}, kIdentityStream, {1, true, false, L""}},
        {"removal disabled", {2, 0, std::string(""), 1}, kIdentityStream, {2, false, true, L""}},
        {"legacy stream", {1, 0, std::string("bob"), std::nullopt}, kLegacyIdentityStream, {1, false, false, L"bob"}},
        {"owner in UTF-8", {2, 0, std::string("J\xC3\xBCrgen"), std::nullopt}, kIdentityStream, {2, false, false, L"J\u00FCrgen"}},
        {"low 32 bits, signed", {0x1FFFFFFFFLL, 0x100000000LL, std::nullopt, std::nullopt}, kIdentityStream, {-1, false, false, L""}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring root = temp / (L"root" + std::to_wstring(index++));
        ASSERT_TRUE(MakeSharedFolder(root, c.record, c.stream));
        FolderIdentity identity;
        ASSERT_TRUE(ReadFolderIdentity(root, identity));
        EXPECT_EQ(identity.type, c.expected.type);
        EXPECT_EQ(identity.selective, c.expected.selective);
        EXPECT_EQ(identity.removeFromAllDisabled, c.expected.removeFromAllDisabled);
        EXPECT_EQ(identity.owner, c.expected.owner);
    }
}

TEST_F(SharedFolderTest, PrimaryIdentityStreamWinsOverLegacy)
{
    const std::wstring root = temp / L"both";
    ASSERT_TRUE(MakeSharedFolder(root, IdentityRecord{2, 1, std::string("new"), std::nullopt}, kIdentityStream));
    ASSERT_TRUE(WriteStream(MarkerFilePath(root), kLegacyIdentityStream,
                            IdentityRecord{1, 0, std::string("old"), std::nullopt}.Bytes()));
    FolderIdentity identity;
    ASSERT_TRUE(ReadFolderIdentity(root, identity));
    EXPECT_EQ(identity.type, 2);
    EXPECT_EQ(identity.owner, L"new");
}

TEST_F(SharedFolderTest, UnreadableIdentityGivesZeroValuesButTrue)
{
    const struct { std::string content; int32_t type; } cases[] = {
        {"", 0},
        {"garbage", 0},
        {"d4:typei2e", 0},                          // truncated
        {"li2ee", 0},                               // a list, not a dictionary
        {"d4:type1:25:owneri5e4:modeli1eee", 0},    // keys of other types
        {std::string("d4:typei2ee\0junk", 16), 2}, // bytes after the record are not read
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        const std::wstring root = temp / (L"bad" + std::to_wstring(index++));
        ASSERT_TRUE(MakeSharedFolder(root, c.content));
        FolderIdentity identity;
        identity.owner = L"preset";
        ASSERT_TRUE(ReadFolderIdentity(root, identity));
        EXPECT_EQ(identity.type, c.type);
        EXPECT_FALSE(identity.selective);
        EXPECT_FALSE(identity.removeFromAllDisabled);
        EXPECT_EQ(identity.owner, L"");
    }
}

TEST_F(SharedFolderTest, MissingIdentityLeavesTheCallersValues)
{
    const std::wstring root = temp / L"marker-only";
    ASSERT_TRUE(MakeSharedFolderMarker(root));
    FolderIdentity identity;
    identity.type = 9;
    identity.owner = L"preset";
    EXPECT_FALSE(ReadFolderIdentity(root, identity));
    EXPECT_EQ(identity.type, 9);
    EXPECT_EQ(identity.owner, L"preset");
    EXPECT_FALSE(ReadFolderIdentity(temp / L"nothing", identity));
}

TEST(RoundStatusPercent, StepsOfFiveCappedAtHundred)
{
    const struct { int32_t stored; int32_t shown; } cases[] = {
        {-1, -1}, {0, 0}, {4, 0}, {5, 5}, {37, 35}, {99, 95}, {100, 100}, {104, 100},
        {103, 100}, {1000, 100}, {INT32_MAX, 100}, {-2, -6}, {-5, -6}, {-6, -6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundStatusPercent(c.stored), c.shown) << c.stored;
}

TEST_F(SharedFolderTest, StatusFromTheDictionaryStreams)
{
    struct Case {
        const char* name;
        const wchar_t* stream;
        std::string bytes;
        int32_t percent;
        bool isFolder;
    };
    const Case cases[] = {
        {"37 rounds down", kStatusStream, StatusRecord{37, std::nullopt}.Bytes(), 35, false},
        {"103 caps", kStatusStream, StatusRecord{103, std::nullopt}.Bytes(), 100, false},
        {"not downloading", kStatusStream, StatusRecord{-1, 2}.Bytes(), -1, true},
        {"no lqa_status", kStatusStream, StatusRecord{std::nullopt, 2}.Bytes(), -1, true},
        {"lqa_status as a string", kStatusStream, BencodedRecord().Text("lqa_status", "50").Bytes(), 0, false},
        {"lqa_type 1", kStatusStream, StatusRecord{50, 1}.Bytes(), 50, false},
        {"legacy stream", kLegacyStatusStream, StatusRecord{20, 2}.Bytes(), 20, true},
        {"garbage", kStatusStream, "not bencode", -1, false},
        {"a list", kStatusStream, "li50ee", -1, false},
        {"truncated", kStatusStream, "d10:lqa_statusi50e", -1, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = temp / (L"file" + std::to_wstring(index++) + L".tvpl");
        ASSERT_TRUE(MakePlaceholder(path, c.stream, c.bytes));
        const PlaceholderStatus status = GetPlaceholderStatus(path);
        EXPECT_EQ(status.percent, c.percent);
        EXPECT_EQ(status.isFolder, c.isFolder);
    }
}

TEST_F(SharedFolderTest, DictionaryStreamHidesTheNumberStream)
{
    const std::wstring empty = temp / L"empty.tvpl";
    ASSERT_TRUE(MakePlaceholder(empty, kStatusStream, ""));
    ASSERT_TRUE(WriteStream(empty, kDownloadStream, DownloadNumberBytes(50)));
    EXPECT_EQ(GetPlaceholderStatus(empty).percent, -1) << "an empty dictionary stream gives the defaults";

    const std::wstring noStatus = temp / L"nostatus.tvpl";
    ASSERT_TRUE(MakePlaceholder(noStatus, kLegacyStatusStream, StatusRecord{std::nullopt, 1}.Bytes()));
    ASSERT_TRUE(WriteStream(noStatus, kDownloadStream, DownloadNumberBytes(50)));
    EXPECT_EQ(GetPlaceholderStatus(noStatus).percent, -1);
}

TEST_F(SharedFolderTest, StatusFromTheNumberStream)
{
    struct Case {
        const char* name;
        std::string bytes;
        int32_t percent;
    };
    const Case cases[] = {
        {"50", DownloadNumberBytes(50), 50},
        {"high half ignored", DownloadNumberBytes(0xDEADBEEF00000032ULL), 50},
        {"all ones", DownloadNumberBytes(~0ULL), -1},
        {"37 rounds down", DownloadNumberBytes(37), 35},
        {"4 bytes", std::string("\x32\0\0\0", 4), -1},
        {"empty", std::string(), -1},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = temp / (L"n" + std::to_wstring(index++) + L".tvpl");
        ASSERT_TRUE(MakePlaceholder(path, kDownloadStream, c.bytes));
        const PlaceholderStatus status = GetPlaceholderStatus(path);
        EXPECT_EQ(status.percent, c.percent);
        EXPECT_FALSE(status.isFolder);
    }
}

TEST_F(SharedFolderTest, NoStatusRecordGivesDefaults)
{
    const std::wstring plain = temp / L"plain.tvpl";
    ASSERT_TRUE(MakePlaceholder(plain));
    EXPECT_EQ(GetPlaceholderStatus(plain).percent, -1);
    EXPECT_FALSE(GetPlaceholderStatus(plain).isFolder);
    EXPECT_EQ(GetPlaceholderStatus(temp / L"missing.tvpl").percent, -1);
}

// Explorer may hand over paths in the long form; the readers address the records through the
// same prefix, and the root found keeps it.
TEST_F(SharedFolderTest, LongPathFormFindsTheRootAndReadsTheRecords)
{
    const std::wstring root = temp / L"long";
    ASSERT_TRUE(MakeSharedFolder(root, IdentityRecord{2, 1, std::string("carol"), std::nullopt}, kIdentityStream));
    const std::wstring placeholder = root + L"\\sub\\file.tvpl";
    ASSERT_TRUE(MakePlaceholder(placeholder, kStatusStream, StatusRecord{45, 2}.Bytes()));

    const std::wstring longRoot = L"\\\\?\\" + root;
    EXPECT_TRUE(IsSharedFolderRoot(longRoot));
    EXPECT_EQ(FindSharedFolderRoot(longRoot + L"\\sub\\file.tvpl"), longRoot);

    FolderIdentity identity;
    ASSERT_TRUE(ReadFolderIdentity(longRoot, identity));
    EXPECT_EQ(identity.type, 2);
    EXPECT_TRUE(identity.selective);
    EXPECT_EQ(identity.owner, L"carol");

    const PlaceholderStatus status = GetPlaceholderStatus(L"\\\\?\\" + placeholder);
    EXPECT_EQ(status.percent, 45);
    EXPECT_TRUE(status.isFolder);
}

// A path that begins with a backslash is cut down to a single backslash and then to the empty
// text before the answer is empty; none of those holds a marker here.
TEST_F(SharedFolderTest, NetworkPathWithoutMarkerHasNoRoot)
{
    EXPECT_EQ(FindSharedFolderRoot(L"\\\\no-such-server\\share\\dir\\file.txt"), L"");
}

// Records are a few hundred bytes; a stream beyond the cap is not read (nor any memory taken for
// it) and counts as unreadable: the identity's zero values, the status defaults. The streams
// begin with a valid record followed by zeros, which a whole read would parse.
TEST_F(SharedFolderTest, RecordStreamsLargerThanTheCapAreUnreadable)
{
    constexpr uint64_t kHuge = 2500000000ULL;  // beyond what x86 can hold in one vector
    const struct {
        const char* name;
        uint64_t size;
        bool read;
    } cases[] = {
        {"exactly the cap", kMaxRecordStreamSize, true},
        {"one byte more", kMaxRecordStreamSize + 1, false},
        {"2.5 GB", kHuge, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring root = temp / (L"huge" + std::to_wstring(index));
        ASSERT_TRUE(MakeSharedFolderMarker(root));
        const SparseStream identityStream(MarkerFilePath(root), kIdentityStream,
                                          IdentityRecord{2, 1, std::string("alice"), 1}.Bytes(), c.size);
        ASSERT_TRUE(identityStream.Made());
        // The legacy stream is not consulted once the first one opened.
        ASSERT_TRUE(WriteStream(MarkerFilePath(root), kLegacyIdentityStream, IdentityRecord{1, 1, std::string("bob"), 0}.Bytes()));
        FolderIdentity identity;
        ResetLargestHeapRequest();
        EXPECT_TRUE(ReadFolderIdentity(root, identity));
        EXPECT_LE(LargestHeapRequest(), kMaxRecordStreamSize);
        EXPECT_EQ(identity.type, c.read ? 2 : 0);
        EXPECT_EQ(identity.selective, c.read);
        EXPECT_EQ(identity.removeFromAllDisabled, c.read);
        EXPECT_EQ(identity.owner, c.read ? L"alice" : L"");

        for (const wchar_t* stream : {kStatusStream, kLegacyStatusStream}) {
            const std::wstring placeholder = temp / (L"huge" + std::to_wstring(index++) + L".tvpl");
            ASSERT_TRUE(MakePlaceholder(placeholder));
            const SparseStream statusStream(placeholder, stream, StatusRecord{50, 2}.Bytes(), c.size);
            ASSERT_TRUE(statusStream.Made());
            // Nor is the number stream once a dictionary stream opened.
            ASSERT_TRUE(WriteStream(placeholder, kDownloadStream, DownloadNumberBytes(75)));
            ResetLargestHeapRequest();
            const PlaceholderStatus status = GetPlaceholderStatus(placeholder);
            EXPECT_LE(LargestHeapRequest(), kMaxRecordStreamSize);
            EXPECT_EQ(status.percent, c.read ? 50 : -1);
            EXPECT_EQ(status.isFolder, c.read);
        }
    }
}

TEST_F(SharedFolderTest, SparseStreamsAreRemovedWithTheirFixture)
{
    const std::wstring file = temp / L"sparse.tvpl";
    std::wstring path;
    {
        const SparseStream stream(file, kStatusStream, "d", 2500000000ULL);
        ASSERT_TRUE(stream.Made());
        path = stream.Path();
        EXPECT_TRUE(Exists(path));
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(file)) << "the file itself stays";
}

// A memory request that fails inside a reader ends in its default; nothing is thrown.
TEST_F(SharedFolderTest, AFailedAllocationGivesTheDefaults)
{
    // Long enough that the readers' own copies of the paths exceed the limit below.
    const std::wstring padding(20000, L'x');
    const std::wstring folder = temp / padding;
    const std::wstring placeholder = folder + L"\\file.tvpl";

    const HeapRequestLimit limit(sizeof(wchar_t) * padding.size());
    bool isRoot = true;
    EXPECT_NO_THROW(isRoot = IsSharedFolderRoot(folder));
    EXPECT_FALSE(isRoot);
    std::wstring found = L"preset";
    EXPECT_NO_THROW(found = FindSharedFolderRoot(placeholder));
    EXPECT_EQ(found, L"");
    FolderIdentity identity;
    bool read = true;
    EXPECT_NO_THROW(read = ReadFolderIdentity(folder, identity));
    EXPECT_FALSE(read);
    PlaceholderStatus status{7, true};
    EXPECT_NO_THROW(status = GetPlaceholderStatus(placeholder));
    EXPECT_EQ(status.percent, -1);
    EXPECT_FALSE(status.isFolder);
}
