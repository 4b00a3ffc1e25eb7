#include "common/handle.h"

#include "common/fileutil.h"
#include "common/utilexternal.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<QuendaHandle> MakeFile(const std::wstring& path)
{
    return CreateHandleForPath(path, kHandleKindFile);
}

std::string ReadAll(QuendaHandle& handle, size_t count)
{
    std::string bytes(count, '\0');
    bytes.resize(handle.Read(&bytes[0], count));
    return bytes;
}

bool IsReadOnly(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool SetWriteTime(const std::wstring& path, uint64_t unixSeconds)
{
    ScopedFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME time{};
    UnixTimeToFileTime(unixSeconds, time);
    return file.IsValid() && SetFileTime(file.Get(), nullptr, nullptr, &time);
}

}  // namespace

TEST(FileHandle, StartsClosedWithItsPath)
{
    const std::shared_ptr<QuendaHandle> handle = MakeFile(L"C:\\dir\\file.txt");
    EXPECT_EQ(handle->GetPath(), L"C:\\dir\\file.txt");
    EXPECT_FALSE(handle->IsOpen());
    EXPECT_EQ(handle->GetOpenMode(), kOpenModeClosed);
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);
    EXPECT_EQ(handle->GetKind(), kHandleKindFile);
    EXPECT_FALSE(handle->IsWriteMode());
}

TEST(FileHandle, GetNameIsTheLastComponent)
{
    struct Case { const wchar_t* path; const wchar_t* name; };
    const Case cases[] = {
        {L"C:\\dir\\file.txt", L"file.txt"},
        {L"file.txt", L"file.txt"},
        {L"C:/dir/file.txt", L"file.txt"},
        {L"C:\\dir/sub\\name", L"name"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileHandle(c.path).GetName(), c.name) << c.path;
    EXPECT_EQ(FileHandle(L"C:\\dir\\").GetName(), L"") << "a path ending with a separator";
}

TEST(FileHandle, OpenRecordsTheModeAndTheOutcome)
{
    TempFolder folder;
    const std::wstring path = folder / L"file.txt";
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);

    EXPECT_FALSE(handle->Open(kOpenModeRead, false));
    EXPECT_FALSE(handle->IsOpen());
    EXPECT_EQ(handle->GetOpenMode(), kOpenModeRead) << "a failed open keeps the requested mode";
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

    EXPECT_TRUE(handle->Open(kOpenModeReadWrite, false));
    EXPECT_TRUE(handle->IsOpen());
    EXPECT_EQ(handle->GetOpenMode(), kOpenModeReadWrite);
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);
    EXPECT_TRUE(handle->IsWriteMode());

    EXPECT_TRUE(handle->Open(kOpenModeRead, false)) << "Open closes first";
    EXPECT_FALSE(handle->IsWriteMode());
    handle->Close();
    EXPECT_FALSE(handle->IsOpen());
    EXPECT_EQ(handle->GetOpenMode(), kOpenModeClosed);
    handle->Close();  // closing a closed handle only resets
    EXPECT_EQ(handle->GetOpenMode(), kOpenModeClosed);
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);

    EXPECT_FALSE(handle->Open(kOpenModeCreateNew, false));
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_EXISTS));
    handle->Close();
    EXPECT_EQ(handle->GetLastErrorCode(), 0u) << "Close resets the last error";
}

TEST(FileHandle, WritingModesClearTheReadOnlyAttributeForGood)
{
    struct Case { int32_t mode; bool opens; bool cleared; const char* content; };
    const Case cases[] = {
        {kOpenModeRead, true, false, "old"},
        {kOpenModeReadWrite, true, true, "old"},
        {kOpenModeCreateReadWrite, true, true, ""},
        {kOpenModeAppend, true, true, "old"},
        {kOpenModeExistingReadWrite, true, true, "old"},
        {kOpenModeCreateNew, false, false, "old"},  // not a writing mode: no retry
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const std::wstring path = folder / (L"readonly" + std::to_wstring(c.mode));
        ASSERT_TRUE(WriteBytes(path, "old"));
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(IsReadOnly(path));
        {
            ScopedFileHandle probe(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
            if (probe.IsValid() && RunningUnderWine())
                GTEST_SKIP() << "Wine running as root opens read-only files for writing";
            ASSERT_FALSE(probe.IsValid()) << "the read-only attribute must refuse writing";
        }
        const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
        EXPECT_EQ(handle->Open(c.mode, false), c.opens) << c.mode;
        EXPECT_EQ(IsReadOnly(path), !c.cleared) << c.mode;
        handle->Close();
        EXPECT_EQ(ReadBytes(path), c.content) << c.mode;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(FileHandle, OtherRefusalsAreNotRetried)
{
    TempFolder folder;
    const std::wstring path = folder / L"readonly.txt";
    ASSERT_TRUE(WriteBytes(path, "old"));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::shared_ptr<QuendaHandle> readOnly = MakeFile(path);
    EXPECT_FALSE(readOnly->Open(kOpenModeCreateNew, false));
    EXPECT_EQ(readOnly->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(readOnly->Open(kOpenModeRead, false));
    readOnly->Close();
    EXPECT_TRUE(IsReadOnly(path)) << "only a writing mode refused for access clears the attribute";
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);

    // A folder refuses a file's writing mode for access, without being read-only.
    const std::shared_ptr<QuendaHandle> folderAsFile = MakeFile(folder.Path());
    const DWORD attributes = GetFileAttributesW(folder.Path().c_str());
    EXPECT_FALSE(folderAsFile->Open(kOpenModeReadWrite, false));
    EXPECT_EQ(folderAsFile->GetLastErrorCode(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesW(folder.Path().c_str()), attributes);
}

TEST(FileHandle, AppendModeWritesAtTheEnd)
{
    TempFolder folder;
    const std::wstring path = folder / L"log.txt";
    ASSERT_TRUE(WriteBytes(path, "first;"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    ASSERT_TRUE(handle->Open(kOpenModeAppend, false));
    EXPECT_EQ(handle->Write("second;", 7), 7u);
    EXPECT_TRUE(handle->Flush());
    EXPECT_EQ(handle->GetSize(), 13u);
    handle->Close();
    EXPECT_EQ(ReadBytes(path), "first;second;");
}

TEST(FileHandle, ReadAnswersWhatTheSystemMoved)
{
    TempFolder folder;
    const std::wstring path = folder / L"data.txt";
    ASSERT_TRUE(WriteBytes(path, "0123456789"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);

    char buffer[32] = {};
    EXPECT_EQ(handle->Read(buffer, 4), 0u) << "closed";
    EXPECT_FALSE(handle->Open(kOpenModeCreateNew, false));
    EXPECT_EQ(handle->Read(buffer, 4), 0u);
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_EXISTS)) << "closed leaves it alone";

    ASSERT_TRUE(handle->Open(kOpenModeRead, false));
    EXPECT_EQ(ReadAll(*handle, 4), "0123");
    EXPECT_EQ(ReadAll(*handle, 32), "456789") << "fewer bytes than asked";
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);
    EXPECT_EQ(ReadAll(*handle, 32), "") << "at the end";
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);
}

TEST(FileHandle, WriteAnswersTheCountOrRecordsTheError)
{
    TempFolder folder;
    const std::wstring path = folder / L"data.txt";
    ASSERT_TRUE(WriteBytes(path, "abc"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    EXPECT_EQ(handle->Write("x", 1), 0u) << "closed";

    ASSERT_TRUE(handle->Open(kOpenModeRead, false));
    EXPECT_EQ(handle->Write("x", 1), 0u);
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(handle->Open(kOpenModeCreateReadWrite, false));
    EXPECT_EQ(handle->Write("hello", 5), 5u);
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);
    ASSERT_FALSE(handle->Seek(0x8000000000000000ull));
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(handle->Write("", 0), 0u);
    EXPECT_EQ(handle->GetLastErrorCode(), 0u) << "a file handle asks the system even for 0 bytes";
    handle->Close();
    EXPECT_EQ(ReadBytes(path), "hello");
}

TEST(FileHandle, SeekReadAtAndWriteAtUseTheOffsetFromTheStart)
{
    TempFolder folder;
    const std::wstring path = folder / L"data.txt";
    ASSERT_TRUE(WriteBytes(path, "0123456789"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    char buffer[8] = {};
    EXPECT_FALSE(handle->Seek(1)) << "closed";
    EXPECT_EQ(handle->ReadAt(buffer, 2, 1), 0u);
    EXPECT_EQ(handle->WriteAt("x", 1, 1), 0u);

    ASSERT_TRUE(handle->Open(kOpenModeExistingReadWrite, false));
    EXPECT_EQ(handle->ReadAt(buffer, 3, 7), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(handle->WriteAt("AB", 2, 2), 2u);
    EXPECT_EQ(handle->ReadAt(buffer, 5, 0), 5u);
    EXPECT_EQ(std::string(buffer, 5), "01AB4");
    EXPECT_TRUE(handle->Seek(0x1FFFFFFFFull)) << "a low half that looks like the error value";
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);
    EXPECT_EQ(handle->ReadAt(buffer, 2, 0x8000000000000000ull), 0u) << "the seek fails";
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(handle->WriteAt("zz", 2, 0x8000000000000000ull), 0u);
    handle->Close();
    EXPECT_EQ(ReadBytes(path), "01AB456789");
}

TEST(FileHandle, SetSizeAndSizeByPath)
{
    TempFolder folder;
    const std::wstring path = folder / L"sized.bin";
    ASSERT_TRUE(WriteBytes(path, "0123456789"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    EXPECT_EQ(handle->GetSize(), 10u) << "closed, by path";
    EXPECT_FALSE(handle->SetSize(3)) << "closed";
    EXPECT_EQ(MakeFile(folder / L"missing")->GetSize(), 0u);

    ASSERT_TRUE(handle->Open(kOpenModeReadWrite, false));
    EXPECT_TRUE(handle->SetSize(4));
    EXPECT_EQ(handle->GetSize(), 4u);
    EXPECT_TRUE(handle->SetSize(0x100000010ull));
    EXPECT_EQ(handle->GetSize(), 0x100000010ull) << "both halves";
    EXPECT_TRUE(handle->SetSize(4));

    ASSERT_TRUE(handle->Open(kOpenModeRead, false));
    EXPECT_FALSE(handle->SetSize(2));
    EXPECT_NE(handle->GetLastErrorCode(), 0u);
    handle->Close();
    EXPECT_EQ(ReadBytes(path), "0123");
}

TEST(FileHandle, ModifiedTimeIsReadByPath)
{
    TempFolder folder;
    const std::wstring path = folder / L"dated.txt";
    ASSERT_TRUE(WriteBytes(path, "x"));
    ASSERT_TRUE(SetWriteTime(path, 1609459200));  // 2021-01-01 00:00:00 UTC
    EXPECT_EQ(MakeFile(path)->GetModifiedTime(), 1609459200);
    EXPECT_EQ(MakeFile(folder / L"DATED.TXT")->GetModifiedTime(), 1609459200)
        << "another spelling of the name still gives its time";
    EXPECT_EQ(MakeFile(folder / L"missing.txt")->GetModifiedTime(), 0);
    ASSERT_TRUE(SetWriteTime(path, 7258118400ull));  // 2200-01-01: past what 32-bit seconds hold
    EXPECT_EQ(MakeFile(path)->GetModifiedTime(), 0);
}

TEST(FileHandle, FlushNeedsAnOpenHandle)
{
    TempFolder folder;
    const std::wstring path = folder / L"flushed.txt";
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    EXPECT_FALSE(handle->Flush());
    ASSERT_TRUE(handle->Open(kOpenModeReadWrite, false));
    ASSERT_EQ(handle->Write("f", 1), 1u);
    EXPECT_TRUE(handle->Flush());
}

TEST(FileHandle, CopyFromAFile)
{
    TempFolder folder;
    const std::wstring source = folder / L"source.txt";
    const std::wstring target = folder / L"target.txt";
    ASSERT_TRUE(WriteBytes(source, "source bytes"));
    ASSERT_TRUE(WriteBytes(target, "old target"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(target);
    EXPECT_TRUE(handle->CopyFrom(source, kHandleKindFile));
    EXPECT_EQ(ReadBytes(target), "source bytes");

    EXPECT_FALSE(handle->CopyFrom(folder / L"missing.txt", kHandleKindFile));
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadBytes(target), "source bytes");
}

TEST(FileHandle, CopyFromAStream)
{
    TempFolder folder;
    const std::wstring host = folder / L"host.txt";
    ASSERT_TRUE(WriteBytes(host, "main"));
    ASSERT_TRUE(WriteBytes(host + L":info", "stream bytes"));
    ASSERT_TRUE(WriteBytes(host + L":empty", ""));
    const std::wstring target = folder / L"target.txt";
    ASSERT_TRUE(WriteBytes(target, "old"));

    const std::shared_ptr<QuendaHandle> handle = MakeFile(target);
    EXPECT_TRUE(handle->CopyFrom(host + L"\\info", kHandleKindStream));
    EXPECT_FALSE(handle->IsOpen());
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);
    EXPECT_EQ(ReadBytes(target), "stream bytes");

    const std::wstring sources[] = {host + L"\\empty", host + L"\\missing", folder / L"nohost.txt\\info"};
    for (const std::wstring& source : sources) {
        ASSERT_TRUE(WriteBytes(target, "old"));
        EXPECT_FALSE(handle->CopyFrom(source, kHandleKindStream)) << source;
        EXPECT_FALSE(handle->IsOpen()) << source;
        EXPECT_TRUE(Exists(target)) << source;
        EXPECT_EQ(ReadBytes(target), "") << source << ": the target stays created and empty";
    }
}

TEST(FileHandle, CopyFromOtherKindsTouchesNothing)
{
    TempFolder folder;
    const std::wstring source = folder / L"source.txt";
    ASSERT_TRUE(WriteBytes(source, "s"));
    const int32_t kinds[] = {kHandleKindFolder, kHandleKindSymlink, kHandleKindFileAlias, 0, 9};
    for (int32_t kind : kinds) {
        const std::wstring target = folder / (L"target" + std::to_wstring(kind));
        EXPECT_FALSE(MakeFile(target)->CopyFrom(source, kind)) << kind;
        EXPECT_FALSE(Exists(target)) << kind;
    }
}

TEST(FileHandle, CopyFromAStreamTooLargeForOneReadFails)
{
    TempFolder folder;
    const std::wstring host = folder / L"host.bin";
    ASSERT_TRUE(WriteBytes(host, "main"));
    {
        const std::shared_ptr<QuendaHandle> stream = CreateHandleForPath(host + L"\\big", kHandleKindStream);
        ASSERT_TRUE(stream->Open(kOpenModeCreateReadWrite, false));
        if (!stream->SetSize(0x10000000Aull))
            GTEST_SKIP() << "the volume cannot hold a stream of 4 GiB";
    }
    const std::shared_ptr<QuendaHandle> big = CreateHandleForPath(host + L"\\big", kHandleKindStream);
    EXPECT_EQ(big->GetSize(), 0x10000000Aull) << "the whole size, not its low half";
    const std::wstring target = folder / L"target.bin";
    EXPECT_FALSE(MakeFile(target)->CopyFrom(host + L"\\big", kHandleKindStream));
    EXPECT_EQ(ReadBytes(target), "");
    EXPECT_TRUE(big->Delete(false));
}

TEST(FileHandle, DeleteByPath)
{
    TempFolder folder;
    const std::wstring path = folder / L"doomed.txt";
    ASSERT_TRUE(WriteBytes(path, "x"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    EXPECT_TRUE(handle->Delete(true));
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(handle->Delete(false));
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)) << "closed: the OS code";

    ASSERT_TRUE(handle->Open(kOpenModeReadWrite, false));
    EXPECT_TRUE(handle->Delete(false)) << "the handle shares deletion";
    EXPECT_EQ(handle->GetLastErrorCode(), 0u);
    handle->Close();
    EXPECT_FALSE(Exists(path));
}

TEST(FileHandle, DeleteStreamsOfFilesWithoutListableStreams)
{
    TempFolder folder;
    const std::wstring plain = folder / L"plain.txt";
    ASSERT_TRUE(WriteBytes(plain, "p"));
    EXPECT_TRUE(MakeFile(plain)->DeleteStreams());
    EXPECT_EQ(ReadBytes(plain), "p");
    EXPECT_TRUE(MakeFile(folder / L"missing.txt")->DeleteStreams()) << "the listing fails";
}

TEST(FileHandle, DeleteStreamsRemovesTheListedStreams)
{
    TempFolder folder;
    const std::wstring path = folder / L"host.txt";
    ASSERT_TRUE(WriteBytes(path, "main"));
    ASSERT_TRUE(WriteBytes(path + L":one", "1"));
    ASSERT_TRUE(WriteBytes(path + L":two", "22"));
    ASSERT_TRUE(WriteBytes(path + L":empty", ""));
    EXPECT_TRUE(MakeFile(path)->DeleteStreams());
    EXPECT_EQ(ReadBytes(path), "main");
    if (FileInformation(path).EnumerateStreams() == false && RunningUnderWine())
        GTEST_SKIP() << "Wine cannot list streams, so none are deleted";
    EXPECT_FALSE(Exists(path + L":one"));
    EXPECT_FALSE(Exists(path + L":two"));
    EXPECT_TRUE(Exists(path + L":empty")) << "empty streams are not listed";
}

TEST(FileHandle, CreateMakesAnEmptyClosedFile)
{
    TempFolder folder;
    const std::wstring path = folder / L"created.txt";
    ASSERT_TRUE(WriteBytes(path, "not empty"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    EXPECT_TRUE(handle->Create());
    EXPECT_FALSE(handle->IsOpen());
    EXPECT_EQ(handle->GetOpenMode(), kOpenModeClosed);
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(ReadBytes(path), "");

    const std::wstring fresh = folder / L"fresh.txt";
    EXPECT_TRUE(MakeFile(fresh)->Create());
    EXPECT_TRUE(Exists(fresh));

    const std::shared_ptr<QuendaHandle> nowhere = MakeFile(folder / L"no\\such\\folder.txt");
    EXPECT_FALSE(nowhere->Create());
    EXPECT_EQ(nowhere->GetLastErrorCode(), static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
}

TEST(FileHandleDeathTest, CreateOnAnOpenHandleFailsTheConsistencyCheck)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The test program itself: the child process that dies leaves no file of its own behind.
    wchar_t program[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    EXPECT_DEATH(
        {
            const std::shared_ptr<QuendaHandle> handle = MakeFile(program);
            if (handle->Open(kOpenModeRead, false))  // never truncate the program
                handle->Create();
        },
        "\nassert failed handle:410 \\(33947648\\)\n");
}

TEST(FileHandle, IsDeletePendingOfAnOpenFile)
{
    TempFolder folder;
    const std::wstring path = folder / L"pending.txt";
    ASSERT_TRUE(WriteBytes(path, "x"));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    EXPECT_FALSE(handle->IsDeletePending()) << "closed";
    ASSERT_TRUE(handle->Open(kOpenModeRead, false));
    EXPECT_FALSE(handle->IsDeletePending());
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    const bool pending = handle->IsDeletePending();
    if (!pending && RunningUnderWine())
        GTEST_SKIP() << "Wine never reports DeletePending for a file deleted while open";
    EXPECT_TRUE(pending);
}

TEST(FileHandle, SetValidDataSetsTheSizeFirst)
{
    TempFolder folder;
    const std::wstring path = folder / L"valid.bin";
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    EXPECT_FALSE(handle->SetValidData(4096)) << "closed";
    ASSERT_TRUE(handle->Open(kOpenModeReadWrite, false));
    const bool valid = handle->SetValidData(4096);
    EXPECT_EQ(handle->GetSize(), 4096u) << "SetSize has run either way";
    if (!valid) {
        // Windows asks for the volume-maintenance privilege, which Wine does not.
        EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_PRIVILEGE_NOT_HELD));
    }
    ASSERT_TRUE(handle->Open(kOpenModeRead, false));
    EXPECT_FALSE(handle->SetValidData(8192)) << "its SetSize refuses";
    EXPECT_EQ(handle->GetSize(), 4096u);
}

TEST(FileHandle, OperationsOfTwoThreadsDoNotInterleave)
{
    TempFolder folder;
    const std::wstring path = folder / L"shared.bin";
    std::string pattern(65536, '\0');
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    ASSERT_TRUE(WriteBytes(path, pattern));
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    ASSERT_TRUE(handle->Open(kOpenModeRead, false));

    // Each thread reads its own offsets: a Seek of one between the Seek and the Read of the
    // other would hand it the wrong bytes.
    std::atomic<int> mismatches{0};
    auto reader = [&](uint64_t firstOffset) {
        char buffer[512];
        for (int i = 0; i < 3000; ++i) {
            const uint64_t offset = (firstOffset + static_cast<uint64_t>(i) * 4099) % (pattern.size() - sizeof buffer);
            if (handle->ReadAt(buffer, sizeof buffer, offset) != sizeof buffer ||
                std::memcmp(buffer, pattern.data() + offset, sizeof buffer) != 0)
                ++mismatches;
        }
    };
    std::thread a(reader, 0);
    std::thread b(reader, 30011);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(FileHandle, TransfersCountIntoTheThreadsRecordOnlyWhenNotExcluded)
{
    TempFolder folder;
    const std::wstring path = folder / L"counted.bin";
    const std::shared_ptr<QuendaHandle> handle = MakeFile(path);
    ASSERT_TRUE(handle->Open(kOpenModeReadWrite, false));
    uint64_t written = 0;
    uint64_t read = 0;
    uint64_t excludedWritten = 0;
    std::thread worker([&] {
        IoStats& record = IoStatsByThread.RecordFor(GetCurrentThreadId());
        const uint64_t writtenBefore = record.bytesWritten.load();
        const uint64_t readBefore = record.bytesRead.load();
        handle->WriteAt("0123456789", 10, 0);
        excludedWritten = record.bytesWritten.load() - writtenBefore;
        handle->SetExcludedFromStatistics(false);
        handle->WriteAt("abcdef", 6, 0);
        char buffer[16];
        handle->ReadAt(buffer, 16, 0);
        handle->Read(buffer, 16);  // at the end: nothing to count
        written = record.bytesWritten.load() - writtenBefore;
        read = record.bytesRead.load() - readBefore;
    });
    worker.join();
    EXPECT_EQ(excludedWritten, 0u) << "handles start excluded";
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(read, 10u);
}
