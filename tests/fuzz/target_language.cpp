// The language override file beside the host program and the report written beside it. An
// input chooses where the host program seems to lie (short, with blanks and accents, and paths
// at and beyond MAX_PATH, which the library cuts), the language, whether an earlier report is
// there, and the override file's bytes (or none). The whole language step runs as the first
// context menu runs it, through LoadLanguage. The texts and
// the report must be what the override rules give from the texts of the first run; each of the
// 308 texts is a valid wide text; nothing is written outside the test folder and nothing but
// the report is left behind. (The first run, which writes nothing, is made once per language.)

#include "tests/fuzz/fuzzing.h"
#include "tests/fuzz/importhooks.h"
#include "tests/fuzz/mutator.h"
#include "tests/support/tempfolder.h"

#include "common/modulehandle.h"
#include "common/uistrings.h"

#include <windows.h>

#include <array>
#include <memory>

namespace {

using Table = std::array<std::wstring, UiStringCount>;

constexpr uint8_t kNoOverride = 0x80;
constexpr uint8_t kEarlierReport = 0x40;
const char kEarlierReportBytes[] = "an earlier report";
const char kUnknownHeader[] = "*******\r\nList of unknown strings in the language file:\r\n*******\r\n";
const char kUntranslatedHeader[] = "*******\r\nList of strings not found in the language file:\r\n*******\r\n";

// The language codes an input can ask for: the user's, English, and some of the archive's.
const int32_t kLanguageCodes[] = {-1, 0, 0x7266, 0x4E43687A, 0x7572, 0x53456573, 0x52427470, 12345};

// The text of a language file: a UTF-8 byte-order mark selects UTF-8; anything else is read as
// UTF-8 too, and as the ANSI code page when nothing of it converts. It ends at its first NUL.
std::wstring DecodeLanguageText(const std::string& bytes)
{
    const bool mark = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const std::string body = (mark ? bytes.substr(3) : bytes) + '\0';
    const int count = static_cast<int>(body.size());
    int units = MultiByteToWideChar(CP_UTF8, 0, body.data(), count, nullptr, 0);
    std::wstring text;
    if (units > 0) {
        text.resize(static_cast<size_t>(units));
        MultiByteToWideChar(CP_UTF8, 0, body.data(), count, text.data(), units);
    } else {
        text.resize(body.size() + 1);
        units = MultiByteToWideChar(CP_ACP, 0, body.data(), count, text.data(), static_cast<int>(text.size()));
        text.resize(units > 0 ? static_cast<size_t>(units) : 0);
    }
    return text.substr(0, text.find(L'\0'));
}

std::wstring Unescape(const std::wstring& line)
{
    std::wstring out;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == L'\\' && i + 1 < line.size()) {
            const wchar_t c = line[i + 1];
            out += c == L'n' ? L'\n' : c == L'r' ? L'\r' : c;
            i += 2;
        } else if (line[i] == L'|' && i + 1 < line.size() && line[i + 1] == L'|') {
            out += L'\0';
            i += 2;
        } else {
            out += line[i++];
        }
    }
    return out;
}

std::wstring RawBuiltIn(uint32_t id)
{
    return std::wstring(BuiltInEntries.start[id], BuiltInEntries.length[id]);
}

// The raw built-in entries, made once.
const std::vector<std::wstring>& RawBuiltIns()
{
    static const std::vector<std::wstring> raws = [] {
        std::vector<std::wstring> all;
        for (uint32_t id = 0; id < UiStringCount; ++id)
            all.push_back(RawBuiltIn(id));
        return all;
    }();
    return raws;
}

// The report as the rules write it: sections under their headers, entries escaped.
class Report {
public:
    void Append(const char* header, const std::wstring& text)
    {
        if (last != header) {
            if (last)
                bytes += "\r\n\r\n";
            bytes += header;
            last = header;
        }
        bool other = false;
        unsigned lastOther = 0;
        for (const wchar_t unit : text) {
            if (unit == L'\0') {
                bytes += "||";
            } else if (unit == L'\r') {
                bytes += "\\r";
            } else if (unit == L'\n') {
                bytes += "\\n";
            } else {
                bytes += static_cast<char>(unit & 0xFF);
                other = true;
                lastOther = unit & 0xFF;
            }
        }
        if (text.empty() || !other || lastOther == 0x20 || lastOther == 0x09 || lastOther == 0)
            bytes += '*';
        bytes += "\r\n";
    }
    const std::string& Bytes() const { return bytes; }

private:
    std::string bytes;
    const char* last = nullptr;
};

// The override file applied to the texts as its rules say; answers the report.
std::string ApplyOverrideByRules(const std::string& file, Table& table)
{
    const std::wstring text = DecodeLanguageText(file);
    Report report;
    std::array<bool, UiStringCount> matched{};
    bool sourceExpected = true;
    int remembered = -1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(L"\r\n", at);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = Unescape(text.substr(at, end - at));
        at = text.find_first_not_of(L"\r\n", end);
        if (at == std::wstring::npos)
            at = text.size();
        if (line.empty()) {
            sourceExpected = true;
            continue;
        }
        if (line.back() == L'*')
            line.pop_back();
        if (sourceExpected) {
            remembered = -1;
            for (uint32_t id = 0; id < UiStringCount && remembered < 0; ++id) {
                if (!matched[id] && RawBuiltIns()[id] == line) {
                    matched[id] = true;
                    remembered = static_cast<int>(id);
                }
            }
            if (remembered < 0)
                report.Append(kUnknownHeader, line);
            sourceExpected = false;
        } else {
            if (remembered >= 0 && line != L"?")
                table[static_cast<size_t>(remembered)] = line.substr(0, line.find(L'\0'));
            sourceExpected = true;
        }
    }
    for (uint32_t id = 0; id < UiStringCount; ++id) {
        const std::wstring& raw = RawBuiltIns()[id];
        if (table[id].compare(0, std::wstring::npos, raw.c_str()) == 0)  // up to the first NUL of either
            report.Append(kUntranslatedHeader, raw);
    }
    return report.Bytes();
}

bool ValidWideText(const std::wstring& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t unit = text[i];
        if (unit == L'\0')
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::wstring Escaped(const std::wstring& raw)
{
    std::wstring out;
    for (const wchar_t unit : raw) {
        if (unit == L'\0')
            out += L"||";
        else if (unit == L'\n')
            out += L"\\n";
        else if (unit == L'\r')
            out += L"\\r";
        else if (unit == L'\\')
            out += L"\\\\";
        else
            out += unit;
    }
    return out;
}

std::string Utf8(const std::wstring& text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

class LanguageTarget final : public FuzzTarget {
public:
    const char* Name() const override { return "language"; }
    const char* Description() const override
    {
        return "the language override file beside the host program and its report, against the override rules";
    }

    void Setup() override
    {
        seeds = SeedInputs(Name());
        dictionary = {"\n", "\r\n", "\r", "\n\n", "\\", "\\n", "\\r", "||", "|", "*", "?", "%APPNAME%",
                      "%APPSHORTNAME%", "\xEF\xBB\xBF", "\xC3\xA9", "\xED\xA0\x80", "\xF0\x9F\x98\x80", "\xFF",
                      std::string(1, '\0'), " *", "\t"};
        folder = std::make_unique<TempFolder>();
        const std::wstring base = folder->Path();
        const std::wstring spaced = base + L"\\Program Files (x86)\\\u00DCn\u00EFcode \u00C4pp";
        FUZZ_CHECK(MakeFolders(spaced), "cannot make the host's folder");
        hosts.push_back(base + L"\\host.exe");
        hosts.push_back(spaced + L"\\explorer \u00E9.exe");
        // Paths of MAX_PATH - 1, MAX_PATH and more characters: the library cuts them at
        // MAX_PATH - 1, so the override and the report stand beside the cut path.
        for (const size_t length : {size_t{259}, size_t{260}, size_t{300}}) {
            const size_t name = length > base.size() + 1 ? length - base.size() - 1 : 1;
            hosts.push_back(base + L"\\" + std::wstring(name - 4, L'h') + L".exe");
        }
        PrepareBuiltInStrings();
        RawBuiltIns();
        ModuleHandle = GetModuleHandleW(nullptr);  // the language archive is this program's resource
        FileWriteWatch::Install();
        // Without an override file: nothing is written, and the texts are those the override
        // starts from, for each language.
        for (size_t choice = 0; choice < 8; ++choice) {
            LoadBuiltInStrings();
            FileWriteWatch::Start(hosts[0]);
            LoadLanguage(kLanguageCodes[choice]);
            const std::vector<std::wstring> quiet = FileWriteWatch::Stop();
            FUZZ_CHECK(quiet.empty(), "without an override file, \"" + Printable(quiet.front()) + "\" was written");
            withoutOverride[choice] = std::make_unique<Table>(UiStringTable);
        }
        // The library's tables and its memory of the report's last header take their storage
        // on first use.
        Run(std::string("\x00\x02", 2) + "Cancel receiving\nx\nunknown\ny\n");
    }

    void Teardown() override
    {
        folder.reset();
        for (std::unique_ptr<Table>& table : withoutOverride)
            table.reset();
    }

    long HeldHeapBlocks() const override
    {
        long held = 0;
        for (const std::wstring& text : UiStringTable)
            held += text.capacity() > std::wstring().capacity() ? 1 : 0;
        return held;
    }

    std::string Generate(Rng& rng) override
    {
        const MutationSource source{&seeds, &dictionary, size_t{1} << 18};
        std::string bytes = rng.Pick(seeds);
        for (uint64_t n = rng.OneIn(8) ? 0 : 1 + rng.SkewedBelow(10); n > 0; --n) {
            if (rng.OneIn(3)) {
                // A built-in text as a source line, with a translation or "?" behind it.
                const auto id = static_cast<uint32_t>(rng.Below(UiStringCount));
                std::string pair = Utf8(Escaped(RawBuiltIn(id))) + (rng.OneIn(4) ? "*" : "") + "\n";
                pair += rng.OneIn(4) ? std::string("?") : std::string("translated ") + std::to_string(id);
                pair += rng.OneIn(5) ? "\r\n" : "\n";
                size_t at = static_cast<size_t>(rng.Below(bytes.size() + 1));
                const size_t lineStart = bytes.rfind('\n', at);
                at = lineStart == std::string::npos ? 0 : lineStart + 1;
                bytes.insert(at, pair);
            } else {
                MutateBytesOnce(bytes, rng, source);
            }
        }
        uint8_t flags = static_cast<uint8_t>(rng.Below(hosts.size()) | rng.Below(8) << 3);
        if (rng.OneIn(10))
            flags |= kNoOverride;
        if (rng.OneIn(4))
            flags |= kEarlierReport;
        return std::string(1, static_cast<char>(flags)) + bytes;
    }

    void Run(const std::string& input) override
    {
        if (input.empty())
            return;
        const auto flags = static_cast<uint8_t>(input[0]);
        const std::wstring& host = hosts[(flags & 7) % hosts.size()];
        const int32_t code = kLanguageCodes[(flags >> 3) & 7];
        const bool withOverride = !(flags & kNoOverride);
        const std::string file = input.substr(1);
        const std::wstring seen = host.substr(0, MAX_PATH - 1);
        const std::wstring overridePath = seen + L".lang.txt";
        const std::wstring reportPath = seen + L".log";
        const std::wstring hostFolder = host.substr(0, host.rfind(L'\\'));

        for (const std::wstring& other : hosts) {
            const std::wstring cut = other.substr(0, MAX_PATH - 1);
            DeleteFileW((cut + L".lang.txt").c_str());
            DeleteFileW((cut + L".log").c_str());
        }
        if (flags & kEarlierReport)
            FUZZ_CHECK(WriteBytes(reportPath, kEarlierReportBytes), "cannot write the earlier report");

        Table expected = *withoutOverride[(flags >> 3) & 7];
        if (withOverride)
            FUZZ_CHECK(WriteBytes(overridePath, file), "cannot write the override file");
        LoadBuiltInStrings();
        FileWriteWatch::Start(host);
        LoadLanguage(code);
        const std::vector<std::wstring> writes = FileWriteWatch::Stop();

        const std::string report = withOverride ? ApplyOverrideByRules(file, expected) : std::string();
        for (uint32_t id = 0; id < UiStringCount; ++id) {
            const std::wstring& text = UiStringTable[id];
            FUZZ_CHECK(ValidWideText(text), "text " + std::to_string(id) + " is no valid wide text: \"" + Printable(text) + "\"");
            FUZZ_CHECK(text == expected[id], "text " + std::to_string(id) + " is \"" + Printable(text) + "\", the rules give \"" +
                                            Printable(expected[id]) + "\"");
        }

        const std::string written = ReadBytes(reportPath);
        const std::string expectedReport = !report.empty() ? report : (flags & kEarlierReport) ? kEarlierReportBytes : "";
        FUZZ_CHECK(written == expectedReport, "the report is \"" + Printable(written) + "\", the rules give \"" +
                                             Printable(expectedReport) + "\"");

        const std::wstring inside = folder->Path() + L"\\";
        for (const std::wstring& path : writes)
            FUZZ_CHECK(CompareStringOrdinal(path.c_str(), static_cast<int>(inside.size()), inside.c_str(),
                                       static_cast<int>(inside.size()), TRUE) == CSTR_EQUAL && path.size() > inside.size(),
                  "written outside the test folder: \"" + Printable(path) + "\"");
        CheckLeftBehind(hostFolder, {overridePath, reportPath});
    }

private:
    // The host's folder holds nothing but the given files (and folders).
    static void CheckLeftBehind(const std::wstring& folder, const std::vector<std::wstring>& allowed)
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::wstring path = folder + L"\\" + found.cFileName;
            bool known = false;
            for (const std::wstring& name : allowed)
                known = known || CompareStringOrdinal(path.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
            if (!known) {
                FindClose(search);
                FUZZ_CHECK(false, "left behind: \"" + Printable(path) + "\"");
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }

    std::vector<std::string> seeds;
    std::vector<std::string> dictionary;
    std::unique_ptr<TempFolder> folder;
    std::vector<std::wstring> hosts;
    std::array<std::unique_ptr<Table>, 8> withoutOverride;  // by language choice
};

LanguageTarget target;
TargetRegistration registration(target);

}  // namespace
