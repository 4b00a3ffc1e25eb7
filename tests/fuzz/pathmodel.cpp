#include "tests/fuzz/pathmodel.h"

#include <utility>

namespace {

bool IsDriveComponent(const std::wstring& component)
{
    return component.size() == 2 && component[1] == L':' &&
           ((component[0] >= L'A' && component[0] <= L'Z') || (component[0] >= L'a' && component[0] <= L'z'));
}

bool IsAbsoluteText(const std::wstring& text)
{
    return (text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\') || (text.size() >= 2 && IsDriveComponent(text.substr(0, 2)));
}

}  // namespace

Components ModelSplit(const std::wstring& text)
{
    Components pieces;
    std::wstring piece;
    for (const wchar_t c : text.substr(0, text.find(L'\0'))) {
        if (c == L'\\') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

Components ModelPathComponents(const std::wstring& whole, bool& unchanged)
{
    const std::wstring text = whole.substr(0, whole.find(L'\0'));
    unchanged = false;
    if (text.empty()) {
        unchanged = true;
        return {};
    }
    if (text.size() > 5 && text.compare(0, 4, L"\\\\?\\") == 0) {
        size_t prefix = 0;
        if (text[5] == L':')
            prefix = 6;
        else if (text.size() >= 10 && text.compare(0, 8, L"\\\\?\\UNC\\") == 0)
            prefix = 7;
        if (prefix == 0) {
            unchanged = true;
            return {};
        }
        Components components{text.substr(0, prefix)};
        if (text.size() > prefix) {
            const Components rest = ModelSplit(text.substr(prefix + 1));
            components.insert(components.end(), rest.begin(), rest.end());
        }
        return components;
    }
    if (text.size() > 2 && text[0] == L'\\' && text[1] == L'\\') {
        Components components{L"\\"};
        const Components rest = ModelSplit(text.substr(2));
        components.insert(components.end(), rest.begin(), rest.end());
        return components;
    }
    return ModelSplit(text);
}

std::wstring ModelJoin(const Components& components)
{
    std::wstring joined;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i)
            joined += L'\\';
        joined += components[i];
    }
    return joined;
}

std::wstring ModelFullPath(const std::wstring& whole, const std::wstring& currentDirectory)
{
    std::wstring text = whole.substr(0, whole.find(L'\0'));
    if (!IsAbsoluteText(text))
        text = currentDirectory + L"\\" + text;
    for (wchar_t& c : text)
        if (c == L'/')
            c = L'\\';
    size_t leading = 0;
    while (leading < 2 && leading < text.size() && text[leading] == L'\\')
        ++leading;
    std::wstring out = text.substr(0, leading);
    // Where each kept component starts in out, and its text, so that ".." can take one back.
    std::vector<std::pair<size_t, std::wstring>> kept;
    size_t at = leading;
    while (at < text.size()) {
        size_t end = text.find(L'\\', at);
        const bool separated = end != std::wstring::npos;
        if (!separated)
            end = text.size();
        const std::wstring component = text.substr(at, end - at);
        at = separated ? end + 1 : end;
        if (component.empty() || component == L".")
            continue;
        if (component == L"..") {
            // The drive at the very start of the text is never taken back.
            const bool onlyDrive = kept.size() == 1 && kept[0].first == 0 && IsDriveComponent(kept[0].second);
            if (!kept.empty() && !onlyDrive) {
                out.resize(kept.back().first);
                kept.pop_back();
            }
            continue;
        }
        kept.emplace_back(out.size(), component);
        out += component;
        if (separated)
            out += L'\\';
    }
    return out;
}

bool ModelExtension(const std::wstring& path, std::wstring& extension)
{
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == L'\\')
            return false;
        if (path[i] == L'.') {
            extension = path.substr(i + 1);
            return true;
        }
    }
    return false;
}

std::wstring ModelFindRoot(const std::wstring& path, const std::function<bool(const std::wstring&)>& isRoot)
{
    std::wstring current = path;
    for (;;) {
        const size_t cut = current.rfind(L'\\');
        if (cut == std::wstring::npos)
            return std::wstring();
        current.resize(cut);
        if (isRoot(current))
            return current;
    }
}

std::wstring ModelStreamOpenName(const std::wstring& file, const std::wstring& stream)
{
    bool unchanged = false;
    const Components first = ModelPathComponents(file + L"\\" + stream, unchanged);
    Components again = ModelPathComponents(ModelJoin(first), unchanged);
    if (again.empty())
        return L":";
    const std::wstring name = again.back();
    again.pop_back();
    return ModelJoin(again) + L":" + name;
}
