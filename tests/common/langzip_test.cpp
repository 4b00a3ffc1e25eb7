#include "common/langzip.h"

#include "tests/support/heapcount.h"
#include "tests/support/modulehandlescope.h"
#include "tests/support/zipbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using Method = ZipTestEntry::Method;

std::shared_ptr<DataContainer> Hold(std::vector<uint8_t> bytes)
{
    return std::make_shared<ByteVectorData>(std::move(bytes));
}

std::string AsText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A reader that has listed an archive built by the test.
struct OpenedArchive {
    explicit OpenedArchive(const ZipTestArchive& archive) { ListZipEntries(reader, Hold(archive.Build())); }
    ZipReader reader;
};

// A container that only answers a status, as a resource that was not found does.
class MissingData : public DataContainer {
public:
    const uint8_t* Data() const override { return nullptr; }
    uint64_t Size() const override { return 0; }
    int32_t Status() const override { return ResourceData::NotFound; }
    void Release() override {}
};

ZipMemoryBlock BlockOver(const char* bytes, size_t size)
{
    const auto* base = reinterpret_cast<const uint8_t*>(bytes);
    return ZipMemoryBlock{base, size, base, 7};
}

}  // namespace

TEST(ZipMemoryCallbacks, ReadsStopAtTheEndAndMarkIt)
{
    const char bytes[] = "0123456789";
    ZipMemoryBlock block = BlockOver(bytes, 10);
    EXPECT_EQ(ZipMemoryOpen(nullptr, &block, 0), &block);

    char buffer[32] = {};
    EXPECT_EQ(ZipMemoryRead(nullptr, &block, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(ZipMemoryTell(nullptr, &block), 4u);

    EXPECT_EQ(ZipMemoryRead(nullptr, &block, buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(ZipMemoryTell(nullptr, &block), 10u);
    EXPECT_EQ(ZipMemoryError(nullptr, &block), 7) << "a read that found bytes leaves the status";

    EXPECT_EQ(ZipMemoryRead(nullptr, &block, buffer, 1), 0u);
    EXPECT_EQ(block.status, 0);
    EXPECT_EQ(ZipMemoryError(nullptr, &block), 0) << "the end of data is no I/O error";
}

TEST(ZipMemoryCallbacks, SeeksFromEachOriginInsideTheArchive)
{
    struct Case {
        uint64_t startAt;
        ZPOS64_T offset;
        int origin;
        long result;
        uint64_t positionAfter;
    };
    const Case cases[] = {
        {5, 3, ZLIB_FILEFUNC_SEEK_SET, 0, 3},
        {3, 4, ZLIB_FILEFUNC_SEEK_CUR, 0, 7},
        {3, 0, ZLIB_FILEFUNC_SEEK_END, 0, 10},  // the archive's size, as minizip measures it
        {0, 10, ZLIB_FILEFUNC_SEEK_SET, 0, 10},
        {0, 0, ZLIB_FILEFUNC_SEEK_CUR, 0, 0},
        {4, 11, ZLIB_FILEFUNC_SEEK_SET, -1, 4},
        {7, 4, ZLIB_FILEFUNC_SEEK_CUR, -1, 7},
        {2, 1, ZLIB_FILEFUNC_SEEK_END, -1, 2},
        {2, ~static_cast<ZPOS64_T>(0), ZLIB_FILEFUNC_SEEK_CUR, -1, 2},
        {2, 0, 9, -1, 2},
    };
    const char bytes[] = "0123456789";
    for (const Case& c : cases) {
        ZipMemoryBlock block = BlockOver(bytes, 10);
        block.position = block.base + c.startAt;
        EXPECT_EQ(ZipMemorySeek(nullptr, &block, c.offset, c.origin), c.result)
            << "from " << c.startAt << " by " << c.offset << " origin " << c.origin;
        EXPECT_EQ(ZipMemoryTell(nullptr, &block), c.positionAfter);
        char byte = 0;
        const uLong expected = c.positionAfter < 10 ? 1 : 0;
        ASSERT_EQ(ZipMemoryRead(nullptr, &block, &byte, 1), expected);
        if (expected) {
            EXPECT_EQ(byte, bytes[c.positionAfter]);
        }
    }
}

TEST(ZipMemoryCallbacks, FillMinizipsTable)
{
    zlib_filefunc64_def functions{};
    functions.opaque = &functions;
    FillZipMemoryFunctions(functions);
    EXPECT_EQ(functions.zopen64_file, &ZipMemoryOpen);
    EXPECT_EQ(functions.zread_file, &ZipMemoryRead);
    EXPECT_EQ(functions.ztell64_file, &ZipMemoryTell);
    EXPECT_EQ(functions.zseek64_file, &ZipMemorySeek);
    EXPECT_EQ(functions.zerror_file, &ZipMemoryError);
    EXPECT_EQ(functions.opaque, nullptr);

    const char bytes[] = "abc";
    ZipMemoryBlock block = BlockOver(bytes, 3);
    ASSERT_NE(functions.zwrite_file, nullptr);
    ASSERT_NE(functions.zclose_file, nullptr);
    EXPECT_EQ(functions.zwrite_file(nullptr, &block, "xyz", 3), 0u);
    EXPECT_EQ(functions.zclose_file(nullptr, &block), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.base), 3), "abc");
}

TEST(ByteVectorData, OwnsItsBytesUntilReleased)
{
    ByteVectorData empty;
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(empty.Status(), 0);

    ByteVectorData data(std::vector<uint8_t>{1, 2, 3});
    ASSERT_NE(data.Data(), nullptr);
    EXPECT_EQ(data.Size(), 3u);
    EXPECT_EQ(data.Data()[2], 3);
    data.Release();
    EXPECT_EQ(data.Data(), nullptr);
    EXPECT_EQ(data.Size(), 0u);
}

TEST(ResourceData, LocksTheLanguageArchiveOfTheModule)
{
    ModuleHandleScope scope(GetModuleHandleW(nullptr));
    ResourceData resource;
    ASSERT_EQ(resource.Status(), ResourceData::Found);
    ASSERT_NE(resource.Data(), nullptr);
    ASSERT_GT(resource.Size(), 22u);
    EXPECT_EQ(std::memcmp(resource.Data(), "PK\x03\x04", 4), 0);

    resource.Release();
    EXPECT_EQ(resource.Data(), nullptr);
    EXPECT_EQ(resource.Size(), 0u);

    resource.Load();
    EXPECT_EQ(resource.Status(), ResourceData::Found);
    EXPECT_NE(resource.Data(), nullptr);
}

TEST(ResourceData, ReportsAModuleWithoutTheArchive)
{
    ModuleHandleScope scope(GetModuleHandleW(L"kernel32.dll"));
    ResourceData resource;
    EXPECT_EQ(resource.Status(), ResourceData::NotFound);
    EXPECT_EQ(resource.Data(), nullptr);
    EXPECT_EQ(resource.Size(), 0u);
}

TEST(ZipReader, ListsTheShippedLanguageArchiveInItsOrder)
{
    ModuleHandleScope scope(GetModuleHandleW(nullptr));
    ZipReader reader;
    ListZipEntries(reader, std::make_shared<ResourceData>());
    EXPECT_EQ(reader.status, ZipReader::Ok);
    EXPECT_NE(reader.archive, nullptr);
    const std::vector<std::wstring> expected = {
        L"english.txt",
        L"Chinese (China)!zhCN.txt",
        L"Dutch!nl.txt",
        L"French!fr.txt",
        L"German!de.txt",
        L"Italian!it.txt",
        L"Japanese!ja.txt",
        L"Korean!ko.txt",
        L"Portuguese (Brazil)!ptBR.txt",
        L"Russian!ru.txt",
        L"Spanish (Traditional)!esES.txt",
    };
    EXPECT_EQ(reader.entries, expected);
    for (const std::wstring& name : expected) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(ReadZipEntry(reader, name, bytes)) << name;
        EXPECT_GT(bytes.size(), 1000u) << name;
        EXPECT_EQ(reader.status, ZipReader::Ok);
    }
}

TEST(ZipReader, ListsEntriesOfATestArchiveInArchiveOrder)
{
    OpenedArchive opened(ZipTestArchive()
                             .Add("second.txt", "two", Method::Deflated)
                             .Add("folder/first.bin", "one", Method::Stored)
                             .Add("\xC3\xBCnicode.txt", "three"));
    EXPECT_EQ(opened.reader.status, ZipReader::Ok);
    const std::vector<std::wstring> expected = {L"second.txt", L"folder/first.bin", L"\u00FCnicode.txt"};
    EXPECT_EQ(opened.reader.entries, expected);
}

TEST(ZipReader, ReadsAnEntryByEquivalentNames)
{
    OpenedArchive opened(ZipTestArchive()
                             .Add("Notes.txt", "deflated text, deflated text, deflated text")
                             .Add("plain.txt", "stored text", Method::Stored)
                             .Add("\xC3\xBCnicode.txt", "umlaut"));
    struct Case {
        const wchar_t* name;
        bool found;
        const char* content;
    };
    const Case cases[] = {
        {L"Notes.txt", true, "deflated text, deflated text, deflated text"},
        {L"/Notes.txt", true, "deflated text, deflated text, deflated text"},
        {L"NOTES.TXT", true, "deflated text, deflated text, deflated text"},
        {L"/notes.Txt", true, "deflated text, deflated text, deflated text"},
        {L"plain.txt", true, "stored text"},
        {L"\u00FCnicode.txt", true, "umlaut"},
        {L"\u00DCNICODE.txt", false, ""},  // only ASCII letters match across case
        {L"//Notes.txt", false, ""},       // one leading slash is dropped, not two
        {L"Notes", false, ""},
        {L"", false, ""},
        {L"missing.txt", false, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out = {9, 9};
        EXPECT_EQ(ReadZipEntry(opened.reader, c.name, out), c.found) << c.name;
        EXPECT_EQ(AsText(out), c.content) << c.name;
        EXPECT_EQ(opened.reader.status, c.found ? ZipReader::Ok : ZipReader::EntryNotFound) << c.name;
    }
}

TEST(ZipReader, RefusesNamesOf256BytesOrMore)
{
    const std::string name255(255, 'n');
    const std::string name256(256, 'n');
    OpenedArchive opened(ZipTestArchive().Add(name255, "255").Add(name256, "256"));
    ASSERT_EQ(opened.reader.entries.size(), 2u);

    std::vector<uint8_t> out;
    EXPECT_TRUE(ReadZipEntry(opened.reader, std::wstring(255, L'n'), out));
    EXPECT_EQ(AsText(out), "255");
    EXPECT_TRUE(ReadZipEntry(opened.reader, L"/" + std::wstring(255, L'n'), out)) << "the dropped slash does not count";

    EXPECT_FALSE(ReadZipEntry(opened.reader, std::wstring(256, L'n'), out));
    EXPECT_EQ(opened.reader.status, ZipReader::EntryNotFound);
    EXPECT_TRUE(out.empty());
    // 128 characters, but 256 bytes in UTF-8.
    EXPECT_FALSE(ReadZipEntry(opened.reader, std::wstring(128, L'\u00E9'), out));
    EXPECT_EQ(opened.reader.status, ZipReader::EntryNotFound);
}

TEST(ZipReader, ListsLongNamesWithinItsNameBuffer)
{
    OpenedArchive opened(ZipTestArchive()
                             .Add(std::string(259, 'a'), "x")
                             .Add(std::string(260, 'b'), "x")
                             .Add(std::string(300, 'c'), "x")
                             .Add("after.txt", "after"));
    ASSERT_EQ(opened.reader.entries.size(), 4u);
    EXPECT_EQ(opened.reader.entries[0], std::wstring(259, L'a'));
    EXPECT_EQ(opened.reader.entries[1], std::wstring(260, L'b'));
    EXPECT_EQ(opened.reader.entries[2], std::wstring(260, L'c')) << "cut at the buffer's end";
    EXPECT_EQ(opened.reader.entries[3], L"after.txt");
    std::vector<uint8_t> out;
    EXPECT_TRUE(ReadZipEntry(opened.reader, L"after.txt", out));
    EXPECT_EQ(AsText(out), "after");
}

TEST(ZipReader, ReadsEmptyEntries)
{
    OpenedArchive opened(ZipTestArchive().Add("stored", "", Method::Stored).Add("deflated", "", Method::Deflated));
    for (const wchar_t* name : {L"stored", L"deflated"}) {
        std::vector<uint8_t> out = {1};
        EXPECT_TRUE(ReadZipEntry(opened.reader, name, out)) << name;
        EXPECT_TRUE(out.empty()) << name;
        EXPECT_EQ(opened.reader.status, ZipReader::Ok);
    }
}

TEST(ZipReader, ACrcMismatchIsOnlyReported)
{
    ZipTestEntry wrongCrc;
    wrongCrc.name = "wrong-crc.txt";
    wrongCrc.content = "the bytes are intact, the recorded checksum is not";
    wrongCrc.crcXor = 0x1;
    OpenedArchive opened(ZipTestArchive().Add(wrongCrc));
    std::vector<uint8_t> out;
    EXPECT_TRUE(ReadZipEntry(opened.reader, L"wrong-crc.txt", out));
    EXPECT_EQ(AsText(out), wrongCrc.content);
    EXPECT_EQ(opened.reader.status, ZipReader::Ok);
}

TEST(ZipReader, DamagedDataFailsTheReadAndTheReaderGoesOn)
{
    ZipTestEntry damaged;
    damaged.name = "damaged.txt";
    damaged.content = std::string(200, 'd');
    damaged.damageCompressed = true;
    OpenedArchive opened(ZipTestArchive().Add(damaged).Add("good.txt", "good"));

    std::vector<uint8_t> out;
    EXPECT_FALSE(ReadZipEntry(opened.reader, L"damaged.txt", out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(opened.reader.status, ZipReader::ReadFailed);

    EXPECT_FALSE(ReadZipEntry(opened.reader, L"absent.txt", out));
    EXPECT_EQ(opened.reader.status, ZipReader::EntryNotFound);

    EXPECT_TRUE(ReadZipEntry(opened.reader, L"good.txt", out));
    EXPECT_EQ(AsText(out), "good");
    EXPECT_EQ(opened.reader.status, ZipReader::Ok);
}

TEST(ZipReader, AShortReadKeepsTheRecordedSize)
{
    ZipTestEntry shortEntry;
    shortEntry.name = "short.bin";
    shortEntry.content = "abc";
    shortEntry.method = Method::Stored;
    shortEntry.recordedSize = 6;
    OpenedArchive opened(ZipTestArchive().Add(shortEntry));
    std::vector<uint8_t> out;
    EXPECT_TRUE(ReadZipEntry(opened.reader, L"short.bin", out));
    EXPECT_EQ(AsText(out), std::string("abc\0\0\0", 6));
}

// Entries that fail at their opening or at their read: the read answers false with out empty and
// its status, leaves no entry open and nothing thrown, and the next read succeeds.
TEST(ZipReader, FailedOpensAndReadsLeaveTheReaderUsable)
{
    // A method that minizip cannot open.
    ZipTestEntry unknownMethod;
    unknownMethod.name = "unknown.bin";
    unknownMethod.content = "bytes of a method nobody knows";
    unknownMethod.method = Method::Stored;
    unknownMethod.recordedMethod = 99;
    // A recorded size that cannot be held: x86 refuses it itself (length_error, beyond what a
    // vector may hold); x64 would grant it, so the limit below refuses it there as an exhausted
    // heap would (bad_alloc).
    ZipTestEntry huge;
    huge.name = "huge.bin";
    huge.content = "abc";
    huge.method = Method::Stored;
    huge.recordedSize = 0x90000000;
    OpenedArchive opened(ZipTestArchive().Add(unknownMethod).Add(huge).Add("good.txt", "good"));
    const HeapRequestLimit limit(256u << 20);

    const struct {
        const wchar_t* name;
        int32_t status;
    } cases[] = {
        {L"unknown.bin", ZipReader::EntryOpenFailed},
        {L"huge.bin", ZipReader::ReadFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        std::vector<uint8_t> out = {1, 2};
        bool read = true;
        EXPECT_NO_THROW(read = ReadZipEntry(opened.reader, c.name, out));
        EXPECT_FALSE(read);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(opened.reader.status, c.status);
        EXPECT_EQ(unzeof(opened.reader.archive), UNZ_PARAMERROR) << "no entry is left open";

        EXPECT_TRUE(ReadZipEntry(opened.reader, L"good.txt", out));
        EXPECT_EQ(AsText(out), "good");
        EXPECT_EQ(opened.reader.status, ZipReader::Ok);
    }
}

TEST(ZipReader, AnArchiveWithoutEntriesListsNothing)
{
    const std::vector<uint8_t> bare = ZipTestArchive().Build();
    ASSERT_EQ(bare.size(), 22u) << "only the end record";
    std::vector<uint8_t> behindStub(16 + bare.size(), 'S');
    std::copy(bare.begin(), bare.end(), behindStub.begin() + 16);

    // minizip takes an end record at offset 0 for none found, so the bare form does not open;
    // behind a stub the same archive opens. Either way there is nothing to list or read.
    for (const auto& bytes : {bare, behindStub}) {
        ZipReader reader;
        ListZipEntries(reader, Hold(bytes));
        EXPECT_EQ(reader.status, bytes.size() == 22 ? ZipReader::ArchiveOpenFailed : ZipReader::Ok);
        EXPECT_TRUE(reader.entries.empty());
        std::vector<uint8_t> out;
        EXPECT_FALSE(ReadZipEntry(reader, L"english.txt", out));
        EXPECT_EQ(reader.status, ZipReader::EntryNotFound);
    }
}

TEST(ZipReader, BytesThatAreNoArchiveOpenNothing)
{
    std::vector<uint8_t> whole = ZipTestArchive().Add("a.txt", "aaaa").Add("b.txt", "bbbb").Build();
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {'P', 'K', 3, 4},
        std::vector<uint8_t>(1000, 'P'),
        std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2),
        std::vector<uint8_t>(whole.begin(), whole.end() - 22),  // no end record
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        ZipReader reader;
        ListZipEntries(reader, Hold(inputs[i]));
        EXPECT_EQ(reader.status, ZipReader::ArchiveOpenFailed) << "input " << i;
        EXPECT_EQ(reader.archive, nullptr) << "input " << i;
        EXPECT_TRUE(reader.entries.empty()) << "input " << i;
        std::vector<uint8_t> out;
        EXPECT_FALSE(ReadZipEntry(reader, L"a.txt", out)) << "input " << i;
        EXPECT_EQ(reader.status, ZipReader::EntryNotFound) << "input " << i;
    }
}

TEST(ZipReader, CopiesTheStatusOfAMissingResource)
{
    ZipReader reader;
    auto missing = std::make_shared<MissingData>();
    ListZipEntries(reader, missing);
    EXPECT_EQ(reader.status, ResourceData::NotFound);
    EXPECT_EQ(reader.resource, missing) << "the reader keeps its own reference";
    EXPECT_EQ(reader.archive, nullptr);
    EXPECT_TRUE(reader.entries.empty());
    std::vector<uint8_t> out;
    EXPECT_FALSE(ReadZipEntry(reader, L"english.txt", out));
    EXPECT_EQ(reader.status, ZipReader::EntryNotFound);

    ModuleHandleScope scope(GetModuleHandleW(L"kernel32.dll"));
    ZipReader noResource;
    ListZipEntries(noResource, std::make_shared<ResourceData>());
    EXPECT_EQ(noResource.status, ZipReader::ReadFailed);
    EXPECT_TRUE(noResource.entries.empty());
}

TEST(ZipReader, AReaderWithoutArchiveRefusesReads)
{
    ZipReader reader;
    EXPECT_EQ(reader.status, ZipReader::Ok);
    EXPECT_EQ(reader.archive, nullptr);
    std::vector<uint8_t> out = {1};
    EXPECT_FALSE(ReadZipEntry(reader, L"english.txt", out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reader.status, ZipReader::EntryNotFound);
}
