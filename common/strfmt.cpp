#include "common/strfmt.h"

#include "common/strfmt_ext.h"
#include "common/textconv.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// ---- Sinks -------------------------------------------------------------------------------

bool FixedNarrowFromNarrow(FormatOutput& output, const char* text, uint64_t count)
{
    std::memcpy(output.narrowCursor, text, static_cast<size_t>(count));
    output.narrowCursor += count;
    return true;
}

bool FixedNarrowFromWide(FormatOutput& output, const wchar_t* text, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        output.narrowCursor[i] = static_cast<char>(text[i] & 0xFF);
    output.narrowCursor += count;
    return true;
}

bool FixedWideFromNarrow(FormatOutput& output, const char* text, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        output.wideCursor[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    output.wideCursor += count;
    return true;
}

bool FixedWideFromWide(FormatOutput& output, const wchar_t* text, uint64_t count)
{
    std::memcpy(output.wideCursor, text, static_cast<size_t>(count) * sizeof(wchar_t));
    output.wideCursor += count;
    return true;
}

// Growing sinks: room for count more elements by the growth rule, then the same stores as the
// fixed sinks into the new elements.
template <typename Element>
Element* GrowForSink(FormatOutput& output, uint64_t count)
{
    try {
        return static_cast<Element*>(output.growing->GrowBy(count, sizeof(Element)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool GrowingNarrowFromNarrow(FormatOutput& output, const char* text, uint64_t count)
{
    char* target = GrowForSink<char>(output, count);
    if (!target)
        return false;
    std::memcpy(target, text, static_cast<size_t>(count));
    return true;
}

bool GrowingNarrowFromWide(FormatOutput& output, const wchar_t* text, uint64_t count)
{
    char* target = GrowForSink<char>(output, count);
    if (!target)
        return false;
    for (uint64_t i = 0; i < count; ++i)
        target[i] = static_cast<char>(text[i] & 0xFF);
    return true;
}

bool GrowingWideFromNarrow(FormatOutput& output, const char* text, uint64_t count)
{
    wchar_t* target = GrowForSink<wchar_t>(output, count);
    if (!target)
        return false;
    for (uint64_t i = 0; i < count; ++i)
        target[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return true;
}

bool GrowingWideFromWide(FormatOutput& output, const wchar_t* text, uint64_t count)
{
    wchar_t* target = GrowForSink<wchar_t>(output, count);
    if (!target)
        return false;
    std::memcpy(target, text, static_cast<size_t>(count) * sizeof(wchar_t));
    return true;
}

// ---- Small text helpers ------------------------------------------------------------------

constexpr char kNullNarrow[] = "<NULL>";
constexpr wchar_t kNullWide[] = L"<NULL>";
constexpr char kErrorNarrow[] = "<ERROR>";
constexpr wchar_t kErrorWide[] = L"<ERROR>";

// Text pointers below this value cannot point at a text.
constexpr uintptr_t kLowestTextAddress = 0x10000;

const char* PlausibleText(const char* text)
{
    if (!text)
        return kNullNarrow;
    return reinterpret_cast<uintptr_t>(text) < kLowestTextAddress ? kErrorNarrow : text;
}

const wchar_t* PlausibleText(const wchar_t* text)
{
    if (!text)
        return kNullWide;
    return reinterpret_cast<uintptr_t>(text) < kLowestTextAddress ? kErrorWide : text;
}

// Characters before the terminator, at most max of them (max < 0: no bound).
template <typename Char>
uint64_t TextLength(const Char* text, int32_t max)
{
    uint64_t length = 0;
    if (max < 0) {
        while (text[length])
            ++length;
    } else {
        while (length < static_cast<uint64_t>(max) && text[length])
            ++length;
    }
    return length;
}

bool IsDigit(wchar_t character) { return character >= L'0' && character <= L'9'; }

template <typename Char>
uint32_t ParseDecimal(const Char*& cursor)
{
    uint32_t value = 0;
    while (IsDigit(static_cast<wchar_t>(*cursor))) {
        value = value * 10 + static_cast<uint32_t>(*cursor - '0');
        ++cursor;
    }
    return value;
}

uint32_t FlagBit(wchar_t character)
{
    switch (character) {
    case L'-': return kFormatLeftJustify;
    case L'+': return kFormatPlusSign;
    case L' ': return kFormatZeroSign;
    case L'#': return kFormatHexPrefix;
    case L'0': return kFormatZeroFill;
    case L':': return kFormatFixedPoint;
    default: return 0;
    }
}

template <typename Char>
Char ParseSpec(const Char*& cursor, FormatSpec& spec, FormatArguments& args)
{
    spec = FormatSpec{};
    ++cursor;  // the '%'
    while (const uint32_t bit = FlagBit(static_cast<wchar_t>(*cursor))) {
        spec.flags |= bit;
        ++cursor;
    }

    if (*cursor == '*') {
        ++cursor;
        const int value = va_arg(args.list, int);
        if (value < 0) {
            spec.flags |= kFormatLeftJustify;
            spec.width = value == INT_MIN ? INT_MAX : -value;
        } else {
            spec.width = value;
        }
    } else if (IsDigit(static_cast<wchar_t>(*cursor))) {
        spec.width = static_cast<int32_t>(ParseDecimal(cursor));
    }

    if (*cursor == '.') {
        ++cursor;
        if (*cursor == '*') {
            ++cursor;
            const int value = va_arg(args.list, int);
            spec.precision = value > 0 ? value : 0;
        } else if (IsDigit(static_cast<wchar_t>(*cursor))) {
            spec.precision = static_cast<int32_t>(ParseDecimal(cursor));
        }
    }

    if (*cursor == 'l' || *cursor == 'L') {
        spec.length = static_cast<char>(*cursor);
        ++cursor;
    }

    const Char conversion = *cursor;
    if (conversion)
        ++cursor;
    return conversion;
}

// ---- Core conversions ----------------------------------------------------------------------

void ConvertSignedDecimal(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitIntegerArgument(output, spec, args, 10, kFormatSigned);
}

void ConvertUnsignedDecimal(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitIntegerArgument(output, spec, args, 10, 0);
}

void ConvertLowerHex(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitIntegerArgument(output, spec, args, 16, 0);
}

void ConvertUpperHex(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitIntegerArgument(output, spec, args, 16, kFormatUpperCase);
}

// "0x" and at least 16 lower-case digits (at least precision digits when one is given).
void ConvertPointer(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va_arg(args.list, void*)));
    constexpr int32_t kPointerDigits = 16;
    EmitInteger(output, value, 16, spec.width, spec.precision >= 0 ? spec.precision : kPointerDigits,
                spec.flags | kFormatHexPrefix);
}

void ConvertPercent(FormatOutput& output, const FormatSpec&, FormatArguments&)
{
    output.WriteNarrow("%", 1);
}

constexpr FormatConversionEntry kCoreConversions[] = {
    {'d', ConvertSignedDecimal},
    {'i', ConvertSignedDecimal},
    {'u', ConvertUnsignedDecimal},
    {'x', ConvertLowerHex},
    {'X', ConvertUpperHex},
    {'p', ConvertPointer},
    {'%', ConvertPercent},
};

constexpr FormatConversionTable kCoreConversionTable = {
    kCoreConversions, sizeof(kCoreConversions) / sizeof(kCoreConversions[0])};

// The tables FormatConversion searches, in order: the core conversions, then those for the
// library's own data.
const FormatConversionTable* const kConversionTables[] = {
    &kCoreConversionTable,
    &kExtensionConversions,
};

FormatConversionHandler FindConversion(char conversion)
{
    for (const FormatConversionTable* table : kConversionTables) {
        for (size_t i = 0; i < table->count; ++i) {
            if (table->entries[i].conversion == conversion)
                return table->entries[i].handler;
        }
    }
    return nullptr;
}

// ---- Engines -----------------------------------------------------------------------------

void WriteOwnWidth(FormatOutput& output, const char* text, uint64_t count)
{
    output.WriteNarrow(text, count);
}

void WriteOwnWidth(FormatOutput& output, const wchar_t* text, uint64_t count)
{
    output.WriteWide(text, count);
}

template <typename Char>
void EmitTextOf(FormatOutput& output, const Char* text, uint64_t length, int32_t width,
                uint32_t flags)
{
    length = std::min(length, output.Room());
    if (length == 0)
        return;
    const int64_t fill = static_cast<int64_t>(width) - static_cast<int64_t>(length);
    if (!(flags & kFormatLeftJustify))
        output.WriteFill(' ', fill);
    WriteOwnWidth(output, text, length);
    if (flags & kFormatLeftJustify)
        output.WriteFill(' ', fill);
}

template <typename Text>
void ConvertText(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    const Text* text = PlausibleText(va_arg(args.list, const Text*));
    EmitText(output, text, TextLength(text, spec.precision), spec.width, spec.flags);
}

template <typename Char>
void ConvertCharacter(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    const Char character = static_cast<Char>(va_arg(args.list, int));
    EmitTextOf(output, &character, 1, spec.width, spec.flags);
}

// Own is the format's character type, Other the other width: 's' takes a text of the
// format's width, 'S' one of the other width, 'c' one character of the format's width.
template <typename Own, typename Other>
void RunEngine(FormatOutput& output, const Own* format, FormatArguments& args)
{
    const Own* cursor = format;
    while (!output.Full()) {
        const Own* run = cursor;
        while (*cursor && *cursor != '%')
            ++cursor;
        if (cursor != run) {
            WriteOwnWidth(output, run, static_cast<uint64_t>(cursor - run));
            if (output.Full())
                return;
        }
        if (!*cursor)
            return;

        FormatSpec spec;
        const Own conversion = ParseSpec(cursor, spec, args);
        if (!conversion)
            return;
        if (static_cast<uint32_t>(conversion) < 0x80
            && FormatConversion(output, static_cast<char>(conversion), spec, args))
            continue;
        switch (conversion) {
        case 's': ConvertText<Own>(output, spec, args); break;
        case 'S': ConvertText<Other>(output, spec, args); break;
        case 'c': ConvertCharacter<Own>(output, spec, args); break;
        default: break;  // unknown conversions are dropped and take no argument
        }
    }
}

// Work area of the integer emitter, filled from the right.
constexpr int kIntegerWorkArea = 100;
constexpr int32_t kMostPlainPrecision = 100;
constexpr int32_t kMostFixedPointPrecision = 97;

template <typename Number>
char* WriteDigits(char* end, Number value, Number base, const char* digits)
{
    do {
        *--end = digits[value % base];
        value /= base;
    } while (value);
    return end;
}

}  // namespace

// ---- FormatOutput ------------------------------------------------------------------------

FormatOutput FormatOutput::FixedNarrow(char* buffer, uint64_t limit)
{
    FormatOutput output;
    output.narrowSink = FixedNarrowFromNarrow;
    output.wideSink = FixedNarrowFromWide;
    output.limit = limit;
    output.narrowCursor = buffer;
    return output;
}

FormatOutput FormatOutput::FixedWide(wchar_t* buffer, uint64_t limit)
{
    FormatOutput output;
    output.narrowSink = FixedWideFromNarrow;
    output.wideSink = FixedWideFromWide;
    output.limit = limit;
    output.wideCursor = buffer;
    return output;
}

FormatOutput FormatOutput::GrowingNarrow(ByteBuffer& array, uint64_t limit)
{
    FormatOutput output;
    output.narrowSink = GrowingNarrowFromNarrow;
    output.wideSink = GrowingNarrowFromWide;
    output.limit = limit;
    output.growing = &array;
    return output;
}

FormatOutput FormatOutput::GrowingWide(ByteBuffer& array, uint64_t limit)
{
    FormatOutput output;
    output.narrowSink = GrowingWideFromNarrow;
    output.wideSink = GrowingWideFromWide;
    output.limit = limit;
    output.growing = &array;
    return output;
}

void FormatOutput::WriteNarrow(const char* text, uint64_t count)
{
    count = std::min(count, Room());
    if (count == 0)
        return;
    if (narrowSink(*this, text, count))
        position += count;
    else
        limit = position;  // no storage: the output ends here
}

void FormatOutput::WriteWide(const wchar_t* text, uint64_t count)
{
    count = std::min(count, Room());
    if (count == 0)
        return;
    if (wideSink(*this, text, count))
        position += count;
    else
        limit = position;
}

void FormatOutput::WriteFill(char character, int64_t count)
{
    static constexpr char kBlanks[] = "                                                                ";
    static constexpr char kZeros[] = "0000000000000000000000000000000000000000000000000000000000000000";
    static constexpr uint64_t kRun = sizeof(kBlanks) - 1;
    static_assert(sizeof(kBlanks) == sizeof(kZeros), "fill runs of equal length");
    if (count <= 0)
        return;
    const char* run = character == '0' ? kZeros : kBlanks;
    uint64_t remaining = std::min(static_cast<uint64_t>(count), Room());
    while (remaining && !Full()) {
        const uint64_t piece = std::min(remaining, kRun);
        WriteNarrow(run, piece);
        remaining -= piece;
    }
}

// ---- Conversions and the emitters --------------------------------------------------------

uint64_t TakeIntegerArgument(FormatArguments& args, const FormatSpec& spec, bool isSigned)
{
    if (spec.length == 'L')
        return va_arg(args.list, uint64_t);
    if (isSigned)
        return static_cast<uint64_t>(static_cast<int64_t>(va_arg(args.list, int32_t)));
    return va_arg(args.list, uint32_t);
}

void EmitIntegerArgument(FormatOutput& output, const FormatSpec& spec, FormatArguments& args,
                         int base, uint32_t extraFlags)
{
    const uint64_t value = TakeIntegerArgument(args, spec, extraFlags & kFormatSigned);
    EmitInteger(output, value, base, spec.width, spec.precision, spec.flags | extraFlags);
}

bool FormatConversion(FormatOutput& output, char conversion, const FormatSpec& spec,
                      FormatArguments& args)
{
    const FormatConversionHandler handler = FindConversion(conversion);
    if (!handler)
        return false;
    handler(output, spec, args);
    return true;
}

void EmitText(FormatOutput& output, const char* text, uint64_t length, int32_t width, uint32_t flags)
{
    EmitTextOf(output, text, length, width, flags);
}

void EmitText(FormatOutput& output, const wchar_t* text, uint64_t length, int32_t width,
              uint32_t flags)
{
    EmitTextOf(output, text, length, width, flags);
}

void EmitInteger(FormatOutput& output, uint64_t value, int base, int32_t width, int32_t precision,
                 uint32_t flags)
{
    if (base < 2 || base > 36)
        return;

    char sign = 0;
    if (flags & kFormatSigned) {
        if (static_cast<int64_t>(value) < 0) {
            sign = '-';
            value = 0 - value;
        } else if (flags & kFormatPlusSign) {
            sign = '+';
        } else if (flags & kFormatZeroSign) {
            sign = '0';
        }
    }
    int64_t fill = width;
    if (sign)
        --fill;

    static constexpr char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static constexpr char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char* digitSet = (flags & kFormatUpperCase) ? kUpper : kLower;

    char work[kIntegerWorkArea];
    char* const end = work + kIntegerWorkArea;
    char* first = value <= UINT32_MAX
                      ? WriteDigits<uint32_t>(end, static_cast<uint32_t>(value),
                                              static_cast<uint32_t>(base), digitSet)
                      : WriteDigits<uint64_t>(end, value, static_cast<uint64_t>(base), digitSet);

    const bool fixedPoint = (flags & kFormatFixedPoint) && precision >= 0;
    if (fixedPoint) {
        precision = std::min(precision, kMostFixedPointPrecision);
        const int32_t digitCount = static_cast<int32_t>(end - first);
        if (digitCount > precision) {
            // The last precision digits become decimals behind a '.'.
            char* point = end - precision;
            std::memmove(first - 1, first, static_cast<size_t>(point - first));
            --first;
            point[-1] = '.';
        } else {
            while (end - first < precision)
                *--first = '0';
            *--first = '.';
            *--first = '0';
        }
    } else if (precision > 0) {
        precision = std::min(precision, kMostPlainPrecision);
        while (end - first < precision)
            *--first = '0';
    }

    const auto characters = static_cast<int64_t>(end - first);
    fill -= characters;
    if (flags & kFormatHexPrefix)
        fill -= 2;

    if (!(flags & (kFormatLeftJustify | kFormatZeroFill))) {
        output.WriteFill(' ', fill);
        fill = 0;
    }
    if (sign)
        output.WriteNarrow(&sign, 1);
    if (flags & kFormatHexPrefix)
        output.WriteNarrow("0x", 2);
    if (flags & kFormatZeroFill) {
        output.WriteFill('0', fill);
        fill = 0;
    }
    output.WriteNarrow(first, static_cast<uint64_t>(characters));
    output.WriteFill(' ', fill);
}

wchar_t ParseFormatSpec(const wchar_t*& cursor, FormatSpec& spec, FormatArguments& args)
{
    return ParseSpec(cursor, spec, args);
}

char ParseFormatSpec(const char*& cursor, FormatSpec& spec, FormatArguments& args)
{
    return ParseSpec(cursor, spec, args);
}

void FormatWideEngine(FormatOutput& output, const wchar_t* format, FormatArguments& args)
{
    RunEngine<wchar_t, char>(output, format, args);
}

void FormatNarrowEngine(FormatOutput& output, const char* format, FormatArguments& args)
{
    RunEngine<char, wchar_t>(output, format, args);
}

// ---- Entry points ------------------------------------------------------------------------

namespace {

void RunFormatEngine(FormatOutput& output, const wchar_t* format, FormatArguments& args)
{
    FormatWideEngine(output, format, args);
}

void RunFormatEngine(FormatOutput& output, const char* format, FormatArguments& args)
{
    FormatNarrowEngine(output, format, args);
}

FormatOutput FixedOutput(wchar_t* buffer, uint64_t limit)
{
    return FormatOutput::FixedWide(buffer, limit);
}

FormatOutput FixedOutput(char* buffer, uint64_t limit)
{
    return FormatOutput::FixedNarrow(buffer, limit);
}

FormatOutput GrowingOutput(ByteBuffer& array, const wchar_t*)
{
    return FormatOutput::GrowingWide(array, kFormatHeapLimit);
}

FormatOutput GrowingOutput(ByteBuffer& array, const char*)
{
    return FormatOutput::GrowingNarrow(array, kFormatHeapLimit);
}

wchar_t* DetachTerminatedText(ByteBuffer& array, const wchar_t*)
{
    return DetachWideBuffer(array);
}

char* DetachTerminatedText(ByteBuffer& array, const char*)
{
    return DetachNarrowBuffer(array);
}

// A new heap text of the format's width, at most kFormatHeapLimit characters.
template <typename Char>
Char* FormatToHeap(const Char* format, va_list args)
{
    ByteBuffer array;
    FormatOutput output = GrowingOutput(array, format);
    FormatArguments arguments(args);
    RunFormatEngine(output, format, arguments);
    return DetachTerminatedText(array, format);
}

// The limit of a fixed buffer: size - 1, and no more than the int32 result can count.
uint64_t FixedLimit(size_t size)
{
    return std::min<uint64_t>(static_cast<uint64_t>(size) - 1, INT32_MAX);
}

template <typename Char>
int32_t FormatToFixed(Char* buffer, size_t size, const Char* format, va_list args)
{
    if (size == 0)
        return 0;
    FormatOutput output = FixedOutput(buffer, FixedLimit(size));
    FormatArguments arguments(args);
    RunFormatEngine(output, format, arguments);
    buffer[output.position] = 0;
    return static_cast<int32_t>(output.position);
}

}  // namespace

wchar_t* FormatString(const wchar_t* format, va_list args)
{
    return FormatToHeap(format, args);
}

wchar_t* FormatString(const wchar_t* format, const void*, va_list args)
{
    return FormatToHeap(format, args);
}

char* FormatNarrowString(const char* format, va_list args)
{
    return FormatToHeap(format, args);
}

char* FormatNarrowString(const char* format, const void*, va_list args)
{
    return FormatToHeap(format, args);
}

std::wstring& FormatToWString(std::wstring& out, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    wchar_t* text = FormatString(format, args);
    va_end(args);
    out = TakeWideString(text);
    return out;
}

std::string& FormatToString(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = FormatNarrowString(format, args);
    va_end(args);
    out = TakeNarrowString(text);
    return out;
}

int32_t FormatIntoBufferV(wchar_t* buffer, size_t size, const wchar_t* format, va_list args)
{
    return FormatToFixed(buffer, size, format, args);
}

int32_t FormatIntoBuffer(wchar_t* buffer, size_t size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int32_t count = FormatIntoBufferV(buffer, size, format, args);
    va_end(args);
    return count;
}

int32_t FormatIntoNarrowBufferV(char* buffer, size_t size, const char* format, va_list args)
{
    return FormatToFixed(buffer, size, format, args);
}

int32_t FormatIntoNarrowBuffer(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int32_t count = FormatIntoNarrowBufferV(buffer, size, format, args);
    va_end(args);
    return count;
}

void AppendFormatted(ByteBuffer& buffer, const char* format, ...)
{
    char work[kAppendFormattedBufferSize];
    va_list args;
    va_start(args, format);
    const int32_t count = FormatIntoNarrowBufferV(work, sizeof(work), format, args);
    va_end(args);
    buffer.Append(work, static_cast<uint64_t>(count), 1);
}

// ---- Other routines ----------------------------------------------------------------------

uint32_t ParseDecimalWide(const wchar_t*& cursor)
{
    return ParseDecimal(cursor);
}

uint32_t ParseDecimalNarrow(const char*& cursor)
{
    return ParseDecimal(cursor);
}

void ReplaceHeapWideString(wchar_t*& held, const wchar_t* text)
{
    wchar_t* copy = WideStringDuplicate(text && text != held ? text : L"");
    if (!copy)
        return;  // no storage: the old text stays
    std::free(held);
    held = copy;
}

namespace {

template <typename Element>
Element* DetachTerminated(ByteBuffer& array)
{
    const Element terminator = 0;
    try {
        array.Append(&terminator, 1, sizeof(Element));
    } catch (const std::bad_alloc&) {
        array.Release();
        return nullptr;
    }
    return static_cast<Element*>(array.Detach());
}

}  // namespace

char* DetachNarrowBuffer(ByteBuffer& array)
{
    return DetachTerminated<char>(array);
}

wchar_t* DetachWideBuffer(ByteBuffer& array)
{
    return DetachTerminated<wchar_t>(array);
}

bool ReplaceFirst(std::wstring& text, const std::wstring& what, const std::wstring& by, size_t start,
                  size_t* positionOut)
{
    const size_t found = start <= text.size() ? text.find(what, start) : std::wstring::npos;
    if (positionOut)
        *positionOut = found;
    if (found == std::wstring::npos)
        return false;
    text.replace(found, what.size(), by);
    return true;
}
