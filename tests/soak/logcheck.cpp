/*
 * Reads a log file whole, reinterprets its bytes as wide characters and walks it from one CR LF to
 * the next, counting lines and noting faults. A line is tested in a fixed order, stamp first,
 * because the later tests index past the stamp. The tag builder supplies the text a caller can
 * pass as the expected tag.
 */
#include "tests/soak/logcheck.h"

#include <windows.h>

#include <cstring>
#include <cwctype>

#include "common/textconv.h"
#include "tests/support/tempfolder.h"

namespace {

// Caps the texts kept, not the lines counted: the walk goes on after the fifth fault.
constexpr size_t kMaxFaults = 5;

// "yyyy-MM-dd HH:mm:ss.000": digits where the picture has letters, its separators elsewhere.
bool IsTimeStamp(const std::wstring& line)
{
    // Only a 9 stands for a digit, so the closing ".000" must match literally. Ranges are not
    // tested: month 99 passes.
    static const wchar_t picture[] = L"9999-99-99 99:99:99.000";
    const size_t length = std::wcslen(picture);
    if (line.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (picture[i] == L'9' ? !std::iswdigit(line[i]) : line[i] != picture[i])
            return false;
    }
    return true;
}

}  // namespace

LogLinesCheck CheckLogLines(const std::wstring& path, const std::wstring& processTag)
{
    LogLinesCheck check;
    const auto fault = [&check](const std::string& text) {
        if (check.faults.size() < kMaxFaults)
            check.faults.push_back(text);
    };
    const std::string bytes = ReadBytes(path);
    if (bytes.size() % sizeof(wchar_t) != 0)
        fault("an odd number of bytes: a code unit was cut");
    // The division drops an incomplete last unit: 7 bytes give 3 units, which are still checked.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    const std::wstring prefix = L" (" + processTag + L") ";
    // Must equal the picture's length in IsTimeStamp: 10 for the date, 1 blank, 12 for the time.
    const size_t stampLength = 23;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(L"\r\n", start);
        // An unterminated tail is reported but not counted in lines.
        if (end == std::wstring::npos) {
            fault("the file does not end with CR LF");
            break;
        }
        const std::wstring line = text.substr(start, end - start);
        ++check.lines;
        const std::string where = "line " + std::to_string(check.lines) + " \"" + WideToUtf8(line) + "\": ";
        // Has to come first: a line that passes has at least 23 characters, so compare cannot
        // throw for a start beyond the end.
        if (!IsTimeStamp(line))
            fault(where + "no time stamp");
        else if (line.compare(stampLength, prefix.size(), prefix) != 0)
            fault(where + "not this process's tag");
        else if (line.size() == stampLength + prefix.size())
            fault(where + "no message");
        else if (line.find_first_of(L"\r\n", stampLength) != std::wstring::npos || line.find(L'\0') != std::wstring::npos)
            fault(where + "a line break or NUL inside the line");
        start = end + 2;
    }
    return check;
}

std::wstring ThisProcessLogTag()
{
    wchar_t program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring name(program, length);
    const size_t separator = name.find_last_of(L"\\/");
    if (separator != std::wstring::npos)
        name.erase(0, separator + 1);
    return name + L":" + std::to_wstring(GetCurrentProcessId());
}
