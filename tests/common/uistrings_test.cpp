/*
 * Checks how the table of user-interface texts is built and then changed by language files.
 * PrepareBuiltInStrings splits one packed English block into raw entries and expands them into
 * UiStringTable; ApplyLanguageFile and ApplyLanguageOverrideFile then replace texts whose English
 * source line matches, and LoadLanguage chains these steps for one language code. The tables and
 * LanguageList are global, so the tests that apply a language file call PrepareBuiltInStrings
 * first, or texts of an earlier test would carry over. The override file and the report lie at
 * fixed paths beside the test program, so tests that may touch them hold a HostFilesScope.
 */
#include "common/uistrings.h"

#include "common/langzip.h"
#include "common/textconv.h"
#include "tests/support/heapcount.h"
#include "tests/support/modulehandlescope.h"
#include "tests/support/tempfolder.h"
#include "tests/support/zipbuilder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

std::wstring HostExecutable()
{
    // The zeroed buffer makes a failed call return an empty string instead of stray characters.
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return buffer;
}

// The override file and the report beside the test program, removed before and after a test.
class HostFilesScope {
public:
    // The two path members have default initialisers, so they are set before this body runs, and
    // the destructor body runs before they are destroyed. Remove can therefore rely on both.
    HostFilesScope() { Remove(); }
    ~HostFilesScope() { Remove(); }
    // A copy would delete the files in its own destructor while the first scope is still using
    // them.
    HostFilesScope(const HostFilesScope&) = delete;
    HostFilesScope& operator=(const HostFilesScope&) = delete;

    // The suffix is added to the full program name with its extension, so a program x.exe reads
    // x.exe.lang.txt.
    const std::wstring overridePath = HostExecutable() + L".lang.txt";
    const std::wstring reportPath = HostExecutable() + L".log";

private:
    // The results of the deletions are ignored because a file that does not exist is the normal
    // case here.
    void Remove()
    {
        DeleteFileW(overridePath.c_str());
        DeleteFileW(reportPath.c_str());
    }
};

// Builds the string from the stored length instead of stopping at a NUL, so entry 10 comes back
// with its inner NULs. It reads the entries as PrepareBuiltInStrings leaves them and does not
// check the id, which must be below UiStringCount.
std::wstring RawBuiltIn(uint32_t id)
{
    return std::wstring(BuiltInEntries.start[id], BuiltInEntries.length[id]);
}

// Packs up to four letters with the first one in the lowest byte: "fr" is 0x66 | 0x72 << 8 =
// 0x7266. An empty string gives 0, unlike PackLanguageCode, which gives -1. A fifth letter would
// shift by 32 bits, which is undefined, so longer inputs need a literal value instead.
int32_t Letters(const char* letters)
{
    uint32_t code = 0;
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the letters
    // already packed.
    for (int i = 0; letters[i]; ++i)
        code |= static_cast<uint32_t>(static_cast<unsigned char>(letters[i])) << (8 * i);
    return static_cast<int32_t>(code);
}

// Compares whole texts of the expanded table, so a text containing a placeholder has to be given
// in its expanded form.
size_t CountIdsWithText(const std::wstring& text)
{
    return static_cast<size_t>(std::count(UiStringTable.begin(), UiStringTable.end(), text));
}

// A reader over an archive of the test's own making.
struct TestArchive {
    explicit TestArchive(const ZipTestArchive& archive)
    {
        ListZipEntries(reader, std::make_shared<ByteVectorData>(archive.Build()));
    }
    ZipReader reader;
};

// A stored translation entry that records 0x90000000 bytes but holds a few: more than x86 can
// hold in a vector (length_error); x64 would be granted it, so the tests refuse requests of that
// size there (bad_alloc) with a HeapRequestLimit.
ZipTestEntry UnholdableEntry(const std::string& name)
{
    ZipTestEntry entry;
    entry.name = name;
    // This is a usable translation line on purpose: if the entry were read in spite of its
    // recorded size, a text would change and the tests would notice.
    entry.content = "Von hier entfernen\n";
    entry.method = ZipTestEntry::Method::Stored;
    // 0x90000000 is 2,415,919,104, above the 2,147,483,647 bytes that a 32-bit vector can be asked
    // for.
    entry.recordedSize = 0x90000000;
    return entry;
}
// 256 MiB, which leaves ample room for ordinary requests and is far below the size that
// UnholdableEntry records.
constexpr size_t kHeapLimit = 256u << 20;

// A copy of the test program whose only resource is the given language archive, loaded as a
// data file so that ModuleHandle can point at it.
class LanguageArchiveModule {
public:
    // Each failing step leaves module_ null, since a constructor has no result to return. A test
    // must therefore check Handle() before using it.
    explicit LanguageArchiveModule(const std::vector<uint8_t>& archive)
    {
        const std::wstring path = folder_ / L"languages.dll";
        if (!CopyFileW(HostExecutable().c_str(), path.c_str(), FALSE))
            return;
        // TRUE drops the resources copied from the test program. With FALSE its own language
        // archive would stay in the file and the new one would not be the only resource.
        HANDLE update = BeginUpdateResourceW(path.c_str(), TRUE);
        if (!update)
            return;
        // UpdateResourceW takes a non-const pointer although it only reads the data, hence the
        // const_cast.
        const bool updated =
            UpdateResourceW(update, LanguageZipResourceType, MAKEINTRESOURCEW(LanguageZipResourceId),
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<uint8_t*>(archive.data()),
                            static_cast<DWORD>(archive.size()));
        // The call has to run even after a failed update, because it is what closes the update
        // handle; its second argument then discards the changes. The module is loaded only if both
        // the update and the write succeeded.
        if (EndUpdateResourceW(update, !updated) && updated)
            module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    // This body runs before folder_ is destroyed, so the file is no longer loaded when its folder
    // goes away.
    ~LanguageArchiveModule()
    {
        if (module_)
            FreeLibrary(module_);
    }
    // A copy would hold the same handle and free it a second time.
    LanguageArchiveModule(const LanguageArchiveModule&) = delete;
    LanguageArchiveModule& operator=(const LanguageArchiveModule&) = delete;

    HMODULE Handle() const { return module_; }

private:
    TempFolder folder_;
    HMODULE module_ = nullptr;
};

// The lines of a language text as ApplyLanguageFile cuts them.
std::vector<std::wstring> LanguageLines(wchar_t* text)
{
    // NextLanguageLine decodes in place, so the buffer is changed by this call and cannot be cut
    // into lines a second time.
    std::vector<std::wstring> lines;
    wchar_t* cursor = text;
    while (*cursor) {
        // The start has to be kept because the call moves the cursor on to the next line.
        wchar_t* start = cursor;
        uint32_t length = 0;
        NextLanguageLine(cursor, length);
        // The explicit length keeps inner NULs, which a plain conversion from the pointer would
        // cut off.
        lines.emplace_back(start, length);
    }
    return lines;
}

// The printf conversions and product-name placeholders of a text, in order.
std::vector<std::wstring> FormatTokens(const std::wstring& text)
{
    static const std::wstring placeholders[] = {L"%APPNAME%", L"%APPSHORTNAME%"};
    std::vector<std::wstring> tokens;
    size_t at = 0;
    while ((at = text.find(L'%', at)) != std::wstring::npos) {
        // Placeholders are tried before conversions. Otherwise "%APPNAME%" would be taken as the
        // conversion "%A", and its closing percent sign would start another token.
        const auto placeholder = std::find_if(std::begin(placeholders), std::end(placeholders),
                                              [&](const std::wstring& p) { return text.compare(at, p.size(), p) == 0; });
        size_t end = at + 1;
        if (placeholder != std::end(placeholders)) {
            end = at + placeholder->size();
        } else {
            // Steps over flags, width, precision and length letters up to the conversion letter:
            // in "%5.1f MB" end moves from 1 to 4 and the token becomes "%5.1f". The test for a
            // nonzero character is needed because wcschr also finds the terminator, so an inner
            // NUL would pass as a modifier.
            while (end < text.size() && text[end] && std::wcschr(L"-+ #0123456789.lL", text[end]))
                ++end;
            // Takes in the conversion letter but stays within the text: for "50%" end would be 4,
            // and the limit brings it back to 3. In "%%" the second sign is the letter, so the
            // pair makes one token.
            end = std::min(end + 1, text.size());
        }
        tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    return tokens;
}

std::string ReportOf(const HostFilesScope& files)
{
    return ReadBytes(files.reportPath);
}

// Resumes one character after each match, so overlapping matches count. The tests need this: in
// "\r\nCancel\r\nCancel\r\n" the middle line break closes the first match and opens the second,
// and the result is 2.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Escapes a built-in entry as a line of an override file.
std::string OverrideLine(uint32_t id)
{
    // Reverses the decoding of NextLanguageLine so that the line read back equals the raw entry.
    // The narrowing to char loses nothing because the built-in entries are ASCII.
    std::string line;
    for (uint16_t i = 0; i < BuiltInEntries.length[id]; ++i) {
        const wchar_t unit = BuiltInEntries.start[id][i];
        if (unit == 0)
            line += "||";
        else if (unit == L'\n')
            line += "\\n";
        else if (unit == L'\\')
            line += "\\\\";
        else
            line += static_cast<char>(unit);
    }
    // The reader removes one closing asterisk. A text ending in an asterisk would lose it without
    // this addition, and a closing blank gets the same visible end mark that AppendLanguageLog
    // writes, as in "Download speed: *".
    if (!line.empty() && (line.back() == ' ' || line.back() == '*'))
        line += '*';
    return line;
}

// Looks at the raw entry because the placeholders are already replaced in UiStringTable.
bool HasPlaceholder(uint32_t id)
{
    const std::wstring raw = RawBuiltIn(id);
    return raw.find(L"%APPNAME%") != std::wstring::npos || raw.find(L"%APPSHORTNAME%") != std::wstring::npos;
}

// The texts expected for one language, after the placeholders have been replaced. The letters are
// the code in the archive's entry name, ready for Letters().
struct LanguageTexts {
    const char* letters;
    const wchar_t* cancelReceiving;
    const wchar_t* removeFromAllDevices;
    const wchar_t* removeFromThisDevice;
    const wchar_t* shareWith;
    const wchar_t* quendaToThisDevice;
    const wchar_t* units[6];  // ids 1 to 6: EB, GB, kB, MB, PB, TB
};

// The raw entry "Share with %APPNAME%" appears here in its expanded form, since ExpectLanguage
// compares with the expanded table.
const LanguageTexts English = {
    "", L"Cancel receiving", L"Remove from all devices", L"Remove from this device",
    L"Share with Marveth Quenda", L"Quenda to this device", {L"EB", L"GB", L"kB", L"MB", L"PB", L"TB"}};

// UiLanguageDetection picks rows 0, 2 and 3 by index, so new languages belong at the end, or those
// indexes must be changed as well.
const LanguageTexts ShippedLanguages[] = {
    {"zhCN", L"\u53D6\u6D88\u63A5\u6536", L"\u4ECE\u6240\u6709\u8BBE\u5907\u4E2D\u79FB\u9664",
     L"\u4ECE\u6B64\u8BBE\u5907\u4E2D\u79FB\u9664", L"\u4F7F\u7528 Marveth Quenda \u5171\u4EAB",
     L"Quenda \u5230\u6B64\u8BBE\u5907", {L"EB", L"GB", L"KB", L"MB", L"PB", L"TB"}},
    {"nl", L"Ontvangen annuleren", L"Verwijderen van alle apparaten", L"Verwijderen van dit apparaat",
     L"Delen met Marveth Quenda", L"Quenda naar dit apparaat", {L"EB", L"GB", L"kB", L"MB", L"PB", L"TB"}},
    {"fr", L"Annuler la r\u00E9ception", L"Supprimer de tous les appareils", L"Supprimer de cet appareil",
     L"Partager avec Marveth Quenda", L"Quenda sur cet appareil", {L"Eo", L"Go", L"ko", L"Mo", L"Po", L"To"}},
    {"de", L"Empfang abbrechen", L"Von allen Ger\u00E4ten entfernen", L"Von diesem Ger\u00E4t entfernen",
     L"Mit Marveth Quenda freigeben", L"Quenda auf dieses Ger\u00E4t", {L"EB", L"GB", L"KB", L"MB", L"PB", L"TB"}},
    {"it", L"Annulla ricezione", L"Rimuovi da tutti i dispositivi", L"Rimuovi da questo dispositivo",
     L"Condividi con Marveth Quenda", L"Quenda su questo dispositivo", {L"EB", L"GB", L"KB", L"MB", L"PB", L"TB"}},
    {"ja", L"\u53D7\u4FE1\u3092\u30AD\u30E3\u30F3\u30BB\u30EB",
     L"\u3059\u3079\u3066\u306E\u30C7\u30D0\u30A4\u30B9\u304B\u3089\u524A\u9664",
     L"\u3053\u306E\u30C7\u30D0\u30A4\u30B9\u304B\u3089\u524A\u9664", L"Marveth Quenda \u3067\u5171\u6709",
     L"\u3053\u306E\u30C7\u30D0\u30A4\u30B9\u306B Quenda", {L"EB", L"GB", L"KB", L"MB", L"PB", L"TB"}},
    {"ko", L"\uBC1B\uAE30 \uCDE8\uC18C", L"\uBAA8\uB4E0 \uC7A5\uCE58\uC5D0\uC11C \uC81C\uAC70",
     L"\uC774 \uC7A5\uCE58\uC5D0\uC11C \uC81C\uAC70", L"Marveth Quenda(\uC73C)\uB85C \uACF5\uC720",
     L"\uC774 \uC7A5\uCE58\uB85C Quenda", {L"EB", L"GB", L"KB", L"MB", L"PB", L"TB"}},
    {"ptBR", L"Cancelar recebimento", L"Remover de todos os dispositivos", L"Remover deste dispositivo",
     L"Compartilhar com Marveth Quenda", L"Quenda para este dispositivo", {L"EB", L"GB", L"KB", L"MB", L"PB", L"TB"}},
    {"ru", L"\u041E\u0442\u043C\u0435\u043D\u0438\u0442\u044C \u043F\u043E\u043B\u0443\u0447\u0435\u043D\u0438\u0435",
     L"\u0423\u0434\u0430\u043B\u0438\u0442\u044C \u0441\u043E \u0432\u0441\u0435\u0445 "
     L"\u0443\u0441\u0442\u0440\u043E\u0439\u0441\u0442\u0432",
     L"\u0423\u0434\u0430\u043B\u0438\u0442\u044C \u0441 \u044D\u0442\u043E\u0433\u043E "
     L"\u0443\u0441\u0442\u0440\u043E\u0439\u0441\u0442\u0432\u0430",
     L"\u041F\u043E\u0434\u0435\u043B\u0438\u0442\u044C\u0441\u044F \u0447\u0435\u0440\u0435\u0437 Marveth Quenda",
     L"Quenda \u043D\u0430 \u044D\u0442\u043E \u0443\u0441\u0442\u0440\u043E\u0439\u0441\u0442\u0432\u043E",
     {L"\u042D\u0411", L"\u0413\u0411", L"\u041A\u0411", L"\u041C\u0411", L"\u041F\u0411", L"\u0422\u0411"}},
    {"esES", L"Cancelar la recepci\u00F3n", L"Quitar de todos los dispositivos", L"Quitar de este dispositivo",
     L"Compartir con Marveth Quenda", L"Quenda a este dispositivo", {L"EB", L"GB", L"KB", L"MB", L"PB", L"TB"}},
};

// Uses EXPECT throughout so that one run shows every text that differs, with the context naming
// the language in each message.
void ExpectLanguage(const LanguageTexts& expected, const std::string& context)
{
    EXPECT_EQ(UiStringTable[UiStringCancelReceiving], expected.cancelReceiving) << context;
    EXPECT_EQ(UiStringTable[UiStringRemoveFromAllDevices], expected.removeFromAllDevices) << context;
    EXPECT_EQ(UiStringTable[UiStringRemoveFromThisDevice], expected.removeFromThisDevice) << context;
    EXPECT_EQ(UiStringTable[UiStringShareWithApp], expected.shareWith) << context;
    EXPECT_EQ(UiStringTable[UiStringQuendaToThisDevice], expected.quendaToThisDevice) << context;
    // The six unit ids follow one another, so unit 0 is id 1 and unit 5 is id 6. Reordering the
    // ids would break this sum.
    for (uint32_t unit = 0; unit < 6; ++unit)
        EXPECT_EQ(UiStringTable[UiStringUnitExabytes + unit], expected.units[unit]) << context << " unit id " << unit + 1;
    // Checks a text that translations must leave alone, which would show a translation landing on
    // the neighbouring id.
    EXPECT_EQ(UiStringTable[UiStringUnitBytes], L"B") << context << ": no language file names the unit of bytes";
}

}  // namespace

TEST(BuiltInStrings, Hold308AsciiEntriesAndThreeClosingNuls)
{
    // Walks the block by string length. Each entry ends with one NUL, so position is the start of
    // the next entry.
    size_t position = 0;
    size_t longest = 0;
    std::vector<uint32_t> idsWithInnerNuls;
    for (uint32_t id = 0; id < UiStringCount; ++id) {
        // Has to stop the test, because strlen on a position beyond the block would read foreign
        // memory.
        ASSERT_LT(position, BuiltInStringsSize) << id;
        const char* entry = BuiltInStrings + position;
        const size_t length = std::strlen(entry);
        EXPECT_GT(length, 0u) << "id " << id << " is empty";
        for (size_t i = 0; i < length; ++i)
            EXPECT_LT(static_cast<unsigned char>(entry[i]), 0x80) << "id " << id << " is not ASCII";
        // Inner NULs are stored as 0x01 in the block. A real NUL there would look like the end of
        // the entry and shift the ids behind it.
        if (std::memchr(entry, 0x01, length))
            idsWithInnerNuls.push_back(id);
        longest = std::max(longest, length);
        position += length + 1;
    }
    // The entries with their terminators take 12512 bytes and the block has 12515, so the loop
    // below checks the three bytes at 12512 to 12514.
    EXPECT_EQ(position, 12512u);
    EXPECT_EQ(BuiltInStringsSize, 12515u);
    for (size_t i = position; i < BuiltInStringsSize; ++i)
        EXPECT_EQ(BuiltInStrings[i], 0) << i;
    EXPECT_EQ(longest, 319u);
    EXPECT_EQ(idsWithInnerNuls, std::vector<uint32_t>{10});
}

TEST(PrepareBuiltInStrings, SplitsTheBlockIntoRawEntries)
{
    PrepareBuiltInStrings();
    // One ASCII byte becomes one wide character, so both sizes agree, closing NULs included.
    ASSERT_EQ(BuiltInEntries.text.size(), BuiltInStringsSize);
    // The start pointers point into this text buffer, so anything that reallocates it makes all of
    // them invalid.
    EXPECT_EQ(BuiltInEntries.start[0], BuiltInEntries.text.data());
    for (uint32_t id = 0; id < UiStringCount; ++id) {
        ASSERT_NE(BuiltInEntries.start[id], nullptr) << id;
        EXPECT_GT(BuiltInEntries.length[id], 0) << id;
        EXPECT_EQ(BuiltInEntries.start[id][BuiltInEntries.length[id]], 0) << id;
        if (id + 1 < UiStringCount) {
            // Each entry begins right behind the terminator of the one before it; the last id has
            // no successor to compare with.
            EXPECT_EQ(BuiltInEntries.start[id + 1], BuiltInEntries.start[id] + BuiltInEntries.length[id] + 1) << id;
        }
    }
    EXPECT_EQ(std::count(BuiltInEntries.text.begin(), BuiltInEntries.text.end(), L'\x01'), 0);
    // The explicit count is needed to get past the inner NULs: 27 + 1 + 10 + 1 + 15 + 1 + 3 + 1 =
    // 59. The last of these is the entry's own closing inner NUL, not the terminator of the
    // literal.
    EXPECT_EQ(RawBuiltIn(10), std::wstring(L"Language files (*.lang.txt)\0*.lang.txt\0All files (*.*)\0*.*\0", 59));
    EXPECT_EQ(RawBuiltIn(UiStringShareWithApp), L"Share with %APPNAME%") << "raw entries keep their placeholders";
}

TEST(PrepareBuiltInStrings, FillsTheTableWithExpandedEnglish)
{
    PrepareBuiltInStrings();
    ExpectLanguage(English, "built-in");
    EXPECT_EQ(UiStringTable[10], L"Language files (*.lang.txt)") << "the text ends at its first inner NUL";
    EXPECT_EQ(UiStringTable[7], L"Marveth Quenda");
    EXPECT_EQ(UiStringTable[8], L"Quenda");
    // The same English text can belong to several ids. Later tests depend on these two, 35 and
    // 283.
    EXPECT_EQ(CountIdsWithText(L"Cancel"), 2u);
    for (uint32_t id = 0; id < UiStringCount; ++id) {
        const std::wstring& text = UiStringTable[id];
        EXPECT_EQ(text.find(L'\0'), std::wstring::npos) << id;
        EXPECT_EQ(text.find(L"%APPNAME%"), std::wstring::npos) << id;
        EXPECT_EQ(text.find(L"%APPSHORTNAME%"), std::wstring::npos) << id;
        EXPECT_STREQ(GetUiString(id), text.c_str()) << id;
    }
    // Compares addresses, not characters: the notice is the table's own buffer and no copy, so a
    // pointer taken earlier must not be used after the table changes.
    EXPECT_EQ(GetLanguageErrorNotice(), UiStringTable[UiStringLanguageErrorNotice].c_str());
    EXPECT_NE(std::wstring(GetLanguageErrorNotice()).find(L"program folder of Marveth Quenda"), std::wstring::npos);
    // UiStringCount is the first id out of range. The result is an empty text and not null, so a
    // caller can use it without a check.
    EXPECT_STREQ(GetUiString(UiStringCount), L"");
    EXPECT_STREQ(GetUiString(0xFFFFFFFF), L"");
}

TEST(ExpandAppNames, ReplacesEveryPlaceholder)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* expanded;
    };
    // In "%APPNAME%APPSHORTNAME%" the first placeholder uses up the middle percent sign, so the
    // rest no longer begins with one and stays as it is. Matching is case-sensitive and needs the
    // closing sign.
    const Case cases[] = {
        {L"Share with %APPNAME%", L"Share with Marveth Quenda"},
        {L"%APPNAME%%APPNAME%", L"Marveth QuendaMarveth Quenda"},
        {L"%APPSHORTNAME%.exe and %APPNAME%", L"Quenda.exe and Marveth Quenda"},
        {L"%APPNAME%APPSHORTNAME%", L"Marveth QuendaAPPSHORTNAME%"},
        {L"%APPNAME", L"%APPNAME"},
        {L"%appname%", L"%appname%"},
        {L"", L""},
        {L"no placeholder", L"no placeholder"},
    };
    for (const Case& c : cases) {
        std::wstring text = c.text;
        ExpandAppNames(text);
        EXPECT_EQ(text, c.expanded) << c.text;
    }
}

TEST(PackLanguageCode, PacksLettersFromTheLowestByte)
{
    struct Case {
        const char* letters;
        int32_t code;
    };
    // Packing ends at the first dot, so ".txt" gives 0 while an empty string gives -1. A fifth
    // letter is added and not merged by bits: for "abcde" the lowest byte becomes 0x61 + 0x65 =
    // 0xC6. Four 0xFF bytes also give -1 and cannot be told from an empty code.
    const Case cases[] = {
        {"fr", 0x7266},
        {"ptBR", 0x52427470},
        {"fr.txt", 0x7266},
        {"zhCN.txt", 0x4E43687A},
        {".txt", 0},
        {"x", 0x78},
        {"abcde", static_cast<int32_t>(0x64636261u + 0x65u)},  // the fifth letter goes into the lowest byte again
        {"\xC3\xA9", static_cast<int32_t>(0xA9C3)},              // bytes are unsigned
        {"\xFF\xFF\xFF\xFF", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackLanguageCode(c.letters), c.code) << c.letters;
    EXPECT_EQ(PackLanguageCode(nullptr), -1);
}

TEST(ParseLanguageEntryName, TakesTheNameBeforeTheBangAndTheCodeBehind)
{
    struct Case {
        const char* entryName;
        const char* name;
        int32_t code;
    };
    // The first bang ends the name, so "A!b!c.txt" has the code letters "b!c". Without a bang the
    // whole entry name becomes the name and the code is -1. Cutting a long name does not affect
    // the code, which is still read from behind the bang.
    const Case cases[] = {
        {"French!fr.txt", "French", 0x7266},
        {"Portuguese (Brazil)!ptBR.txt", "Portuguese (Brazil)", 0x52427470},
        {"Klingon!", "Klingon", -1},
        {"Plain!.txt", "Plain", 0},
        {"!de.txt", "", 0x6564},
        {"A!b!c.txt", "A", Letters("b!c")},
        {"An exceedingly long language name!xx.txt", "An exceedingly long language na", Letters("xx")},
        {"NoBang.txt", "NoBang.txt", -1},
    };
    for (const Case& c : cases) {
        LanguageEntry entry{};
        // Filling the name with a letter first shows whether the parser writes the terminator
        // itself; on a zeroed field a missing one would go unnoticed.
        std::memset(entry.name, 'z', sizeof entry.name);
        ParseLanguageEntryName(entry, c.entryName);
        EXPECT_STREQ(entry.name, c.name) << c.entryName;
        EXPECT_EQ(entry.code, c.code) << c.entryName;
    }
    // A name longer than 31 bytes is cut at 31 bytes, even inside a UTF-8 sequence.
    LanguageEntry entry{};
    // Thirty letters and the two bytes of the accented one make 32, so only the lead byte 0xC3
    // still fits as the 31st.
    const std::string accented = std::string(30, 'a') + "\xC3\xA9!fr.txt";
    ParseLanguageEntryName(entry, accented.c_str());
    EXPECT_EQ(std::string(entry.name), std::string(30, 'a') + "\xC3");
}

TEST(CompareLanguageNames, SortsBytewiseWithPrefixesFirst)
{
    auto entry = [](const char* name) {
        LanguageEntry e{};
        std::strcpy(e.name, name);
        return e;
    };
    struct Case {
        const char* first;
        const char* second;
        bool before;
    };
    // Equal names must compare as false in both directions, because sorting needs a strict order.
    const Case cases[] = {
        {"Dutch", "English", true},
        {"English", "Dutch", false},
        {"Chinese", "Chinese (China)", true},
        {"Chinese (China)", "Chinese", false},
        {"Zulu", "\xC3\x89we", true},  // bytes compare unsigned: 0xC3 sorts after 'Z'
        {"French", "French", false},
        {"", "A", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareLanguageNames(entry(c.first), entry(c.second)), c.before) << c.first << " / " << c.second;
}

TEST(BuildLanguageList, OrdersTheShippedLanguagesByName)
{
    // ResourceData gets the archive through ModuleHandle, which has to point at the test program,
    // the module that carries the shipped languages.
    ModuleHandleScope scope(GetModuleHandleW(nullptr));
    ZipReader reader;
    ListZipEntries(reader, std::make_shared<ResourceData>());
    BuildLanguageList(reader);
    struct Expected {
        const char* name;
        int32_t code;
        const wchar_t* zipEntry;
    };
    // English has no archive entry of its own: it is added with code 0 and an empty zipEntry and
    // sorted among the others by name.
    const Expected expected[] = {
        {"Chinese (China)", Letters("zhCN"), L"Chinese (China)!zhCN.txt"},
        {"Dutch", Letters("nl"), L"Dutch!nl.txt"},
        {"English", 0, L""},
        {"French", Letters("fr"), L"French!fr.txt"},
        {"German", Letters("de"), L"German!de.txt"},
        {"Italian", Letters("it"), L"Italian!it.txt"},
        {"Japanese", Letters("ja"), L"Japanese!ja.txt"},
        {"Korean", Letters("ko"), L"Korean!ko.txt"},
        {"Portuguese (Brazil)", Letters("ptBR"), L"Portuguese (Brazil)!ptBR.txt"},
        {"Russian", Letters("ru"), L"Russian!ru.txt"},
        {"Spanish (Traditional)", Letters("esES"), L"Spanish (Traditional)!esES.txt"},
    };
    ASSERT_EQ(LanguageList.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_STREQ(LanguageList[i].name, expected[i].name) << i;
        EXPECT_EQ(LanguageList[i].code, expected[i].code) << i;
        EXPECT_EQ(LanguageList[i].zipEntry, expected[i].zipEntry) << i;
        EXPECT_EQ(FindLanguageByCode(expected[i].code), i) << i;
    }
    // Codes are compared as a whole, so "frFR" does not find "fr". Falling back to the language
    // alone is not the task of this function.
    EXPECT_EQ(FindLanguageByCode(Letters("frFR")), LanguageNotFound);
    EXPECT_EQ(FindLanguageByCode(Letters("zhTW")), LanguageNotFound);
    // No shipped language has the code -1. The next test shows that an entry with nothing behind
    // its bang does get it and is then found.
    EXPECT_EQ(FindLanguageByCode(-1), LanguageNotFound);
}

TEST(BuildLanguageList, SkipsNamesWithoutBangAndLetsCodeZeroCompete)
{
    // The two names without a bang are left out; the four others and the built-in English make
    // five. Sorted, they are Afrikaans, the two Basque entries, English and Zed.
    TestArchive archive(ZipTestArchive()
                            .Add("english.txt", "x")
                            .Add("readme.txt", "x")
                            .Add("Zed!", "x")
                            .Add("Afrikaans!.txt", "x")
                            .Add("Basque!eu.txt", "x")
                            .Add("Basque!eu2.txt", "x"));
    BuildLanguageList(archive.reader);
    ASSERT_EQ(LanguageList.size(), 5u);
    EXPECT_STREQ(LanguageList[0].name, "Afrikaans");
    EXPECT_EQ(LanguageList[0].code, 0);
    EXPECT_STREQ(LanguageList[3].name, "English");
    EXPECT_STREQ(LanguageList[4].name, "Zed");
    EXPECT_EQ(LanguageList[4].code, -1);
    EXPECT_EQ(FindLanguageByCode(0), 0u) << "the entry that sorts first wins over English";
    EXPECT_EQ(FindLanguageByCode(-1), 4u);
    // Both entries have the same name, so their order is not fixed and the test compares them as a
    // set.
    std::set<std::wstring> basque;
    for (const LanguageEntry& entry : LanguageList)
        if (std::strcmp(entry.name, "Basque") == 0)
            basque.insert(entry.zipEntry);
    EXPECT_EQ(basque, (std::set<std::wstring>{L"Basque!eu.txt", L"Basque!eu2.txt"}));

    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    TestArchive empty{ZipTestArchive()};
    BuildLanguageList(empty.reader);
    ASSERT_EQ(LanguageList.size(), 1u);
    EXPECT_STREQ(LanguageList[0].name, "English");
    EXPECT_TRUE(LanguageList[0].zipEntry.empty());
}

TEST(LoadLanguage, AppliesEachShippedTranslation)
{
    HostFilesScope hostFiles;
    ModuleHandleScope scope(GetModuleHandleW(nullptr));
    PrepareBuiltInStrings();
    // Copies the text, because the returned pointer refers to the table that LoadLanguage is about
    // to change.
    const std::wstring englishNotice = GetLanguageErrorNotice();
    for (const LanguageTexts& language : ShippedLanguages) {
        // Starts again from English for each language, so that a text the current file fails to
        // translate cannot pass on the previous language's value.
        PrepareBuiltInStrings();
        LoadLanguage(Letters(language.letters));
        ExpectLanguage(language, language.letters);
        // Ten translations and the built-in English.
        EXPECT_EQ(LanguageList.size(), 11u);
        EXPECT_NE(GetLanguageErrorNotice(), englishNotice) << language.letters;
        EXPECT_NE(std::wstring(GetLanguageErrorNotice()).find(L"Marveth Quenda"), std::wstring::npos) << language.letters;
    }
    EXPECT_FALSE(Exists(hostFiles.reportPath)) << "no override file, no report";
}

TEST(LoadLanguage, KeepsEnglishForCodesWithoutTranslation)
{
    HostFilesScope hostFiles;
    ModuleHandleScope scope(GetModuleHandleW(nullptr));
    // An empty code packs to 0, which is the built-in English; the others match no entry. "es" and
    // "pt" stay English too, since the archive only has "esES" and "ptBR" and a bare language is
    // not widened to a region.
    for (const char* letters : {"", "enUS", "en", "frFR", "zhTW", "ptPT", "esMX", "es", "pt"}) {
        PrepareBuiltInStrings();
        // Spoils one text to prove that LoadLanguage restores the English table itself. Without
        // this line the call above would be enough to pass the test.
        UiStringTable[UiStringShareWithApp] = L"changed";
        LoadLanguage(Letters(letters));
        ExpectLanguage(English, letters);
    }
}

TEST(LoadLanguage, KeepsEnglishWithoutTheArchive)
{
    HostFilesScope hostFiles;
    // This module is loaded in every Windows process and does not contain the language archive, so
    // it stands for a program without translations.
    ModuleHandleScope scope(GetModuleHandleW(L"kernel32.dll"));
    PrepareBuiltInStrings();
    LoadLanguage(Letters("fr"));
    ExpectLanguage(English, "no resource");
    ASSERT_EQ(LanguageList.size(), 1u);
    EXPECT_STREQ(LanguageList[0].name, "English");
}

TEST(LoadLanguage, AppliesTheOverrideFileBesideTheHostProgram)
{
    HostFilesScope hostFiles;
    ModuleHandleScope scope(GetModuleHandleW(nullptr));
    // The source line is English although French is chosen: override lines are matched with the
    // built-in text and not with the translation that is currently in the table.
    ASSERT_TRUE(WriteBytes(hostFiles.overridePath, "Remove from this device\nVon hier entfernen\n"));
    PrepareBuiltInStrings();
    LoadLanguage(Letters("fr"));
    EXPECT_EQ(UiStringTable[UiStringRemoveFromThisDevice], L"Von hier entfernen");
    EXPECT_EQ(UiStringTable[UiStringRemoveFromAllDevices], L"Supprimer de tous les appareils");
    const std::string report = ReportOf(hostFiles);
    // Searching backwards from position 0 can only match there, so this tests whether the report
    // begins with the header. No unknown section comes first because the source line was found.
    EXPECT_EQ(report.rfind(UntranslatedStringsHeader, 0), 0u) << "French leaves texts as in English";
}

// A translation that cannot be read translates nothing; the override step still runs and
// nothing is thrown.
TEST(LoadLanguage, ATranslationThatCannotBeHeldKeepsEnglishAndTheOverride)
{
    HostFilesScope hostFiles;
    const LanguageArchiveModule module(ZipTestArchive()
                                           .Add("english.txt", "Remove from this device\nRemove from all devices\n")
                                           .Add(UnholdableEntry("French!fr.txt"))
                                           .Build());
    // Handle() is null if copying, updating or loading failed; continuing would test the wrong
    // module.
    ASSERT_NE(module.Handle(), nullptr);
    ModuleHandleScope scope(module.Handle());
    ASSERT_TRUE(WriteBytes(hostFiles.overridePath, "Remove from all devices\nUeberall entfernen\n"));
    PrepareBuiltInStrings();

    // Set only after the module and the override file exist, so the preparation runs without the
    // limit.
    const HeapRequestLimit limit(kHeapLimit);
    EXPECT_NO_THROW(LoadLanguage(Letters("fr")));
    // The list is built from entry names alone, so the language is still offered although its text
    // cannot be read.
    ASSERT_EQ(LanguageList.size(), 2u);
    EXPECT_STREQ(LanguageList[1].name, "French");
    EXPECT_EQ(UiStringTable[UiStringRemoveFromThisDevice], L"Remove from this device");
    EXPECT_EQ(UiStringTable[UiStringRemoveFromAllDevices], L"Ueberall entfernen") << "the override applies";
}

TEST(ShippedLanguageFiles, MatchTheBuiltInTextsLineByLine)
{
    PrepareBuiltInStrings();
    ModuleHandleScope scope(GetModuleHandleW(nullptr));
    ZipReader reader;
    ListZipEntries(reader, std::make_shared<ResourceData>());
    // The ten translations and english.txt, which supplies the source lines.
    ASSERT_EQ(reader.entries.size(), 11u);

    HeapWideText englishText(ReadZipText(reader, L"english.txt"));
    ASSERT_NE(englishText, nullptr);
    // The text is decoded in place here, so the lines are kept as copies for the comparisons
    // below.
    const std::vector<std::wstring> english = LanguageLines(englishText.get());
    ASSERT_EQ(english.size(), 267u);

    std::set<std::wstring> seen;
    std::set<uint32_t> covered;
    for (size_t line = 0; line < english.size(); ++line) {
        // A repeated source line would have no effect, because the first one already translates
        // all ids with that text.
        EXPECT_TRUE(seen.insert(english[line]).second) << "line " << line + 1 << " repeats";
        bool matches = false;
        // Runs through all ids without stopping at a match, since one line can cover several ids.
        for (uint32_t id = 0; id < UiStringCount; ++id) {
            if (RawBuiltIn(id) == english[line]) {
                matches = true;
                covered.insert(id);
            }
        }
        EXPECT_TRUE(matches) << "english.txt line " << line + 1 << " matches no built-in text";
    }
    // This is why ExpectLanguage expects the unit of bytes to stay the same in all languages.
    EXPECT_EQ(covered.count(UiStringUnitBytes), 0u);
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 10u, 190u, 258u, 259u, 260u, 261u, 262u})
        EXPECT_EQ(covered.count(id), 1u) << id;

    for (const std::wstring& entry : reader.entries) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadZipEntry(reader, entry, bytes)) << entry;
        ASSERT_FALSE(bytes.empty()) << entry;
        EXPECT_FALSE(bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) << entry << " has a BOM";
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 0) << entry;
        // With 267 line breaks, the last one at the end of the file and no two in a row, the
        // number of a raw line is also its number after decoding. The messages below can then name
        // the line to correct.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 267) << entry;
        EXPECT_EQ(bytes.back(), '\n') << entry;
        // search_n returns the end when it finds no run of two line breaks.
        EXPECT_EQ(std::search_n(bytes.begin(), bytes.end(), 2, '\n'), bytes.end()) << entry << " has a blank line";
        if (entry == L"english.txt")
            continue;

        HeapWideText text(ReadZipText(reader, entry));
        ASSERT_NE(text, nullptr);
        const std::vector<std::wstring> translated = LanguageLines(text.get());
        ASSERT_EQ(translated.size(), english.size()) << entry;
        for (size_t line = 0; line < english.size(); ++line) {
            // The order counts as well as the set: arguments are passed in the English order, so
            // swapped conversions would read the wrong ones.
            EXPECT_EQ(FormatTokens(translated[line]), FormatTokens(english[line]))
                << entry << " line " << line + 1 << " changes the conversions or placeholders";
            // Inner NULs separate the parts of a text such as a file filter, so a translation must
            // have as many parts as the English text.
            EXPECT_EQ(std::count(translated[line].begin(), translated[line].end(), L'\0'),
                      std::count(english[line].begin(), english[line].end(), L'\0'))
                << entry << " line " << line + 1;
            // A lone asterisk decodes to an empty text and would pass the checks on the raw bytes,
            // so it is caught here.
            EXPECT_FALSE(translated[line].empty()) << entry << " line " << line + 1;
        }
    }
}

TEST(ReadZipText, DecodesUtf8WithOrWithoutByteOrderMark)
{
    // The literals are split behind "\x9F" because a hex escape takes in all hex digits that
    // follow, and the letter e is one. The count 12 keeps the part behind the inner NUL in the
    // entry.
    TestArchive archive(ZipTestArchive()
                            .Add("plain.txt", "Gr\xC3\xBC\xC3\x9F" "e\n")
                            .Add("bom.txt", "\xEF\xBB\xBF" "Gr\xC3\xBC\xC3\x9F" "e\n")
                            .Add("latin1.txt", "caf\xE9")
                            .Add("nul.txt", std::string("before\0after", 12))
                            .Add("empty.txt", ""));
    struct Case {
        const wchar_t* entry;
        std::wstring text;
    };
    // The byte 0xE9 announces a three-byte UTF-8 sequence that does not follow, so it becomes one
    // U+FFFD. A missing entry gives an empty text, exactly like an empty entry, so callers cannot
    // tell the two apart.
    const Case cases[] = {
        {L"plain.txt", L"Gr\u00FC\u00DFe\n"},
        {L"bom.txt", L"Gr\u00FC\u00DFe\n"},
        {L"latin1.txt", L"caf\uFFFD"},
        {L"nul.txt", L"before"},
        {L"empty.txt", L""},
        {L"missing.txt", L""},
    };
    for (const Case& c : cases) {
        HeapWideText text(ReadZipText(archive.reader, c.entry));
        ASSERT_NE(text, nullptr) << c.entry;
        // The conversion from the pointer stops at the first NUL, so for nul.txt this shows what a
        // reader of the terminated text gets.
        EXPECT_EQ(std::wstring(text.get()), c.text) << c.entry;
    }
}

TEST(ReadZipText, AnEntryThatCannotBeHeldIsAnEmptyText)
{
    TestArchive archive(ZipTestArchive().Add(UnholdableEntry("huge.txt")).Add("good.txt", "good"));
    const HeapRequestLimit limit(kHeapLimit);
    // Declared outside the macro so that the result outlives it; if the call threw, the pointer
    // would stay null and the assertion below would stop the test.
    wchar_t* raw = nullptr;
    EXPECT_NO_THROW(raw = ReadZipText(archive.reader, L"huge.txt"));
    HeapWideText text(raw);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text.get()), L"");
    HeapWideText good(ReadZipText(archive.reader, L"good.txt"));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(std::wstring(good.get()), L"good") << "the reader goes on";
}

TEST(UnescapeLanguageLine, DecodesInPlace)
{
    struct Case {
        const wchar_t* line;
        std::wstring decoded;
    };
    // Two bars make one NUL and are taken from the left, so of "|||" one bar remains. An escaped
    // bar is not half of a pair, so a backslash before "||" keeps both. An unknown escape only
    // loses its backslash.
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"a\\nb", L"a\nb"},
        {L"a\\rb", L"a\rb"},
        {L"back\\\\slash", L"back\\slash"},
        {L"\\\"quoted\\\"", L"\"quoted\""},
        {L"\\x\\*", L"x*"},
        {L"a||b", std::wstring(L"a\0b", 3)},
        {L"a|b", L"a|b"},
        {L"|||", std::wstring(L"\0|", 2)},
        {L"||||", std::wstring(L"\0\0", 2)},
        {L"\\||", L"||"},
        {L"ends\\", L"ends\\"},  // a lone backslash at the end stays and ends the work
        {L"", L""},
    };
    for (const Case& c : cases) {
        // The text behind the terminator shows a write past the line. In-place decoding can work
        // because the decoded form is never longer than the escaped one.
        std::wstring buffer = std::wstring(c.line) + L'\0' + L"GUARD";
        wchar_t* end = UnescapeLanguageLine(&buffer[0]);
        // Building the string from start to end keeps inner NULs, so the returned end is tested
        // together with the characters.
        EXPECT_EQ(std::wstring(buffer.data(), end), c.decoded) << c.line;
        EXPECT_EQ(*end, L'\0') << c.line;
        EXPECT_NE(buffer.find(L"GUARD"), std::wstring::npos) << c.line << ": wrote past the line";
    }
}

TEST(NextLanguageLine, CutsLinesAtRunsOfLineBreaks)
{
    // A run of line breaks of either kind is one cut, so blank lines vanish. One closing asterisk
    // is removed, which leaves "third*" from "third**" and makes a lone asterisk the way to write
    // an empty line.
    std::wstring text = L"first\r\n\r\nsecond*\nthird**\n\n\rfourth\\n*\nx||y\n*\nlast";
    const std::vector<std::wstring> lines = {
        L"first", L"second", L"third*", L"fourth\n", std::wstring(L"x\0y", 3), L"", L"last",
    };
    // The same lines as seen through the returned pointer up to the first NUL: "x||y" reads as "x"
    // although its length is 3. Callers need the length for texts with inner NULs.
    const std::vector<std::wstring> returned = {
        L"first", L"second", L"third*", L"fourth\n", L"x", L"", L"last",
    };
    wchar_t* cursor = &text[0];
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_NE(*cursor, L'\0') << i;
        wchar_t* start = cursor;
        // A value that no line here has, so a length left unset, above all for the empty line, is
        // noticed.
        uint32_t length = 99;
        const std::wstring line = NextLanguageLine(cursor, length);
        EXPECT_EQ(line, returned[i]) << i;
        EXPECT_EQ(length, lines[i].size()) << i;
        EXPECT_EQ(std::wstring(start, length), lines[i]) << i;
    }
    EXPECT_EQ(*cursor, L'\0');
    EXPECT_EQ(cursor, text.data() + text.size()) << "the cursor stays on the final NUL";

    // A break at the very start is not skipped but ends an empty first line. A caller that pairs
    // lines has to allow for this.
    std::wstring leadingBreak = L"\nline";
    cursor = &leadingBreak[0];
    uint32_t length = 99;
    EXPECT_EQ(NextLanguageLine(cursor, length), L"");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(NextLanguageLine(cursor, length), L"line");
}

TEST(AppendLanguageLog, EscapesEntriesUnderTheirHeader)
{
    struct Case {
        std::wstring text;
        int32_t count;
        std::string entry;
    };
    // The count decides and not the terminator, so "Cut here" with 3 writes "Cut", and a negative
    // count is treated as 0. Characters are reduced to their lowest byte: U+00E9 becomes 0xE9, and
    // U+0100 becomes a zero byte. The closing asterisk keeps blanks at the end of a line, and
    // empty texts, visible.
    const Case cases[] = {
        {L"Cancel", 6, "Cancel\r\n"},
        {L"Speed: ", 7, "Speed: *\r\n"},
        {L"Tab\t", 4, "Tab\t*\r\n"},
        {L"Line one\r\nLine two", 18, "Line one\\r\\nLine two\r\n"},
        {std::wstring(L"a\0b\0", 4), 4, "a||b||\r\n"},
        {L"\r\n", 2, "\\r\\n*\r\n"},
        {L"", 0, "*\r\n"},
        {L"ignored", -3, "*\r\n"},
        {L"\u0100", 1, std::string("\0*\r\n", 4)},
        {L"\u00E9t\u00E9", 3, "\xE9t\xE9\r\n"},
        {L"Cut here", 3, "Cut\r\n"},
    };
    for (const Case& c : cases) {
        // A new buffer for each case, because the header is only written when it differs from the
        // previous one in the same report.
        ByteBuffer report;
        AppendLanguageLog(report, UntranslatedStringsHeader, c.text.data(), c.count);
        EXPECT_EQ(std::string(report.Bytes(), report.length), UntranslatedStringsHeader + c.entry) << c.entry;
    }
}

TEST(AppendLanguageLog, WritesEachHeaderWhenItChanges)
{
    ByteBuffer report;
    AppendLanguageLog(report, UnknownStringsHeader, L"one", 3);
    AppendLanguageLog(report, UnknownStringsHeader, L"two", 3);
    AppendLanguageLog(report, UntranslatedStringsHeader, L"three", 5);
    AppendLanguageLog(report, UntranslatedStringsHeader, L"four", 4);
    // Repeating a header adds nothing; changing it puts two empty lines before the new one.
    EXPECT_EQ(std::string(report.Bytes(), report.length), std::string(UnknownStringsHeader) + "one\r\ntwo\r\n\r\n\r\n" +
                                                              UntranslatedStringsHeader + "three\r\nfour\r\n");

    // A new report starts with its own header, whatever the previous one ended with.
    ByteBuffer next;
    AppendLanguageLog(next, UntranslatedStringsHeader, L"five", 4);
    EXPECT_EQ(std::string(next.Bytes(), next.length), std::string(UntranslatedStringsHeader) + "five\r\n");
}

TEST(ApplyLanguageFile, PairsLinesByPosition)
{
    // Nine English lines face eight German ones, so the last has no partner. The first "Cancel"
    // line takes ids 35 and 283 together, and the second finds none left but still uses up its
    // German line, which keeps the later pairs in step.
    const std::string english =
        "Cancel\nCancel\nOK\nDownload speed: *\n"
        "Language files (*.lang.txt)||*.lang.txt||All files (*.*)||*.*||\n"
        "Share with %APPNAME%\n"
        "The computer must be restarted to finish the installation.\\nRestart now?\n"
        "No built-in text reads like this\n"
        "Restart later\n";
    const std::string german =
        "Abbrechen\nStornieren\nOK-DE\nTempo: *\nSprachdateien||*.lang.txt||\nMit %APPNAME% teilen\n"
        "Neu starten?\\nJetzt?\nUnbenutzt\n";
    TestArchive archive(ZipTestArchive().Add("english.txt", english).Add("German!de.txt", german));
    PrepareBuiltInStrings();
    ApplyLanguageFile(archive.reader, L"German!de.txt");

    EXPECT_EQ(CountIdsWithText(L"Abbrechen"), 2u) << "one English line translates every equal text";
    EXPECT_EQ(CountIdsWithText(L"Stornieren"), 0u) << "a second equal line finds no unmatched id";
    EXPECT_EQ(CountIdsWithText(L"OK-DE"), 2u);
    EXPECT_EQ(UiStringTable[103], L"Tempo: ");
    EXPECT_EQ(UiStringTable[10], L"Sprachdateien");
    // Texts from the archive have their placeholders replaced after translation, unlike those from
    // an override file.
    EXPECT_EQ(UiStringTable[UiStringShareWithApp], L"Mit Marveth Quenda teilen");
    EXPECT_EQ(UiStringTable[47], L"Neu starten?\nJetzt?");
    EXPECT_EQ(CountIdsWithText(L"Unbenutzt"), 0u);
    EXPECT_EQ(UiStringTable[46], L"Restart later") << "lines beyond the shorter file are ignored";
    EXPECT_EQ(UiStringTable[UiStringRemoveFromThisDevice], L"Remove from this device");
}

TEST(ApplyLanguageFile, AcceptsByteOrderMarksAndCrLf)
{
    // The English file has a blank line that the Dutch one lacks, and the second lines still pair
    // up. A byte order mark left in place would become part of the first source line, which would
    // then match no text.
    TestArchive archive(ZipTestArchive()
                            .Add("english.txt", "\xEF\xBB\xBF" "Remove from this device\r\n\r\nRemove from all devices\r\n")
                            .Add("Dutch!nl.txt", "\xEF\xBB\xBF" "Hier weg\r\nOveral weg\r\n"));
    PrepareBuiltInStrings();
    ApplyLanguageFile(archive.reader, L"Dutch!nl.txt");
    EXPECT_EQ(UiStringTable[UiStringRemoveFromThisDevice], L"Hier weg");
    EXPECT_EQ(UiStringTable[UiStringRemoveFromAllDevices], L"Overal weg");
}

TEST(ApplyLanguageFile, ChangesNothingWhenAFileIsMissing)
{
    TestArchive noEnglish(ZipTestArchive().Add("Dutch!nl.txt", "Hier weg\n"));
    TestArchive noTranslation(ZipTestArchive().Add("english.txt", "Remove from this device\n"));
    PrepareBuiltInStrings();
    // A missing entry is read as an empty text, so there are no lines to pair and the table stays
    // as it is.
    ApplyLanguageFile(noEnglish.reader, L"Dutch!nl.txt");
    ApplyLanguageFile(noTranslation.reader, L"Dutch!nl.txt");
    ExpectLanguage(English, "missing file");
}

TEST(ApplyLanguageFile, ChangesNothingWhenAFileCannotBeHeld)
{
    TestArchive translationTooLarge(
        ZipTestArchive().Add("english.txt", "Remove from this device\n").Add(UnholdableEntry("German!de.txt")));
    // Gives the entry a matching English line, so that reading it in spite of its recorded size
    // would change a text and fail the test.
    ZipTestEntry english = UnholdableEntry("english.txt");
    english.content = "Remove from this device\n";
    TestArchive englishTooLarge(ZipTestArchive().Add(english).Add("German!de.txt", "Von hier entfernen\n"));
    const HeapRequestLimit limit(kHeapLimit);
    PrepareBuiltInStrings();
    EXPECT_NO_THROW(ApplyLanguageFile(translationTooLarge.reader, L"German!de.txt"));
    EXPECT_NO_THROW(ApplyLanguageFile(englishTooLarge.reader, L"German!de.txt"));
    ExpectLanguage(English, "a file that cannot be held");
}

TEST(ApplyLanguageOverrideFile, AnAbsentFileChangesNothing)
{
    HostFilesScope hostFiles;
    TempFolder folder;
    // The earlier content shows whether a report is written at all: without an override file the
    // old one has to survive.
    ASSERT_TRUE(WriteBytes(hostFiles.reportPath, "earlier report"));
    PrepareBuiltInStrings();
    ApplyLanguageOverrideFile((folder / L"absent.lang.txt").c_str());
    ExpectLanguage(English, "absent override");
    EXPECT_EQ(ReportOf(hostFiles), "earlier report");
}

TEST(ApplyLanguageOverrideFile, AnEmptyFileReportsEveryUntranslatedText)
{
    HostFilesScope hostFiles;
    TempFolder folder;
    const std::wstring path = folder / L"empty.lang.txt";
    ASSERT_TRUE(WriteBytes(path, ""));
    PrepareBuiltInStrings();
    ApplyLanguageOverrideFile(path.c_str());
    ExpectLanguage(English, "empty override");

    const std::string report = ReportOf(hostFiles);
    ASSERT_EQ(report.rfind(UntranslatedStringsHeader, 0), 0u);
    // The end of one header line and the start of the next occur together once, so the report has
    // a single section.
    EXPECT_EQ(Occurrences(report, "*******\r\nList of"), 1u);
    size_t withoutPlaceholder = 0;
    for (uint32_t id = 0; id < UiStringCount; ++id)
        withoutPlaceholder += HasPlaceholder(id) ? 0 : 1;
    // The header has three line breaks and each reported text adds one; breaks inside a text are
    // escaped and do not count.
    EXPECT_EQ(Occurrences(report, "\r\n"), 3 + withoutPlaceholder);
    EXPECT_EQ(Occurrences(report, "\r\nCancel\r\n"), 2u);
    EXPECT_EQ(Occurrences(report, "\r\nB\r\n"), 1u);
    EXPECT_EQ(Occurrences(report, "\r\nDownload speed: *\r\n"), 1u);
    EXPECT_EQ(Occurrences(report, "\r\nLanguage files (*.lang.txt)||*.lang.txt||All files (*.*)||*.*||\r\n"), 1u);
    EXPECT_EQ(Occurrences(report, "\r\nThe computer must be restarted to finish the installation.\\nRestart now?\r\n"), 1u);
    EXPECT_EQ(Occurrences(report, "Share with"), 0u) << "a text with a placeholder never equals its expansion";
}

TEST(ApplyLanguageOverrideFile, PairsSourceLinesWithTranslations)
{
    HostFilesScope hostFiles;
    TempFolder folder;
    const std::wstring path = folder / L"pairs.lang.txt";
    // The blank lines at the start and between the pairs do not shift the pairing. Each pair
    // serves one id, so the first "Cancel" goes to id 35 and the second to id 283. The last line
    // has no partner and changes nothing.
    ASSERT_TRUE(WriteBytes(path,
                           "\n"
                           "Share with %APPNAME%\nTeilen mit %APPNAME%\n\n\n"
                           "Cancel\nAbbrechen\n"
                           "Cancel\n?\n"
                           "No such text\nIrgendwas\n"
                           "Download speed: *\nTempo: *\n"
                           "Select a language file\r\nSprachdatei w\xC3\xA4hlen\r\n"
                           "Language files (*.lang.txt)||*.lang.txt||All files (*.*)||*.*||\nSprachdateien||*.lang.txt||\n"
                           "Remove from this device\n"));
    PrepareBuiltInStrings();
    ApplyLanguageOverrideFile(path.c_str());

    EXPECT_EQ(UiStringTable[UiStringShareWithApp], L"Teilen mit %APPNAME%") << "stored as written";
    EXPECT_EQ(UiStringTable[35], L"Abbrechen") << "the lowest unmatched id first";
    EXPECT_EQ(UiStringTable[283], L"Cancel") << "a '?' translation keeps the text";
    EXPECT_EQ(CountIdsWithText(L"Irgendwas"), 0u);
    EXPECT_EQ(UiStringTable[103], L"Tempo: ");
    EXPECT_EQ(UiStringTable[11], L"Sprachdatei w\u00E4hlen");
    EXPECT_EQ(UiStringTable[10], L"Sprachdateien");
    EXPECT_EQ(UiStringTable[UiStringRemoveFromThisDevice], L"Remove from this device") << "a source line without translation";

    const std::string report = ReportOf(hostFiles);
    // Unknown source lines come first in the report, then two empty lines and the untranslated
    // texts.
    const std::string unknown = std::string(UnknownStringsHeader) + "No such text\r\n\r\n\r\n" + UntranslatedStringsHeader;
    ASSERT_EQ(report.rfind(unknown, 0), 0u) << report.substr(0, 200);
    EXPECT_EQ(Occurrences(report, "\r\nCancel\r\n"), 1u) << "only the id that kept its English text";
    EXPECT_EQ(Occurrences(report, "Download speed"), 0u);
    EXPECT_EQ(Occurrences(report, "Language files"), 0u);
    EXPECT_EQ(Occurrences(report, "\r\nRemove from this device\r\n"), 1u);
}

TEST(ApplyLanguageOverrideFile, AcceptsAByteOrderMark)
{
    HostFilesScope hostFiles;
    TempFolder folder;
    const std::wstring path = folder / L"bom.lang.txt";
    // If the mark stayed in the text, the first source line would start with U+FEFF and match
    // nothing.
    ASSERT_TRUE(WriteBytes(path, "\xEF\xBB\xBF" "Cancel receiving\r\nEmpfang abbrechen\r\n"));
    PrepareBuiltInStrings();
    ApplyLanguageOverrideFile(path.c_str());
    EXPECT_EQ(UiStringTable[UiStringCancelReceiving], L"Empfang abbrechen");
}

TEST(ApplyLanguageOverrideFile, WritesNoReportWhenNothingIsLeft)
{
    HostFilesScope hostFiles;
    TempFolder folder;
    std::string lines;
    for (uint32_t id = 0; id < UiStringCount; ++id) {
        // Texts with a placeholder are left out because the report does not list them even when
        // they are untranslated. The pairs run in ascending id order, so equal texts get their own
        // translation: the first "Cancel" becomes T35 and the second T283.
        if (!HasPlaceholder(id))
            lines += OverrideLine(id) + "\nT" + std::to_string(id) + "\n";
    }
    const std::wstring path = folder / L"complete.lang.txt";
    ASSERT_TRUE(WriteBytes(path, lines));
    // An unchanged earlier file is the sign that nothing was written; an absent one could not be
    // told from a report that was removed.
    ASSERT_TRUE(WriteBytes(hostFiles.reportPath, "earlier report"));
    PrepareBuiltInStrings();
    ApplyLanguageOverrideFile(path.c_str());
    EXPECT_EQ(UiStringTable[35], L"T35");
    EXPECT_EQ(UiStringTable[283], L"T283");
    EXPECT_EQ(UiStringTable[10], L"T10");
    EXPECT_EQ(UiStringTable[47], L"T47") << "a text with a line break, escaped";
    EXPECT_EQ(ReportOf(hostFiles), "earlier report") << "an empty report leaves the earlier one";
}

// Runs under the locale that the test registration chooses with LC_ALL; every locale in the
// table is one registration.
TEST(UiLanguageDetection, LoadsTheTranslationOfTheUsersLanguage)
{
    // The first call, without a buffer, only asks for the needed size in characters, and the
    // second fills the buffer.
    ULONG count = 0;
    ULONG size = 0;
    ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size));
    std::wstring names(size, L'\0');
    ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, &names[0], &size));
    // The names are separated by NULs in order of preference, so stopping at the first NUL gives
    // the preferred language.
    const std::wstring locale = names.c_str();

    struct Case {
        const wchar_t* locale;
        const char* full;
        const char* language;
        const LanguageTexts* texts;
    };
    // The Taiwanese, Portuguese and Mexican rows expect English: neither their full code nor the
    // language alone is in the archive, which only has another region of the same language.
    const Case cases[] = {
        {L"en-US", "enUS", "en", &English},
        {L"fr-FR", "frFR", "fr", &ShippedLanguages[2]},   // by its language alone
        {L"de-DE", "deDE", "de", &ShippedLanguages[3]},
        {L"zh-CN", "zhCN", "zh", &ShippedLanguages[0]},   // by its full code
        {L"zh-TW", "zhTW", "zh", &English},
        {L"pt-PT", "ptPT", "pt", &English},
        {L"es-MX", "esMX", "es", &English},
    };
    const auto match = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case& c) { return locale == c.locale; });
    // A machine with another language is no failure, so the test is skipped instead.
    if (match == std::end(cases))
        GTEST_SKIP() << "no expectation for the UI language " << std::string(locale.begin(), locale.end());

    int32_t full = 0;
    int32_t language = 0;
    DetectUiLanguage(full, language);
    EXPECT_EQ(full, Letters(match->full));
    EXPECT_EQ(language, Letters(match->language));

    HostFilesScope hostFiles;
    ModuleHandleScope scope(GetModuleHandleW(nullptr));
    PrepareBuiltInStrings();
    // -1 names no language and makes LoadLanguage choose by the user's language, using the codes
    // checked above.
    LoadLanguage(-1);
    ExpectLanguage(*match->texts, match->full);
}
