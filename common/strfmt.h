#pragma once
// strfmt: the library's own printf-style formatter. Where its format language differs from
// printf, callers rely on the difference:
//   - no length letter and 'l' read 32 bits, 'L' reads 64 bits ("%lld" is "%l" + "l" dropped + "d");
//   - the ' ' flag puts the character '0' in the sign's place;
//   - '#' puts "0x" before the digits in every base;
//   - ':' is fixed point: the last precision digits become decimals;
//   - a null text prints "<NULL>", a text pointer below 0x10000 prints "<ERROR>";
//   - the heap outputs stop at 1,048,576 characters, AppendFormatted at 32,767 bytes per call.
// A wide format's "%s" takes a wide text and "%S" a narrow one; a narrow format the reverse.
// Integer, character and pointer arguments take one argument slot each; '*' takes an int.
// Text cut at an output's limit stays terminated and later arguments are not read.

#include "common/bytebuffer.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Flag bits of a conversion directive. The first six and ':' come from the format; the
// others are set by conversions for themselves.
constexpr uint32_t kFormatLeftJustify = 0x01;   // '-'
constexpr uint32_t kFormatPlusSign = 0x02;      // '+'
constexpr uint32_t kFormatZeroSign = 0x04;      // ' ': '0' in the sign's place
constexpr uint32_t kFormatHexPrefix = 0x08;     // '#': "0x" before the digits
constexpr uint32_t kFormatZeroFill = 0x10;      // '0'
constexpr uint32_t kFormatUpperCase = 0x20;
constexpr uint32_t kFormatSigned = 0x40;
constexpr uint32_t kFormatFixedPoint = 0x80;    // ':'
constexpr uint32_t kFormatWithPort = 0x100;
constexpr uint32_t kFormatAlwaysUnits = 0x200;

// Most characters a heap output holds (units for wide, bytes for narrow).
constexpr uint64_t kFormatHeapLimit = 1048576;
// Size of AppendFormatted's work buffer; it holds at most one less character.
constexpr size_t kAppendFormattedBufferSize = 32768;

// Where formatted text goes. Every emission is cut to the room left (limit - position), handed
// whole to one sink and added to position; the sinks themselves never test bounds. A sink
// answers false only when a growing buffer cannot get storage; the output then ends there.
struct FormatOutput {
    using NarrowSink = bool (*)(FormatOutput& output, const char* text, uint64_t count);
    using WideSink = bool (*)(FormatOutput& output, const wchar_t* text, uint64_t count);

    NarrowSink narrowSink = nullptr;
    WideSink wideSink = nullptr;
    uint64_t position = 0;
    uint64_t limit = 0;
    // Fixed buffers: the write cursor. Growing buffers: the array of 1-byte or 2-byte elements.
    char* narrowCursor = nullptr;
    wchar_t* wideCursor = nullptr;
    ByteBuffer* growing = nullptr;

    static FormatOutput FixedNarrow(char* buffer, uint64_t limit);
    static FormatOutput FixedWide(wchar_t* buffer, uint64_t limit);
    static FormatOutput GrowingNarrow(ByteBuffer& array, uint64_t limit);
    static FormatOutput GrowingWide(ByteBuffer& array, uint64_t limit);

    uint64_t Room() const { return limit - position; }
    bool Full() const { return position == limit; }

    // Each cuts its count to the room and writes through the sink of the text's own width.
    void WriteNarrow(const char* text, uint64_t count);
    void WriteWide(const wchar_t* text, uint64_t count);
    // count copies of one character, in runs through the narrow sink; count <= 0 writes nothing.
    void WriteFill(char character, int64_t count);
};

// The argument list of one formatting call, read in order by the engines and conversions.
struct FormatArguments {
    va_list list;

    explicit FormatArguments(va_list source) { va_copy(list, source); }
    ~FormatArguments() { va_end(list); }
    FormatArguments(const FormatArguments&) = delete;
    FormatArguments& operator=(const FormatArguments&) = delete;
};

// One parsed conversion directive.
struct FormatSpec {
    uint32_t flags = 0;
    int32_t width = -1;      // -1 when absent
    int32_t precision = -1;  // -1 when absent
    char length = 0;         // 0, 'l' or 'L'
};

// Parses the conversion directive at a '%' and moves the cursor behind the conversion character,
// which it answers. Answers 0 when the format ends inside the directive; the cursor then
// rests on the terminator.
wchar_t ParseFormatSpec(const wchar_t*& cursor, FormatSpec& spec, FormatArguments& args);
char ParseFormatSpec(const char*& cursor, FormatSpec& spec, FormatArguments& args);

// A conversion that FormatConversion dispatches to: writes its text, taking its arguments.
using FormatConversionHandler = void (*)(FormatOutput& output, const FormatSpec& spec,
                                         FormatArguments& args);
struct FormatConversionEntry {
    char conversion;
    FormatConversionHandler handler;
};

// A table of conversions for FormatConversion, looked up after the core conversions.
struct FormatConversionTable {
    const FormatConversionEntry* entries;
    size_t count;
};

// Handles the conversion characters of the library's tables (integers, pointer, percent sign
// and the extension conversions); answers false for any other character, which the engines
// then handle (s, S, c) or drop without taking an argument.
bool FormatConversion(FormatOutput& output, char conversion, const FormatSpec& spec,
                      FormatArguments& args);

// Reads the argument of an integer conversion: 64 bits with 'L', else 32 bits, sign-extended
// when isSigned and zero-extended otherwise.
uint64_t TakeIntegerArgument(FormatArguments& args, const FormatSpec& spec, bool isSigned);

// Takes an integer argument (signed when extraFlags holds kFormatSigned) and writes it in the
// base with the directive's width, precision and flags plus extraFlags.
void EmitIntegerArgument(FormatOutput& output, const FormatSpec& spec, FormatArguments& args,
                         int base, uint32_t extraFlags);

// Writes length characters of a text with blank fill up to width, before the text or, with
// kFormatLeftJustify, after it. An empty text writes nothing, not even its fill.
void EmitText(FormatOutput& output, const char* text, uint64_t length, int32_t width, uint32_t flags);
void EmitText(FormatOutput& output, const wchar_t* text, uint64_t length, int32_t width,
              uint32_t flags);

// Writes an integer: base 2 to 36 (others write nothing), sign only with kFormatSigned,
// precision as the least digit count (with kFormatFixedPoint as the count of decimals), width
// filled with blanks or, with kFormatZeroFill, zeros after the sign and "0x".
void EmitInteger(FormatOutput& output, uint64_t value, int base, int32_t width,
                 int32_t precision, uint32_t flags);

// The engines: format the whole text into the output.
void FormatWideEngine(FormatOutput& output, const wchar_t* format, FormatArguments& args);
void FormatNarrowEngine(FormatOutput& output, const char* format, FormatArguments& args);

// Heap results come from the C heap: free them with free or adopt them with TakeWideString or
// TakeNarrowString. They are null only when no storage could be had.
wchar_t* FormatString(const wchar_t* format, va_list args);
wchar_t* FormatString(const wchar_t* format, const void* ignored, va_list args);
char* FormatNarrowString(const char* format, va_list args);
char* FormatNarrowString(const char* format, const void* ignored, va_list args);
std::wstring& FormatToWString(std::wstring& out, const wchar_t* format, ...);
std::string& FormatToString(std::string& out, const char* format, ...);

// Fixed buffers of size characters: at most size - 1 are written, then the terminator. Answer
// the count written without the terminator; a buffer of size 0 is left untouched.
int32_t FormatIntoBuffer(wchar_t* buffer, size_t size, const wchar_t* format, ...);
int32_t FormatIntoBufferV(wchar_t* buffer, size_t size, const wchar_t* format, va_list args);
int32_t FormatIntoNarrowBuffer(char* buffer, size_t size, const char* format, ...);
int32_t FormatIntoNarrowBufferV(char* buffer, size_t size, const char* format, va_list args);

// Appends at most 32,767 formatted bytes (no terminator) to the end of the buffer.
void AppendFormatted(ByteBuffer& buffer, const char* format, ...);

// The value of the run of decimal digits at the cursor (wrapping modulo 2^32), the cursor moved
// behind it; 0 with the cursor unchanged at a non-digit.
uint32_t ParseDecimalWide(const wchar_t*& cursor);
uint32_t ParseDecimalNarrow(const char*& cursor);

// Stores a heap copy of text (the empty text for null or for the very text already held) and
// then frees the old text.
void ReplaceHeapWideString(wchar_t*& held, const wchar_t* text);

// Append a terminator to a growable array of 1-byte or 2-byte elements, hand its storage over
// (free it with free) and leave the array empty. Null when no storage could be had.
char* DetachNarrowBuffer(ByteBuffer& array);
wchar_t* DetachWideBuffer(ByteBuffer& array);

template <typename T>
void FreeAndClear(T*& pointer)
{
    std::free(pointer);
    pointer = nullptr;
}

// Replaces the first occurrence of what at or after start by by; false when there is none.
// The position found (std::wstring::npos for none) goes to positionOut when given.
bool ReplaceFirst(std::wstring& text, const std::wstring& what, const std::wstring& by,
                  size_t start, size_t* positionOut = nullptr);
