#include "common/utilexternal.h"

#include "common/textconv.h"
#include "tests/support/childprocess.h"
#include "tests/support/testregistry.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace {

std::wstring FullPath(const wchar_t* text)
{
    return TakeWideString(MakeFullPath(text));
}

std::wstring ParentWithSeparator(const std::wstring& path)
{
    return path.substr(0, path.rfind(L'\\') + 1);
}

FILETIME FileTimeOf(uint64_t units)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(units);
    time.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return time;
}

uint64_t UnitsOf(const FILETIME& time)
{
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

constexpr uint64_t kUnixEpochUnits = 116444736000000000ull;

// The product key below a test's own key, which stands in for a registry root.
std::wstring ProductKeyBelow(const TestRegistryKey& root)
{
    return root.SubkeyPath() + L"\\" + kProductKeyPath;
}

bool SetRawValue(const TestRegistryKey& root, const std::wstring& subkey, DWORD type,
                 const void* data, DWORD size)
{
    return RegSetKeyValueW(root.Root(), subkey.c_str(), kLogSwitchValueName, type, data, size) ==
           ERROR_SUCCESS;
}

bool CreateKeyBelow(const TestRegistryKey& root, const std::wstring& subkey)
{
    HKEY created = nullptr;
    if (RegCreateKeyExW(root.Handle(), subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &created, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(created);
    return true;
}

bool KeyIsOpen(HKEY key)
{
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace

// ---- Folders, paths and files ----

TEST(MakeFullPath, CanonicalisesAbsoluteTexts)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* full;
    };
    const Case cases[] = {
        {L"C:/a/./b//c", L"C:\\a\\b\\c"},
        {L"C:\\a\\..\\b", L"C:\\b"},
        {L"C:\\..\\x", L"C:\\x"},
        {L"C:\\a\\..", L"C:\\"},
        {L"C:\\a\\..\\..\\..\\b", L"C:\\b"},
        {L"\\\\srv\\sh\\..\\x", L"\\\\srv\\x"},
        {L"\\\\srv\\..\\..\\x", L"\\\\x"},
        {L"\\\\\\x", L"\\\\x"},
        {L"C:\\a\\...\\b", L"C:\\a\\...\\b"},
        {L"C:\\a\\.x\\..y\\b", L"C:\\a\\.x\\..y\\b"},
        {L"C:\\a\\b\\", L"C:\\a\\b\\"},
        {L"C:\\a\\.\\", L"C:\\a\\"},
        {L"C:\\a\\b\\..\\", L"C:\\a\\"},
        {L"C:", L"C:"},
        {L"z:\\Q", L"z:\\Q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FullPath(c.text), c.full) << c.text;
    EXPECT_EQ(MakeFullPath(nullptr), nullptr);
}

TEST(MakeFullPath, RelativeTextsFollowTheCurrentDirectory)
{
    TempFolder folder;
    ScopedCurrentDirectory inFolder(folder.Path());
    ASSERT_TRUE(inFolder.Changed());
    const std::wstring& base = folder.Path();

    struct Case {
        const wchar_t* text;
        std::wstring full;
    };
    const Case cases[] = {
        {L"x", base + L"\\x"},
        {L"\\x", base + L"\\x"},
        {L".\\a\\..\\b", base + L"\\b"},
        {L"a/b/", base + L"\\a\\b\\"},
        {L"..", ParentWithSeparator(base)},
        {L"", base + L"\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FullPath(c.text), c.full) << c.text;
}

TEST(MakeFullPath, CurrentDirectoryAtTheRootOfADrive)
{
    ScopedCurrentDirectory atRoot(L"C:\\");
    ASSERT_TRUE(atRoot.Changed());
    EXPECT_EQ(FullPath(L"x"), L"C:\\x");
    EXPECT_EQ(FullPath(L"..\\x"), L"C:\\x");
}

TEST(GetCurrentDirectoryText, AnswersTheCurrentDirectory)
{
    TempFolder folder;
    ScopedCurrentDirectory inFolder(folder.Path());
    ASSERT_TRUE(inFolder.Changed());
    EXPECT_EQ(TakeWideString(GetCurrentDirectoryText()), folder.Path());
}

TEST(IsAbsolutePath, DriveLettersAndDoubleBackslashes)
{
    struct Case {
        const wchar_t* text;
        bool absolute;
    };
    const Case cases[] = {
        {L"C:\\x", true}, {L"z:", true},       {L"\\\\srv", true}, {L"\\\\", true},
        {L"\\x", false},  {L"x", false},       {L"1:\\x", false},  {L"", false},
        {L"/x", false},   {L"\u00C4:\\x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAbsolutePath(c.text), c.absolute) << c.text;
    EXPECT_FALSE(IsAbsolutePath(nullptr));
}

TEST(HasLongPathPrefix, ComparesTheFirstFourCharacters)
{
    EXPECT_EQ(HasLongPathPrefix(L"\\\\?\\C:\\x"), 0);
    EXPECT_EQ(HasLongPathPrefix(L"\\\\?\\"), 0);
    EXPECT_NE(HasLongPathPrefix(L"\\\\.\\C:"), 0);
    EXPECT_NE(HasLongPathPrefix(L"\\\\?"), 0);
    EXPECT_NE(HasLongPathPrefix(L"C:\\"), 0);
    EXPECT_NE(HasLongPathPrefix(L""), 0);
    EXPECT_NE(HasLongPathPrefix(nullptr), 0);
}

TEST(CreateDirectoryTree, WalkStartsBehindTheRoot)
{
    struct Case {
        const wchar_t* path;
        bool found;
        size_t start;
    };
    const Case cases[] = {
        {L"C:\\a\\b\\", true, 3},
        {L"C:", true, 0},
        {L"a\\b", true, 0},
        {L"\\a\\", true, 0},
        {L"\\\\?\\C:\\a\\", true, 7},
        {L"\\\\?\\C:", true, 6},
        {L"\\\\?\\Volume{1}\\a\\", true, 4},
        {L"\\\\?\\UNC\\", true, 4},
        {L"\\\\?\\UNC\\srv\\sh\\d\\", true, 15},
        {L"\\\\?\\UNC\\srv\\sh", false, 0},
        {L"\\\\?\\UNC\\srv", false, 0},
        {L"\\\\srv\\sh\\d\\", true, 9},
        {L"\\\\srv\\sh\\", true, 9},
        {L"\\\\srv\\sh", false, 0},
        {L"\\\\srv", false, 0},
    };
    for (const Case& c : cases) {
        size_t start = 12345;
        EXPECT_EQ(FindDirectoryTreeStart(c.path, start), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(start, c.start) << c.path;
        }
    }
    size_t start = 0;
    EXPECT_FALSE(FindDirectoryTreeStart(nullptr, start));
}

TEST(CreateDirectoryTree, CreatesEveryFolderUpToTheLastBackslash)
{
    TempFolder folder;
    const std::wstring base = folder.Path();

    EXPECT_TRUE(CreateDirectoryTree((base + L"\\a\\b\\").c_str()));
    EXPECT_TRUE(IsFolder(base + L"\\a"));
    EXPECT_TRUE(IsFolder(base + L"\\a\\b"));

    EXPECT_TRUE(CreateDirectoryTree((base + L"\\c\\d").c_str()));
    EXPECT_TRUE(IsFolder(base + L"\\c"));
    EXPECT_FALSE(IsFolder(base + L"\\c\\d")) << "the text after the last backslash is no folder";

    EXPECT_TRUE(CreateDirectoryTree((base + L"\\a\\b\\e\\\\f\\").c_str())) << "existing folders are fine";
    EXPECT_TRUE(IsFolder(base + L"\\a\\b\\e\\f"));

    EXPECT_TRUE(CreateDirectoryTree((L"\\\\?\\" + base + L"\\long\\form\\").c_str()));
    EXPECT_TRUE(IsFolder(base + L"\\long\\form"));

    // A device path has the form of a network path: "." and "C:" stand for server and share.
    EXPECT_TRUE(CreateDirectoryTree((L"\\\\.\\" + base + L"\\device\\form\\").c_str()));
    EXPECT_TRUE(IsFolder(base + L"\\device\\form"));
}

TEST(CreateDirectoryTree, RelativePathsFromTheCurrentDirectory)
{
    TempFolder folder;
    ScopedCurrentDirectory inFolder(folder.Path());
    ASSERT_TRUE(inFolder.Changed());
    EXPECT_TRUE(CreateDirectoryTree(L"r\\s\\"));
    EXPECT_TRUE(IsFolder(folder.Path() + L"\\r\\s"));
}

TEST(CreateDirectoryTree, FailsWhenSomethingElseIsInTheWay)
{
    TempFolder folder;
    const std::wstring file = (folder / L"file");
    ASSERT_TRUE(WriteBytes(file, "content"));

    EXPECT_FALSE(CreateDirectoryTree((file + L"\\sub\\").c_str()));
    EXPECT_FALSE(CreateDirectoryTree((file + L"\\").c_str())) << "a file is not the folder asked for";
    EXPECT_FALSE(IsFolder(file));
    EXPECT_FALSE(CreateDirectoryTree(L"\\\\srv\\sh"));
    EXPECT_FALSE(CreateDirectoryTree(L"\\\\?\\UNC\\srv\\sh"));
    EXPECT_FALSE(CreateDirectoryTree(nullptr));
}

TEST(IsDeletePendingByHandle, OpenFilesAndInvalidHandles)
{
    EXPECT_FALSE(IsDeletePendingByHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(IsDeletePendingByHandle(nullptr)) << "a failed query answers false";

    TempFolder folder;
    const std::wstring path = (folder / L"doomed");
    ASSERT_TRUE(WriteBytes(path, "x"));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(IsDeletePendingByHandle(file));

    FILE_DISPOSITION_INFO disposition = {TRUE};
    const bool marked = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                   sizeof(disposition)) != FALSE;
    const bool pending = IsDeletePendingByHandle(file);
    CloseHandle(file);
    ASSERT_TRUE(marked);
    if (!pending && RunningUnderWine())
        GTEST_SKIP() << "Wine never reports a pending delete; it deletes the file at its last close";
    EXPECT_TRUE(pending);
}

// ---- Names, registry and time ----

namespace {

// Holds a mutex of the given name until the parent sets the event "<name>-release"; sets the
// event "<name>-ready" once the mutex exists.
int HoldMutexChild(const std::wstring& name)
{
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    if (!mutex)
        return 2;
    NamedEvent ready(name + L"-ready");
    NamedEvent release(name + L"-release");
    ready.Set();
    const bool released = release.WaitFor(60000);
    CloseHandle(mutex);
    return released ? 0 : 3;
}
const ChildRoutineRegistration holdMutex(L"hold-mutex", HoldMutexChild);

}  // namespace

TEST(CloseHandleIfValid, ClosesOnceAndLeavesTheInvalidValue)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    HANDLE copy = event;
    CloseHandleIfValid(&copy);
    EXPECT_EQ(copy, INVALID_HANDLE_VALUE);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(event, &flags)) << "the handle was closed";
    CloseHandleIfValid(&copy);
    EXPECT_EQ(copy, INVALID_HANDLE_VALUE);
}

TEST(ScopedFileHandle, ClosesWhatItOwns)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    DWORD flags = 0;
    {
        ScopedFileHandle owner(event);
        ScopedFileHandle moved(std::move(owner));
        EXPECT_FALSE(owner.IsValid());
        EXPECT_EQ(moved.Get(), event);
    }
    EXPECT_FALSE(GetHandleInformation(event, &flags));

    HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        ScopedFileHandle owner(kept);
        EXPECT_EQ(owner.Release(), kept);
    }
    EXPECT_TRUE(GetHandleInformation(kept, &flags));
    CloseHandle(kept);
}

TEST(IsNamedMutexPresent, SeesAMutexOfAnotherProcess)
{
    const std::wstring name = UniqueObjectName(L"Local\\quenda-test-mutex");
    NamedEvent ready(name + L"-ready");
    NamedEvent release(name + L"-release");
    ASSERT_TRUE(ready.Valid() && release.Valid());
    EXPECT_FALSE(IsNamedMutexPresent(name));

    ChildProcess child;
    ASSERT_TRUE(child.Start(L"hold-mutex", name));
    ASSERT_TRUE(ready.WaitFor(30000)) << "the child did not create its mutex";
    EXPECT_TRUE(IsNamedMutexPresent(name));
    EXPECT_TRUE(IsNamedMutexPresent(name)) << "the answer closes the handle it opened";

    release.Set();
    EXPECT_EQ(child.Wait(30000), std::optional<DWORD>(0));
    EXPECT_FALSE(IsNamedMutexPresent(name)) << "the mutex went with its process";
}

TEST(IsNamedMutexPresent, OtherObjectsAndMissingNames)
{
    const std::wstring name = UniqueObjectName(L"Local\\quenda-test-event");
    NamedEvent event(name);
    ASSERT_TRUE(event.Valid());
    EXPECT_FALSE(IsNamedMutexPresent(name)) << "an event of that name is no mutex";
    EXPECT_FALSE(IsNamedMutexPresent(UniqueObjectName(L"Global\\quenda-test-none")));
    EXPECT_FALSE(IsNamedMutexPresent(L""));
}

TEST(RegistryHelpers, OpenProductKeyUnderTheGivenRoot)
{
    TestRegistryKey root;
    HKEY key = nullptr;
    EXPECT_FALSE(OpenProductKey(key, root.Handle())) << "no product key below the root yet";
    EXPECT_EQ(key, nullptr);

    ASSERT_TRUE(WriteRegistryDword(root.Root(), ProductKeyBelow(root), kLogSwitchValueName, 9));
    ASSERT_TRUE(OpenProductKey(key, root.Handle()));
    ASSERT_NE(key, nullptr);
    uint32_t value = 0;
    EXPECT_TRUE(QueryLogSwitchValue(key, value));
    EXPECT_EQ(value, 9u);

    // Opening again closes the key held first; a failed open leaves the holder empty.
    TestRegistryKey otherRoot;
    EXPECT_FALSE(OpenProductKey(key, otherRoot.Handle()));
    EXPECT_EQ(key, nullptr);
}

TEST(RegistryHelpers, QueryLogSwitchValueTakesOnlyADword)
{
    TestRegistryKey root;
    ASSERT_TRUE(CreateKeyBelow(root, kProductKeyPath));
    RegKeyHolder key;
    ASSERT_TRUE(OpenProductKey(key.Handle(), root.Handle()));

    const DWORD zero = 0;
    const uint64_t wide = 0;
    struct Case {
        const char* what;
        DWORD type;  // REG_NONE: no value at all
        const void* data;
        DWORD size;
        bool read;
        uint32_t value;
    };
    const DWORD five = 5;
    const Case cases[] = {
        {"missing value", REG_NONE, nullptr, 0, false, 77},
        {"DWORD 0", REG_DWORD, &zero, 4, true, 0},
        {"DWORD 5", REG_DWORD, &five, 4, true, 5},
        // A shorter DWORD replaces only the bytes it holds of the value given.
        {"DWORD of no bytes", REG_DWORD, &zero, 0, true, 77},
        {"DWORD of one zero byte", REG_DWORD, &zero, 1, true, 0},
        {"DWORD of eight bytes", REG_DWORD, &wide, 8, false, 77},
        {"string \"0\"", REG_SZ, L"0", 4, false, 77},
        {"binary of 4 bytes", REG_BINARY, &zero, 4, false, 77},
        {"QWORD", REG_QWORD, &wide, 8, false, 77},
    };
    for (const Case& c : cases) {
        RegDeleteValueW(key.Get(), kLogSwitchValueName);
        if (c.type != REG_NONE) {
            ASSERT_TRUE(SetRawValue(root, ProductKeyBelow(root), c.type, c.data, c.size)) << c.what;
        }
        uint32_t value = 77;
        EXPECT_EQ(QueryLogSwitchValue(key.Get(), value), c.read) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
}

TEST(RegistryHelpers, CloseAndClearTheHolder)
{
    TestRegistryKey root;
    ASSERT_TRUE(CreateKeyBelow(root, L"sub"));
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(root.Handle(), L"sub", 0, KEY_READ, &opened), ERROR_SUCCESS);

    HKEY copy = opened;
    ClearRegKeyHolder(copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(KeyIsOpen(opened)) << "clearing does not close";

    HKEY holder = opened;
    CloseRegKey(holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_FALSE(KeyIsOpen(opened)) << "closing does close";
    CloseRegKey(holder);  // a null holder is left alone
    EXPECT_EQ(holder, nullptr);
}

TEST(RegistryHelpers, RegKeyHolderOwnsItsKey)
{
    TestRegistryKey root;
    ASSERT_TRUE(CreateKeyBelow(root, L"sub"));
    HKEY raw = nullptr;
    {
        RegKeyHolder first;
        EXPECT_FALSE(first.Open(root.Handle(), L"missing", KEY_READ));
        EXPECT_FALSE(first);
        ASSERT_TRUE(first.Open(root.Handle(), L"sub", KEY_READ));
        raw = first.Get();
        RegKeyHolder second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), raw);
        EXPECT_TRUE(KeyIsOpen(raw));
    }
    EXPECT_FALSE(KeyIsOpen(raw)) << "the key was closed with its holder";
}

TEST(GetCurrentUserName, AnswersTheLoggedOnUser)
{
    const std::wstring name = GetCurrentUserName();
    ASSERT_FALSE(name.empty());
    wchar_t fromEnvironment[256] = {};
    if (GetEnvironmentVariableW(L"USERNAME", fromEnvironment, 256) > 0) {
        EXPECT_EQ(name, fromEnvironment);
    }
}

namespace {

std::wstring LocaleInfoOfLanguageId(LANGID language, LCTYPE type)
{
    wchar_t text[32] = {};
    GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), type, text, 32);
    return text;
}

}  // namespace

// Also run under another locale (see tests/CMakeLists.txt): Wine starts with the UI language
// that LC_ALL names.
TEST(UiLocale, NamesOfTheFirstPreferredUiLanguage)
{
    const std::wstring language = GetUiLanguageName();
    const std::wstring country = GetUiCountryName();
    ASSERT_FALSE(language.empty());
    ASSERT_FALSE(country.empty());

    // The same names reached by the user's default UI language id instead of its name.
    const LANGID uiLanguage = GetUserDefaultUILanguage();
    EXPECT_EQ(language, LocaleInfoOfLanguageId(uiLanguage, LOCALE_SISO639LANGNAME));
    EXPECT_EQ(country, LocaleInfoOfLanguageId(uiLanguage, LOCALE_SISO3166CTRYNAME));
    EXPECT_EQ(GetUiLocaleName(LOCALE_SISO639LANGNAME), language);

    wchar_t unixLocale[64] = {};
    const DWORD length = GetEnvironmentVariableW(L"LC_ALL", unixLocale, 64);
    const std::wstring locale(unixLocale, length < 64 ? length : 0);
    if (RunningUnderWine() && locale.size() >= 5 && locale[2] == L'_') {
        EXPECT_EQ(language, locale.substr(0, 2)) << locale;
        EXPECT_EQ(country, locale.substr(3, 2)) << locale;
    }
}

TEST(UiLocale, UnknownInformationTypeGivesTheEmptyText)
{
    EXPECT_EQ(GetUiLocaleName(0x7FFF), L"");
}

TEST(UnixTime, GetUnixTimeAgreesWithTheRuntimeClock)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = GetUnixTime();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(UnixTime, FileTimeToUnixTimeWithinThirtyTwoBits)
{
    struct Case {
        uint64_t units;
        uint32_t seconds;
    };
    const Case cases[] = {
        {kUnixEpochUnits, 0},
        {kUnixEpochUnits + 9999999, 0},
        {kUnixEpochUnits + 10000000, 1},
        {kUnixEpochUnits + 1700000000ull * 10000000, 1700000000},
        {kUnixEpochUnits + 4294967295ull * 10000000, 4294967295u},
        {kUnixEpochUnits + 4294967296ull * 10000000, 0},  // past 2106
        {kUnixEpochUnits - 10000000, 0},                  // before 1970
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimeToUnixTime(FileTimeOf(c.units)), c.seconds) << c.units;
}

TEST(UnixTime, UnixTimeToFileTime)
{
    struct Case {
        uint64_t seconds;
        int64_t answer;
        uint64_t units;
    };
    const Case cases[] = {
        {0, 11644473600, kUnixEpochUnits},
        {1, 11644473601, kUnixEpochUnits + 10000000},
        {1700000000, 13344473600, kUnixEpochUnits + 1700000000ull * 10000000},
    };
    for (const Case& c : cases) {
        FILETIME time = {};
        EXPECT_EQ(UnixTimeToFileTime(c.seconds, time), c.answer) << c.seconds;
        EXPECT_EQ(UnitsOf(time), c.units) << c.seconds;
        EXPECT_EQ(FileTimeToUnixTime(time), c.seconds) << "round trip of " << c.seconds;
    }
}

TEST(UnixTime, UnixTimeToLocalTime)
{
    LocalTimeParts parts;
    std::memset(&parts, 0xCC, sizeof(parts));
    // 2023-11-14 22:13:20 UTC, a Tuesday.
    LocalTimeParts& answer = UnixTimeToLocalTime(parts, 1700000000);
    EXPECT_EQ(&answer, &parts);
    EXPECT_EQ(parts.seconds, 1700000000u);
    EXPECT_EQ(parts.utc.wYear, 2023);
    EXPECT_EQ(parts.utc.wMonth, 11);
    EXPECT_EQ(parts.utc.wDay, 14);
    EXPECT_EQ(parts.utc.wDayOfWeek, 2);
    EXPECT_EQ(parts.utc.wHour, 22);
    EXPECT_EQ(parts.utc.wMinute, 13);
    EXPECT_EQ(parts.utc.wSecond, 20);
    EXPECT_EQ(parts.utc.wMilliseconds, 0);

    SYSTEMTIME backToUtc = {};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &parts.local, &backToUtc));
    EXPECT_EQ(std::memcmp(&backToUtc, &parts.utc, sizeof(SYSTEMTIME)), 0)
        << "the local time is the same moment in the current time zone";
}

TEST(RuntimeImports, ListLayoutAndBinding)
{
    constexpr char twoGroups[] = "a.dll\0f1\0f2\0\0b.dll\0g\0\0";
    static_assert(CountRuntimeImports(twoGroups) == 3, "functions of every group are counted");
    static_assert(CountRuntimeImports("") == 0, "an empty list has none");
    EXPECT_STREQ(RuntimeImportList, "ntdll.dll");
    EXPECT_STREQ(RuntimeImportList + 10, "RtlTimeToSecondsSince1970");

    const FARPROC expected = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlTimeToSecondsSince1970");
    ASSERT_NE(expected, nullptr);
    RuntimeImportTable[kRtlTimeToSecondsSince1970Slot].store(nullptr);
    EXPECT_TRUE(LoadDynamicImports());
    EXPECT_EQ(RuntimeImportTable[kRtlTimeToSecondsSince1970Slot].load(), expected);

    // The time conversion binds the table itself when it finds it empty.
    RuntimeImportTable[kRtlTimeToSecondsSince1970Slot].store(nullptr);
    EXPECT_EQ(FileTimeToUnixTime(FileTimeOf(kUnixEpochUnits + 10000000)), 1u);
    EXPECT_EQ(RuntimeImportTable[kRtlTimeToSecondsSince1970Slot].load(), expected);
}

// ---- Others ----

TEST(ResolveNtQueryInformationFile, FindsTheNtdllFunction)
{
    const NtQueryInformationFileFunction query = ResolveNtQueryInformationFile();
    ASSERT_NE(query, nullptr);
    const FARPROC expected = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
    EXPECT_EQ(reinterpret_cast<void (*)()>(query), reinterpret_cast<void (*)()>(expected));
}

TEST(SocketAddress, IPv4MappedInNetworkOrder)
{
    SocketAddress address;
    std::memset(&address, 0xAB, sizeof(address));
    SocketAddress& answer = MakeIPv4SocketAddress(address, 0xC0A80114 /* 192.168.1.20 */, 8080);
    EXPECT_EQ(&answer, &address);
    EXPECT_EQ(address.family, 2);
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 20};
    EXPECT_EQ(std::memcmp(address.address, expected, 16), 0);
    EXPECT_EQ(address.port, 8080);
    EXPECT_EQ(address.reserved, 0u);
}

TEST(DecodeHexDigits, ReadsOnlyThePairsAskedFor)
{
    uint8_t bytes[4];
    std::memset(bytes, 0xEE, sizeof(bytes));
    ASSERT_TRUE(DecodeHexDigits("a0Ff7x", bytes, 2)) << "what follows the pairs is not read";
    EXPECT_EQ(bytes[0], 0xA0);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0xEE);

    EXPECT_TRUE(DecodeHexDigits("zz", bytes, 0));
    EXPECT_FALSE(DecodeHexDigits("12 4", bytes, 2));
    EXPECT_EQ(bytes[0], 0x12) << "the pair before the blank is written";
    EXPECT_FALSE(DecodeHexDigits("1", bytes, 1)) << "the terminator ends the reading";
}

TEST(ParseHashHex, FortyDigitsIntoTwentyBytes)
{
    uint8_t bytes[20];
    ASSERT_TRUE(ParseHashHex(bytes, "00112233445566778899aAbBcCdDeEfF01234567"));
    const uint8_t expected[20] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                  0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x23, 0x45, 0x67};
    EXPECT_EQ(std::memcmp(bytes, expected, 20), 0);
}

TEST(ParseHashHex, StopsAtTheFirstOtherCharacter)
{
    struct Case {
        const char* text;
        size_t bytesWritten;
    };
    const Case cases[] = {
        {"0123456789012345678901234567890123456789x", 20},  // a 41st character
        {"012345678901234567890123456789012345678", 19},    // 39 digits
        {"0123g56789012345678901234567890123456789", 2},    // a pair's first digit
        {"01234g6789012345678901234567890123456789", 2},    // a pair's second digit
        {"", 0},
        {" 0123456789012345678901234567890123456789", 0},
    };
    for (const Case& c : cases) {
        uint8_t bytes[20];
        std::memset(bytes, 0xEE, sizeof(bytes));
        EXPECT_FALSE(ParseHashHex(bytes, c.text)) << c.text;
        for (size_t index = 0; index < 20; ++index) {
            const bool written = bytes[index] != 0xEE;
            EXPECT_EQ(written, index < c.bytesWritten) << c.text << " byte " << index;
        }
    }
    uint8_t bytes[20];
    EXPECT_FALSE(ParseHashHex(bytes, nullptr));
}

TEST(DuplicateMemory, HeapCopies)
{
    const char source[] = "bytes\0with\0zeros";
    HeapNarrowText copy(static_cast<char*>(DuplicateMemory(source, sizeof(source))));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), source);
    EXPECT_EQ(std::memcmp(copy.get(), source, sizeof(source)), 0);

    HeapNarrowText empty(static_cast<char*>(DuplicateMemory(source, 0)));
    EXPECT_NE(empty, nullptr) << "a copy of no bytes still has storage";
    EXPECT_EQ(DuplicateMemory(nullptr, 4), nullptr);
}

TEST(SmallRoutines, ClearWideTextAndResetLibraryStateWord)
{
    wchar_t buffer[] = L"text";
    EXPECT_EQ(ClearWideText(buffer), 0);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(buffer[1], L'e');

    LibraryStateWord.store(5);
    EXPECT_EQ(ResetLibraryStateWord(), 0u);
    EXPECT_EQ(LibraryStateWord.load(), 0u);
}
