#include "common/paths.h"

#include "common/textconv.h"
#include "common/utilexternal.h"

#include <cwchar>

namespace {

constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";
constexpr size_t kLongPathPrefixLength = 4;
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr size_t kLongUncPrefixLength = 8;

bool BeginsWith(const wchar_t* text, const wchar_t* prefix, size_t prefixLength)
{
    return std::wcsncmp(text, prefix, prefixLength) == 0;
}

}  // namespace

TokenVector::TokenVector() = default;

TokenVector::TokenVector(const wchar_t* text)
{
    Split(text);
}

TokenVector::~TokenVector() = default;

void TokenVector::Split(const wchar_t* text)
{
    if (!text)
        return;
    const wchar_t* pieceStart = text;
    for (const wchar_t* position = text;; ++position) {
        const bool atEnd = *position == L'\0';
        if (atEnd || *position == separator) {
            if (position > pieceStart)
                emplace_back(pieceStart, static_cast<size_t>(position - pieceStart));
            if (atEnd)
                return;
            pieceStart = position + 1;
        }
    }
}

void TokenVector::Assign(const wchar_t* text)
{
    clear();
    Split(text);
}

PathVector::PathVector() = default;

PathVector::PathVector(const wchar_t* path)
{
    PathVector::Assign(path);
}

PathVector::~PathVector() = default;

void PathVector::Assign(const wchar_t* path)
{
    const size_t length = path ? std::wcslen(path) : 0;
    if (length == 0)
        return;

    if (length > 5 && BeginsWith(path, kLongPathPrefix, kLongPathPrefixLength)) {
        // "\\?\C:" (drive form) or "\\?\UNC" becomes the first component; other long paths,
        // such as volume names, have no components we could give back.
        size_t prefixLength = 0;
        if (path[5] == L':')
            prefixLength = 6;
        else if (length >= 10 && BeginsWith(path, kLongUncPrefix, kLongUncPrefixLength))
            prefixLength = 7;
        else
            return;
        clear();
        emplace_back(path, prefixLength);
        if (length > prefixLength)
            Split(path + prefixLength + 1);
        return;
    }

    if (length > 2 && path[0] == L'\\' && path[1] == L'\\') {
        // A network path: the component "\" joined with the server name gives "\\server".
        clear();
        emplace_back(L"\\");
        Split(path + 2);
        return;
    }

    clear();
    Split(path);
}

bool PathVector::IsCanonical() const
{
    return false;
}

bool PathVector::Equals(const PathVector& other) const
{
    if (separator != other.separator || size() != other.size())
        return false;
    for (size_t index = 0; index < size(); ++index) {
        if ((*this)[index] != other[index])
            return false;
    }
    return true;
}

std::wstring PathVector::Join(wchar_t joiner) const
{
    std::wstring joined;
    joined.reserve(256);
    for (size_t index = 0; index < size(); ++index) {
        if (index > 0)
            joined.push_back(joiner);
        joined += (*this)[index];
    }
    return joined;
}

std::wstring PathVector::ToString() const
{
    return Join(separator);
}

CanonicalPathVector::CanonicalPathVector(const PathVector& other)
{
    CanonicalPathVector::Assign(other.Join(other.separator).c_str());
}

void CanonicalPathVector::Assign(const wchar_t* path)
{
    if (!path || *path == L'\0')
        return;
    const HeapWideText full(MakeFullPath(path));
    PathVector::Assign(full ? full.get() : L"");
}

bool CanonicalPathVector::IsCanonical() const
{
    return true;
}

bool CanonicalPathVector::Equals(const PathVector& other) const
{
    if (!other.IsCanonical())
        return PathVector::Equals(CanonicalPathVector(other));
    return PathVector::Equals(other);
}
