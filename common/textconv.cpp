#include "common/textconv.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr UINT kUtf8 = CP_UTF8;

int ClampToInt(size_t count)
{
    return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

}  // namespace

wchar_t* Utf8ToWideAlloc(const char* text)
{
    if (!text)
        text = "";
    const int units = MultiByteToWideChar(kUtf8, 0, text, -1, nullptr, 0);
    // One unit beyond the measured count stays zero: when the text's last byte is the lead byte
    // of a three- or four-byte sequence, Wine takes the terminator into that sequence ("ab\xF2"
    // measures and converts to 'a', 'b', U+FFFD), which would leave the block unterminated.
    const size_t allocated = (units > 0 ? static_cast<size_t>(units) : 0) + 1;
    auto* block = static_cast<wchar_t*>(std::calloc(allocated, sizeof(wchar_t)));
    if (units > 0 && block && MultiByteToWideChar(kUtf8, 0, text, -1, block, units) == 0)
        block[0] = 0;
    return block;
}

std::wstring Utf8ToWide(const char* text)
{
    return TakeWideString(Utf8ToWideAlloc(text));
}

std::wstring Utf8ToWide(const std::string& text)
{
    return Utf8ToWide(text.c_str());
}

char* WideToUtf8Alloc(const wchar_t* text, size_t* lengthOut)
{
    if (!text)
        text = L"";
    if (lengthOut)
        *lengthOut = 0;
    const int bytes = WideCharToMultiByte(kUtf8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    const size_t allocated = bytes > 0 ? static_cast<size_t>(bytes) : 1;
    auto* block = static_cast<char*>(std::calloc(allocated, 1));
    if (!block)
        return nullptr;
    if (bytes > 0) {
        const int converted = WideCharToMultiByte(kUtf8, 0, text, -1, block, bytes, nullptr, nullptr);
        if (converted == 0)
            block[0] = 0;
        else if (lengthOut)
            *lengthOut = static_cast<size_t>(converted - 1);
    }
    return block;
}

std::string WideToUtf8(const wchar_t* text)
{
    return TakeNarrowString(WideToUtf8Alloc(text));
}

std::string WideToUtf8(const std::wstring& text)
{
    return WideToUtf8(text.c_str());
}

wchar_t* DecodeText(uint32_t codePage, const char* bytes, size_t count, size_t* lengthOut)
{
    if (!bytes)
        return nullptr;
    if (count == kCountToTerminator)
        count = std::strlen(bytes);
    const UINT page = codePage == 0 ? kUtf8 : codePage;
    const int byteCount = ClampToInt(count);

    int measured = byteCount ? MultiByteToWideChar(page, 0, bytes, byteCount, nullptr, 0) : 0;
    size_t units = measured > 0 ? static_cast<size_t>(measured) : 0;
    auto* block = static_cast<wchar_t*>(std::calloc(units + 1, sizeof(wchar_t)));
    if (!block)
        return nullptr;
    int converted = units ? MultiByteToWideChar(page, 0, bytes, byteCount, block, measured) : 0;
    if (converted <= 0) {
        // Nothing came out: an empty input or a code page the system does not know.
        std::free(block);
        block = static_cast<wchar_t*>(std::calloc(count + 1, sizeof(wchar_t)));
        if (!block)
            return nullptr;
        converted = byteCount ? MultiByteToWideChar(CP_ACP, 0, bytes, byteCount, block, byteCount) : 0;
        if (converted < 0)
            converted = 0;
    }
    block[converted] = 0;
    if (lengthOut)
        *lengthOut = std::wcslen(block);
    return block;
}

std::wstring TakeWideString(wchar_t* text)
{
    std::wstring result = text ? std::wstring(text) : std::wstring();
    std::free(text);
    return result;
}

std::string TakeNarrowString(char* text)
{
    std::string result = text ? std::string(text) : std::string();
    std::free(text);
    return result;
}

std::wstring WideStringFromPtr(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

const wchar_t* FindFileName(const wchar_t* path)
{
    const wchar_t* position = path + std::wcslen(path);
    while (position > path && position[-1] != L'\\' && position[-1] != L'/')
        --position;
    return position;
}

wchar_t* FindFileName(wchar_t* path)
{
    return const_cast<wchar_t*>(FindFileName(static_cast<const wchar_t*>(path)));
}

wchar_t* SplitAtBackslash(wchar_t* text)
{
    if (!text)
        return nullptr;
    wchar_t* separator = std::wcschr(text, L'\\');
    if (!separator)
        return nullptr;
    *separator = 0;
    return separator + 1;
}

wchar_t* WideStringDuplicate(const wchar_t* text)
{
    if (!text)
        return nullptr;
    return WideStringDuplicateN(text, SIZE_MAX);
}

wchar_t* WideStringDuplicateN(const wchar_t* text, size_t count)
{
    if (!text)
        return nullptr;
    // Never past the text's terminator: a count beyond the text copies the text alone.
    const size_t length = WideStringLengthN(text, count);
    auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length * sizeof(wchar_t));
    copy[length] = 0;
    return copy;
}

size_t WideStringLengthN(const wchar_t* text, size_t max)
{
    size_t length = 0;
    while (length < max && text[length])
        ++length;
    return length;
}

uint32_t StringLengthN(const char* bytes, size_t max)
{
    size_t length = 0;
    while (length < max && bytes[length])
        ++length;
    return static_cast<uint32_t>(length);
}

size_t WideStringLength(const wchar_t* text) { return std::wcslen(text); }

const wchar_t* WideStringFindChar(const wchar_t* text, wchar_t ch) { return std::wcschr(text, ch); }

const wchar_t* WideStringEnd(const wchar_t* text) { return text + std::wcslen(text); }

wchar_t* WideStringCopyN(wchar_t* destination, const wchar_t* source, size_t count)
{
    return std::wcsncpy(destination, source, count);
}

size_t MinSize(size_t a, size_t b) { return a < b ? a : b; }

size_t MaxSize(size_t a, size_t b) { return a > b ? a : b; }

bool SignBit64(int64_t value) { return value < 0; }

bool SignBit32(int32_t value) { return value < 0; }

size_t AddToCounter(size_t* counter, size_t amount)
{
    const size_t previous = *counter;
    *counter += amount;
    return previous;
}

int FlaggedStringPair::Reset()
{
    Clear();
    return 0;
}

void FlaggedStringPair::Clear()
{
    first.clear();
    second.clear();
    flag = 0;
}
