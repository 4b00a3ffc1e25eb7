#pragma once
// Text conversions between UTF-8 (and other code pages) and UTF-16, adoption of heap texts into
// standard strings, and the small wide-text functions that path handling needs.
//
// Texts answered as bare pointers come from the C heap (malloc family) and are always
// terminated; the caller frees them with free or adopts them with TakeWideString or
// TakeNarrowString.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// The count that asks DecodeText to measure up to the first zero byte.
constexpr size_t kCountToTerminator = static_cast<size_t>(-1);

std::wstring Utf8ToWide(const std::string& text);
std::wstring Utf8ToWide(const char* text);
wchar_t* Utf8ToWideAlloc(const char* text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const wchar_t* text);
// lengthOut receives the byte count without the terminator.
char* WideToUtf8Alloc(const wchar_t* text, size_t* lengthOut = nullptr);
// Code page 0 means UTF-8. A count of kCountToTerminator stops at the first zero byte.
// Answers null only for a null pointer; lengthOut receives the length in code units.
wchar_t* DecodeText(uint32_t codePage, const char* bytes, size_t count, size_t* lengthOut = nullptr);

// Owners of heap texts (and other C-heap blocks) that free them with free.
struct HeapBlockDeleter {
    void operator()(void* block) const { std::free(block); }
};
using HeapWideText = std::unique_ptr<wchar_t, HeapBlockDeleter>;
using HeapNarrowText = std::unique_ptr<char, HeapBlockDeleter>;

std::wstring TakeWideString(wchar_t* text);
std::string TakeNarrowString(char* text);
std::wstring WideStringFromPtr(const wchar_t* text);

// The character after the last '\' or '/'; the text itself when it holds neither.
const wchar_t* FindFileName(const wchar_t* path);
wchar_t* FindFileName(wchar_t* path);
// Ends the text at its first '\' and answers the rest; null when there is none.
wchar_t* SplitAtBackslash(wchar_t* text);
wchar_t* WideStringDuplicate(const wchar_t* text);
// A heap copy of the text up to its terminator, of at most count code units, always terminated.
wchar_t* WideStringDuplicateN(const wchar_t* text, size_t count);
size_t WideStringLengthN(const wchar_t* text, size_t max);
uint32_t StringLengthN(const char* bytes, size_t max);

// Out-of-line forms of the C library's wide-text functions.
size_t WideStringLength(const wchar_t* text);
const wchar_t* WideStringFindChar(const wchar_t* text, wchar_t ch);
const wchar_t* WideStringEnd(const wchar_t* text);
wchar_t* WideStringCopyN(wchar_t* destination, const wchar_t* source, size_t count);

// Small numeric helpers.
size_t MinSize(size_t a, size_t b);
size_t MaxSize(size_t a, size_t b);
bool SignBit64(int64_t value);
bool SignBit32(int32_t value);
size_t AddToCounter(size_t* counter, size_t amount);  // answers the previous value

// A one-byte flag and two wide strings; Reset empties both strings, keeping their storage.
struct FlaggedStringPair {
    uint8_t flag = 0;
    std::wstring first;
    std::wstring second;

    int Reset();   // answers 0
    void Clear();  // the same, answering nothing
};
