/*
 * Exercises bencoded files that carry a SHA-1 guard as the first entry of their top dictionary.
 * Raw bytes are compared with ReadBytes, so the layout on disk is checked apart from the reader
 * that strips it. The tests build up in layers: the writer and the reader, then the loader that
 * also parses, then the save that goes through a ".new" copy and keeps the earlier file as ".old",
 * and last the job that runs such a save on a thread. Tests that touch the disk work in a
 * TempFolder of their own.
 */
#include "common/guardedfile.h"

#include "common/bencode.h"

#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// ReadGuardedFile hands over an untyped block that is released with free. The default deleter of
// unique_ptr would call delete on it, which does not match.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

struct ReadResult {
    std::unique_ptr<char, FreeDeleter> data;
    size_t length = 0;
    int error = -1;

    // Built from pointer and length, not as a C string: a file such as "x\0y" has a NUL inside,
    // and a stripped block has leftover bytes behind its length.
    std::string Text() const { return data ? std::string(data.get(), length) : "<null>"; }
};

ReadResult Read(const std::wstring& path)
{
    ReadResult result;
    // 12345 fits none of the texts read here, so a successful read that left the length unset
    // would not pass unnoticed. The -1 of the error field has the same effect.
    result.length = 12345;
    result.data.reset(static_cast<char*>(ReadGuardedFile(path.c_str(), &result.length, &result.error)));
    return result;
}

// The file that the writer makes of `unguarded`, given the SHA-1 of it in upper-case hex.
std::string GuardedForm(const std::string& unguarded, const std::string& digest)
{
    // The guard goes in behind the leading 'd', so the header supplies that byte and the rest is
    // appended from offset 1. "de" becomes 17 bytes of header text, 40 digits and "e", 58 bytes in
    // all.
    return "d10:.fileguard40:" + digest + unguarded.substr(1);
}

}  // namespace

TEST(GuardedFile, DictionariesAreWrittenWithTheirGuard)
{
    TempFolder folder;
    struct Case {
        std::string buffer;
        std::string file;
    };
    const Case cases[] = {
        // The 1-byte "d" becomes the header alone.
        {"d", GuardedForm("d", "3C363836CF4E16666669A25DA280A1865C2D2874")},
        {"de", GuardedForm("de", "600CCD1B71569232D01D110BC63E906BEAB04D8C")},
        {"d3:keyi1ee", GuardedForm("d3:keyi1ee", "3CE856C532A20FA1C87244964E97AE63ADB5FB84")},
        // Anything that does not start with 'd' is stored as it is.
        {"li1ee", "li1ee"},
        {"hello", "hello"},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::wstring path = folder / (L"written" + std::to_wstring(index++));
        ASSERT_TRUE(WriteGuardedFile(path.c_str(), c.buffer.data(), c.buffer.size())) << c.buffer;
        EXPECT_EQ(ReadBytes(path), c.file);
        // The header adds 17 + 40 = 57 bytes but takes over the 'd', which leaves a growth of 56.
        // "d3:keyi1ee" with its 10 bytes gives a file of 66.
        if (c.buffer[0] == 'd') {
            EXPECT_EQ(c.file.size(), c.buffer.size() + 56);
        }

        // One call reads both sorts of file: guarded ones come back stripped, plain ones whole.
        // The result does not tell a caller whether a guard was there.
        const ReadResult read = Read(path);
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(read.Text(), c.buffer) << "reads back as it was written";
    }
}

TEST(GuardedFile, WritingReplacesAnEarlierFileAndFailsWhereNoFileCanBe)
{
    TempFolder folder;
    const std::wstring path = folder / L"target";
    // Far longer than the 5 bytes written next, so a writer that did not truncate would leave z's
    // behind "li1ee".
    ASSERT_TRUE(WriteBytes(path, std::string(500, 'z')));
    ASSERT_TRUE(WriteGuardedFile(path.c_str(), "li1ee", 5));
    EXPECT_EQ(ReadBytes(path), "li1ee") << "the earlier content is gone";

    const std::wstring unreachable = folder / L"missing\\target";
    EXPECT_FALSE(WriteGuardedFile(unreachable.c_str(), "de", 2));
    EXPECT_FALSE(Exists(unreachable));
}

TEST(GuardedFile, ReadingChecksAndStripsTheGuard)
{
    TempFolder folder;
    const std::string valid = GuardedForm("d3:keyi1ee", "3CE856C532A20FA1C87244964E97AE63ADB5FB84");
    // Replaces one byte and keeps the length, so the offsets stay comparable: 0 to 16 are the
    // fixed header text, 17 to 56 the digits, and the body starts at 57.
    auto changed = [&valid](size_t offset, char value) {
        std::string text = valid;
        text[offset] = value;
        return text;
    };
    std::string lowerCase = valid;
    // Covers the 40 digits alone. The writer makes upper-case digits, but the reader has to accept
    // both cases.
    for (size_t i = 17; i < 57; ++i)
        lowerCase[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerCase[i])));
    std::string alternateKey = valid;
    // Both keys have 10 characters, so the "10:" in front stays right and the digits keep their
    // offsets. The digest still matches, because it is taken over the content without the guard
    // entry.
    alternateKey.replace(4, 10, "file_guard");

    struct Case {
        const char* name;
        std::string file;
        std::string expected;  // "<null>" for a refusal
        // 0 goes with content that is returned, guarded or not; 2 with a guard that was recognised
        // but whose digits are not hex or do not match.
        int error;
    };
    // The change at offset 60 turns "key" into "kXy", since 57 is '3', 58 ':' and 59 'k'. An added
    // or lost last byte is refused too, as the digest runs to the end of the file.
    const Case cases[] = {
        {"upper-case digits", valid, "d3:keyi1ee", 0},
        {"lower-case digits", lowerCase, "d3:keyi1ee", 0},
        {"the key file_guard", alternateKey, "d3:keyi1ee", 0},
        {"a 'g' among the digits", changed(20, 'g'), "<null>", 2},
        {"a blank among the digits", changed(56, ' '), "<null>", 2},
        {"another digit", changed(17, valid[17] == '3' ? '4' : '3'), "<null>", 2},
        {"a changed byte after the header", changed(60, 'X'), "<null>", 2},
        {"appended bytes", valid + "e", "<null>", 2},
        {"truncated", valid.substr(0, valid.size() - 1), "<null>", 2},
        // A change in the first 17 bytes leaves no guard: the file is returned whole, unchecked.
        {"a changed key", changed(5, 'F'), changed(5, 'F'), 0},
        {"shorter than a header", "d10:.fileguard40:ABC", "d10:.fileguard40:ABC", 0},
        {"a dictionary without a guard", "d3:abci1ee", "d3:abci1ee", 0},
        {"a list", "li1ee", "li1ee", 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::wstring path = folder / (L"case" + std::to_wstring(index++));
        ASSERT_TRUE(WriteBytes(path, c.file));
        const ReadResult read = Read(path);
        EXPECT_EQ(read.Text(), c.expected) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
    }
}

TEST(GuardedFile, StrippedDataKeepsTheFileTailBehindIt)
{
    TempFolder folder;
    const std::wstring path = folder / L"tail";
    // 15 bytes here, 71 in the file. After the read, the 'd' is at 0, the 14 bytes from offset 57
    // are at 1 to 14, and offsets 15 to 70 still hold what the file has there. Reading past the
    // reported length is valid only because the block keeps its full size.
    const std::string unguarded = "d4:name5:valuee";
    ASSERT_TRUE(WriteGuardedFile(path.c_str(), unguarded.data(), unguarded.size()));
    const std::string file = ReadBytes(path);
    const ReadResult read = Read(path);
    // Has to hold before the lines below index into the block, since a refused read has no data.
    ASSERT_EQ(read.Text(), unguarded);
    // Behind the new length lie the file's last 56 bytes as they were, then the reader's NUL.
    EXPECT_EQ(std::string(read.data.get() + read.length, 56), file.substr(unguarded.size(), 56));
    EXPECT_EQ(read.data.get()[read.length + 56], '\0');
}

// Null data alone does not tell a missing file from a refused guard. The error does: 0 here, 2 for
// the guard.
TEST(GuardedFile, MissingFileIsNullWithoutAnError)
{
    TempFolder folder;
    const ReadResult read = Read(folder / L"missing");
    EXPECT_EQ(read.data, nullptr);
    EXPECT_EQ(read.error, 0);
}

TEST(GuardedFile, PresenceAndReplacingMoves)
{
    TempFolder folder;
    const std::wstring file = folder / L"file";
    const std::wstring other = folder / L"other";
    ASSERT_TRUE(WriteBytes(file, "first"));
    ASSERT_TRUE(WriteBytes(other, "second"));
    EXPECT_TRUE(IsFilePresent(file.c_str()));
    EXPECT_FALSE(IsFilePresent(folder.Path().c_str())) << "a folder is no file";
    EXPECT_FALSE(IsFilePresent((folder / L"missing").c_str()));

    // The source comes first, the destination second. An existing destination is overwritten, and
    // a failed move leaves it as it was.
    EXPECT_TRUE(MoveFileReplacing(other.c_str(), file.c_str()));
    EXPECT_EQ(ReadBytes(file), "second");
    EXPECT_FALSE(Exists(other));
    EXPECT_FALSE(MoveFileReplacing(other.c_str(), file.c_str())) << "nothing to move";
    EXPECT_EQ(ReadBytes(file), "second");
}

TEST(GuardedFile, LoadParsesWholeFilesOnly)
{
    TempFolder folder;
    struct Case {
        const char* name;
        std::string content;
        bool guarded;  // written through the guarded writer, else as raw bytes
        // 0 for a parsed file, 4 for content that is not exactly one list or dictionary, 5 for a
        // wrong guard or a file that cannot be read. The checks after the loop add 2, for a path
        // without a file.
        int result;
        int32_t key;   // the "key" field of the loaded dictionary
    };
    // "dplain text" goes through the guarded writer, so its digest matches and the refusal has to
    // come from parsing. "li1eei2e" holds a complete list in its first 5 bytes, and the 3 bytes
    // left over are enough to refuse it.
    const Case cases[] = {
        {"guarded dictionary", "d3:keyi1ee", true, 0, 1},
        {"dictionary without a guard", "d3:keyi7ee", false, 0, 7},
        {"list", "li1ee", false, 0, 0},
        {"bytes after the top element", "li1eei2e", false, 4, 0},
        {"text that starts with d", "dplain text", true, 4, 0},
        {"no list or dictionary", "hello", false, 4, 0},
        {"wrong guard", "d10:.fileguard40:0000000000000000000000000000000000000000" "3:keyi1ee", false, 5, 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::wstring path = folder / (L"load" + std::to_wstring(index++));
        const bool written = c.guarded ? WriteGuardedFile(path.c_str(), c.content.data(), c.content.size())
                                       : WriteBytes(path, c.content);
        ASSERT_TRUE(written) << c.name;
        BencEntity value;
        EXPECT_EQ(LoadGuardedFile(path.c_str(), value), c.result) << c.name;
        EXPECT_EQ(GetIntField(value, "key"), c.key) << c.name;
        EXPECT_EQ(FindDictEntry(value, ".fileguard"), nullptr) << c.name << ": the guard is stripped";
    }

    BencEntity value;
    EXPECT_EQ(LoadGuardedFile(folder.Path().c_str(), value), 2) << "a folder";
    EXPECT_EQ(LoadGuardedFile((folder / L"missing").c_str(), value), 2);

    // Present but not readable: another handle holds it without sharing.
    const std::wstring locked = folder / L"locked";
    ASSERT_TRUE(WriteGuardedFile(locked.c_str(), "de", 2));
    // A share mode of 0 makes other opens for reading fail until this handle is closed. The file
    // is present, so the answer is 5 and not 2, and the same call succeeds after CloseHandle.
    HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(LoadGuardedFile(locked.c_str(), value), 5);
    CloseHandle(holder);
    EXPECT_EQ(LoadGuardedFile(locked.c_str(), value), 0);
}

// The three saves store key 1, then 2, then 1 again. At the end the target holds 1 and ".old"
// holds 2, so just one earlier generation is kept.
TEST(GuardedFile, SafeSaveRotatesTheVerifiedCopyIntoPlace)
{
    TempFolder folder;
    const std::wstring target = folder / L"state.dat";
    const std::wstring newCopy = target + L".new";
    const std::wstring oldCopy = target + L".old";
    const std::string first = "d3:keyi1ee";
    const std::string second = "d3:keyi2ee";

    // No earlier target: it is created, and no ".old" appears.
    BencEntity value;
    ASSERT_TRUE(SaveFileSafely(target.c_str(), first.data(), first.size(), value));
    EXPECT_EQ(GetIntField(value, "key"), 1) << "the scratch value holds the verified copy";
    // Emptied so that later checks see what a later call puts in, not the copy left by this save.
    value.Clear();
    const std::string firstFile = ReadBytes(target);
    EXPECT_EQ(firstFile.size(), first.size() + 56);
    EXPECT_FALSE(Exists(oldCopy));
    EXPECT_FALSE(Exists(newCopy));

    // An earlier target becomes ".old".
    ASSERT_TRUE(SaveFileSafely(target.c_str(), second.data(), second.size(), value));
    value.Clear();
    EXPECT_EQ(ReadBytes(oldCopy), firstFile);
    EXPECT_EQ(LoadGuardedFile(target.c_str(), value), 0);
    EXPECT_EQ(GetIntField(value, "key"), 2);
    value.Clear();

    // And replaces an older ".old".
    ASSERT_TRUE(SaveFileSafely(target.c_str(), first.data(), first.size(), value));
    value.Clear();
    EXPECT_EQ(LoadGuardedFile(oldCopy.c_str(), value), 0);
    EXPECT_EQ(GetIntField(value, "key"), 2);
    value.Clear();
    // The same content gives the same bytes again, as the guard depends on the content alone.
    EXPECT_EQ(ReadBytes(target), firstFile);
}

TEST(GuardedFile, SafeSaveOfIncompleteDataLeavesTheTarget)
{
    TempFolder folder;
    const std::wstring target = folder / L"state.dat";
    ASSERT_TRUE(WriteBytes(target, "previous"));
    // The first two start with 'd' and so get a matching guard; parsing is what fails, as "d3:key"
    // ends before its value. The failure comes ahead of the moves, which is why the target stays
    // and no ".old" appears.
    for (const std::string& data : {std::string("d3:key"), std::string("dplain"), std::string("li1eei2e")}) {
        BencEntity value;
        EXPECT_FALSE(SaveFileSafely(target.c_str(), data.data(), data.size(), value)) << data;
        EXPECT_EQ(ReadBytes(target), "previous") << data;
        EXPECT_TRUE(Exists(target + L".new")) << data << ": the unverified copy is left";
        EXPECT_FALSE(Exists(target + L".old")) << data;
    }

    const std::wstring unreachable = folder / L"missing\\state.dat";
    BencEntity value;
    EXPECT_FALSE(SaveFileSafely(unreachable.c_str(), "de", 2, value));
    EXPECT_FALSE(Exists(unreachable));
}

// The answer is that of the final move: a target held open without delete sharing can be
// neither moved aside nor replaced, so the save answers false and the target keeps its content.
TEST(GuardedFile, SafeSaveAnswersFalseWhenTheTargetCannotBeReplaced)
{
    TempFolder folder;
    const std::wstring target = folder / L"state.dat";
    ASSERT_TRUE(WriteBytes(target, "previous"));
    HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    BencEntity value;
    const bool saved = SaveFileSafely(target.c_str(), "de", 2, value);
    CloseHandle(holder);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(target), "previous");
    EXPECT_FALSE(Exists(target + L".old")) << "the held target was not moved aside";
    EXPECT_EQ(LoadGuardedFile((target + L".new").c_str(), value), 0) << "the verified copy stays";
}

TEST(GuardedFile, SaveFileJobSavesOnItsOwnThread)
{
    TempFolder folder;
    const std::wstring target = folder / L"job.dat";
    const std::string data = "d4:name3:jobe";
    SaveFileRequest* request = CreateSaveFileRequest(target.c_str(), data.data(), data.size());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->length, data.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->Data()), data.size()), data);

    // The thread owns the request from here on and frees it.
    HANDLE thread = CreateThread(nullptr, 0, SaveFileJob, request, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Bounded to 10 seconds, so a hung save fails here instead of blocking the run. The wait has
    // to come before GetExitCodeThread, which reports STILL_ACTIVE for a running thread.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    // Starts at 1, so the 0 has to come from the thread. A null request also gives 0, so the saved
    // file is loaded and compared as well.
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    EXPECT_EQ(exitCode, 0u);

    BencEntity value;
    EXPECT_EQ(LoadGuardedFile(target.c_str(), value), 0);
    const BencEntity* name = FindDictEntry(value, "name");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(name->AsString(), nullptr);
    EXPECT_EQ(std::string(name->AsString()->Bytes(), name->AsString()->length), "job");

    EXPECT_EQ(SaveFileJob(nullptr), 0u);
}

TEST(GuardedFile, SaveRequestsHoldPathsThatFit)
{
    // The capacity counts the terminating NUL, so the longest path is one character shorter. A
    // longer one is answered with null rather than cut, since a cut path would name another file.
    const std::wstring longest(SaveFileRequest::kPathCapacity - 1, L'a');
    SaveFileRequest* fits = CreateSaveFileRequest(longest.c_str(), "de", 2);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(std::wstring(fits->path), longest);
    // No job took this request, so it still belongs to the test and has to be released with free,
    // not delete.
    std::free(fits);
    EXPECT_EQ(CreateSaveFileRequest((longest + L"a").c_str(), "de", 2), nullptr);

    // A null pointer is accepted with length 0 and gives a request without data, not a null
    // result.
    SaveFileRequest* empty = CreateSaveFileRequest(L"C:\\x", nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length, 0u);
    std::free(empty);
}
