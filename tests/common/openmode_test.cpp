/*
 * Checks what a numeric open mode means in practice: which files it opens or creates, which access
 * it grants, and which error stays behind when it fails. The tests open real files, folders and a
 * pipe through OpenFileByMode and then probe the handle with small reads, writes and position
 * queries. The probes have side effects, since a read or write moves the file position and a write
 * changes the file, so the order of checks matters. The last error is thread state as well, and is
 * captured before later calls can replace it.
 */
#include "common/handle.h"

#include "common/utilexternal.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Only the result of ReadFile counts, not the number of bytes. At the end of a file ReadFile
// succeeds with zero bytes, so a handle on an empty file still passes as readable.
bool CanRead(HANDLE handle)
{
    char byte = 0;
    DWORD read = 0;
    return ReadFile(handle, &byte, 1, &read, nullptr) != FALSE;
}

// Writes a real byte at the current position, so content and position have to be checked before
// this is called.
bool CanWrite(HANDLE handle)
{
    DWORD written = 0;
    return WriteFile(handle, "w", 1, &written, nullptr) && written == 1;
}

// A move by zero from FILE_CURRENT leaves the position where it is and reports it.
uint64_t Position(HANDLE handle)
{
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    SetFilePointerEx(handle, zero, &position, FILE_CURRENT);
    return static_cast<uint64_t>(position.QuadPart);
}

}  // namespace

TEST(IsWritingMode, OnlyTheModesThatWrite)
{
    // Indexed by the mode's number: 1, 2, 4 and 5 write, while 0, 3 and 6 do not.
    const bool expected[] = {false, true, true, false, true, true, false};
    for (int32_t mode = 0; mode < 7; ++mode)
        EXPECT_EQ(IsWritingMode(mode), expected[mode]) << mode;
    EXPECT_FALSE(IsWritingMode(kOpenModeClosed));
    EXPECT_FALSE(IsWritingMode(7));
}

TEST(OpenFileByMode, EachModeOnAnExistingFile)
{
    struct Case {
        int32_t mode;
        bool opens;
        DWORD error;           // when it does not open
        const char* content;   // right after the open
        uint64_t position;
        bool reads;
        bool writes;
    };
    // Append starts at position 3, the length of "old", and grants no reading.
    // kOpenModeCreateReadWrite empties the file, and kOpenModeCreateNew refuses an existing one
    // without touching it.
    const Case cases[] = {
        {kOpenModeRead, true, 0, "old", 0, true, false},
        {kOpenModeReadWrite, true, 0, "old", 0, true, true},
        {kOpenModeCreateReadWrite, true, 0, "", 0, true, true},
        {kOpenModeMetadata, true, 0, "old", 0, false, false},
        {kOpenModeAppend, true, 0, "old", 3, false, true},
        {kOpenModeExistingReadWrite, true, 0, "old", 0, true, true},
        {kOpenModeCreateNew, false, ERROR_FILE_EXISTS, "old", 0, false, false},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        // A separate file for each mode keeps the byte written by CanWrite out of the next case.
        const std::wstring path = folder / (L"existing" + std::to_wstring(c.mode));
        ASSERT_TRUE(WriteBytes(path, "old"));
        SetLastError(0);
        ScopedFileHandle handle(OpenFileByMode(path.c_str(), c.mode, false));
        // Taken at once, because ReadBytes below makes system calls that may replace the thread's
        // last error.
        const DWORD error = GetLastError();
        EXPECT_EQ(handle.IsValid(), c.opens) << c.mode;
        EXPECT_EQ(ReadBytes(path), c.content) << c.mode;
        if (!handle.IsValid()) {
            EXPECT_EQ(error, c.error) << c.mode;
            continue;
        }
        // The position comes first: CanRead and CanWrite both move it.
        EXPECT_EQ(Position(handle.Get()), c.position) << c.mode;
        EXPECT_EQ(CanRead(handle.Get()), c.reads) << c.mode;
        EXPECT_EQ(CanWrite(handle.Get()), c.writes) << c.mode;
    }
}

TEST(OpenFileByMode, EachModeOnAMissingFile)
{
    struct Case { int32_t mode; bool creates; };
    // For a missing file, opening and creating coincide, so one flag serves both the handle check
    // and the Exists check.
    const Case cases[] = {
        {kOpenModeRead, false},        {kOpenModeReadWrite, true},         {kOpenModeCreateReadWrite, true},
        {kOpenModeMetadata, false},    {kOpenModeAppend, true},            {kOpenModeExistingReadWrite, false},
        {kOpenModeCreateNew, true},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const std::wstring path = folder / (L"missing" + std::to_wstring(c.mode));
        ScopedFileHandle handle(OpenFileByMode(path.c_str(), c.mode, false));
        const DWORD error = GetLastError();
        EXPECT_EQ(handle.IsValid(), c.creates) << c.mode;
        EXPECT_EQ(Exists(path), c.creates) << c.mode;
        if (!c.creates)
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.mode;
        else
            EXPECT_TRUE(CanWrite(handle.Get())) << c.mode;
    }
}

TEST(OpenFileByMode, FoldersOpenInTheBackupModes)
{
    TempFolder folder;
    // CreateFileW gives a handle to a directory only with FILE_FLAG_BACKUP_SEMANTICS, so a valid
    // handle shows that the mode sets this flag.
    const int32_t modes[] = {kOpenModeMetadata, kOpenModeExistingReadWrite};
    for (int32_t mode : modes) {
        ScopedFileHandle handle(OpenFileByMode(folder.Path().c_str(), mode, false));
        EXPECT_TRUE(handle.IsValid()) << mode;
    }
    ScopedFileHandle plain(OpenFileByMode(folder.Path().c_str(), kOpenModeRead, false));
    EXPECT_FALSE(plain.IsValid()) << "a folder needs backup semantics";
}

TEST(OpenFileByMode, OthersMayReadWriteAndDeleteMeanwhile)
{
    TempFolder folder;
    const std::wstring path = folder / L"shared.txt";
    ASSERT_TRUE(WriteBytes(path, "shared"));
    ScopedFileHandle handle(OpenFileByMode(path.c_str(), kOpenModeReadWrite, false));
    ASSERT_TRUE(handle.IsValid());
    // Sharing is checked both ways: this open needs the first handle to share reading and writing,
    // and its own share mode has to admit the access that the first handle already has.
    ScopedFileHandle other(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(other.IsValid());
    // Both handles are still open here, and deletion succeeds only if both share it.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(OpenFileByMode, ModesOutsideTheTableAreRefused)
{
    TempFolder folder;
    const std::wstring path = folder / L"file.txt";
    ASSERT_TRUE(WriteBytes(path, "x"));
    // -1 and 7 lie directly outside the valid range 0 to 6; the other two are far from it.
    const int32_t modes[] = {-1, 7, 1000, INT32_MIN};
    for (int32_t mode : modes) {
        SetLastError(0);
        EXPECT_EQ(OpenFileByMode(path.c_str(), mode, false), INVALID_HANDLE_VALUE) << mode;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << mode;
    }
    EXPECT_EQ(ReadBytes(path), "x");
}

TEST(OpenFileByMode, NoBufferingIsPassedToTheSystem)
{
    TempFolder folder;
    const std::wstring path = folder / L"unbuffered.bin";
    ASSERT_TRUE(WriteBytes(path, std::string(8192, 'u')));
    ScopedFileHandle buffered(OpenFileByMode(path.c_str(), kOpenModeRead, false));
    ASSERT_TRUE(buffered.IsValid());
    // A one-byte read works on the buffered handle, so a refusal on the second handle comes from
    // the unbuffered flag and not from the file.
    EXPECT_TRUE(CanRead(buffered.Get()));
    ScopedFileHandle unbuffered(OpenFileByMode(path.c_str(), kOpenModeRead, true));
    ASSERT_TRUE(unbuffered.IsValid());
    // Unbuffered reads must be sector-aligned: a read of one byte is refused.
    const bool oddReadRefused = !CanRead(unbuffered.Get());
    // Skips only when the read went through under Wine; a Wine that refuses it is checked like
    // Windows.
    if (!oddReadRefused && RunningUnderWine())
        GTEST_SKIP() << "Wine does not enforce the alignment of unbuffered transfers";
    EXPECT_TRUE(oddReadRefused);
    // After a refused read the && above does not call RunningUnderWine, so the error seen here is
    // the one that ReadFile left.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(OpenFileByMode, AppendThatCannotBePositionedFailsWithoutAHandle)
{
    // A pipe opens in the append mode but may refuse to be positioned.
    const std::wstring name = L"\\\\.\\pipe\\quenda-test-append-" + std::to_wstring(GetCurrentProcessId());
    // An inbound pipe is read by the server and written by the client, which suits a mode that
    // writes but does not read. The process id in the name keeps parallel runs apart.
    ScopedFileHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 4096, 0,
                                             nullptr));
    ASSERT_TRUE(server.IsValid());
    SetLastError(0);
    ScopedFileHandle client(OpenFileByMode(name.c_str(), kOpenModeAppend, false));
    if (client.IsValid())
        GTEST_SKIP() << "this system positions pipe handles";
    EXPECT_NE(GetLastError(), 0u) << "the positioning error stays the thread's last error";
    DWORD available = 0;
    // A broken pipe means that a client was connected and has gone. Were the client handle still
    // open somewhere, the peek would succeed.
    EXPECT_FALSE(PeekNamedPipe(server.Get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "the opened client was closed";
}
