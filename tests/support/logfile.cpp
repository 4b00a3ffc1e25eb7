#include "tests/support/logfile.h"

#include <cstring>

#include "tests/support/tempfolder.h"

std::vector<std::wstring> ReadLogMessages(const std::wstring& path)
{
    const std::string bytes = ReadBytes(path);
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    std::vector<std::wstring> messages;
    size_t start = 0;
    for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        const std::wstring line = text.substr(start, end - start);
        const size_t tagEnd = line.find(L") ");
        messages.push_back(tagEnd == std::wstring::npos ? line : line.substr(tagEnd + 2));
    }
    return messages;
}
