#include "common/fileutil.h"

#include "common/utilexternal.h"
#include "tests/support/importpatch.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

ScopedFileHandle OpenForRead(const std::wstring& path)
{
    return ScopedFileHandle(
        CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
}

ScopedFileHandle OpenForWrite(const std::wstring& path, DWORD disposition = OPEN_ALWAYS)
{
    return ScopedFileHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                        disposition, 0, nullptr));
}

uint64_t FilePosition(HANDLE file)
{
    LARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    SetFilePointerEx(file, zero, &position, FILE_CURRENT);
    return static_cast<uint64_t>(position.QuadPart);
}

// Makes a sparse file of the given size without writing its bytes.
bool MakeLargeFile(const std::wstring& path, uint64_t size)
{
    ScopedFileHandle file = OpenForWrite(path, CREATE_ALWAYS);
    if (!file.IsValid())
        return false;
    DWORD returned = 0;
    DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    return SetEndOfFileByHandle(file.Get(), size) == ERROR_SUCCESS;
}

// Makes the folder `link` a junction (mount point) to the folder `target`.
bool MakeJunction(const std::wstring& link, const std::wstring& target)
{
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    ScopedFileHandle handle(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.IsValid())
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    const std::wstring print = target;
    const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const size_t printBytes = print.size() * sizeof(wchar_t);
    // Mount-point reparse data: tag, data length, reserved, then four name offsets and lengths
    // and the two terminated names.
    const size_t pathBufferBytes = substituteBytes + sizeof(wchar_t) + printBytes + sizeof(wchar_t);
    const size_t dataLength = 8 + pathBufferBytes;
    std::vector<uint8_t> buffer(8 + dataLength, 0);
    auto put32 = [&](size_t at, uint32_t value) { std::memcpy(&buffer[at], &value, 4); };
    auto put16 = [&](size_t at, size_t value) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(&buffer[at], &v, 2);
    };
    put32(0, IO_REPARSE_TAG_MOUNT_POINT);
    put16(4, dataLength);
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, substituteBytes + sizeof(wchar_t));
    put16(14, printBytes);
    std::memcpy(&buffer[16], substitute.data(), substituteBytes);
    std::memcpy(&buffer[16 + substituteBytes + sizeof(wchar_t)], print.data(), printBytes);
    DWORD returned = 0;
    return DeviceIoControl(handle.Get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != FALSE;
}

// One FILE_STREAM_INFORMATION entry as the OS lays it out.
void AppendStreamEntry(std::vector<uint8_t>& buffer, const std::wstring& name, int64_t size, bool last)
{
    const size_t start = buffer.size();
    const size_t nameBytes = name.size() * sizeof(wchar_t);
    const size_t entryBytes = (24 + nameBytes + 7) & ~size_t{7};
    buffer.resize(start + entryBytes, 0);
    const uint32_t next = last ? 0 : static_cast<uint32_t>(entryBytes);
    const auto nameLength = static_cast<uint32_t>(nameBytes);
    std::memcpy(&buffer[start], &next, 4);
    std::memcpy(&buffer[start + 4], &nameLength, 4);
    std::memcpy(&buffer[start + 8], &size, 8);
    std::memcpy(&buffer[start + 16], &size, 8);
    std::memcpy(&buffer[start + 24], name.data(), nameBytes);
}

// Which folders have a search open (by FindFirstFileW of "<folder>\<pattern>"), and every
// folder that RemoveDirectoryW was asked to remove while a search of it was open.
struct SearchTrace {
    std::vector<std::pair<HANDLE, std::wstring>> openSearches;
    std::vector<std::wstring> removed;
    std::vector<std::wstring> removedWhileSearched;
};
SearchTrace* g_searchTrace = nullptr;
const ImportPatch* g_findFirstPatch = nullptr;
const ImportPatch* g_findClosePatch = nullptr;
const ImportPatch* g_removePatch = nullptr;

HANDLE WINAPI TracedFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found)
{
    const HANDLE search = g_findFirstPatch->Original<decltype(&FindFirstFileW)>()(pattern, found);
    if (search != INVALID_HANDLE_VALUE) {
        const std::wstring text(pattern);
        g_searchTrace->openSearches.emplace_back(search, text.substr(0, text.rfind(L'\\')));
    }
    return search;
}

BOOL WINAPI TracedFindClose(HANDLE search)
{
    auto& open = g_searchTrace->openSearches;
    for (auto it = open.begin(); it != open.end(); ++it)
        if (it->first == search) {
            open.erase(it);
            break;
        }
    return g_findClosePatch->Original<decltype(&FindClose)>()(search);
}

BOOL WINAPI TracedRemoveDirectoryW(LPCWSTR path)
{
    g_searchTrace->removed.emplace_back(path);
    for (const auto& search : g_searchTrace->openSearches)
        if (search.second == path)
            g_searchTrace->removedWhileSearched.emplace_back(path);
    return g_removePatch->Original<decltype(&RemoveDirectoryW)>()(path);
}

}  // namespace

TEST(ReadWholeFile, AnswersTheBytesWithATerminatingNul)
{
    TempFolder folder;
    struct Case { const char* label; std::string bytes; };
    const Case cases[] = {
        {"empty", ""},
        {"text", "hello"},
        {"binary with zero bytes", std::string("a\0b\0\xff", 5)},
        {"larger than a page", std::string(70000, 'x')},
    };
    for (const Case& c : cases) {
        const std::wstring path = folder / L"file.bin";
        ASSERT_TRUE(WriteBytes(path, c.bytes)) << c.label;
        uint64_t size = 12345;
        char* block = static_cast<char*>(ReadWholeFile(path.c_str(), &size));
        ASSERT_NE(block, nullptr) << c.label;
        EXPECT_EQ(size, c.bytes.size()) << c.label;
        EXPECT_EQ(std::string(block, static_cast<size_t>(size)), c.bytes) << c.label;
        EXPECT_EQ(block[size], '\0') << c.label;
        std::free(block);
    }
}

TEST(ReadWholeFile, FailuresAnswerNullAndZero)
{
    TempFolder folder;
    const std::wstring paths[] = {folder / L"missing.txt", folder / L"no\\such\\file", folder.Path()};
    for (const std::wstring& path : paths) {
        uint64_t size = 77;
        EXPECT_EQ(ReadWholeFile(path.c_str(), &size), nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST(ReadWholeFile, FilesThatOneReadCannotHoldFailInsteadOfComingBackCut)
{
    TempFolder folder;
    const uint64_t sizes[] = {0x100000000ull, 0x10000000Aull, 0xFFFFFFFFull};
    for (uint64_t fileSize : sizes) {
        const std::wstring path = folder / L"large.bin";
        if (!MakeLargeFile(path, fileSize))
            GTEST_SKIP() << "the volume cannot hold a file of " << fileSize << " bytes";
        uint64_t size = 77;
        EXPECT_EQ(ReadWholeFile(path.c_str(), &size), nullptr) << fileSize;
        EXPECT_EQ(size, 0u) << fileSize;
        ASSERT_TRUE(DeleteFileW(path.c_str()));
    }
}

TEST(WriteExact, WritesTheWholeCountOrAnswersTheOsError)
{
    TempFolder folder;
    const std::wstring path = folder / L"out.bin";
    {
        ScopedFileHandle file = OpenForWrite(path);
        ASSERT_TRUE(file.IsValid());
        EXPECT_EQ(WriteExact(file.Get(), "abcdef", 6), 0u);
        EXPECT_EQ(WriteExact(file.Get(), "", 0), 0u);
    }
    EXPECT_EQ(ReadBytes(path), "abcdef");

    ScopedFileHandle readOnly = OpenForRead(path);
    ASSERT_TRUE(readOnly.IsValid());
    EXPECT_EQ(WriteExact(readOnly.Get(), "x", 1), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WriteExact(INVALID_HANDLE_VALUE, "x", 1), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

TEST(WriteExact, AShortWriteAnswersDiskFull)
{
    // A non-blocking byte pipe takes what fits into its buffer and reports the shorter count.
    const std::wstring name = L"\\\\.\\pipe\\quenda-test-short-write-" + std::to_wstring(GetCurrentProcessId());
    ScopedFileHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                             1, 0, 16, 0, nullptr));
    ASSERT_TRUE(server.IsValid());
    ScopedFileHandle client(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.IsValid());
    DWORD mode = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(client.Get(), &mode, nullptr, nullptr));
    const std::string bytes(1 << 20, 'p');
    DWORD written = 0;
    const BOOL probe = WriteFile(client.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (!probe || written == bytes.size())
        GTEST_SKIP() << "this system does not cut writes to a full non-blocking pipe";
    EXPECT_EQ(WriteExact(client.Get(), bytes.data(), bytes.size()), static_cast<uint32_t>(ERROR_DISK_FULL));
}

TEST(ReadExact, ReadsTheWholeCountOrSaysWhy)
{
    TempFolder folder;
    const std::wstring path = folder / L"in.bin";
    ASSERT_TRUE(WriteBytes(path, "0123456789"));
    ScopedFileHandle file = OpenForRead(path);
    ASSERT_TRUE(file.IsValid());
    char buffer[16] = {};
    EXPECT_EQ(ReadExact(file.Get(), buffer, 4), 0u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(ReadExact(file.Get(), buffer, 10), static_cast<uint32_t>(ERROR_NOT_FOUND)) << "past the end";
    EXPECT_EQ(std::string(buffer, 6), "456789");

    ScopedFileHandle writeOnly(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writeOnly.IsValid());
    EXPECT_EQ(ReadExact(writeOnly.Get(), buffer, 1), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
}

TEST(GetFinalPathOfHandle, AnswersTheNormalisedDosPath)
{
    TempFolder folder;
    const std::wstring path = folder / L"short.txt";
    ASSERT_TRUE(WriteBytes(path, "s"));
    ScopedFileHandle file = OpenForRead(path);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(GetFinalPathOfHandle(file.Get()), L"\\\\?\\" + path);
    EXPECT_EQ(GetFinalPathOfHandle(INVALID_HANDLE_VALUE), L"");
}

TEST(GetFinalPathOfHandle, AsksAgainForPathsPastTheFirstBuffer)
{
    TempFolder folder;
    std::wstring longFolder = L"\\\\?\\" + folder.Path();
    const std::wstring component(60, L'd');
    for (int i = 0; i < 5; ++i) {
        longFolder += L"\\" + component + std::to_wstring(i);
        ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr));
    }
    const std::wstring longPath = longFolder + L"\\long.txt";
    ASSERT_GT(longPath.size(), 300u);
    ASSERT_TRUE(WriteBytes(longPath, "l"));
    ScopedFileHandle file = OpenForRead(longPath);
    ASSERT_TRUE(file.IsValid());
    const std::wstring finalPath = GetFinalPathOfHandle(file.Get());
    if (finalPath.empty() && RunningUnderWine())
        GTEST_SKIP() << "Wine's GetFinalPathNameByHandleW fails for paths past MAX_PATH";
    EXPECT_EQ(finalPath, longPath);
}

TEST(FileInformation, ExactNameIsFoundWithItsFields)
{
    TempFolder folder;
    const std::wstring path = folder / L"file.txt";
    ASSERT_TRUE(WriteBytes(path, "twelve bytes"));
    FileInformation info(path);
    EXPECT_EQ(info.error, 0);
    EXPECT_TRUE(info.GetFileInformation());
    EXPECT_EQ(info.path, path);
    EXPECT_EQ(info.sizeHigh, 0u);
    EXPECT_EQ(info.sizeLow, 12u);
    EXPECT_EQ(info.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(info.lastWriteTime.dwLowDateTime | info.lastWriteTime.dwHighDateTime, 0u);
    EXPECT_NE(info.creationTime.dwLowDateTime | info.creationTime.dwHighDateTime, 0u);
    // The find branch leaves the identity fields empty.
    EXPECT_EQ(info.volumeSerialNumber, 0u);
    EXPECT_EQ(info.numberOfLinks, 0u);
    EXPECT_EQ(info.fileIndexHigh | info.fileIndexLow, 0u);
    EXPECT_TRUE(info.streams.empty());

    FileInformation folderInfo(folder.Path());
    EXPECT_EQ(folderInfo.error, 0);
    EXPECT_NE(folderInfo.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(FileInformation, OtherSpellingsOfTheNameAreNotFoundButFilled)
{
    TempFolder folder;
    ASSERT_TRUE(WriteBytes(folder / L"file.txt", "1234567"));
    const std::wstring spellings[] = {L"File.txt", L"FILE.TXT", L"fil*.txt", L"file.tx?"};
    for (const std::wstring& spelling : spellings) {
        FileInformation info(folder / spelling);
        EXPECT_FALSE(info.GetFileInformation()) << spelling;
        EXPECT_EQ(info.error, ERROR_FILE_NOT_FOUND) << spelling;
        EXPECT_EQ(info.sizeLow, 7u) << spelling << ": the fields are filled all the same";
    }
}

TEST(FileInformation, MissingPathsKeepTheOsCode)
{
    TempFolder folder;
    struct Case { std::wstring path; int32_t error; };
    const Case cases[] = {
        {folder / L"missing.txt", ERROR_FILE_NOT_FOUND},
        {folder / L"missing\\file.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        FileInformation info(c.path);
        EXPECT_EQ(info.error, c.error) << c.path;
        EXPECT_EQ(info.sizeLow | info.attributes, 0u) << c.path;
    }
}

TEST(FileInformation, UnlistableFolderIsAnsweredThroughTheHandle)
{
    TempFolder folder;
    const std::wstring hidden = folder / L"unlistable";
    ASSERT_TRUE(CreateDirectoryW(hidden.c_str(), nullptr));
    const std::wstring path = hidden + L"\\file.txt";
    ASSERT_TRUE(WriteBytes(path, "abc"));

    // Deny listing the folder to everyone while its files stay open to all.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(D;;0x1;;;WD)(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL denyListing = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &denyListing, &defaulted));
    std::wstring mutablePath = hidden;
    const DWORD set = SetNamedSecurityInfoW(&mutablePath[0], SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, denyListing, nullptr);
    LocalFree(descriptor);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));

    WIN32_FIND_DATAW found{};
    const bool listable = PathExists(path, &found);
    if (!listable) {
        FileInformation info(path);
        EXPECT_EQ(info.error, 0);
        EXPECT_EQ(info.sizeLow, 3u);
        EXPECT_NE(info.volumeSerialNumber, 0u);
        EXPECT_EQ(info.numberOfLinks, 1u);
        EXPECT_NE(info.fileIndexHigh | info.fileIndexLow, 0u);

        FileInformation otherCase(hidden + L"\\FILE.TXT");
        EXPECT_EQ(otherCase.error, ERROR_FILE_NOT_FOUND) << "the final path keeps the disk's spelling";
    }
    // Give the folder back its inherited rights so that it can be removed.
    PACL inherit = nullptr;
    ACL empty{};
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    inherit = &empty;
    SetNamedSecurityInfoW(&mutablePath[0], SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, inherit, nullptr);
    if (listable)
        GTEST_SKIP() << "access rights are not enforced here (Wine): the handle branch needs Windows";
}

TEST(ParseStreamInformation, ListsNamedStreamsThatHoldData)
{
    std::vector<uint8_t> buffer;
    AppendStreamEntry(buffer, L"::$DATA", 100, false);
    AppendStreamEntry(buffer, L":info:$DATA", 10, false);
    AppendStreamEntry(buffer, L":empty:$DATA", 0, false);
    AppendStreamEntry(buffer, L":a:$DATA", 3, false);
    AppendStreamEntry(buffer, L":index", 5, false);
    AppendStreamEntry(buffer, L":com.marveth.Quenda:$DATA", 4096, true);
    std::vector<StreamEntry> streams{{L"left from before", 1}};
    ParseStreamInformation(buffer.data(), buffer.size(), streams);
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(streams[0].name, L"left from before") << "the walk appends";
    EXPECT_EQ(streams[1].name, L"info");
    EXPECT_EQ(streams[1].size, 10);
    EXPECT_EQ(streams[2].name, L"a");
    EXPECT_EQ(streams[2].size, 3);
    EXPECT_EQ(streams[3].name, L"com.marveth.Quenda");
    EXPECT_EQ(streams[3].size, 4096);
}

TEST(ParseStreamInformation, StopsAtTheEndOfTheBuffer)
{
    struct Case { const char* label; size_t keep; size_t expected; };
    std::vector<uint8_t> full;
    AppendStreamEntry(full, L":first:$DATA", 1, false);
    const size_t firstEntry = full.size();
    AppendStreamEntry(full, L":second:$DATA", 2, false);  // its next offset points past the end
    const Case cases[] = {
        {"whole buffer", full.size(), 2},
        {"second name cut", firstEntry + 30, 1},
        {"second header cut", firstEntry + 10, 1},
        {"nothing", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<StreamEntry> streams;
        ParseStreamInformation(full.data(), c.keep, streams);
        EXPECT_EQ(streams.size(), c.expected) << c.label;
    }
    const std::vector<uint8_t> zeros(1024, 0);
    std::vector<StreamEntry> streams;
    ParseStreamInformation(zeros.data(), zeros.size(), streams);
    EXPECT_TRUE(streams.empty());
}

TEST(FileInformation, EnumerateStreamsListsOnlyStreamsWithData)
{
    TempFolder folder;
    const std::wstring path = folder / L"host.txt";
    ASSERT_TRUE(WriteBytes(path, "main data"));
    ASSERT_TRUE(WriteBytes(path + L":a", "0123456789"));
    ASSERT_TRUE(WriteBytes(path + L":b", ""));

    FileInformation missing(folder / L"missing.txt");
    const int32_t missingError = missing.error;
    EXPECT_FALSE(missing.EnumerateStreams());
    EXPECT_EQ(missing.error, missingError) << "a failed open leaves the error field alone";

    FileInformation info(path);
    info.streams.push_back({L"stale", 1});
    if (!info.EnumerateStreams()) {
        EXPECT_TRUE(info.streams.empty());
        ASSERT_TRUE(RunningUnderWine());
        GTEST_SKIP() << "Wine cannot list streams (FileStreamInformation is not implemented)";
    }
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].name, L"a");
    EXPECT_EQ(info.streams[0].size, 10);

    const std::wstring plain = folder / L"plain.txt";
    ASSERT_TRUE(WriteBytes(plain, "x"));
    FileInformation plainInfo(plain);
    EXPECT_TRUE(plainInfo.EnumerateStreams());
    EXPECT_TRUE(plainInfo.streams.empty());
}

TEST(DeleteFolderTree, RemovesEverythingBelowIncludingReadOnlyFiles)
{
    TempFolder folder;
    const std::wstring root = folder / L"tree";
    ASSERT_TRUE(MakeFolders(root + L"\\a\\b\\c"));
    ASSERT_TRUE(MakeFolders(root + L"\\empty"));
    ASSERT_TRUE(WriteBytes(root + L"\\top.txt", "1"));
    ASSERT_TRUE(WriteBytes(root + L"\\a\\b\\c\\deep.txt", "2"));
    ASSERT_TRUE(WriteBytes(root + L"\\a\\readonly.txt", "3"));
    ASSERT_TRUE(SetFileAttributesW((root + L"\\a\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(WriteBytes(root + L"\\.hidden", "4"));

    EXPECT_TRUE(DeleteFolderTree(root.c_str()));
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(folder.Path())) << "only the named folder goes";
    EXPECT_FALSE(DeleteFolderTree(root.c_str())) << "a missing folder";
    EXPECT_FALSE(DeleteFolderTree(nullptr));
}

TEST(DeleteFolderTree, ClosesEachSearchBeforeRemovingItsFolder)
{
    // While a search of a folder is open, the folder cannot be removed at once: Windows marks it
    // for deletion only (the answer given before it is gone) unless the file system deletes the
    // POSIX way, and Wine refuses it with a sharing violation. Wine closes a search that reached
    // its end by itself, so the order of the calls is what shows it here.
    TempFolder folder;
    const std::wstring root = folder / L"tree";
    ASSERT_TRUE(MakeFolders(root + L"\\a\\b"));
    ASSERT_TRUE(MakeFolders(root + L"\\c"));
    ASSERT_TRUE(WriteBytes(root + L"\\a\\b\\deep.txt", "1"));
    ASSERT_TRUE(WriteBytes(root + L"\\top.txt", "2"));

    SearchTrace trace;
    g_searchTrace = &trace;
    bool removed = false;
    {
        const ImportPatch findFirst("kernel32.dll", "FindFirstFileW", reinterpret_cast<void*>(&TracedFindFirstFileW));
        const ImportPatch findClose("kernel32.dll", "FindClose", reinterpret_cast<void*>(&TracedFindClose));
        const ImportPatch remove("kernel32.dll", "RemoveDirectoryW", reinterpret_cast<void*>(&TracedRemoveDirectoryW));
        ASSERT_TRUE(findFirst.Applied() && findClose.Applied() && remove.Applied())
            << "the program imports the three functions from kernel32";
        g_findFirstPatch = &findFirst;
        g_findClosePatch = &findClose;
        g_removePatch = &remove;
        removed = DeleteFolderTree(root.c_str());
    }
    g_searchTrace = nullptr;

    EXPECT_TRUE(removed);
    EXPECT_FALSE(Exists(root));
    EXPECT_EQ(trace.removed.size(), 4u) << "a, a\\b, c and the root itself";
    EXPECT_EQ(trace.removed.back(), root);
    EXPECT_EQ(trace.removedWhileSearched, std::vector<std::wstring>{});
    EXPECT_TRUE(trace.openSearches.empty()) << "every search is closed";
}

TEST(DeleteFolderTree, GoesOnPastWhatCannotBeDeleted)
{
    TempFolder folder;
    const std::wstring root = folder / L"tree";
    ASSERT_TRUE(MakeFolders(root + L"\\sub"));
    ASSERT_TRUE(WriteBytes(root + L"\\locked.txt", "held"));
    ASSERT_TRUE(WriteBytes(root + L"\\sub\\free.txt", "free"));
    ASSERT_TRUE(WriteBytes(root + L"\\zfree.txt", "free"));
    {
        // Held open without delete sharing, the file cannot be deleted.
        ScopedFileHandle held(CreateFileW((root + L"\\locked.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.IsValid());
        EXPECT_FALSE(DeleteFolderTree(root.c_str()));
        EXPECT_TRUE(Exists(root + L"\\locked.txt"));
        EXPECT_FALSE(Exists(root + L"\\sub"));
        EXPECT_FALSE(Exists(root + L"\\zfree.txt"));
    }
    EXPECT_TRUE(DeleteFolderTree(root.c_str()));
}

TEST(DeleteFolderTree, RemovesAJunctionWithoutFollowingIt)
{
    TempFolder folder;
    const std::wstring target = folder / L"target";
    ASSERT_TRUE(MakeFolders(target));
    ASSERT_TRUE(WriteBytes(target + L"\\keep.txt", "keep"));
    const std::wstring root = folder / L"tree";
    ASSERT_TRUE(MakeFolders(root));
    if (!MakeJunction(root + L"\\link", target))
        GTEST_SKIP() << "junctions cannot be made here (Wine has no reparse points)";
    const DWORD attributes = GetFileAttributesW((root + L"\\link").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "the junction is not reported as a reparse point here";

    EXPECT_TRUE(DeleteFolderTree(root.c_str()));
    EXPECT_FALSE(Exists(root));
    EXPECT_EQ(ReadBytes(target + L"\\keep.txt"), "keep");
}

TEST(PathExists, FindsWhatIsThere)
{
    TempFolder folder;
    ASSERT_TRUE(WriteBytes(folder / L"here.txt", "x"));
    WIN32_FIND_DATAW found{};
    EXPECT_TRUE(PathExists(folder / L"here.txt", &found));
    EXPECT_STREQ(found.cFileName, L"here.txt");
    EXPECT_TRUE(PathExists(folder / L"her?.txt", &found)) << "wildcards match";
    EXPECT_TRUE(PathExists(folder.Path(), nullptr));
    EXPECT_FALSE(PathExists(folder / L"gone.txt", &found));
}

TEST(DeleteFileClearingReadOnly, DeletesReadOnlyFilesAndReportsOtherFailures)
{
    TempFolder folder;
    const std::wstring plain = folder / L"plain.txt";
    const std::wstring readOnly = folder / L"readonly.txt";
    ASSERT_TRUE(WriteBytes(plain, "p"));
    ASSERT_TRUE(WriteBytes(readOnly, "r"));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(DeleteFileClearingReadOnly(plain.c_str()));
    EXPECT_TRUE(DeleteFileClearingReadOnly(readOnly.c_str()));
    EXPECT_FALSE(Exists(plain));
    EXPECT_FALSE(Exists(readOnly));
    EXPECT_FALSE(DeleteFileClearingReadOnly((folder / L"missing.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileClearingReadOnly(folder.Path().c_str())) << "a folder is not a file";
    EXPECT_TRUE(Exists(folder.Path()));
}

TEST(GetFileSizeByPath, AnswersTheSizeOrLeavesTheOutputAlone)
{
    TempFolder folder;
    const std::wstring path = folder / L"sized.bin";
    ASSERT_TRUE(WriteBytes(path, std::string(1234, 's')));
    uint64_t size = 0;
    EXPECT_TRUE(GetFileSizeByPath(path.c_str(), &size));
    EXPECT_EQ(size, 1234u);
    const std::wstring large = folder / L"large.bin";
    if (MakeLargeFile(large, 0x123456789ull)) {
        EXPECT_TRUE(GetFileSizeByPath(large.c_str(), &size));
        EXPECT_EQ(size, 0x123456789ull) << "both halves";
    }
    size = 99;
    EXPECT_FALSE(GetFileSizeByPath((folder / L"missing").c_str(), &size));
    EXPECT_EQ(size, 99u);
}

TEST(SetEndOfFileByHandle, ResizesOrAnswersTheOsError)
{
    TempFolder folder;
    const std::wstring path = folder / L"resized.bin";
    ASSERT_TRUE(WriteBytes(path, "0123456789"));
    {
        ScopedFileHandle file = OpenForWrite(path);
        ASSERT_TRUE(file.IsValid());
        EXPECT_EQ(SetEndOfFileByHandle(file.Get(), 4), 0u);
        EXPECT_EQ(ReadBytes(path), "0123");
        EXPECT_EQ(SetEndOfFileByHandle(file.Get(), 6), 0u);
        EXPECT_EQ(ReadBytes(path), std::string("0123\0\0", 6));
    }
    ScopedFileHandle readOnly = OpenForRead(path);
    const uint32_t refused = SetEndOfFileByHandle(readOnly.Get(), 1);
    EXPECT_NE(refused, 0u);
    if (!RunningUnderWine()) {  // Wine answers ERROR_INVALID_PARAMETER here
        EXPECT_EQ(refused, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(ReadBytes(path).size(), 6u);
    EXPECT_EQ(SetEndOfFileByHandle(INVALID_HANDLE_VALUE, 1), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

TEST(SeekFromStart, PositionsByBothHalvesOfTheOffset)
{
    TempFolder folder;
    const std::wstring path = folder / L"seek.bin";
    ASSERT_TRUE(WriteBytes(path, "0123456789"));
    ScopedFileHandle file = OpenForRead(path);
    ASSERT_TRUE(file.IsValid());
    // 0x1FFFFFFFF has the low half INVALID_SET_FILE_POINTER and is still a real position.
    const uint64_t offsets[] = {5, 0, 10, 20, 0x100000000ull, 0x1FFFFFFFFull};
    for (uint64_t offset : offsets) {
        SetLastError(ERROR_GEN_FAILURE);
        EXPECT_EQ(SeekFromStart(file.Get(), offset), 0u) << offset;
        EXPECT_EQ(FilePosition(file.Get()), offset);
    }
    ASSERT_EQ(SeekFromStart(file.Get(), 5), 0u);
    char buffer[3] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file.Get(), buffer, 3, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "567");

    EXPECT_EQ(SeekFromStart(file.Get(), 0x8000000000000000ull), static_cast<uint32_t>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SeekFromStart(INVALID_HANDLE_VALUE, 1), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

TEST(CompareWideText, OrdersByUnsignedCodeUnits)
{
    struct Case { const wchar_t* a; const wchar_t* b; int expected; };
    const Case cases[] = {
        {L"abc", L"abc", 0},   {L"", L"", 0},          {L"ab", L"abc", -1}, {L"abc", L"ab", 1},
        {L"a", L"B", 1},       {L"B", L"a", -1},       {L"\xFFFF", L"a", 1}, {L"\x00E9", L"\xD800", -1},
        {L"file.txt", L"File.txt", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareWideText(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(CompareWideText(c.b, c.a), -c.expected) << c.b << " / " << c.a;
    }
}

TEST(CompareWideTextN, ComparesTheFirstCountUnits)
{
    EXPECT_EQ(CompareWideTextN(L"abcX", L"abcY", 3), 0);
    EXPECT_LT(CompareWideTextN(L"abcX", L"abcY", 4), 0);
    EXPECT_GT(CompareWideTextN(L"abd", L"abc", 3), 0);
    EXPECT_EQ(CompareWideTextN(L"a", L"a", 10), 0);
    EXPECT_EQ(CompareWideTextN(L"x", L"y", 0), 0);
}

TEST(IsDataStreamName, LooksForTheDataSuffix)
{
    struct Case { const wchar_t* text; bool expected; };
    const Case cases[] = {
        {L"::$DATA", true}, {L":info:$DATA", true}, {L":$DATA:more", true}, {L":info", false},
        {L":$data", false}, {L"$DATA", false},      {L"", false},           {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDataStreamName(c.text), c.expected) << (c.text ? c.text : L"(null)");
}

TEST(FileInformation, ModifiedTimeInSecondsSince1970)
{
    TempFolder folder;
    const std::wstring path = folder / L"dated.txt";
    ASSERT_TRUE(WriteBytes(path, "x"));
    struct Case { uint64_t unixSeconds; uint32_t answer; };
    const Case cases[] = {
        {1609459200u, 1609459200u},  // 2021-01-01
        {0, 0},
        {4294967295u, 4294967295u},  // the last second of 2106
        {4294967296u, 0u},           // one past it
    };
    for (const Case& c : cases) {
        FileInformation info(path);
        UnixTimeToFileTime(c.unixSeconds, info.lastWriteTime);
        EXPECT_EQ(info.GetModifiedTime(), c.answer) << c.unixSeconds;
    }
    FileInformation missing(folder / L"missing.txt");
    EXPECT_EQ(missing.GetModifiedTime(), 0u) << "the zero time lies before 1970";
    FileInformation real(path);
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    EXPECT_LE(real.GetModifiedTime(), now + 5);
    EXPECT_GE(real.GetModifiedTime() + 600, now);
}
