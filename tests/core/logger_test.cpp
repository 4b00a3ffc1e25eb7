#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "common/fileutil.h"
#include "common/utilexternal.h"
#include "shellext/core/logger.h"
#include "shellext/core/module.h"
#include "tests/core/testhooks.h"
#include "tests/support/childprocess.h"
#include "tests/support/importpatch.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"
#include "tests/support/wine.h"

namespace {

// One line as the log writes it: local date and time to the second with ".000", the process
// tag in parentheses and the message.
const std::wregex kLinePattern(LR"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.000 \(([^)]*)\) (.*))");

struct LogLine {
    SYSTEMTIME time = {};
    std::wstring tag;
    std::wstring message;
};

// The lines of a log file's bytes; a line that does not have the log's form fails the test.
std::vector<LogLine> ParseLogLines(const std::string& bytes)
{
    EXPECT_EQ(bytes.size() % 2, 0u);
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    std::vector<LogLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(L"\r\n", start);
        EXPECT_NE(end, std::wstring::npos) << "every line ends with CR LF";
        if (end == std::wstring::npos)
            break;
        const std::wstring line = text.substr(start, end - start);
        std::wsmatch match;
        EXPECT_TRUE(std::regex_match(line, match, kLinePattern))
            << std::string(line.begin(), line.end());
        LogLine parsed;
        if (!match.empty()) {
            parsed.time.wYear = static_cast<WORD>(std::stoi(match[1]));
            parsed.time.wMonth = static_cast<WORD>(std::stoi(match[2]));
            parsed.time.wDay = static_cast<WORD>(std::stoi(match[3]));
            parsed.time.wHour = static_cast<WORD>(std::stoi(match[4]));
            parsed.time.wMinute = static_cast<WORD>(std::stoi(match[5]));
            parsed.time.wSecond = static_cast<WORD>(std::stoi(match[6]));
            parsed.tag = match[7];
            parsed.message = match[8];
        }
        lines.push_back(parsed);
        start = end + 2;
    }
    return lines;
}

std::vector<LogLine> ReadLogLines(const std::wstring& path)
{
    return ParseLogLines(ReadBytes(path));
}

using MessageList = std::vector<std::wstring>;

MessageList Messages(const std::vector<LogLine>& lines)
{
    std::vector<std::wstring> messages;
    for (const LogLine& line : lines)
        messages.push_back(line.message);
    return messages;
}

std::vector<std::wstring> LogMessages(const std::wstring& path)
{
    return Messages(ReadLogLines(path));
}

uint64_t FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Seconds between two local times (a - b).
int64_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    FILETIME fa, fb;
    SystemTimeToFileTime(&a, &fa);
    SystemTimeToFileTime(&b, &fb);
    const auto value = [](const FILETIME& t) {
        return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (value(fa) - value(fb)) / 10000000;
}

// The process tag the log writes: the test program's file name and the process id.
std::wstring ExpectedProcessTag()
{
    const std::wstring program = GetModuleFilePath(nullptr);
    return program.substr(program.find_last_of(L"\\/") + 1) + L":" +
           std::to_wstring(GetCurrentProcessId());
}

// Bytes of one line with the given message: stamp, blank, "(tag)", blank, message, CR LF.
uint64_t LineBytes(const std::wstring& message)
{
    const size_t stampLength = 23;  // "2026-01-02 03:04:05.000"
    return (stampLength + 1 + ExpectedProcessTag().size() + 2 + 1 + message.size() + 2) * 2;
}

// Each test has its own application-data folder (with the folder "Marveth Quenda", unless the
// test removes it) and its own registry root, whose product key holds the log switch. The module's
// own logger is put aside and made again afterwards.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DestroyLogger();
        savedRoot = RegistryRoot;
        ASSERT_NE(registry.Handle(), nullptr);
        RegistryRoot = registry.Handle();
        ASSERT_TRUE(MakeFolders(appData / L"Marveth Quenda"));
        logPath = LogPathInFolder(appData.Path());
    }
    void TearDown() override
    {
        DestroyLogger();
        RegistryRoot = savedRoot;
        CreateLogger();
    }

    // Makes the module's logger for the test's folder.
    Logger* StartLogger()
    {
        Logger* logger = new Logger(logPath);
        EXPECT_EQ(LoggerInstance, logger);
        return logger;
    }

    std::wstring ProductKey() const { return registry.SubkeyPath() + L"\\Software\\Marveth\\Quenda"; }
    void SetSwitch(DWORD value)
    {
        ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, ProductKey(), L"ShellExtLog", value));
    }
    void RemoveSwitch() { DeleteRegistryValue(HKEY_CURRENT_USER, ProductKey(), L"ShellExtLog"); }
    // The log's folder holds the log and its ".old" file and nothing else: a file that a rotation
    // discarded went with its last handle.
    void ExpectOnlyLogAndOld() const
    {
        EXPECT_EQ(NamesIn(appData / L"Marveth Quenda"),
                  (std::set<std::wstring>{kTestLogFileName, std::wstring(kTestLogFileName) + L".old"}));
    }

    TempFolder appData;
    TestRegistryKey registry;
    HKEY savedRoot = HKEY_CURRENT_USER;
    std::wstring logPath;
};

}  // namespace

TEST_F(LoggerTest, LogPathIsInTheFolderOfTheApplication)
{
    EXPECT_EQ(logPath, appData.Path() + L"\\Marveth Quenda\\" + kTestLogFileName);
    // The module's own logger uses the user's roaming application-data folder.
    CreateLogger();
    ASSERT_NE(LoggerInstance, nullptr);
    wchar_t folder[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE));
    EXPECT_EQ(LoggerInstance->LogPath(), std::wstring(folder) + L"\\Marveth Quenda\\" + kTestLogFileName);
    EXPECT_EQ(LoggerInstance->ProcessTag(), ExpectedProcessTag());
}

TEST_F(LoggerTest, StartLineWithoutSwitchValue)
{
    SYSTEMTIME before;
    GetLocalTime(&before);
    StartLogger();
    EXPECT_TRUE(LoggerInstance->IsEnabled());
    EXPECT_TRUE(RefreshLogSwitch());
    const std::vector<LogLine> lines = ReadLogLines(logPath);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, L"=== start ===");
    EXPECT_EQ(lines[0].tag, ExpectedProcessTag());
    EXPECT_LE(std::abs(SecondsBetween(lines[0].time, before)), 5);
    // UTF-16 little-endian without a byte-order mark: the first unit is the year's first digit.
    const std::string bytes = ReadBytes(logPath);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], '2');
    EXPECT_EQ(bytes[1], '\0');
    EXPECT_EQ(bytes.size(), LineBytes(L"=== start ==="));
}

TEST_F(LoggerTest, MessagesAreFormattedIntoLines)
{
    StartLogger();
    LogMessage(L"Called %s with %d items", L"context menu", 3);
    LogMessage(L"caf\x00E9 %S", "narrow");
    LogMessage(L"%d%%", 100);
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"Called context menu with 3 items",
                                                L"caf\x00E9 narrow", L"100%"}));
}

TEST_F(LoggerTest, LibrarySinksNeverReachTheLog)
{
    StartLogger();
    LogFileInfoMessage(0, L"FILE_INFO[%s]: failed, error - %u", L"C:\\x", 5u);
    LogMessage(L"own");
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"own"}));
}

TEST_F(LoggerTest, DestroyingTheLoggerWritesTheEndLine)
{
    StartLogger();
    LogMessage(L"one");
    DestroyLogger();
    EXPECT_EQ(LoggerInstance, nullptr);
    LogMessage(L"after the end");
    EXPECT_FALSE(RefreshLogSwitch());
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"one", L"==== end ===="}));
}

TEST_F(LoggerTest, ProcessDetachDestroysTheLogger)
{
    StartLogger();
    const HMODULE saved = ModuleHandle;
    EXPECT_TRUE(DllMain(saved, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(LoggerInstance, nullptr);
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"==== end ===="}));
    // A process that never made a logger detaches just as well.
    EXPECT_TRUE(DllMain(saved, DLL_PROCESS_DETACH, nullptr));
}

std::string DwordBytes(DWORD value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

TEST_F(LoggerTest, SwitchValues)
{
    struct Case {
        const char* name;
        std::optional<DWORD> type;  // none: no value
        std::string bytes;
        DWORD expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, "", 1},
        {"DWORD 0", REG_DWORD, DwordBytes(0), 0},
        {"DWORD 1", REG_DWORD, DwordBytes(1), 1},
        {"DWORD 7", REG_DWORD, DwordBytes(7), 7},
        // The switch starts as 1; a shorter DWORD replaces only the low-order bytes it holds.
        {"DWORD of no bytes", REG_DWORD, "", 1},
        {"DWORD of one zero byte", REG_DWORD, std::string(1, '\0'), 0},
        {"DWORD of two zero bytes", REG_DWORD, std::string(2, '\0'), 0},
        {"DWORD of three zero bytes", REG_DWORD, std::string(3, '\0'), 0},
        {"DWORD of the one byte 5", REG_DWORD, "\x05", 5},
        {"DWORD of the bytes 00 02", REG_DWORD, std::string("\0\x02", 2), 0x200},
        // More than four bytes do not fit the query's buffer: the switch stays 1.
        {"DWORD of eight zero bytes", REG_DWORD, std::string(8, '\0'), 1},
        {"string 0", REG_SZ, std::string("0\0\0\0", 4), 1},
        {"binary zeros", REG_BINARY, std::string(4, '\0'), 1},
        {"empty binary", REG_BINARY, "", 1},
        {"big-endian DWORD 0", REG_DWORD_BIG_ENDIAN, std::string(4, '\0'), 1},
        {"QWORD 0", REG_QWORD, std::string(8, '\0'), 1},
    };
    SetSwitch(1);  // the key exists from here on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveSwitch();
        if (c.type) {
            ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, ProductKey(), L"ShellExtLog", *c.type, c.bytes));
        }
        EXPECT_EQ(ReadLogSwitch(), c.expected);
    }
    // Without the product key at all, logging is on.
    RegDeleteTreeW(registry.Handle(), L"Software");
    EXPECT_EQ(ReadLogSwitch(), 1u);
}

TEST_F(LoggerTest, SwitchIsReadAgainWhenObjectsComeAndGo)
{
    StartLogger();
    LogMessage(L"on");
    SetSwitch(0);
    auto guard = std::make_unique<ModuleObjectRef>();  // a new object: the log closes
    EXPECT_FALSE(LoggerInstance->IsEnabled());
    EXPECT_FALSE(LoggerInstance->IsLogOpen());
    LogMessage(L"while off");
    SetSwitch(1);
    guard.reset();  // an object goes: the log opens again
    EXPECT_TRUE(LoggerInstance->IsEnabled());
    LogMessage(L"on again");
    WriteRegistryString(HKEY_CURRENT_USER, ProductKey(), L"ShellExtLog", L"0");
    EXPECT_TRUE(RefreshLogSwitch()) << "a string 0 leaves logging on";
    SetSwitch(0);
    EXPECT_FALSE(RefreshLogSwitch());
    RemoveSwitch();
    { ModuleObjectRef reopened; }
    EXPECT_EQ(LogMessages(logPath),
              (MessageList{L"=== start ===", L"on", L"==== end ====", L"=== start ===", L"on again",
                          L"==== end ====", L"=== start ==="}));
}

TEST_F(LoggerTest, SwitchOffAtStartWritesNothing)
{
    SetSwitch(0);
    StartLogger();
    EXPECT_FALSE(LoggerInstance->IsEnabled());
    LogMessage(L"hidden");
    DestroyLogger();
    EXPECT_FALSE(Exists(logPath));
}

TEST_F(LoggerTest, MissingFolderLogsNothingAndCreatesNothing)
{
    RemoveTree(appData / L"Marveth Quenda");
    StartLogger();
    EXPECT_FALSE(LoggerInstance->IsEnabled());
    LogMessage(L"lost");
    EXPECT_FALSE(RefreshLogSwitch());
    EXPECT_FALSE(Exists(appData / L"Marveth Quenda"));
    // Every refresh tries again: once the folder is there, the log begins.
    ASSERT_TRUE(MakeFolders(appData / L"Marveth Quenda"));
    EXPECT_TRUE(RefreshLogSwitch());
    LogMessage(L"kept");
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"kept"}));
}

TEST_F(LoggerTest, NoApplicationDataFolderLogsNothing)
{
    logPath.clear();
    StartLogger();
    EXPECT_FALSE(LoggerInstance->IsEnabled());
    LogMessage(L"lost");
    EXPECT_FALSE(RefreshLogSwitch());
}

TEST_F(LoggerTest, AReadOnlyLogIsMadeWritableForGood)
{
    ASSERT_TRUE(WriteBytes(logPath, ""));
    ASSERT_TRUE(SetFileAttributesW(logPath.c_str(), FILE_ATTRIBUTE_READONLY));
    {
        ScopedFileHandle probe(CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        if (probe.IsValid() && RunningUnderWine())
            GTEST_SKIP() << "Wine running as root opens read-only files for writing";
        ASSERT_FALSE(probe.IsValid()) << "the read-only attribute must refuse appending";
    }
    StartLogger();
    EXPECT_TRUE(LoggerInstance->IsEnabled());
    EXPECT_EQ(GetFileAttributesW(logPath.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(LogMessages(logPath), MessageList{L"=== start ==="});
}

TEST_F(LoggerTest, LogIsAppendedToAcrossLoggers)
{
    StartLogger();
    LogMessage(L"first");
    DestroyLogger();
    StartLogger();
    LogMessage(L"second");
    DestroyLogger();
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"first", L"==== end ====",
                                                L"=== start ===", L"second", L"==== end ===="}));
}

TEST_F(LoggerTest, OnlyTheFirstLoggerBecomesTheModulesLogger)
{
    Logger* first = StartLogger();
    {
        Logger second(appData.Path() + L"\\Marveth Quenda\\second.log");
        EXPECT_EQ(LoggerInstance, first);
    }
    EXPECT_EQ(LoggerInstance, first);
    CreateLogger();  // there is one already
    EXPECT_EQ(LoggerInstance, first);
}

TEST_F(LoggerTest, WithoutLoggerNothingHappens)
{
    ASSERT_EQ(LoggerInstance, nullptr);
    LogMessage(L"%s", L"nobody listens");
    EXPECT_FALSE(RefreshLogSwitch());
    DestroyLogger();
    EXPECT_EQ(LoggerInstance, nullptr);
}

// Makes the log file exactly size bytes long, creating it when missing; what it gains is zeros of
// no meaning (a sparse file under Wine). Its writers may hold it open.
void SetFileSize(const std::wstring& path, uint64_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
}

// At most 64 KiB of a file that is too large to read whole, from the offset.
std::string ReadFilePart(const std::wstring& path, uint64_t fromOffset)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(fromOffset);
    SetFilePointerEx(file, offset, nullptr, FILE_BEGIN);
    std::string bytes(64 * 1024, '\0');
    DWORD read = 0;
    ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

// The last lines of such a file, from an offset where a line begins.
std::vector<LogLine> TailLines(const std::wstring& path, uint64_t fromOffset)
{
    return ParseLogLines(ReadFilePart(path, fromOffset));
}

std::vector<std::wstring> TailMessages(const std::wstring& path, uint64_t fromOffset)
{
    return Messages(TailLines(path, fromOffset));
}

TEST_F(LoggerTest, RotationHappensOnlyPastTheSizeLimit)
{
    const uint64_t startBytes = LineBytes(L"=== start ===");
    const uint64_t fillBytes = LineBytes(L"fill");
    SetFileSize(logPath, kLogRotationSize - startBytes - fillBytes);
    StartLogger();
    LogMessage(L"fill");
    // Exactly at the limit: no rotation.
    EXPECT_EQ(FileSize(logPath), kLogRotationSize);
    EXPECT_FALSE(Exists(logPath + L".old"));
    LogMessage(L"over");
    // Past it: the line stays, the end line follows, the file becomes ".old", a new one begins.
    const std::wstring old = logPath + L".old";
    ASSERT_TRUE(Exists(old));
    EXPECT_EQ(FileSize(old), kLogRotationSize + LineBytes(L"over") + LineBytes(L"==== end ===="));
    EXPECT_EQ(TailMessages(old, kLogRotationSize - startBytes - fillBytes),
              (MessageList{L"=== start ===", L"fill", L"over", L"==== end ===="}));
    EXPECT_EQ(LogMessages(logPath), MessageList{L"=== start ==="});
    LogMessage(L"next");
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"next"}));
}

TEST_F(LoggerTest, RotationKeepsAnExistingOldFileAndDiscardsTheLog)
{
    const std::wstring old = logPath + L".old";
    ASSERT_TRUE(WriteBytes(old, "kept as it was"));
    SetFileSize(logPath, kLogRotationSize);
    StartLogger();  // its start line takes the log past the limit
    EXPECT_EQ(ReadBytes(old), "kept as it was");
    EXPECT_EQ(LogMessages(logPath), MessageList{L"=== start ==="});
    LogMessage(L"fresh");
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"fresh"}));
}

TEST_F(LoggerTest, LogDeletedWhileOpenIsClosedAtTheNextLine)
{
    {
        // Only an operating system that reports a pending delete of an open file can show this.
        const std::wstring probe = appData / L"probe";
        HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DeleteFileW(probe.c_str());
        const bool reported = IsDeletePendingByHandle(file);
        CloseHandle(file);
        if (!reported)
            GTEST_SKIP() << "this system (Wine) never reports a pending delete of an open file";
    }
    StartLogger();
    ASSERT_TRUE(DeleteFileW(logPath.c_str()));
    LogMessage(L"not written");
    EXPECT_FALSE(LoggerInstance->IsLogOpen());
    EXPECT_TRUE(LoggerInstance->IsEnabled());
    EXPECT_FALSE(Exists(logPath));
    // The log stays closed while the switch stays on.
    { ModuleObjectRef object; }
    LogMessage(L"still not written");
    EXPECT_FALSE(Exists(logPath));
    // Turning it off and on again begins a new log.
    SetSwitch(0);
    EXPECT_FALSE(RefreshLogSwitch());
    SetSwitch(1);
    EXPECT_TRUE(RefreshLogSwitch());
    EXPECT_EQ(LogMessages(logPath), MessageList{L"=== start ==="});
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole)
{
    StartLogger();
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) {
                LogMessage(L"thread %d line %d", t, i);
                if (i % 10 == 0) {
                    ModuleObjectRef object;  // the switch refresh takes the same lock
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::wstring> messages = LogMessages(logPath);
    ASSERT_EQ(messages.size(), 1u + kThreads * kLinesEach);
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i < messages.size(); ++i) {
        int t = -1, line = -1;
        ASSERT_EQ(swscanf(messages[i].c_str(), L"thread %d line %d", &t, &line), 2);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(line, next[t]++) << "each thread's lines keep their order";
    }
}

// ---- Several processes writing one log ----

namespace {

// Child "log-lines", argument "start event|count|log path": once the event is set (at once for
// an empty name), logs "child line 0" and onwards with a logger of its own, then ends it.
int LogLinesChild(const std::wstring& argument)
{
    const std::vector<std::wstring> parts = SplitChildArgument(argument);
    if (parts.size() != 3)
        return 1;
    CurrentUserOverride user;  // no switch value: logging is on
    if (!parts[0].empty() && !NamedEvent(parts[0]).WaitFor(30000))
        return 2;
    Logger logger(parts[2]);
    if (!logger.IsEnabled())
        return 3;
    const int count = std::stoi(parts[1]);
    for (int i = 0; i < count; ++i)
        LogMessage(L"child line %d", i);
    return 0;
}
const ChildRoutineRegistration logLines(L"log-lines", LogLinesChild);

// Child "log-around", argument "ready event|go event|count|log path": logs "child before 0"
// onwards (count lines), sets the ready event, waits for the go event, logs "child after 0"
// onwards and ends its logger.
int LogAroundChild(const std::wstring& argument)
{
    const std::vector<std::wstring> parts = SplitChildArgument(argument);
    if (parts.size() != 4)
        return 1;
    CurrentUserOverride user;
    NamedEvent ready(parts[0]);
    NamedEvent go(parts[1]);
    const int count = std::stoi(parts[2]);
    Logger logger(parts[3]);
    if (!logger.IsEnabled())
        return 3;
    for (int i = 0; i < count; ++i)
        LogMessage(L"child before %d", i);
    ready.Set();
    if (!go.WaitFor(30000))
        return 2;
    for (int i = 0; i < count; ++i)
        LogMessage(L"child after %d", i);
    return 0;
}
const ChildRoutineRegistration logAround(L"log-around", LogAroundChild);

// A "log-around" child with its two events: it holds the log open between its two runs of lines.
class LogAroundChildProcess {
public:
    LogAroundChildProcess()
        : readyName_(UniqueObjectName(L"Local\\quenda-log-ready")),
          goName_(UniqueObjectName(L"Local\\quenda-log-go")), ready_(readyName_), go_(goName_)
    {
    }
    // Starts the child and waits until it has written its first lines.
    bool StartAndWaitReady(int linesEach, const std::wstring& logPath)
    {
        return ready_.Valid() && go_.Valid() &&
               child_.Start(L"log-around", readyName_ + L"|" + goName_ + L"|" + std::to_wstring(linesEach) +
                                               L"|" + logPath) &&
               ready_.WaitFor(30000);
    }
    // Lets the child write its last lines and end; its exit code.
    std::optional<DWORD> Finish()
    {
        go_.Set();
        return child_.Wait(30000);
    }

private:
    const std::wstring readyName_;
    const std::wstring goName_;
    NamedEvent ready_;
    NamedEvent go_;
    ChildProcess child_;
};

// Messages "<who>: <text> 0" onwards, as TaggedMessages writes them.
MessageList TaggedNumbered(const std::wstring& who, const std::wstring& text, int count)
{
    MessageList messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(who + L": " + text + L" " + std::to_wstring(i));
    return messages;
}

MessageList Concatenated(std::initializer_list<MessageList> parts)
{
    MessageList all;
    for (const MessageList& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The lines of a log as "tag: message", the parent's tag written as "parent" and any other as
// "child", so that a whole file compares at once.
MessageList TaggedMessages(const std::vector<LogLine>& lines)
{
    MessageList tagged;
    for (const LogLine& line : lines)
        tagged.push_back((line.tag == ExpectedProcessTag() ? L"parent: " : L"child: ") + line.message);
    return tagged;
}

// The messages of one process's lines, in file order.
MessageList MessagesOf(const std::vector<LogLine>& lines, bool parent)
{
    MessageList messages;
    for (const LogLine& line : lines) {
        if ((line.tag == ExpectedProcessTag()) == parent)
            messages.push_back(line.message);
    }
    return messages;
}

MessageList NumberedLines(const wchar_t* who, int count)
{
    MessageList messages{L"=== start ==="};
    for (int i = 0; i < count; ++i)
        messages.push_back(std::wstring(who) + L" line " + std::to_wstring(i));
    messages.push_back(L"==== end ====");
    return messages;
}

// The lines at the start of such a file, up to the first zero code unit.
std::vector<LogLine> LeadingLines(const std::wstring& path)
{
    std::string bytes = ReadFilePart(path, 0);
    for (size_t unit = 0; unit + 1 < bytes.size(); unit += 2) {
        if (bytes[unit] == '\0' && bytes[unit + 1] == '\0') {
            bytes.resize(unit);
            break;
        }
    }
    return ParseLogLines(bytes);
}

}  // namespace

TEST_F(LoggerTest, LinesOfAnotherProcessAreNotWrittenOver)
{
    StartLogger();
    LogMessage(L"parent line 0");
    // Another process appends to the file that this one holds open.
    ChildProcess child;
    ASSERT_TRUE(child.Start(L"log-lines", L"|2|" + logPath));
    ASSERT_EQ(child.Wait(30000), std::optional<DWORD>(0));
    LogMessage(L"parent line 1");
    DestroyLogger();
    EXPECT_EQ(TaggedMessages(ReadLogLines(logPath)),
              (MessageList{L"parent: === start ===", L"parent: parent line 0", L"child: === start ===",
                           L"child: child line 0", L"child: child line 1", L"child: ==== end ====",
                           L"parent: parent line 1", L"parent: ==== end ===="}));
}

TEST_F(LoggerTest, LinesOfTwoProcessesWritingAtOnceAreAllKept)
{
    constexpr int kLinesEach = 400;
    StartLogger();
    const std::wstring startName = UniqueObjectName(L"Local\\quenda-log-start");
    NamedEvent start(startName);
    ASSERT_TRUE(start.Valid());
    ChildProcess child;
    ASSERT_TRUE(child.Start(L"log-lines", startName + L"|" + std::to_wstring(kLinesEach) + L"|" + logPath));
    start.Set();
    for (int i = 0; i < kLinesEach; ++i)
        LogMessage(L"parent line %d", i);
    ASSERT_EQ(child.Wait(30000), std::optional<DWORD>(0));
    DestroyLogger();
    // Every line of each process is there whole, in the order that process wrote them.
    const std::vector<LogLine> lines = ReadLogLines(logPath);
    EXPECT_EQ(lines.size(), 2u * (kLinesEach + 2));
    EXPECT_EQ(MessagesOf(lines, true), NumberedLines(L"parent", kLinesEach));
    EXPECT_EQ(MessagesOf(lines, false), NumberedLines(L"child", kLinesEach));
}

TEST_F(LoggerTest, AProcessFollowsTheRotationOfAnother)
{
    const std::wstring old = logPath + L".old";
    // The child opens the log first and keeps it open.
    LogAroundChildProcess child;
    ASSERT_TRUE(child.StartAndWaitReady(1, logPath));
    // The file reaches the limit; this process's start line takes it past and it rotates.
    SetFileSize(logPath, kLogRotationSize);
    StartLogger();
    ASSERT_TRUE(Exists(old));
    EXPECT_EQ(TaggedMessages(ReadLogLines(logPath)), MessageList{L"parent: === start ==="});
    LogMessage(L"parent after the rotation");
    // The child's next line finds another file at the log path: it ends its part of the old file
    // and goes on in the new one, moving and deleting nothing.
    ASSERT_EQ(child.Finish(), std::optional<DWORD>(0));
    LogMessage(L"parent last");
    DestroyLogger();
    EXPECT_EQ(TaggedMessages(ReadLogLines(logPath)),
              (MessageList{L"parent: === start ===", L"parent: parent after the rotation",
                           L"child: === start ===", L"child: child after 0", L"child: ==== end ====",
                           L"parent: parent last", L"parent: ==== end ===="}));
    EXPECT_EQ(TaggedMessages(LeadingLines(old)), (MessageList{L"child: === start ===", L"child: child before 0"}));
    EXPECT_EQ(TaggedMessages(TailLines(old, kLogRotationSize)),
              (MessageList{L"parent: === start ===", L"parent: ==== end ====", L"child: ==== end ===="}));
}

namespace {

constexpr int kLinesEach = 50;
const std::string kOldLogBytes = "the log of an earlier rotation";

}  // namespace

// With ".old" in the way, a rotation discards the log while another process holds it open: the
// parent's start line or the child's takes the file past the limit. The discarded file's name
// comes free at once, so every later line of both processes lands in the new log.
TEST_F(LoggerTest, ADiscardingRotationKeepsTheLinesOfEveryProcess)
{
    const std::wstring old = logPath + L".old";
    for (const bool childRotates : {false, true}) {
        SCOPED_TRACE(childRotates ? "the child rotates" : "the parent rotates");
        RemoveTree(appData / L"Marveth Quenda");
        ASSERT_TRUE(MakeFolders(appData / L"Marveth Quenda"));
        ASSERT_TRUE(WriteBytes(old, kOldLogBytes));
        LogAroundChildProcess child;
        if (childRotates) {
            StartLogger();
            LogMessage(L"parent before the rotation");
            SetFileSize(logPath, kLogRotationSize);
            ASSERT_TRUE(child.StartAndWaitReady(kLinesEach, logPath));
        } else {
            ASSERT_TRUE(child.StartAndWaitReady(kLinesEach, logPath));
            SetFileSize(logPath, kLogRotationSize);
            StartLogger();
        }
        EXPECT_EQ(ReadBytes(old), kOldLogBytes);
        for (int i = 0; i < kLinesEach; ++i)
            LogMessage(L"parent line %d", i);
        ASSERT_EQ(child.Finish(), std::optional<DWORD>(0));
        for (int i = 0; i < kLinesEach; ++i)
            LogMessage(L"parent alone %d", i);
        DestroyLogger();
        // One start line per process, and each process's lines since the rotation in order.
        const MessageList rotation =
            childRotates ? Concatenated({{L"child: === start ==="},
                                         TaggedNumbered(L"child", L"child before", kLinesEach),
                                         {L"parent: === start ==="}})
                         : MessageList{L"parent: === start ==="};
        const MessageList childFollows = childRotates ? MessageList{} : MessageList{L"child: === start ==="};
        EXPECT_EQ(TaggedMessages(ReadLogLines(logPath)),
                  Concatenated({rotation, TaggedNumbered(L"parent", L"parent line", kLinesEach), childFollows,
                                TaggedNumbered(L"child", L"child after", kLinesEach), {L"child: ==== end ===="},
                                TaggedNumbered(L"parent", L"parent alone", kLinesEach),
                                {L"parent: ==== end ===="}}));
        EXPECT_EQ(ReadBytes(old), kOldLogBytes);
        ExpectOnlyLogAndOld();
    }
}

// Two discarding rotations in a row, each of a file that a child holds open: the first child
// still holds the first discarded file (whose name Wine keeps until its last close) when the
// second is discarded, which therefore takes a name of its own. Both children then follow the
// newest log at their next line.
TEST_F(LoggerTest, DiscardingRotationsInARowDoNotCollide)
{
    const std::wstring old = logPath + L".old";
    ASSERT_TRUE(WriteBytes(old, kOldLogBytes));
    LogAroundChildProcess first;
    ASSERT_TRUE(first.StartAndWaitReady(1, logPath));
    SetFileSize(logPath, kLogRotationSize);
    StartLogger();
    LogAroundChildProcess second;
    ASSERT_TRUE(second.StartAndWaitReady(1, logPath));
    SetFileSize(logPath, kLogRotationSize);
    LogMessage(L"parent passes the limit again");
    LogMessage(L"parent after the second rotation");
    ASSERT_EQ(first.Finish(), std::optional<DWORD>(0));
    ASSERT_EQ(second.Finish(), std::optional<DWORD>(0));
    DestroyLogger();
    EXPECT_EQ(TaggedMessages(ReadLogLines(logPath)),
              (MessageList{L"parent: === start ===", L"parent: parent after the second rotation",
                           L"child: === start ===", L"child: child after 0", L"child: ==== end ====",
                           L"child: === start ===", L"child: child after 0", L"child: ==== end ====",
                           L"parent: ==== end ===="}));
    EXPECT_EQ(ReadBytes(old), kOldLogBytes);
    ExpectOnlyLogAndOld();
}

namespace {

// Every MoveFileExW of the program while the fake is in place: refused, with the names asked for.
std::vector<std::pair<std::wstring, std::wstring>> g_refusedMoves;

BOOL WINAPI RefusingMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD)
{
    g_refusedMoves.emplace_back(from, to ? to : L"");
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// When the folder refuses the move to the discarded file's own name too, the log is deleted in
// place as the fallback, and logging goes on in a new file.
TEST_F(LoggerTest, ADiscardWhoseMoveFailsDeletesTheLogInPlace)
{
    const std::wstring old = logPath + L".old";
    ASSERT_TRUE(WriteBytes(old, kOldLogBytes));
    SetFileSize(logPath, kLogRotationSize);
    g_refusedMoves.clear();
    {
        const ImportPatch refuse("kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(&RefusingMoveFileExW));
        ASSERT_TRUE(refuse.Applied());
        StartLogger();  // its start line takes the log past the limit
    }
    // First the move to ".old", then the move to a name of the discarded file's own, beside the
    // log: neither a log nor an old log by its name.
    ASSERT_EQ(g_refusedMoves.size(), 2u);
    EXPECT_EQ(g_refusedMoves[0], std::make_pair(logPath, old));
    EXPECT_EQ(g_refusedMoves[1].first, logPath);
    const std::wstring discarded = g_refusedMoves[1].second;
    EXPECT_EQ(discarded.substr(0, discarded.find_last_of(L'\\')), appData / L"Marveth Quenda");
    EXPECT_FALSE(EndsWith(discarded, L".log") || EndsWith(discarded, L".old"))
        << std::string(discarded.begin(), discarded.end());
    EXPECT_NE(discarded, logPath);
    EXPECT_EQ(LogMessages(logPath), MessageList{L"=== start ==="});
    LogMessage(L"fresh");
    DestroyLogger();
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"fresh", L"==== end ===="}));
    EXPECT_EQ(ReadBytes(old), kOldLogBytes);
    ExpectOnlyLogAndOld();
}

// ---- The switch under the machine's root, read from the 64-bit registry view ----

namespace {

// The machine's "ShellExtLog" in one registry view while the object lives; what was there before
// (the value, and the keys above it that were missing) comes back when it goes. The test that uses
// it runs in a process of its own, never beside another test of the machine's product key.
class MachineSwitchInView {
public:
    explicit MachineSwitchInView(REGSAM view) : view_(view)
    {
        parentExisted_ = KeyExists(kParentKey);
        productExisted_ = KeyExists(kProductKeyPath);
        saved_ = ReadRaw();
    }
    ~MachineSwitchInView()
    {
        if (saved_) {
            WriteRaw(saved_->first, saved_->second);
        } else {
            Set(std::nullopt);
        }
        if (!productExisted_)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, view_, 0);
        if (!parentExisted_)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kParentKey, view_, 0);
    }
    MachineSwitchInView(const MachineSwitchInView&) = delete;
    MachineSwitchInView& operator=(const MachineSwitchInView&) = delete;

    // Stores the DWORD, or removes the value for none.
    bool Set(std::optional<DWORD> value)
    {
        if (value)
            return WriteRaw(REG_DWORD, DwordBytes(*value));
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_SET_VALUE | view_, &key) != ERROR_SUCCESS)
            return true;  // no key, no value
        const LONG status = RegDeleteValueW(key, kLogSwitchValueName);
        RegCloseKey(key);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    // The value's type and bytes in this view, none when it is missing.
    std::optional<std::pair<DWORD, std::string>> ReadRaw() const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_QUERY_VALUE | view_, &key) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD type = REG_NONE;
        DWORD size = 0;
        std::optional<std::pair<DWORD, std::string>> found;
        if (RegQueryValueExW(key, kLogSwitchValueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::string bytes(size, '\0');
            if (RegQueryValueExW(key, kLogSwitchValueName, nullptr, &type,
                                 reinterpret_cast<BYTE*>(&bytes[0]), &size) == ERROR_SUCCESS)
                found.emplace(type, bytes.substr(0, size));
        }
        RegCloseKey(key);
        return found;
    }

private:
    static constexpr wchar_t kParentKey[] = L"Software\\Marveth";

    bool KeyExists(const wchar_t* path) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view_, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    bool WriteRaw(DWORD type, const std::string& bytes)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE | view_, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        const LONG status = RegSetValueExW(key, kLogSwitchValueName, 0, type,
                                           reinterpret_cast<const BYTE*>(bytes.data()),
                                           static_cast<DWORD>(bytes.size()));
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }

    const REGSAM view_;
    bool parentExisted_ = false;
    bool productExisted_ = false;
    std::optional<std::pair<DWORD, std::string>> saved_;
};

// Whether this system keeps a 64-bit and a 32-bit registry view: a 64-bit process, or a 32-bit
// one under WOW64.
bool HasTwoRegistryViews()
{
    if (sizeof(void*) == 8)
        return true;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

class MachineLogSwitch : public LoggerTest {};

}  // namespace

// The x86 build, whose own view of the machine's keys is the 32-bit one, and the x64 build, whose
// own view is the 64-bit one, both take the switch from the 64-bit view and ignore the 32-bit one.
TEST_F(MachineLogSwitch, IsReadFromTheSixtyFourBitViewInBothBuilds)
{
    if (!HasTwoRegistryViews())
        GTEST_SKIP() << "a 32-bit Windows has a single registry view";
    MachineSwitchInView sixtyFour(KEY_WOW64_64KEY);
    MachineSwitchInView thirtyTwo(KEY_WOW64_32KEY);
    RegistryRoot = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(sixtyFour.Set(std::nullopt) && thirtyTwo.Set(std::nullopt));
    StartLogger();
    ASSERT_TRUE(LoggerInstance->IsEnabled());

    struct Case {
        const char* name;
        std::optional<DWORD> in64;  // none: no value in that view
        std::optional<DWORD> in32;
        bool on;
    };
    const Case cases[] = {
        {"0 in the 64-bit view only", 0, std::nullopt, false},
        {"0 in the 32-bit view only", std::nullopt, 0, true},
        {"1 in the 64-bit view, 0 in the 32-bit view", 1, 0, true},
        {"0 in the 64-bit view, 1 in the 32-bit view", 0, 1, false},
        {"in neither view", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sixtyFour.Set(c.in64) && thirtyTwo.Set(c.in32));
        // The views are apart: what one holds, the other does not see.
        ASSERT_EQ(thirtyTwo.ReadRaw().has_value(), c.in32.has_value());
        EXPECT_EQ(ReadLogSwitch() != 0, c.on);
        EXPECT_EQ(RefreshLogSwitch(), c.on);
        EXPECT_EQ(LoggerInstance->IsLogOpen(), c.on);
    }
    DestroyLogger();
    EXPECT_EQ(LogMessages(logPath), (MessageList{L"=== start ===", L"==== end ====", L"=== start ===",
                                                L"==== end ====", L"=== start ===", L"==== end ===="}));
}
