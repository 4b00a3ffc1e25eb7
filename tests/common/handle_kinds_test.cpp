/*
 * Checks the handle kinds that the factory makes behind one QuendaHandle interface: files,
 * folders, symlinks and named streams. A path is split into components and joined again for
 * GetPath; a stream also turns it into the host:name form that the system opens. The tests go from
 * the factory through streams, folders and symlinks to a table of closed handles. The last error
 * code runs through them: a failed Open or Seek sets it, operations that the handle itself refuses
 * leave it alone, and Close resets it to 0. The stream tests need a file system with named
 * streams, such as NTFS.
 */
#include "common/handle.h"

#include "common/paths.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

namespace {

// Takes the stream as the last path component, not in the colon form: host + "\\s" here is the
// same stream that the raw byte helpers reach as host + ":s".
std::shared_ptr<QuendaHandle> MakeStream(const std::wstring& hostAndName)
{
    return CreateHandleForPath(hostAndName, kHandleKindStream);
}

std::string ReadStream(QuendaHandle& stream)
{
    // The result of Open is not checked. Read answers 0 on a handle that did not open, so a
    // missing stream and an empty one both give an empty text.
    stream.Open(kOpenModeRead, false);
    std::string bytes(4096, '\0');
    bytes.resize(stream.Read(&bytes[0], bytes.size()));
    stream.Close();
    return bytes;
}

}  // namespace

TEST(HandleFactory, MakesTheKindAskedFor)
{
    // The two differ in one row: an alias is made as a file handle and reports the file kind.
    struct Case { int32_t kind; int32_t answeredKind; };
    const Case cases[] = {
        {kHandleKindFile, kHandleKindFile},     {kHandleKindFolder, kHandleKindFolder},
        {kHandleKindSymlink, kHandleKindSymlink}, {kHandleKindFileAlias, kHandleKindFile},
        {kHandleKindStream, kHandleKindStream},
    };
    for (const Case& c : cases) {
        // The factory reports an unknown kind on stderr, so an empty capture shows that the kind
        // was recognised and not replaced by the fallback.
        testing::internal::CaptureStderr();
        const std::shared_ptr<QuendaHandle> handle = CreateHandleForPath(L"C:\\dir\\name", c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.kind;
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->GetKind(), c.answeredKind) << c.kind;
        EXPECT_EQ(handle->GetPath(), L"C:\\dir\\name") << c.kind;
    }
    // GetKind could answer rightly from the wrong class, so the dynamic type is checked too.
    EXPECT_NE(dynamic_cast<FolderHandle*>(CreateHandleForPath(L"C:\\d", kHandleKindFolder).get()), nullptr);
    EXPECT_NE(dynamic_cast<SymlinkHandle*>(CreateHandleForPath(L"C:\\d", kHandleKindSymlink).get()), nullptr);
    EXPECT_NE(dynamic_cast<StreamHandle*>(CreateHandleForPath(L"C:\\d\\s", kHandleKindStream).get()), nullptr);
}

TEST(HandleFactory, UnknownKindsAreReportedAndMadeFileHandles)
{
    const int32_t kinds[] = {0, 6, -1, 1000};
    for (int32_t kind : kinds) {
        // Restarted in each round, so the exact comparison also shows that one call makes one
        // report. That text is the only sign of the fallback, since the caller still gets a
        // working file handle instead of null.
        testing::internal::CaptureStderr();
        const std::shared_ptr<QuendaHandle> handle = CreateHandleForPath(L"C:\\dir\\name", kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nassert failed handle:39 (33947648)\n") << kind;
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->GetKind(), kHandleKindFile) << kind;
        EXPECT_EQ(handle->GetPath(), L"C:\\dir\\name");
    }
}

TEST(HandleFactory, JoinsTheComponentsOfThePath)
{
    struct Case { const wchar_t* path; const wchar_t* joined; };
    const Case cases[] = {
        {L"C:\\\\dir\\\\file\\", L"C:\\dir\\file"},
        {L"\\\\srv\\share\\file", L"\\\\srv\\share\\file"},
        {L"\\\\?\\C:\\dir\\file", L"\\\\?\\C:\\dir\\file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CreateHandleForPath(c.path, kHandleKindFile)->GetPath(), c.joined) << c.path;
    PathVector vector(L"C:\\a\\b");
    // Changed after the split, so the text is still taken apart at backslashes and only the
    // joining uses '/'.
    vector.separator = L'/';
    EXPECT_EQ(CreateHandle(vector, kHandleKindFile)->GetPath(), L"C:/a/b") << "joined with the vector's separator";
}

TEST(StreamHandle, AddressesHostBackslashNameAndOpensHostColonName)
{
    // base is the answer of GetPath, with the stream name as last component; full is the name that
    // the system is given, with a colon before the stream name. For the first row the two differ
    // in one character. A single component is taken as the name and leaves the host empty.
    struct Case { const wchar_t* path; const wchar_t* base; const wchar_t* name; const wchar_t* full; };
    const Case cases[] = {
        {L"C:\\dir\\file.txt\\info", L"C:\\dir\\file.txt\\info", L"info", L"C:\\dir\\file.txt:info"},
        {L"C:\\dir\\\\file.txt\\info\\", L"C:\\dir\\file.txt\\info", L"info", L"C:\\dir\\file.txt:info"},
        {L"\\\\srv\\sh\\f\\s", L"\\\\srv\\sh\\f\\s", L"s", L"\\\\srv\\sh\\f:s"},
        {L"\\\\?\\C:\\d\\f\\s", L"\\\\?\\C:\\d\\f\\s", L"s", L"\\\\?\\C:\\d\\f:s"},
        {L"info", L"info", L"info", L":info"},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<QuendaHandle> handle = MakeStream(c.path);
        auto* stream = dynamic_cast<StreamHandle*>(handle.get());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->GetPath(), c.base) << c.path;
        EXPECT_EQ(stream->GetName(), c.name) << c.path;
        EXPECT_EQ(stream->GetFullName(), c.full) << c.path;
    }
    // With parentheses instead of braces this line would declare a function. A path without
    // components is accepted, and just the colon is left of the full name.
    StreamHandle empty{PathVector()};
    EXPECT_EQ(empty.GetPath(), L"");
    EXPECT_EQ(empty.GetName(), L"");
    EXPECT_EQ(empty.GetFullName(), L":");
}

TEST(StreamHandle, OpenWriteReadSizeAndDeleteARealStream)
{
    TempFolder folder;
    const std::wstring host = folder / L"host.txt";
    ASSERT_TRUE(WriteBytes(host, "main data"));
    const std::shared_ptr<QuendaHandle> stream = MakeStream(host + L"\\com.marveth.Quenda");
    // A missing stream has size 0, like an empty one, so the size alone does not tell whether the
    // stream exists.
    EXPECT_EQ(stream->GetSize(), 0u) << "missing";
    EXPECT_FALSE(stream->Open(kOpenModeRead, false));
    EXPECT_EQ(stream->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(stream->Open(kOpenModeCreateReadWrite, false));
    EXPECT_TRUE(stream->IsOpen());
    EXPECT_TRUE(stream->IsWriteMode());
    // 7 bytes at the start and 4 more at offset 7 give the 11 bytes "d4:typei1ee". The count comes
    // before the offset, so ReadAt(buffer, 4, 3) skips "d4:" and reads "type".
    EXPECT_EQ(stream->Write("d4:type", 7), 7u);
    EXPECT_EQ(stream->WriteAt("i1ee", 4, 7), 4u);
    EXPECT_TRUE(stream->Flush());
    EXPECT_EQ(stream->GetSize(), 11u) << "open";
    char buffer[16] = {};
    EXPECT_EQ(stream->ReadAt(buffer, 4, 3), 4u);
    EXPECT_EQ(std::string(buffer, 4), "type");
    stream->Close();
    EXPECT_FALSE(stream->IsOpen());
    // The size is asked for while open for writing, while closed and while open for reading. A
    // closed handle has to find it by name, so the answers could differ.
    EXPECT_EQ(stream->GetSize(), 11u) << "closed";
    ASSERT_TRUE(stream->Open(kOpenModeRead, false));
    EXPECT_EQ(stream->GetSize(), 11u) << "open for reading";
    stream->Close();
    EXPECT_EQ(ReadStream(*stream), "d4:typei1ee");
    EXPECT_EQ(ReadBytes(host), "main data") << "the host's own data stays";
    EXPECT_EQ(ReadBytes(host + L":com.marveth.Quenda"), "d4:typei1ee");

    // Works by name on the closed handle. A second call answers false with the system's code for a
    // missing file.
    EXPECT_TRUE(stream->Delete(false));
    EXPECT_FALSE(Exists(host + L":com.marveth.Quenda"));
    EXPECT_TRUE(Exists(host));
    EXPECT_FALSE(stream->Delete(false));
    EXPECT_EQ(stream->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(StreamHandle, WriteAndSetSizeOnlyInWritingModes)
{
    TempFolder folder;
    const std::wstring host = folder / L"host.txt";
    ASSERT_TRUE(WriteBytes(host, "main"));
    ASSERT_TRUE(WriteBytes(host + L":s", "stream"));
    const std::shared_ptr<QuendaHandle> stream = MakeStream(host + L"\\s");
    EXPECT_EQ(stream->Write("x", 1), 0u) << "closed";
    EXPECT_FALSE(stream->SetSize(1));

    // A failed seek leaves a code behind that the refusals must not touch.
    ASSERT_TRUE(stream->Open(kOpenModeRead, false));
    // As a signed 64-bit offset this value is negative, so the system refuses it. The resulting
    // code serves as a marker: if Write or SetSize reached the system or reset the code, it would
    // no longer be ERROR_NEGATIVE_SEEK.
    ASSERT_FALSE(stream->Seek(0x8000000000000000ull));
    EXPECT_EQ(stream->Write("x", 1), 0u);
    EXPECT_FALSE(stream->SetSize(1));
    EXPECT_EQ(stream->GetLastErrorCode(), static_cast<uint32_t>(ERROR_NEGATIVE_SEEK));
    stream->Close();
    EXPECT_EQ(ReadBytes(host + L":s"), "stream");

    const std::shared_ptr<QuendaHandle> fresh = MakeStream(host + L"\\new");
    // Being open is not enough for Write and SetSize; the mode decides. A caller that wants to
    // fill a new stream needs a mode such as kOpenModeCreateReadWrite.
    ASSERT_TRUE(fresh->Open(kOpenModeCreateNew, false)) << "mode 6 creates the stream";
    EXPECT_EQ(fresh->Write("x", 1), 0u) << "but is not a writing mode";
    EXPECT_FALSE(fresh->SetSize(5));
    EXPECT_EQ(fresh->GetLastErrorCode(), 0u);
    fresh->Close();
    EXPECT_TRUE(Exists(host + L":new"));
    EXPECT_EQ(fresh->GetSize(), 0u);

    ASSERT_TRUE(stream->Open(kOpenModeExistingReadWrite, false));
    // Sets the same marker, now in a writing mode. The empty Write leaves it standing, while
    // SetSize(3) succeeds, sets the code to 0 and cuts "stream" to "str".
    ASSERT_FALSE(stream->Seek(0x8000000000000000ull));
    EXPECT_EQ(stream->Write("", 0), 0u);
    EXPECT_EQ(stream->GetLastErrorCode(), static_cast<uint32_t>(ERROR_NEGATIVE_SEEK))
        << "0 bytes never reach the system";
    EXPECT_TRUE(stream->SetSize(3));
    EXPECT_EQ(stream->GetLastErrorCode(), 0u);
    stream->Close();
    EXPECT_EQ(ReadBytes(host + L":s"), "str");
}

TEST(StreamHandle, ConstantAnswersOfTheStreamKind)
{
    TempFolder folder;
    const std::wstring host = folder / L"host.txt";
    ASSERT_TRUE(WriteBytes(host, "main"));
    ASSERT_TRUE(WriteBytes(host + L":s", "stream"));
    const std::shared_ptr<QuendaHandle> stream = MakeStream(host + L"\\s");
    // The stream kind gives no time of its own and does not fall back on that of its host.
    EXPECT_EQ(stream->GetModifiedTime(), -1);
    EXPECT_FALSE(stream->DeleteStreams());
    const std::shared_ptr<QuendaHandle> absent = MakeStream(host + L"\\absent");
    // Create makes nothing for this kind. A stream comes into being through Open with a creating
    // mode or through CopyFrom.
    EXPECT_FALSE(absent->Create());
    EXPECT_FALSE(Exists(host + L":absent"));
    // Asks for 1 << 20 = 1048576 bytes and gets true on a closed handle, yet the size stays at the
    // 6 bytes of "stream". The answer does not mean that space was set aside.
    EXPECT_TRUE(stream->SetValidData(1 << 20));
    EXPECT_EQ(stream->GetSize(), 6u) << "SetValidData does nothing";
    EXPECT_FALSE(stream->IsDeletePending()) << "closed";
    ASSERT_TRUE(stream->Open(kOpenModeRead, false));
    EXPECT_FALSE(stream->IsDeletePending());
}

TEST(StreamHandle, OneComponentStreamsHaveNoHost)
{
    // The OS name ":lonely" names no file of its own; only reading operations are tried here,
    // since systems differ in what creating such a name does.
    const std::shared_ptr<QuendaHandle> stream = MakeStream(L"lonely");
    EXPECT_FALSE(stream->Open(kOpenModeRead, false));
    EXPECT_NE(stream->GetLastErrorCode(), 0u);
    EXPECT_EQ(stream->GetSize(), 0u);
}

TEST(StreamHandle, CopyFromAFileFillsTheStream)
{
    TempFolder folder;
    const std::wstring host = folder / L"host.txt";
    const std::wstring source = folder / L"source.txt";
    ASSERT_TRUE(WriteBytes(host, "main"));
    ASSERT_TRUE(WriteBytes(source, "file bytes"));
    const std::shared_ptr<QuendaHandle> stream = MakeStream(host + L"\\copy");
    // CopyFrom starts from a closed handle and creates the missing stream by itself, so no Open is
    // needed first.
    EXPECT_TRUE(stream->CopyFrom(source, kHandleKindFile));
    EXPECT_EQ(ReadStream(*stream), "file bytes");
    EXPECT_EQ(ReadBytes(host), "main");
    // With a source of the file kind, the reason of the failure can still be read after the call.
    // The sources in the next test leave 0 even when they are missing.
    EXPECT_FALSE(stream->CopyFrom(folder / L"missing.txt", kHandleKindFile));
    EXPECT_EQ(stream->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(StreamHandle, CopyFromObjectsOfOtherKinds)
{
    TempFolder folder;
    const std::wstring host = folder / L"host.txt";
    const std::wstring source = folder / L"source.txt";
    ASSERT_TRUE(WriteBytes(host, "main"));
    ASSERT_TRUE(WriteBytes(host + L":other", "other stream"));
    ASSERT_TRUE(WriteBytes(host + L":empty", ""));
    ASSERT_TRUE(WriteBytes(source, "a file read whole"));
    ASSERT_TRUE(MakeFolders(folder / L"sub"));

    struct Case { std::wstring source; int32_t kind; bool copied; const char* content; };
    // An empty source counts as not copied, so false with an empty target can also stand for an
    // exact copy. The same source.txt succeeds as an alias and fails as a symlink: the kind passed
    // in decides how the source is read, not what lies at the path.
    const Case cases[] = {
        {host + L"\\other", kHandleKindStream, true, "other stream"},
        {source, kHandleKindFileAlias, true, "a file read whole"},
        {host + L"\\empty", kHandleKindStream, false, ""},
        {host + L"\\missing", kHandleKindStream, false, ""},
        {folder / L"sub", kHandleKindFolder, false, ""},
        {source, kHandleKindSymlink, false, ""},
    };
    for (const Case& c : cases) {
        // Filled anew in each round, so an empty target afterwards shows that the failed copy
        // truncated it. After a false answer the earlier content is gone.
        ASSERT_TRUE(WriteBytes(host + L":target", "old"));
        const std::shared_ptr<QuendaHandle> stream = MakeStream(host + L"\\target");
        EXPECT_EQ(stream->CopyFrom(c.source, c.kind), c.copied) << c.source << " " << c.kind;
        EXPECT_FALSE(stream->IsOpen());
        EXPECT_EQ(stream->GetLastErrorCode(), 0u);
        EXPECT_TRUE(Exists(host + L":target")) << "created or truncated either way";
        EXPECT_EQ(ReadBytes(host + L":target"), c.content) << c.source << " " << c.kind;
    }
}

TEST(StreamHandle, SizeCountsPastFourGibibytesAndSuchStreamsAreNotCopied)
{
    TempFolder folder;
    const std::wstring host = folder / L"host.bin";
    ASSERT_TRUE(WriteBytes(host, "main"));
    const std::shared_ptr<QuendaHandle> big = MakeStream(host + L"\\big");
    ASSERT_TRUE(big->Open(kOpenModeCreateReadWrite, false));
    // 0x10000000A is 2^32 + 10, so a size cut to 32 bits would read as 10. A volume without room
    // for it skips the test instead of failing it.
    if (!big->SetSize(0x10000000Aull))
        GTEST_SKIP() << "the volume cannot hold a stream of 4 GiB";
    big->Close();
    EXPECT_EQ(big->GetSize(), 0x10000000Aull);

    const std::shared_ptr<QuendaHandle> copy = MakeStream(host + L"\\copy");
    // The copy is refused as a whole. With a size held in 32 bits it would have copied 10 bytes
    // and answered true.
    EXPECT_FALSE(copy->CopyFrom(host + L"\\big", kHandleKindStream));
    EXPECT_EQ(copy->GetSize(), 0u) << "created and empty";
    EXPECT_TRUE(big->Delete(false));
}

TEST(FolderHandle, CreateMakesEveryMissingFolder)
{
    TempFolder folder;
    // None of the three levels exists yet, so one call has to make a, then b, then c.
    const std::shared_ptr<QuendaHandle> nested = CreateHandleForPath(folder / L"a\\b\\c", kHandleKindFolder);
    EXPECT_TRUE(nested->Create());
    EXPECT_TRUE(Exists(folder / L"a\\b\\c"));
    EXPECT_TRUE(nested->Create()) << "an existing folder is fine";
    EXPECT_FALSE(nested->IsOpen());

    ASSERT_TRUE(WriteBytes(folder / L"file", "f"));
    // Here a component of the path is a file. An existing folder is accepted, but a file in the
    // way makes Create fail and leaves a code.
    const std::shared_ptr<QuendaHandle> underFile = CreateHandleForPath(folder / L"file\\sub", kHandleKindFolder);
    EXPECT_FALSE(underFile->Create());
    EXPECT_NE(underFile->GetLastErrorCode(), 0u);
}

TEST(FolderHandle, DeleteRemovesContentsOnlyWhenRecursive)
{
    TempFolder folder;
    const std::wstring path = folder / L"full";
    ASSERT_TRUE(MakeFolders(path + L"\\inner"));
    ASSERT_TRUE(WriteBytes(path + L"\\inner\\file.txt", "f"));
    const std::shared_ptr<QuendaHandle> handle = CreateHandleForPath(path, kHandleKindFolder);
    // Without the flag, a folder that still has entries is refused and nothing below it is
    // touched. The recursive call has to remove file.txt and inner first, because the system
    // deletes only empty folders.
    EXPECT_FALSE(handle->Delete(false));
    EXPECT_EQ(handle->GetLastErrorCode(), static_cast<uint32_t>(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(Exists(path + L"\\inner\\file.txt"));
    EXPECT_TRUE(handle->Delete(true));
    EXPECT_FALSE(Exists(path));

    ASSERT_TRUE(MakeFolders(path));
    EXPECT_TRUE(handle->Delete(false)) << "an empty folder";
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(handle->Delete(true)) << "a missing folder";
}

TEST(FolderAndSymlinkHandles, MoveNoData)
{
    TempFolder folder;
    ASSERT_TRUE(WriteBytes(folder / L"source.txt", "s"));
    const int32_t kinds[] = {kHandleKindFolder, kHandleKindSymlink};
    for (int32_t kind : kinds) {
        // Both kinds are opened on the same existing folder, so the refusals below come from the
        // kind and not from a failed Open.
        const std::shared_ptr<QuendaHandle> handle = CreateHandleForPath(folder.Path(), kind);
        ASSERT_TRUE(handle->Open(kOpenModeMetadata, false)) << kind;
        EXPECT_TRUE(handle->IsOpen()) << kind;
        char buffer[4] = {};
        EXPECT_FALSE(handle->Seek(0)) << kind;
        EXPECT_FALSE(handle->SetSize(0)) << kind;
        EXPECT_EQ(handle->GetSize(), 0u) << kind;
        EXPECT_EQ(handle->Read(buffer, 4), 0u) << kind;
        EXPECT_EQ(handle->ReadAt(buffer, 4, 0), 0u) << kind;
        EXPECT_EQ(handle->WriteAt("x", 1, 0), 0u) << kind;
        EXPECT_FALSE(handle->Flush()) << kind;
        EXPECT_FALSE(handle->CopyFrom(folder / L"source.txt", kHandleKindFile)) << kind;
        EXPECT_FALSE(handle->SetValidData(16)) << kind << ": its SetSize refuses";
        EXPECT_FALSE(handle->IsDeletePending()) << kind;
        // Still 0 after all these refusals, so the code does not tell a caller why no data was
        // moved; the return values have to be checked.
        EXPECT_EQ(handle->GetLastErrorCode(), 0u) << kind;
        handle->Close();
        EXPECT_FALSE(handle->SetValidData(16)) << kind << ": closed";
        EXPECT_GT(handle->GetModifiedTime(), 0) << kind << ": by path";
    }
    // Kept out of the loop because a symlink handle accepts Write and takes the bytes as its
    // target text.
    EXPECT_EQ(CreateHandleForPath(folder.Path(), kHandleKindFolder)->Write("x", 1), 0u);
}

TEST(SymlinkHandle, WriteKeepsTheTargetText)
{
    // Nothing has to exist at this path, since Write and GetTarget work on text kept in the
    // handle.
    SymlinkHandle link(L"C:\\links\\link");
    EXPECT_EQ(link.GetTarget(), L"");
    const wchar_t target[] = L"C:\\real\\folder";
    // The count is in bytes, the answer in characters. With the 2-byte wchar_t of Windows, sizeof
    // target is 15 * 2 = 30 with the NUL, and 14 comes back because the text ends at the
    // terminator. The next call passes 8 bytes, which cover the four characters "C:\r".
    EXPECT_EQ(link.Write(target, sizeof target), 14u);
    EXPECT_EQ(link.GetTarget(), L"C:\\real\\folder");
    EXPECT_EQ(link.Write(target, 4 * sizeof(wchar_t)), 4u) << "never read past the count";
    EXPECT_EQ(link.GetTarget(), L"C:\\r");
    // A null source counts as empty text whatever the count says, and it clears the target kept so
    // far.
    EXPECT_EQ(link.Write(nullptr, 10), 0u);
    EXPECT_EQ(link.GetTarget(), L"");
    EXPECT_EQ(link.GetName(), L"link");
}

TEST(SymlinkHandle, CreateMakesNothingAndDeleteRemovesThePath)
{
    TempFolder folder;
    const std::shared_ptr<QuendaHandle> link = CreateHandleForPath(folder / L"link", kHandleKindSymlink);
    // True does not mean that a link now exists. Delete, in contrast, acts on the real path and
    // removes even the ordinary file that is put there below.
    EXPECT_TRUE(link->Create());
    EXPECT_FALSE(Exists(folder / L"link"));
    ASSERT_TRUE(WriteBytes(folder / L"link", "stand-in"));
    EXPECT_TRUE(link->Delete(false));
    EXPECT_FALSE(Exists(folder / L"link"));
    EXPECT_FALSE(link->Delete(false));
    EXPECT_EQ(link->GetLastErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(CopyWideText, CopiesWithinTheCapacity)
{
    // The capacity counts characters with the terminator, so 8 leaves room for 7 and "abcdefgh"
    // loses its last letter.
    wchar_t buffer[8];
    EXPECT_EQ(CopyWideText(buffer, 8, L"abc"), buffer);
    EXPECT_STREQ(buffer, L"abc");
    EXPECT_STREQ(CopyWideText(buffer, 8, L"abcdefgh"), L"abcdefg") << "cut and terminated";
    EXPECT_STREQ(CopyWideText(buffer, 8, L""), L"");
    EXPECT_STREQ(CopyWideText(buffer, 8, nullptr), L"");
    // With a capacity of 0 not even a terminator is written, so a caller cannot rely on a
    // terminated buffer then.
    buffer[0] = L'x';
    CopyWideText(buffer, 0, L"abc");
    EXPECT_EQ(buffer[0], L'x') << "no room, nothing written";
    EXPECT_FALSE(AnswerFalse());
}

TEST(HandleKinds, ClosedHandlesRefuseAndKeepTheirLastError)
{
    TempFolder folder;
    // validData is the one answer that differs between the kinds: a stream says true even when its
    // host does not exist.
    struct Case { int32_t kind; bool validData; uint64_t size; };
    const Case cases[] = {
        {kHandleKindFile, false, 0},
        {kHandleKindFolder, false, 0},
        {kHandleKindSymlink, false, 0},
        {kHandleKindStream, true, 0},
    };
    for (const Case& c : cases) {
        // Nothing exists at this path, so Open fails and leaves a code that the later refusals
        // must not change. For the stream kind, the same text means the stream "name" of the host
        // "missing".
        const std::shared_ptr<QuendaHandle> handle = CreateHandleForPath(folder / L"missing\\name", c.kind);
        ASSERT_FALSE(handle->Open(kOpenModeRead, false)) << c.kind;
        const uint32_t error = handle->GetLastErrorCode();
        ASSERT_NE(error, 0u) << c.kind;
        char buffer[4] = {};
        EXPECT_FALSE(handle->IsOpen()) << c.kind;
        EXPECT_FALSE(handle->Seek(0)) << c.kind;
        EXPECT_FALSE(handle->SetSize(0)) << c.kind;
        EXPECT_EQ(handle->Read(buffer, 4), 0u) << c.kind;
        EXPECT_EQ(handle->ReadAt(buffer, 4, 0), 0u) << c.kind;
        EXPECT_EQ(handle->WriteAt("x", 1, 0), 0u) << c.kind;
        EXPECT_FALSE(handle->Flush()) << c.kind;
        EXPECT_FALSE(handle->IsDeletePending()) << c.kind;
        EXPECT_EQ(handle->SetValidData(8), c.validData) << c.kind;
        // Asking for the size of something that is not there answers 0 and must not replace the
        // code left by Open.
        EXPECT_EQ(handle->GetSize(), c.size) << c.kind;
        EXPECT_EQ(handle->GetLastErrorCode(), error) << c.kind << ": untouched while closed";
        // Resets the code although nothing was open, so the reason of a failed Open has to be read
        // before Close.
        handle->Close();
        EXPECT_EQ(handle->GetLastErrorCode(), 0u) << c.kind;
        EXPECT_EQ(handle->GetOpenMode(), kOpenModeClosed) << c.kind;
    }
}
