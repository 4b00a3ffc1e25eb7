#pragma once
// The UI string table: the product's 308 texts, built-in English first, replaced by the
// translation of the user's language from the language archive, then by single texts of an
// override file beside the host program (with a report of what it failed to match).
//
// The table, the built-in entries and the language list are process-wide. They are filled on
// one thread before anybody reads them and then only read, without locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytebuffer.h"

class ZipReader;

constexpr uint32_t UiStringCount = 308;

// Ids of the texts that the shell extensions show.
enum UiStringId : uint32_t {
    UiStringUnitBytes = 0,
    UiStringUnitExabytes = 1,
    UiStringUnitGigabytes = 2,
    UiStringUnitKilobytes = 3,
    UiStringUnitMegabytes = 4,
    UiStringUnitPetabytes = 5,
    UiStringUnitTerabytes = 6,
    UiStringLanguageErrorNotice = 190,
    UiStringCancelReceiving = 258,
    UiStringRemoveFromAllDevices = 259,
    UiStringRemoveFromThisDevice = 260,
    UiStringShareWithApp = 261,
    UiStringQuendaToThisDevice = 262,
};

// The built-in English texts: the 308 entries in id order, each ended by a NUL, then three more
// NULs. A byte 0x01 inside an entry stands for a NUL that belongs to it.
constexpr size_t BuiltInStringsSize = 12515;
extern const char BuiltInStrings[BuiltInStringsSize];

// The raw built-in entries (placeholders kept), against which language files are matched.
struct BuiltInEntryTable {
    std::vector<wchar_t> text;                         // the widened block, 0x01 turned into NUL
    std::array<const wchar_t*, UiStringCount> start{};  // each entry's first unit in text
    std::array<uint16_t, UiStringCount> length{};      // units before the terminator, inner NULs included
};
extern BuiltInEntryTable BuiltInEntries;

// The texts in use; none holds a NUL.
extern std::array<std::wstring, UiStringCount> UiStringTable;

// One language that the archive offers.
struct LanguageEntry {
    char name[32];         // UTF-8, at most 31 bytes
    int32_t code;          // packed code letters, -1 when the entry name gives none
    std::wstring zipEntry; // empty for the built-in English
};
extern std::vector<LanguageEntry> LanguageList;

constexpr uint32_t LanguageNotFound = 0xFFFFFFFF;

// Widens and splits BuiltInStrings into BuiltInEntries, then LoadBuiltInStrings.
void PrepareBuiltInStrings();
// The split alone, over the already widened BuiltInEntries.text.
void SplitBuiltInStrings();
// Sets every table text to its built-in text, placeholders expanded.
void LoadBuiltInStrings();
// Replaces every "%APPNAME%" and "%APPSHORTNAME%" by the product's names.
void ExpandAppNames(std::wstring& text);

// Chooses and applies the UI language: a negative code asks for the user's language.
void LoadLanguage(int32_t code);
// The full code (language and country) and the language-only code of the user's UI language.
void DetectUiLanguage(int32_t& fullCode, int32_t& languageCode);

void BuildLanguageList(const ZipReader& reader);
void ParseLanguageEntryName(LanguageEntry& entry, const char* utf8Name);
// Packs the letters up to the first '.' or the end; -1 for a null or empty text.
int32_t PackLanguageCode(const char* letters);
bool CompareLanguageNames(const LanguageEntry& first, const LanguageEntry& second);
uint32_t FindLanguageByCode(int32_t code);

// The entry decoded to a heap wide text (free it with free); empty when it cannot be read,
// null only when memory runs out.
wchar_t* ReadZipText(ZipReader& reader, const std::wstring& entryName);
// Applies the language file's lines against the lines of "english.txt" at the same position.
void ApplyLanguageFile(ZipReader& reader, const std::wstring& entryName);
// Applies "<host executable>.lang.txt", if present.
void ApplyHostLanguageOverride();
// Applies an override file of source and translation lines and writes the report of unknown
// and untranslated texts to "<host executable>.log".
void ApplyLanguageOverrideFile(const wchar_t* path);

// Cuts the line at cursor out of the text in place, decodes its escapes and advances the
// cursor past the line break; length receives the decoded units, inner NULs included.
std::wstring NextLanguageLine(wchar_t*& cursor, uint32_t& length);
// Decodes the escapes of a NUL-terminated line in place; answers the position of the new NUL.
wchar_t* UnescapeLanguageLine(wchar_t* line);
// Appends one report entry under header, writing the header first when it changes.
void AppendLanguageLog(ByteBuffer& report, const char* header, const wchar_t* text, int32_t count);

extern const char UnknownStringsHeader[];
extern const char UntranslatedStringsHeader[];

const wchar_t* GetLanguageErrorNotice();
// The text of an id; the empty text for an id outside the table.
const wchar_t* GetUiString(uint32_t id);
