#include "common/uistrings.h"

#include "common/fileutil.h"
#include "common/langzip.h"
#include "common/textconv.h"
#include "common/utilexternal.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <exception>

BuiltInEntryTable BuiltInEntries;
std::array<std::wstring, UiStringCount> UiStringTable;
std::vector<LanguageEntry> LanguageList;

const char UnknownStringsHeader[] = "*******\r\nList of unknown strings in the language file:\r\n*******\r\n";
const char UntranslatedStringsHeader[] = "*******\r\nList of strings not found in the language file:\r\n*******\r\n";

namespace {

constexpr const wchar_t* ProductName = L"Marveth Quenda";
constexpr const wchar_t* ProductShortName = L"Quenda";
constexpr const wchar_t* EnglishFileEntry = L"english.txt";
constexpr const wchar_t* OverrideFileSuffix = L".lang.txt";
constexpr const wchar_t* ReportFileSuffix = L".log";

// The header that the report entries were last written under.
std::string LastReportHeader;

void ReplaceAll(std::wstring& text, const std::wstring& placeholder, const std::wstring& name)
{
    size_t position = text.find(placeholder);
    while (position != std::wstring::npos) {
        text.replace(position, placeholder.size(), name);
        position = text.find(placeholder, position + name.size());
    }
}

// Decodes language-file bytes followed by a NUL at bytes[count]: a UTF-8 byte-order mark is
// skipped; anything else is taken as UTF-8 too (code page 0).
wchar_t* DecodeLanguageBytes(const char* bytes, size_t count)
{
    if (count >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        return DecodeText(CP_UTF8, bytes + 3, count - 3 + 1);
    return DecodeText(0, bytes, count + 1);
}

// Finds the end of the line at cursor (the first CR, LF or NUL) and moves the cursor past the
// run of CR and LF behind it; answers the line's end.
wchar_t* CutLanguageLine(wchar_t*& cursor)
{
    wchar_t* end = cursor;
    while (*end && *end != L'\r' && *end != L'\n')
        ++end;
    cursor = end;
    while (*cursor == L'\r' || *cursor == L'\n')
        ++cursor;
    return end;
}

// The lowest id not yet matched whose raw built-in entry has exactly these units.
int FindUnmatchedBuiltIn(const wchar_t* units, size_t count, const bool* matched, uint32_t from = 0)
{
    if (count == 0)
        return -1;  // no entry is empty
    for (uint32_t id = from; id < UiStringCount; ++id) {
        if (!matched[id] && BuiltInEntries.length[id] == count &&
            std::wmemcmp(units, BuiltInEntries.start[id], count) == 0)
            return static_cast<int>(id);
    }
    return -1;
}

// The host program's executable path, read into a buffer of MAX_PATH characters (a longer
// path is cut there); empty when it cannot be read.
std::wstring HostExecutablePath()
{
    wchar_t buffer[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, buffer, MAX_PATH) == 0)
        return std::wstring();
    buffer[MAX_PATH - 1] = 0;
    return buffer;
}

uint32_t ByteAt(const std::string& text, size_t index)
{
    return index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
}

}  // namespace

void PrepareBuiltInStrings()
{
    std::vector<wchar_t>& text = BuiltInEntries.text;
    text.resize(BuiltInStringsSize);
    for (size_t i = 0; i < BuiltInStringsSize; ++i)
        text[i] = static_cast<unsigned char>(BuiltInStrings[i]);
    SplitBuiltInStrings();
    LoadBuiltInStrings();
}

void SplitBuiltInStrings()
{
    std::vector<wchar_t>& text = BuiltInEntries.text;
    const size_t size = text.size();
    size_t position = 0;
    for (uint32_t id = 0; id < UiStringCount; ++id) {
        if (position >= size) {
            // A block that ends early leaves the remaining ids on its last unit, a NUL.
            BuiltInEntries.start[id] = size && text[size - 1] == 0 ? &text[size - 1] : nullptr;
            BuiltInEntries.length[id] = 0;
            continue;
        }
        BuiltInEntries.start[id] = &text[position];
        size_t units = 0;
        while (position < size && text[position] != 0) {
            if (text[position] == 1)
                text[position] = 0;
            ++position;
            ++units;
        }
        BuiltInEntries.length[id] = static_cast<uint16_t>(units);
        ++position;  // the terminator
    }
}

void LoadBuiltInStrings()
{
    for (uint32_t id = 0; id < UiStringCount; ++id) {
        const wchar_t* start = BuiltInEntries.start[id];
        UiStringTable[id] = start ? start : L"";
        ExpandAppNames(UiStringTable[id]);
    }
}

void ExpandAppNames(std::wstring& text)
{
    ReplaceAll(text, L"%APPNAME%", ProductName);
    ReplaceAll(text, L"%APPSHORTNAME%", ProductShortName);
}

void DetectUiLanguage(int32_t& fullCode, int32_t& languageCode)
{
    const std::string language = WideToUtf8(GetUiLanguageName());
    const std::string country = WideToUtf8(GetUiCountryName());
    const uint32_t languageOnly = ByteAt(language, 0) | ByteAt(language, 1) << 8;
    languageCode = static_cast<int32_t>(languageOnly);
    fullCode = static_cast<int32_t>(languageOnly | ByteAt(country, 0) << 16 | ByteAt(country, 1) << 24);
}

int32_t PackLanguageCode(const char* letters)
{
    if (!letters || !*letters)
        return -1;
    uint32_t code = 0;
    for (uint32_t i = 0; letters[i] && letters[i] != '.'; ++i)
        code += static_cast<uint32_t>(static_cast<unsigned char>(letters[i])) << (8 * i % 32);
    return static_cast<int32_t>(code);
}

void ParseLanguageEntryName(LanguageEntry& entry, const char* utf8Name)
{
    const char* bang = std::strchr(utf8Name, '!');
    const size_t nameBytes = std::min<size_t>(bang ? static_cast<size_t>(bang - utf8Name) : std::strlen(utf8Name),
                                              sizeof entry.name - 1);
    std::memcpy(entry.name, utf8Name, nameBytes);
    entry.name[nameBytes] = 0;
    entry.code = bang && bang[1] ? PackLanguageCode(bang + 1) : -1;
}

bool CompareLanguageNames(const LanguageEntry& first, const LanguageEntry& second)
{
    return std::strcmp(first.name, second.name) < 0;  // strcmp compares bytes as unsigned
}

void BuildLanguageList(const ZipReader& reader)
{
    LanguageList.clear();
    LanguageEntry english{};
    std::strcpy(english.name, "English");
    english.code = 0;
    LanguageList.push_back(english);

    for (const std::wstring& entryName : reader.entries) {
        if (entryName.find(L'!') == std::wstring::npos)
            continue;
        LanguageEntry entry{};
        entry.zipEntry = entryName;
        ParseLanguageEntryName(entry, WideToUtf8(entryName).c_str());
        LanguageList.push_back(std::move(entry));
    }
    std::sort(LanguageList.begin(), LanguageList.end(), CompareLanguageNames);
}

uint32_t FindLanguageByCode(int32_t code)
{
    for (size_t i = 0; i < LanguageList.size(); ++i) {
        if (LanguageList[i].code == code)
            return static_cast<uint32_t>(i);
    }
    return LanguageNotFound;
}

void LoadLanguage(int32_t code)
{
    try {
        int32_t fullCode = code;
        int32_t languageCode = code;
        if (code < 0)
            DetectUiLanguage(fullCode, languageCode);

        auto resource = std::make_shared<ResourceData>();
        ZipReader reader;
        ListZipEntries(reader, resource);
        BuildLanguageList(reader);

        uint32_t index = FindLanguageByCode(fullCode);
        if (index == LanguageNotFound)
            index = FindLanguageByCode(languageCode);
        if (index != LanguageNotFound && !LanguageList[index].zipEntry.empty())
            ApplyLanguageFile(reader, LanguageList[index].zipEntry);
        else
            LoadBuiltInStrings();

        ApplyHostLanguageOverride();
    } catch (const std::exception&) {
        // Out of memory: the table keeps what it holds; nothing is reported to the caller.
    }
}

wchar_t* ReadZipText(ZipReader& reader, const std::wstring& entryName)
{
    try {
        std::vector<uint8_t> bytes;
        ReadZipEntry(reader, entryName, bytes);
        const size_t count = bytes.size();
        bytes.push_back(0);
        return DecodeLanguageBytes(reinterpret_cast<const char*>(bytes.data()), count);
    } catch (const std::exception&) {
        return nullptr;  // no memory for the terminated copy
    }
}

std::wstring NextLanguageLine(wchar_t*& cursor, uint32_t& length)
{
    wchar_t* line = cursor;
    wchar_t* end = CutLanguageLine(cursor);
    if (end > line && end[-1] == L'*')
        --end;
    *end = 0;
    length = static_cast<uint32_t>(UnescapeLanguageLine(line) - line);
    return line;
}

wchar_t* UnescapeLanguageLine(wchar_t* line)
{
    const wchar_t* read = line;
    wchar_t* write = line;
    while (*read) {
        if (read[0] == L'\\' && read[1]) {
            const wchar_t escaped = read[1];
            *write++ = escaped == L'n' ? L'\n' : escaped == L'r' ? L'\r' : escaped;
            read += 2;
        } else if (read[0] == L'|' && read[1] == L'|') {
            *write++ = 0;
            read += 2;
        } else {
            *write++ = *read++;  // a backslash that ends the line stays as it is
        }
    }
    *write = 0;
    return write;
}

void ApplyLanguageFile(ZipReader& reader, const std::wstring& entryName)
{
    HeapWideText translation(ReadZipText(reader, entryName));
    HeapWideText english(ReadZipText(reader, EnglishFileEntry));
    if (!translation || !english)
        return;

    bool matched[UiStringCount] = {};
    wchar_t* translationCursor = translation.get();
    wchar_t* englishCursor = english.get();
    while (*translationCursor && *englishCursor) {
        uint32_t translatedLength = 0;
        std::wstring translated = NextLanguageLine(translationCursor, translatedLength);
        ExpandAppNames(translated);

        wchar_t* englishLine = englishCursor;
        uint32_t englishLength = 0;
        NextLanguageLine(englishCursor, englishLength);
        // One English line translates every still unmatched id with an equal built-in text.
        for (int id = FindUnmatchedBuiltIn(englishLine, englishLength, matched); id >= 0;
             id = FindUnmatchedBuiltIn(englishLine, englishLength, matched, id + 1)) {
            matched[id] = true;
            UiStringTable[id] = translated;
        }
    }
}

void ApplyHostLanguageOverride()
{
    const std::wstring executable = HostExecutablePath();
    if (executable.empty())
        return;
    ApplyLanguageOverrideFile((executable + OverrideFileSuffix).c_str());
}

void ApplyLanguageOverrideFile(const wchar_t* path)
{
    HeapWideText text;
    {
        uint64_t size = 0;
        HeapNarrowText bytes(static_cast<char*>(ReadWholeFile(path, &size)));
        if (!bytes)
            return;
        text.reset(DecodeLanguageBytes(bytes.get(), static_cast<size_t>(size)));
    }
    if (!text)
        return;

    ByteBuffer report;
    bool matched[UiStringCount] = {};
    bool sourceExpected = true;
    int rememberedId = -1;
    wchar_t* cursor = text.get();
    while (*cursor) {
        wchar_t* line = cursor;
        *CutLanguageLine(cursor) = 0;
        size_t length = static_cast<size_t>(UnescapeLanguageLine(line) - line);
        if (length == 0) {
            sourceExpected = true;
            continue;
        }
        if (line[length - 1] == L'*')
            line[--length] = 0;

        if (sourceExpected) {
            rememberedId = FindUnmatchedBuiltIn(line, length, matched);
            if (rememberedId >= 0)
                matched[rememberedId] = true;
            else
                AppendLanguageLog(report, UnknownStringsHeader, line, static_cast<int32_t>(length));
            sourceExpected = false;
        } else {
            if (rememberedId >= 0 && !(length == 1 && line[0] == L'?'))
                UiStringTable[rememberedId] = line;  // as written, up to its first NUL
            sourceExpected = true;
        }
    }

    for (uint32_t id = 0; id < UiStringCount; ++id) {
        const wchar_t* builtIn = BuiltInEntries.start[id];
        if (builtIn && std::wcscmp(UiStringTable[id].c_str(), builtIn) == 0)
            AppendLanguageLog(report, UntranslatedStringsHeader, builtIn, BuiltInEntries.length[id]);
    }

    if (report.length) {
        const std::wstring executable = HostExecutablePath();
        if (!executable.empty())
            WriteFileSafely((executable + ReportFileSuffix).c_str(), report.data, static_cast<uint32_t>(report.length));
    }
}

void AppendLanguageLog(ByteBuffer& report, const char* header, const wchar_t* text, int32_t count)
{
    // A report that is still empty has no header yet, whatever an earlier report ended with.
    if (report.length == 0)
        LastReportHeader.clear();
    if (LastReportHeader != header) {
        if (!LastReportHeader.empty())
            report.Append("\r\n\r\n", 4, 1);
        report.Append(header, std::strlen(header), 1);
        LastReportHeader = header;
    }

    bool wroteOther = false;
    unsigned lastOtherByte = 0;
    for (int32_t i = 0; i < count; ++i) {
        const wchar_t unit = text[i];
        if (unit == 0) {
            report.Append("||", 2, 1);
        } else if (unit == L'\r') {
            report.Append("\\r", 2, 1);
        } else if (unit == L'\n') {
            report.Append("\\n", 2, 1);
        } else {
            const char byte = static_cast<char>(unit & 0xFF);
            report.Append(&byte, 1, 1);
            wroteOther = true;
            lastOtherByte = static_cast<unsigned char>(byte);
        }
    }
    // A '*' keeps trailing blanks (and an entry of nothing visible) readable.
    if (count <= 0 || !wroteOther || lastOtherByte == 0x20 || lastOtherByte == 0x09 || lastOtherByte == 0x00)
        report.Append("*", 1, 1);
    report.Append("\r\n", 2, 1);
}

const wchar_t* GetLanguageErrorNotice()
{
    return UiStringTable[UiStringLanguageErrorNotice].c_str();
}

const wchar_t* GetUiString(uint32_t id)
{
    return id < UiStringCount ? UiStringTable[id].c_str() : L"";
}
