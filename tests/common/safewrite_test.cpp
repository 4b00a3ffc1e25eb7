// Temporary names, writing a file through a replacement and the date text of utilexternal.

#include "common/textconv.h"
#include "common/utilexternal.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// The number n of a name "<prefix>.<n>.<suffix>"; 0 when the name has another form.
uint32_t NumberInName(const std::wstring& name, const std::wstring& prefix, const std::wstring& suffix)
{
    const std::wstring head = prefix + L".";
    const std::wstring tail = L"." + suffix;
    // The "<=" demands at least one character between head and tail. This keeps the two from
    // overlapping in a short name and keeps std::stoul below from an empty string, on which it
    // throws.
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::wstring digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    // std::stoul would accept leading spaces or a sign and stop quietly at the first other
    // character, so the middle part must consist of digits alone.
    if (!std::all_of(digits.begin(), digits.end(), [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; }))
        return 0;
    return static_cast<uint32_t>(std::stoul(digits));
}

// The size is passed on separately, so the text is not cut at a NUL.
bool WriteText(const std::wstring& path, const std::string& text)
{
    return WriteFileSafely(path.c_str(), text.data(), static_cast<uint32_t>(text.size()));
}

// Holds a file open for reading, sharing read and write access but not deletion or renaming.
ScopedFileHandle HoldWithoutDeleteSharing(const std::wstring& path)
{
    return ScopedFileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

TEST(UniqueTempName, CountsUpFromTheTickCount)
{
    TempFolder folder;
    const std::wstring prefix = folder / L"name";
    // The number tried first is the tick count plus one. If the clock stands at 5000 before and
    // after the call, only 5001 passes both bounds: greater than 5000 and at most 5001.
    const uint32_t before = GetTickCount();
    const std::wstring name = TakeWideString(UniqueTempName(prefix.c_str(), L"tmp"));
    const uint32_t after = GetTickCount();
    const uint32_t number = NumberInName(name, prefix, L"tmp");
    EXPECT_GT(number, before) << name;
    EXPECT_LE(number, after + 1) << name;
    EXPECT_FALSE(Exists(name));
    EXPECT_TRUE(NamesIn(folder.Path()).empty()) << "nothing is created";
}

TEST(UniqueTempName, SkipsFilesButAnswersAFolder)
{
    TempFolder folder;
    const std::wstring prefix = folder / L"taken";
    // The names of a run of ticks a little ahead are files, the one after them a folder; the
    // call is made once the clock has reached the run. Should the preparation take longer than
    // the lead, try again further on.
    constexpr uint32_t kLead = 600;
    constexpr uint32_t kFiles = 150;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // With the clock at 10000, first is 10600: the files take 10600 to 10749 and the folder
        // takes 10750. The call has to start at tick 10599 or later, so that its first candidate
        // falls inside the run.
        const uint32_t first = GetTickCount() + kLead;
        for (uint32_t number = first; number < first + kFiles; ++number)
            ASSERT_TRUE(WriteBytes(prefix + L"." + std::to_wstring(number) + L".part", "x"));
        const std::wstring folderName = prefix + L"." + std::to_wstring(first + kFiles) + L".part";
        ASSERT_TRUE(CreateDirectoryW(folderName.c_str(), nullptr));
        // The signed difference stays correct when the 32-bit tick count wraps around to zero. A
        // result of zero or more means that creating the files has used up the lead, so this
        // attempt is dropped.
        if (static_cast<int32_t>(GetTickCount() - (first - 1)) >= 0)
            continue;
        // Waits until the clock reaches first - 1. A call made earlier would find a free number
        // below the run and return that.
        while (static_cast<int32_t>(GetTickCount() - (first - 1)) < 0)
            Sleep(1);

        const std::wstring name = TakeWideString(UniqueTempName(prefix.c_str(), L"part"));
        // A number beyond the folder's means that the thread was held up and the clock passed the
        // whole run. That says nothing about the skipping, so the test tries again.
        if (NumberInName(name, prefix, L"part") > first + kFiles)
            continue;
        // The files were passed over, yet the folder's name came back: only files count as taken,
        // and a caller may receive the name of an existing folder.
        EXPECT_EQ(name, folderName);
        return;
    }
    FAIL() << "the clock ran past the prepared names three times";
}

TEST(WriteFileSafely, AMissingFileIsWrittenDirectly)
{
    TempFolder folder;
    const std::wstring path = folder / L"fresh.txt";
    ASSERT_TRUE(WriteText(path, "first content"));
    EXPECT_EQ(ReadBytes(path), "first content");
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"fresh.txt"}) << "no .new file";

    const std::wstring empty = folder / L"empty.txt";
    // Writing zero bytes succeeds and still creates the file.
    ASSERT_TRUE(WriteFileSafely(empty.c_str(), "", 0));
    EXPECT_TRUE(Exists(empty));
    EXPECT_EQ(ReadBytes(empty), "");
}

TEST(WriteFileSafely, AnExistingFileIsReplacedWithoutLeftovers)
{
    TempFolder folder;
    const std::wstring path = folder / L"report.log";
    // The old text is longer than the new one, so an overwrite without truncation would show as a
    // leftover tail.
    ASSERT_TRUE(WriteBytes(path, "old content that is longer than the new one"));
    ASSERT_TRUE(WriteText(path, "new content"));
    EXPECT_EQ(ReadBytes(path), "new content");
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"report.log"})
        << "neither the .new nor the backup file stays";

    // A second replacement shows that the first left nothing behind that blocks the next one.
    ASSERT_TRUE(WriteText(path, "third"));
    EXPECT_EQ(ReadBytes(path), "third");
    EXPECT_EQ(NamesIn(folder.Path()).size(), 1u);
}

TEST(WriteFileSafely, LongPathForm)
{
    TempFolder folder;
    // Windows takes a "\\?\" path literally, without normalising it, so the names derived from it
    // must already be well formed. The first write creates the file and the second replaces it,
    // which covers both ways in this form.
    const std::wstring path = L"\\\\?\\" + (folder / L"long.txt");
    ASSERT_TRUE(WriteText(path, "one"));
    ASSERT_TRUE(WriteText(path, "two"));
    EXPECT_EQ(ReadBytes(folder / L"long.txt"), "two");
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"long.txt"});
}

TEST(WriteFileSafely, FailuresKeepTheOldContent)
{
    TempFolder folder;
    // Three failures before any content is at stake: the target is a folder, the parent folder is
    // missing, and the path is null.
    EXPECT_FALSE(WriteText(folder.Path(), "a folder is not a file"));
    EXPECT_TRUE(IsFolder(folder.Path()));
    EXPECT_FALSE(WriteText(folder / L"missing\\file.txt", "x"));
    EXPECT_FALSE(WriteFileSafely(nullptr, "x", 1));

    // A write that fails half way never takes the place of the file.
    const std::wstring path = folder / L"kept.txt";
    ASSERT_TRUE(WriteBytes(path, "precious"));
    // A null buffer with a length of 64 makes the write itself fail, not the opening of a file.
    EXPECT_FALSE(WriteFileSafely(path.c_str(), nullptr, 64));
    EXPECT_EQ(ReadBytes(path), "precious");
}

TEST(WriteFileSafely, ABlockedReplacementLosesNothing)
{
    TempFolder folder;
    const std::wstring path = folder / L"busy.txt";
    ASSERT_TRUE(WriteBytes(path, "old"));
    {
        // Another process holds the file: it can be neither renamed nor overwritten.
        ScopedFileHandle holder(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.IsValid());
        EXPECT_FALSE(WriteText(path, "new"));
    }
    // Read only after the holder has closed its handle. The old text is still under its own name
    // and the new one lies beside it, so both versions survive the failed call.
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(ReadBytes(path + L".new"), "new") << "the new content stays in the .new file";
    EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::wstring>{L"busy.txt", L"busy.txt.new"}))
        << "no backup file stays";
}

TEST(WriteFileSafely, FallsBackToCopyingWhenTheFileCannotBeRenamed)
{
    TempFolder folder;
    const std::wstring path = folder / L"open.txt";
    ASSERT_TRUE(WriteBytes(path, "old"));
    {
        // Unlike the holder in the previous test, this one shares writing. Renaming is still
        // refused, but the content can be overwritten in place, and the call succeeds that way.
        ScopedFileHandle holder = HoldWithoutDeleteSharing(path);
        ASSERT_TRUE(holder.IsValid());
        EXPECT_TRUE(WriteText(path, "new content"));
    }
    EXPECT_EQ(ReadBytes(path), "new content");
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"open.txt"});
}

TEST(ReplaceFileSafely, ReplacesAnExistingTarget)
{
    TempFolder folder;
    const std::wstring source = folder / L"source.txt";
    const std::wstring target = folder / L"target.txt";
    ASSERT_TRUE(WriteBytes(source, "replacement"));
    ASSERT_TRUE(WriteBytes(target, "original"));
    // The source comes first and the target second. The source is copied to a ".new" file beside
    // the target, and that copy then takes the target's place.
    ASSERT_TRUE(ReplaceFileSafely(source.c_str(), target.c_str()));
    EXPECT_EQ(ReadBytes(target), "replacement");
    EXPECT_EQ(ReadBytes(source), "replacement") << "the source is copied, not moved";
    EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::wstring>{L"source.txt", L"target.txt"}));
}

TEST(ReplaceFileSafely, AMissingTargetIsNotCreated)
{
    TempFolder folder;
    const std::wstring source = folder / L"source.txt";
    const std::wstring target = folder / L"absent.txt";
    ASSERT_TRUE(WriteBytes(source, "replacement"));
    // The copy to "absent.txt.new" is made before the missing target makes the replacement fail,
    // which is why that file is found afterwards.
    EXPECT_FALSE(ReplaceFileSafely(source.c_str(), target.c_str()));
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(ReadBytes(target + L".new"), "replacement") << "the copy stays";
}

TEST(ReplaceFileSafely, AFailedCopyLeavesTheTargetAlone)
{
    TempFolder folder;
    const std::wstring target = folder / L"target.txt";
    ASSERT_TRUE(WriteBytes(target, "original"));
    // A ".new" file from before must not be mistaken for a fresh copy: when copying fails, its
    // content must not reach the target.
    ASSERT_TRUE(WriteBytes(target + L".new", "stale copy from an earlier run"));
    EXPECT_FALSE(ReplaceFileSafely((folder / L"no-such-source").c_str(), target.c_str()));
    EXPECT_EQ(ReadBytes(target), "original");
    EXPECT_FALSE(ReplaceFileSafely(nullptr, target.c_str()));
    EXPECT_FALSE(ReplaceFileSafely(target.c_str(), nullptr));
}

TEST(FormatDateTime, DateTimeAndMilliseconds)
{
    struct Case {
        SYSTEMTIME time;
        const char* text;
    };
    // SYSTEMTIME holds the day of the week between month and day. In the first case 3 is Wednesday
    // and 1 is the day, and the weekday does not appear in the text. Fields are padded with zeros,
    // so 45 milliseconds become "045".
    const Case cases[] = {
        {{2024, 5, 3, 1, 13, 2, 9, 45}, "2024-05-01 13:02:09.045"},
        {{1999, 12, 5, 31, 23, 59, 59, 999}, "1999-12-31 23:59:59.999"},
        {{2030, 1, 2, 1, 0, 0, 0, 0}, "2030-01-01 00:00:00.000"},
    };
    for (const Case& c : cases) {
        // The string starts with other text to show that it is replaced, not extended. The
        // returned reference is to this same string.
        std::string out = "earlier text";
        std::string& answer = FormatDateTime(c.time, out);
        EXPECT_EQ(&answer, &out);
        EXPECT_EQ(out, c.text);
    }
}
